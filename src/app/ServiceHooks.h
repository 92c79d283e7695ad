#pragma once
// Connects the main loop to the modules above it: the board-detection tick
// and the start-up job. Called by main before the loop runs; main thread.

void installServiceHooks();
