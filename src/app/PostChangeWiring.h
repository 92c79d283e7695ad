#pragma once
// Installs the services host commands call after a change of the model: the
// FPGA parameter writes go to the parameter-block driver, the save requests
// to the save thread and the upload requests to the upload thread. Called
// once before the loop runs; main thread.

void installPostChangeWiring();
