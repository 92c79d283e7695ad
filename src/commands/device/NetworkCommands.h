#pragma once
// The device's identity on the network and its clock: the network record of
// the bridge interface, the device name, and the date and time (system
// clock, hardware clock and the cascade microcontroller). None of them sends
// an immediate answer. Main loop thread.

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "commands/base/HostCommand.h"
#include "model/state/SecurityInfo.h"
#include "protocol/HostToArmBaseFrame.h"
#include "util/NetworkInfo.h"

// Why a static network record would cut the device off; null when it is
// usable (a DHCP record is always usable: its numbers are not applied).
const char* networkRecordFault(const SNetworkInfo& info);

// Why a date and time cannot be set on the clocks; null when it can.
const char* dateTimeFault(const SDateTime& time);

// The 25-byte clock frame for the cascade microcontroller.
std::array<uint8_t, 25> buildClockFrame(const SDateTime& time);

// The bridge interface a network record is applied to.
constexpr const char* kNetworkInterface = "br0";

// Sets the date and time (arrives deciphered); on a change sends the clock
// frame to the cascade microcontroller as its only answer. A class of its
// own: it answers on the cascade line, not to the host.
class CHostToArmFrame001600 : public THostCommand<0x001600, CHostToArmFrame00> {
public:
    static constexpr int kPayloadLen = 7;
    using THostCommand::THostCommand;
    std::vector<FrameWrapperPtr> localProcess() override;
};
