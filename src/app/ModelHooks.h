#pragma once
// Connects the device model's run-time state to the layers around it: the
// one-second housekeeping runs the health probes, and the host frame layer
// keeps the cascade reply target and reads the downstream cascade link in the
// model. Called once before the loop runs; main thread.

void installModelHooks();
