/*
 * Builds the one preview info frame from the preview board's first output, and writes the fan duty
 * as text to the hardware-monitor files. The two jobs share nothing. The frame starts from a
 * default slot and code, which the displayed input replaces only when no double canvas is active
 * and its input board is found.
 */
#include "fpga/PreviewFanFrames.h"

#include <fcntl.h>
#include "platform/Log.h"
#include <unistd.h>

#include <string>

#include "fpga/FpgaFrameBuilder.h"
#include "fpga/FrameSender.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/InputBoardSimulator.h"
#include "model/board/OutputPortSimulator.h"
#include "model/board/PreviewBoardSimulator.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/BasicData.h"
#include "platform/Platform.h"

namespace {

constexpr uint16_t kMainSlot = 0x00F0;
constexpr uint8_t kMainBoardCode = 6;

const char* const kFanFiles[] = {
    "/sys/class/hwmon/hwmon11/pwm1",
    "/sys/class/hwmon/hwmon12/pwm1",
    "/sys/class/hwmon/hwmon13/pwm1",
    "/sys/class/hwmon/hwmon14/pwm1",
};

}  // namespace

std::list<FrameWrapperPtr> buildPreviewInfo_ex(const CDeviceSimulator& tree, const std::vector<COutputGroup*>& groups) {
    const CPreviewBoardSimulator* preview = tree.getPreviewBoard(true);
    const CVideoOutputPortSimulator* port = preview != nullptr ? preview->findOutputPort(0) : nullptr;
    // Without a preview output or a first group no frame is built, which differs from the default
    // frame sent when the displayed input can't be resolved.
    if (port == nullptr || groups.empty() || groups.front() == nullptr) return {};

    uint16_t slot = kMainSlot;
    uint8_t code = kMainBoardCode;
    const SOGDoubleCanvasInfo dc = groups.front()->ports().getDoubleCanvasInfo();
    if (!(dc.valid && dc.canvasMode != 0)) {
        const uint64_t info = port->getDisplayInfo();
        // The display info packs its fields into one integer, and the casts drop the bits between
        // them: 0x0002000300100001 gives mode 1, slot 0x0010, board type 3 and video index 2.
        const uint8_t mode = static_cast<uint8_t>(info);
        const uint16_t sourceSlot = static_cast<uint16_t>(info >> 16);
        const uint8_t boardType = static_cast<uint8_t>(info >> 32);
        const uint8_t videoIdx = static_cast<uint8_t>(info >> 48);
        const CInputBoardSimulator* board = tree.getInputBoardSimulator(sourceSlot, boardType, true);
        if (mode != 0 && board != nullptr) {
            slot = board->getFpgaSlot();
            // Indices 4 and 5 are special on the main slot only: 4 yields no frame and 5 goes out
            // as code 6. On other slots the index itself is the code.
            if (slot == kMainSlot && videoIdx == 4) return {};
            code = slot == kMainSlot && videoIdx == 5 ? kMainBoardCode : videoIdx;
        }
    }
    CFpgaFrameBuilder b(0x25);
    b.w().put16(22, slot);
    b.w().put8(27, code);
    if (!b.finish(43)) return {};
    return {wrapFpgaFrame(b.frame(), "setPreviewInfo_ex")};
}

void sendPreviewInfo(IFrameOutput& output, const CDeviceSimulator& tree, const std::vector<COutputGroup*>& groups) {
    sendFrameList(output, buildPreviewInfo_ex(tree, groups));
}

void setFanPwm(const CBasicData& device) {
    // Multiplying before dividing keeps the precision: 50 percent gives 12750 / 100 = 127. The
    // result stays within 255 only for speeds up to 100.
    const unsigned duty = device.getFanSpeed() * 255u / 100u;
    const std::string text = std::to_string(duty);
    for (const char* file : kFanFiles) {
        // No O_CREAT: a board without this fan has no file, and none is made.
        const int fd = ::open(platform::resolvePath(file).c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0) continue;
        const ssize_t n = ::write(fd, text.data(), text.size());
        (void)n;
        ::close(fd);
    }
}
