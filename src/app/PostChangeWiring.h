#pragma once
// Installs the services host commands call after a change of the model: the
// FPGA parameter writes go to the parameter-block driver and the save
// requests to the save thread; the upload requests stay unwired (loud) until
// the upload thread serves them. Called once before the loop runs; main thread.

void installPostChangeWiring();
