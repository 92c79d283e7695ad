#pragma once
// Registers the host command classes of class 0x10 with the frame factory.
// Called once by the composition root (and by test fixtures) before frames
// arrive; registering again is harmless.

void registerOutputGroupCommandClasses();
