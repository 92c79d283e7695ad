#pragma once
// Connects the serial-line transport to the device model: answers from the
// cascaded devices go back to the host whose frame was passed on. Called by
// installServiceHooks before the loop runs; main thread.

void installLinkHooks();
