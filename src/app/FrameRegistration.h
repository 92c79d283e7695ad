#pragma once
// Registers every frame class with the factory and connects the frame
// classes' answers to the router's output. Called by main before the loop
// runs; registering again is harmless. Main thread.

void installFrameClasses();
