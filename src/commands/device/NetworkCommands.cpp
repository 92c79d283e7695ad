#include "commands/device/NetworkCommands.h"
#include "commands/device/DeviceTables.h"

#include <cstring>
#include <ctime>

#include "platform/Log.h"

#include "commands/base/CommandContext.h"
#include "core/frames/FrameTypes.h"
#include "model/state/BasicData.h"
#include "model/state/SecurityInfo.h"
#include "platform/Platform.h"
#include "protocol/datablocks/DataBlockTypes.h"
#include "util/LocalTime.h"
#include "util/Wire.h"

namespace {

uint32_t address(const uint8_t bytes[4]) {
    return (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
}

bool isLeapYear(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned daysInMonth(unsigned year, unsigned month) {
    static const unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

void dumpFrame(const FrameWrapperPtr& frame) {
    if (frame && frame->data != nullptr) logFrameDump(frame->data, static_cast<size_t>(frame->bufferSize));
}

void setNetwork(CCommandCall& c) {
    SNetworkInfo info{};
    c.reader().getRecord(0, info);
    const uint16_t port = info.nw_port;  // packed: formatted from a copy
    logging::info("{}:SSetDeviceNetwork bDHCP={}, port={},ip={}.{}.{}.{},gate={}.{}.{}.{},mask={}.{}.{}.{}", c.name(),
                 info.nw_bdhcp, port, info.nw_ipAddr[0], info.nw_ipAddr[1], info.nw_ipAddr[2],
                 info.nw_ipAddr[3], info.nw_gateway[0], info.nw_gateway[1], info.nw_gateway[2], info.nw_gateway[3],
                 info.nw_mask[0], info.nw_mask[1], info.nw_mask[2], info.nw_mask[3]);
    // A record the device could not be reached with again is never stored.
    if (const char* fault = networkRecordFault(info)) {
        logging::error("{}: network settings refused, {}", c.name(), fault);
        return;
    }
    if (!c.deviceRecord().setNetworkInfo(info)) return;
    // The save is queued as the model takes the record, which hosts read
    // back at once: a stop during the apply below still writes it.
    c.save({ESaveKind::Basic});
    // The interface change waits on shell commands and the device: it runs
    // off the loop, and the record is reported to the hosts once the
    // interface is up again. No answer either way.
    ICommandContext& context = c.context;  // the service's, installed for its life
    const SReplyTarget origin = c.replyTarget();
    context.applyNetworkSetting(info, kNetworkInterface, [&context, origin] {
        context.upload(withReply({.kind = EUploadKind::Blocks, .codes = {DB_Network}}, origin));
    });
}

void setName(CCommandCall& c) {
    char name[64];
    std::memcpy(name, c.p.data(), sizeof(name));
    logging::info("{}:SSetDeviceName name={}", c.name(), std::string(name, strnlen(name, sizeof(name))));
    if (c.deviceRecord().setDeviceName(name)) c.basicParamChanged({DB_ProcessorBasicInfo});
}

}  // namespace

const char* networkRecordFault(const SNetworkInfo& info) {
    if (info.nw_bdhcp != 0) return nullptr;
    const uint32_t ip = address(info.nw_ipAddr);
    const uint32_t mask = address(info.nw_mask);
    if (ip == 0) return "address 0.0.0.0";
    if ((ip >> 24) == 127) return "loopback address";
    if ((ip >> 28) == 0xE) return "multicast address";
    if (ip == 0xFFFFFFFFu) return "broadcast address";
    // A mask is its leading ones and nothing else.
    if (mask == 0 || (~mask & (~mask + 1)) != 0) return "mask not contiguous";
    // The subnet's own broadcast (host bits all ones) on a subnet with hosts.
    if (~mask > 1 && (ip & ~mask) == ~mask) return "broadcast address";
    return nullptr;
}

const char* dateTimeFault(const SDateTime& t) {
    if (t.year < 1970) return "year before 1970";
    if (t.month < 1 || t.month > 12) return "month out of range";
    if (t.day < 1 || t.day > daysInMonth(t.year, t.month)) return "day out of range";
    if (t.hour > 23) return "hour out of range";
    if (t.minute > 59) return "minute out of range";
    if (t.second > 59) return "second out of range";
    // The clock refuses what it cannot count to: such a time would be kept,
    // saved and reported while the clock goes on with another.
    std::tm local{};
    local.tm_year = t.year - 1900;
    local.tm_mon = t.month - 1;
    local.tm_mday = t.day;
    local.tm_hour = t.hour;
    local.tm_min = t.minute;
    local.tm_sec = t.second;
    local.tm_isdst = 0;
    const time_t seconds = util::localMkTime(local);
    if (seconds == static_cast<time_t>(-1) || !platform::clockCanHold(static_cast<long long>(seconds))) {
        return "later than the clock can hold";
    }
    return nullptr;
}

std::array<uint8_t, 25> buildClockFrame(const SDateTime& time) {
    std::array<uint8_t, 25> frame{};
    wire::ByteWriter w(frame.data(), frame.size());
    w.put16(0, 0x00F3);
    w.put8(2, 3);
    w.put16(3, static_cast<uint16_t>(frame.size()));
    w.put16(9, time.year);
    w.put8(11, time.month);
    w.put8(12, time.day);
    w.put8(13, time.hour);
    w.put8(14, time.minute);
    w.put8(15, time.second);
    uint8_t sum = 0;
    for (size_t i = 9; i < 24; ++i) sum = static_cast<uint8_t>(sum + frame[i]);
    frame[24] = sum;
    uint8_t all = 0;
    for (uint8_t b : frame) all = static_cast<uint8_t>(all + b);
    frame[7] = static_cast<uint8_t>(all | 0x80);
    return frame;
}

// Rows 0x001000 (network record: on a change saved, applied to br0 and
// uploaded) and 0x001100 (device name, a 64-byte text field).
std::span<const SCommandRow> networkRows() {
    static const SCommandRow kRows[] = {
        {.number = 0x001000, .payloadLen = 32, .refusals = kStoredHeldRefusals, .handler = setNetwork},
        {.number = 0x001100, .payloadLen = 64, .refusals = kStoredHeldRefusals, .handler = setName},
    };
    return kRows;
}

std::vector<FrameWrapperPtr> CHostToArmFrame001600::localProcess() {
    const std::vector<uint8_t> payload = getPayload(kPayloadLen, 0);
    dumpFrame(m_frame);
    SDateTime time;
    wire::ByteReader(payload.data(), payload.size()).getRecord(0, time);
    const uint16_t year = time.year;  // packed: formatted from a copy
    logging::info("{}:SSetCurrentTime dateY={},dataM={},dataD={},timeH={},timeM={},timeS={}", getClassName(), year,
                 time.month, time.day, time.hour, time.minute, time.second);
    // A date the clocks cannot hold would be normalised into another one.
    if (const char* fault = dateTimeFault(time)) {
        logging::error("{}: date and time refused, {}", getClassName(), fault);
        return {};
    }
    std::vector<FrameWrapperPtr> answers;
    CCommandCall call(*this, handedContext(), payload, nullptr, answers);
    // The time is kept in the security record, which the held package
    // would put back: neither clock is set.
    if (storedSettingsHeld(call)) {
        logging::error("{}: {}", getClassName(), kStoredSettingsHeldLog);
        return {};
    }
    if (!call.securityRecord().setCurrentTime(time, true)) return {};
    const std::array<uint8_t, 25> clock = buildClockFrame(time);
    auto frame = std::make_shared<_stFrameWrapper>(true);
    frame->setData(clock.data(), static_cast<int64_t>(clock.size()));
    // The output path writes it on the cascade line's descriptor.
    frame->channelType = FrameChannelType_ATMMC_UART;
    frame->debug = "localProcess";
    call.securityParamChanged({DB_ProcessorBasicInfo});
    return {frame};
}
