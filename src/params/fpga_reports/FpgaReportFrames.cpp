#include "params/fpga_reports/FpgaReportFrames.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/Log.h"

#include "core/frames/BaseFrameFactory.h"
#include "core/frames/PassThroughGate.h"
#include "params/ParamsServices.h"
#include "params/fpga_reports/FpgaStatusFrame.h"
#include "params/fpga_reports/IpBoardFrame.h"
#include "util/Wire.h"

namespace {

constexpr size_t kCommandAt = 16;
constexpr size_t kFixedReportSize = 64;
constexpr int kMonitoringObject = 16;
constexpr int kRecvCapturePauseMs = 6000;

}  // namespace

std::vector<FrameWrapperPtr> CFpgaToArmFrameee::process() {
    const FrameWrapperPtr& fw = getFrame();
    if (!fw) return {};
    const size_t size = fw->data != nullptr && fw->bufferSize > 0 ? static_cast<size_t>(fw->bufferSize) : 0;
    wire::ByteReader r(fw->data, size);
    // Short reports read as zeros past their end: nothing is read beyond them.
    const uint16_t slot = r.get16(1);
    const uint8_t boardType = r.get8(6);
    const uint16_t netportIdx = r.get16(21);
    const uint8_t flags = r.get8(23);
    logging::debug("a1 1 slot={}, baordType={}, netportIdx={}, valid={}", slot, boardType, netportIdx, flags & 1);

    size_t length = size > kCommandAt ? size - kCommandAt : 0;
    if (r.get8(kCommandAt) == 0xEE && (flags & 0x06) == 0x02) length = kFixedReportSize;
    // A fixed-size report shorter than its 64 bytes goes out zero-filled.
    std::vector<uint8_t> bytes(length, 0);
    const size_t available = size > kCommandAt ? std::min(length, size - kCommandAt) : 0;
    if (available > 0) std::memcpy(bytes.data(), fw->data + kCommandAt, available);
    auto answer = std::make_shared<_stFrameWrapper>(false);
    answer->setData(bytes.data(), static_cast<int64_t>(bytes.size()));
    // Back to the sender of the request the cards are answering, as the
    // model the FPGA reports are read into (app's) keeps it; a report that
    // answers no request in flight is dropped there (logged).
    IParamsServices& params = services();
    const std::optional<SReplyTarget> owner = params.fpgaReportRcvCardGate().answer();
    if (owner) owner->applyTo(*answer);
    // The receiver capture would disturb the exchange with the receiving
    // cards; the monitoring peer (object 16) is the one host it does not.
    if (!params.isCommunicationObject(answer->route, kMonitoringObject)) {
        params.pauseRecvCapture(kRecvCapturePauseMs);
    }
    if (!owner) return {};
    return {answer};
}

void registerFpgaReportFrameClasses() {
    CBaseFrameFactory::registerClass("CFpgaToArmFrame0a", createFrameObject<CFpgaToArmFrame0a>);
    CBaseFrameFactory::registerClass("CFpgaToArmFrame08", createFrameObject<CFpgaToArmFrame08>);
    CBaseFrameFactory::registerClass("CFpgaToArmFrameee", createFrameObject<CFpgaToArmFrameee>);
}
