#pragma once
// Registers the frame classes of the protocol module with the factory.
// Called once by the composition root (and by test fixtures) before frames
// arrive.

void registerProtocolFrameClasses();
