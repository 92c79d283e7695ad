#pragma once
// Installs the services host commands call after a change of the model: the
// FPGA parameter writes go to the parameter-block driver; the save and
// upload requests stay unwired (loud) until their threads serve them.
// Called once before the loop runs; main thread.

void installPostChangeWiring();
