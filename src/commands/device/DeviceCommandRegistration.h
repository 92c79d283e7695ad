#pragma once
// Registers the host command classes of classes 0x00, 0x04 and 0x0B (and the
// heartbeat) with the frame factory. Called once by the composition root
// (and by test fixtures) before frames arrive; registering again is harmless.

void registerReadinessProbeClass();
void registerDeviceCommandClasses00();
void registerDeviceCommandClasses04();
void registerDeviceCommandClasses0b();
// All of the above.
void registerDeviceCommandClasses();
