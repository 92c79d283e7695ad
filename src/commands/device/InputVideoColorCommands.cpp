// The picture controls of one input video: brightness, colour temperature
// and its gains, hue, saturation, bright compensation, contrast, balance.
// Each member reads its value behind the video id, clamps it where it has a
// range, hands it to the video's compare-and-set setter and, on a change,
// rewrites the board's frame of that setting and reports the board.

#include <algorithm>
#include "commands/device/DeviceTables.h"

#include "platform/Log.h"

#include "commands/device/InputVideoCommands.h"
#include "model/board/InputBoardSimulator.h"
#include "model/board/InputPortSimulator.h"
#include "protocol/datablocks/DataBlockTypes.h"

namespace {

using inputvideo::SVideoRef;

// Applies to both signs, so hue runs from -30720 to 30720, inside what the signed 16-bit field can
// carry.
constexpr int32_t kHueLimit = 30720;
// Upper end of an unsigned range that starts at 0.
constexpr uint16_t kSaturationLimit = 19920;
// Applies to both signs: -30 to 30.
constexpr int16_t kBrightCompensationLimit = 30;
// Upper end of a range that starts at 0. It is signed because the contrast field is read as
// signed, unlike saturation with the same limit.
constexpr int16_t kContrastLimit = 19920;

// One member of the family: the video's setter of the (clamped) value, the
// frame it rewrites, the block it reports.
struct SColorMember {
    // Returns 0 when the video already held the value. The int32_t parameter holds signed and
    // unsigned 16-bit values alike; each lambda casts it back to its setter's type. The lambdas
    // capture nothing, so they convert to plain function pointers and the members can be
    // constexpr.
    int (*set)(CVideoSource& video, int32_t value);
    // Names the frame by kind only. The new value is not passed along, so it has to be in the
    // video before the frame is sent.
    EBoardFrames frames;
    // The data block named in the board's change report.
    uint16_t block;
};

// The handlers' common steps after the value is read (and clamped).
void applyColorValue(CCommandCall& c, const SVideoRef& v, int32_t value, const SColorMember& m) {
    // Looks the port up itself, so handlers that do not clamp can call it directly. A missing
    // video ends the command silently after the handler's own log line.
    CInputPortSimulator* port = inputvideo::findInputPort(c, v);
    if (port == nullptr) return;
    // Stops repeats: sending the same value twice writes and reports once.
    if (m.set(*port->getVideoSource(), value) == 0) return;
    // Taken from the board found, so the frame and the report name the same board even if the
    // request named it differently.
    const uint16_t slot = port->getBoard()->getSlot();
    const uint8_t type = port->getBoard()->getBoardType();
    // The frame goes out before the board is reported, and the video index is the one of the
    // request.
    c.context.sendBoardFrames(m.frames, slot, type, v.videoIdx);
    c.inputBoardChanged(slot, type, {m.block});
}

// The first placeholder of a range line is the handler's own name.
template <typename T>
T clampLogged(T value, T low, T high, const char* format) {
    // Both ends belong to the range, so a value equal to a limit passes without a log line.
    if (value >= low && value <= high) return value;
    // The format arrives as a parameter, so it is not checked at compile time: every caller's
    // string needs two placeholders, the name and then the value. The value logged is the one
    // received, not the clamped one.
    logging::error(fmt::runtime(format), "localProcess", value);
    // A value that gets here is outside the range, so one comparison picks the end: hue 31000
    // becomes 30720 and -31000 becomes -30720.
    return value < low ? low : high;
}

// Brightness, the colour temperature and its switch, and the three gains all rewrite the same
// InputVideoBright frame. The casts lose nothing because the values come from 8-bit or 16-bit
// fields.
constexpr SColorMember kBright = {[](CVideoSource& s, int32_t x) { return s.setBright(static_cast<uint16_t>(x)); },
                                  EBoardFrames::InputVideoBright, DB_InputBoardVideoColorAndBrightInfo};
constexpr SColorMember kColorTempEnable = {
    [](CVideoSource& s, int32_t x) { return s.setColorTemperatureEnable(static_cast<uint8_t>(x)); },
    EBoardFrames::InputVideoBright, DB_InputBoardVideoColorAndBrightInfo};
constexpr SColorMember kColorTemp = {
    [](CVideoSource& s, int32_t x) { return s.setColorTemperature(static_cast<uint16_t>(x)); },
    EBoardFrames::InputVideoBright, DB_InputBoardVideoColorAndBrightInfo};
// Each gain has a setter of its own, so a change of one leaves the others as they are although
// they share a frame.
constexpr SColorMember kRedGain = {[](CVideoSource& s, int32_t x) { return s.setRedGain(static_cast<uint16_t>(x)); },
                                   EBoardFrames::InputVideoBright, DB_InputBoardVideoColorAndBrightInfo};
constexpr SColorMember kGreenGain = {
    [](CVideoSource& s, int32_t x) { return s.setGreenGain(static_cast<uint16_t>(x)); },
    EBoardFrames::InputVideoBright, DB_InputBoardVideoColorAndBrightInfo};
constexpr SColorMember kBlueGain = {
    [](CVideoSource& s, int32_t x) { return s.setBlueGain(static_cast<uint16_t>(x)); },
    EBoardFrames::InputVideoBright, DB_InputBoardVideoColorAndBrightInfo};
// Hue and the three members after it rewrite the InputVideoPicture frame instead. This setter
// takes the 32-bit value as it is, so the sign needs no cast.
constexpr SColorMember kHue = {[](CVideoSource& s, int32_t x) { return s.setHue(x); },
                               EBoardFrames::InputVideoPicture, DB_InputBoardVideoColorAndBrightInfo};
constexpr SColorMember kSaturation = {
    [](CVideoSource& s, int32_t x) { return s.setSaturation(static_cast<uint16_t>(x)); },
    EBoardFrames::InputVideoPicture, DB_InputBoardVideoColorAndBrightInfo};
// The cast to int16_t keeps the sign: -30 stays -30.
constexpr SColorMember kBrightCompensation = {
    [](CVideoSource& s, int32_t x) { return s.setBrightCompensation(static_cast<int16_t>(x)); },
    EBoardFrames::InputVideoPicture, DB_InputBoardVideoColorAndBrightInfo};
// The handler clamps to 0-19920 first, so the value is never negative when it is cast to unsigned.
constexpr SColorMember kContrast = {
    [](CVideoSource& s, int32_t x) { return s.setContrast(static_cast<uint16_t>(x)); },
    EBoardFrames::InputVideoPicture, DB_InputBoardVideoColorAndBrightInfo};

// No range applies: any 16-bit value from 0 to 65535 reaches the setter.
void setVideoBright(CCommandCall& c) {
    const SVideoRef v = inputvideo::readVideoRef(c);
    const uint16_t value = c.reader().get16(6);
    logging::info("{}: SSetVibVideoBright {}, bright={}", c.name(), inputvideo::videoRefText(v), value);
    applyColorValue(c, v, value, kBright);
}

// The switch is one byte, hence a payload of 7 where the 16-bit members have 8. The byte is passed
// on as received, not reduced to 0 or 1.
void enableVideoColorTemp(CCommandCall& c) {
    const SVideoRef v = inputvideo::readVideoRef(c);
    const uint8_t value = c.p[6];
    logging::info("{}:SEnableVibVideoColorTemp {}, enable={}", c.name(), inputvideo::videoRefText(v), value);
    applyColorValue(c, v, value, kColorTempEnable);
}

// Passed on without a range, as with brightness.
void setVideoColorTemp(CCommandCall& c) {
    const SVideoRef v = inputvideo::readVideoRef(c);
    const uint16_t value = c.reader().get16(6);
    logging::info("{}:SSetVibVideoColorTemp {}, colorTemp={}", c.name(), inputvideo::videoRefText(v), value);
    applyColorValue(c, v, value, kColorTemp);
}

// The three gain handlers differ only in their log text and member; a change to one usually
// belongs in all three.
void setVideoRedGain(CCommandCall& c) {
    const SVideoRef v = inputvideo::readVideoRef(c);
    const uint16_t value = c.reader().get16(6);
    logging::info("{}:SSetVibVideoR {}, r={}", c.name(), inputvideo::videoRefText(v), value);
    applyColorValue(c, v, value, kRedGain);
}

void setVideoGreenGain(CCommandCall& c) {
    const SVideoRef v = inputvideo::readVideoRef(c);
    const uint16_t value = c.reader().get16(6);
    logging::info("{}:SSetVibVideoG {}, g={}", c.name(), inputvideo::videoRefText(v), value);
    applyColorValue(c, v, value, kGreenGain);
}

void setVideoBlueGain(CCommandCall& c) {
    const SVideoRef v = inputvideo::readVideoRef(c);
    const uint16_t value = c.reader().get16(6);
    logging::info("{}:SSetVibVideoB {}, b={}", c.name(), inputvideo::videoRefText(v), value);
    applyColorValue(c, v, value, kBlueGain);
}

// The ranges apply to a video that is there: a missing one logs nothing more.
bool videoPresent(CCommandCall& c, const SVideoRef& v) { return inputvideo::findInputPort(c, v) != nullptr; }

// Clamped members look the video up twice: here, so that a range error is logged only for a video
// that exists, and again in applyColorValue.
void setVideoHue(CCommandCall& c) {
    const SVideoRef v = inputvideo::readVideoRef(c);
    // The field is signed on the wire: 0xFFF6 is read as -10, not as 65526.
    const auto received = static_cast<int16_t>(c.reader().get16(6));
    logging::info("{}:SSetVibVideoHue {}, hue={}", c.name(), inputvideo::videoRefText(v), received);
    if (!videoPresent(c, v)) return;
    const int32_t value = clampLogged<int32_t>(received, -kHueLimit, kHueLimit, "{}: hue excceed limit hue={}");
    applyColorValue(c, v, value, kHue);
}

// Read as unsigned, so only the upper limit can take effect: 20000 becomes 19920, and so does
// 40000.
void setVideoSaturation(CCommandCall& c) {
    const SVideoRef v = inputvideo::readVideoRef(c);
    const uint16_t received = c.reader().get16(6);
    logging::info("{}:SSetVibVideoSaturation {}, saturation={}", c.name(), inputvideo::videoRefText(v), received);
    if (!videoPresent(c, v)) return;
    const uint16_t value = clampLogged<uint16_t>(received, 0, kSaturationLimit,
                                                 "{}: saturation excceed limit saturation={}");
    applyColorValue(c, v, value, kSaturation);
}

void setVideoBrightCompensation(CCommandCall& c) {
    const SVideoRef v = inputvideo::readVideoRef(c);
    const auto received = static_cast<int16_t>(c.reader().get16(6));
    logging::info("{}:SSetVibVideoBrightCompensation {}, brightCompensation={}", c.name(),
                  inputvideo::videoRefText(v), received);
    if (!videoPresent(c, v)) return;
    // Negating an int16_t yields an int, so the lower limit is cast back to the template's type. A
    // received 45 becomes 30 and -45 becomes -30.
    const int16_t value =
        clampLogged<int16_t>(received, static_cast<int16_t>(-kBrightCompensationLimit), kBrightCompensationLimit,
                             "{}: brightCompensation excceed limit brightCompensation={}");
    applyColorValue(c, v, value, kBrightCompensation);
}

// Read as signed, so a field above 32767 counts as negative: 40000 arrives as -25536 and is
// clamped to 0, not to 19920.
void setVideoContrast(CCommandCall& c) {
    const SVideoRef v = inputvideo::readVideoRef(c);
    const auto received = static_cast<int16_t>(c.reader().get16(6));
    // The format already contains "slot=", so the first five characters of the id text are cut
    // off; sizeof counts the terminator, hence the minus 1. This relies on videoRefText starting
    // with "slot=".
    logging::info("{}: SSetVibVideoConstrastslot={}, contrast={}", c.name(),
                  inputvideo::videoRefText(v).substr(sizeof("slot=") - 1), received);
    if (!videoPresent(c, v)) return;
    const int16_t value =
        clampLogged<int16_t>(received, 0, kContrastLimit, "{}: contrast excceed limit contrast={}");
    applyColorValue(c, v, value, kContrast);
}

// Carries three values where SColorMember has room for one, so it repeats the steps of
// applyColorValue itself.
void setVideoBalance(CCommandCall& c) {
    const SVideoRef v = inputvideo::readVideoRef(c);
    const uint8_t bst = c.p[6];
    const uint8_t de = c.p[7];
    const uint8_t cov = c.p[8];
    // The log prints bst, cov, de, while the payload and the setter have them as bst, de, cov.
    // Keep the two orders apart when editing.
    logging::info("{}:SSetVibVideoBalance {}, bst={},cov={},de={}", c.name(), inputvideo::videoRefText(v), bst, cov,
                  de);
    CInputPortSimulator* port = inputvideo::findInputPort(c, v);
    if (port == nullptr) return;
    // One call sets all three, so a change of several values still sends one frame and one report.
    if (!port->getVideoSource()->setBalance(bst, de, cov)) return;
    const uint16_t slot = port->getBoard()->getSlot();
    const uint8_t type = port->getBoard()->getBoardType();
    c.context.sendBoardFrames(EBoardFrames::InputVideoBalance, slot, type, v.videoIdx);
    c.inputBoardChanged(slot, type, {DB_InputBoardVideoBalance});
}

}  // namespace

// Rows 0x044000 to 0x044a00: brightness, colour temperature and its gains,
// hue, saturation, bright compensation, contrast (the four clamped to their
// ranges) and balance.
std::span<const SCommandRow> inputVideoColorRows() {
    // Every length is the 6-byte video id plus the value: 7 for a switch, 8 for a 16-bit value, 9
    // for the three balance bytes.
    static const SCommandRow kRows[] = {
        {.number = 0x044000, .payloadLen = 8, .refusals = kStoredHeldRefusals, .handler = setVideoBright},
        {.number = 0x044100, .payloadLen = 7, .refusals = kStoredHeldRefusals, .handler = enableVideoColorTemp},
        {.number = 0x044200, .payloadLen = 8, .refusals = kStoredHeldRefusals, .handler = setVideoColorTemp},
        {.number = 0x044300, .payloadLen = 8, .refusals = kStoredHeldRefusals, .handler = setVideoRedGain},
        {.number = 0x044400, .payloadLen = 8, .refusals = kStoredHeldRefusals, .handler = setVideoGreenGain},
        {.number = 0x044500, .payloadLen = 8, .refusals = kStoredHeldRefusals, .handler = setVideoBlueGain},
        {.number = 0x044600, .payloadLen = 8, .refusals = kStoredHeldRefusals, .handler = setVideoHue},
        {.number = 0x044700, .payloadLen = 8, .refusals = kStoredHeldRefusals, .handler = setVideoSaturation},
        {.number = 0x044800, .payloadLen = 8, .refusals = kStoredHeldRefusals, .handler = setVideoBrightCompensation},
        {.number = 0x044900, .payloadLen = 8, .refusals = kStoredHeldRefusals, .handler = setVideoContrast},
        {.number = 0x044a00, .payloadLen = 9, .refusals = kStoredHeldRefusals, .handler = setVideoBalance},
    };
    return kRows;
}
