#pragma once
// Registers every frame class with the factory (their answers go out through
// the protocol service). Called by installAppServices before the loop runs;
// registering again is harmless. Main thread.

void installFrameClasses();
