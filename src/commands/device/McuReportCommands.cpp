// Reports the chassis microcontrollers send as host frames. Main loop thread.

#include "commands/device/DeviceTables.h"

#include <cstring>

#include "platform/Log.h"

#include "commands/device/NetworkCommands.h"
#include "core/links/SerialPortManager.h"
#include "model/board/BaseBoard.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/FrontPanelSimulator.h"
#include "model/board/MainBoardSimulator.h"
#include "model/board/PreviewBoardSimulator.h"
#include "model/state/BasicData.h"
#include "model/state/SecurityInfo.h"
#include "protocol/datablocks/DataBlockTypes.h"

namespace {

// The acknowledgement the cascade microcontroller gets for its USB report.
constexpr uint8_t kCascadeUsbAck[9] = {0xF3, 0x00, 0x02, 0x09, 0x00, 0x00, 0x00, 0xFF, 0x01};

// The acknowledgement of a clock report: F3 00 03 19 ... 90, 01, 16 zeros.
constexpr uint8_t kCascadeRtcAck[25] = {0xF3, 0x00, 0x03, 0x19, 0x00, 0x00, 0x00, 0x90, 0x01};

constexpr uint16_t kMainBoardSlot = 240;
constexpr uint8_t kMainBoardType = 0xF0;
constexpr uint16_t kFrontPanelSlot = 248;
constexpr uint8_t kFrontPanelType = 0xF8;
constexpr uint16_t kPreviewBoardSlot = 0xC0;
const FpgaParamBlockSet kPreviewBoardBlocks = {EFpgaParamBlock::PreviewInputs, EFpgaParamBlock::PreviewOutputs,
                                          EFpgaParamBlock::PreviewLayers, EFpgaParamBlock::PreviewSources};

// The board a microcontroller reports for takes the identity it has in the
// chassis (slot in every slot field, board set, online).
void setReportedIdentity(CBaseBoard& board, uint16_t slot, uint8_t boardType, uint8_t boardSet) {
    board.setIdentity(slot, slot, boardType, boardType, boardSet, 1, board.isExtended() ? 1 : 0,
                      board.getExtendedIndex());
}

// Copies payload bytes [from, to] to the same offsets of the record.
void copyRun(SChipVersionInfo& record, const std::vector<uint8_t>& p, size_t from, size_t to) {
    std::memcpy(record.bytes + from, p.data() + from, to - from + 1);
}

// A chip record of type 3 (the preview board's chip and the main board's
// chips): version bytes 2-3 behind a forced 1 in byte 4, or (wide) bytes 2-5
// with payload bytes 22-23 moved behind a forced 1 in byte 22; byte 6 is 1,
// bytes 7-21 as sent.
SChipVersionInfo chipRecord(const std::vector<uint8_t>& p, uint8_t chipIdx, bool wide) {
    SChipVersionInfo record;
    record.bytes[0] = 3;
    record.bytes[1] = chipIdx;
    if (wide) {
        copyRun(record, p, 2, 5);
        record.bytes[22] = 1;
        record.bytes[23] = p[22];
        record.bytes[24] = p[23];
    } else {
        copyRun(record, p, 2, 3);
        record.bytes[4] = 1;
    }
    record.bytes[6] = 1;
    copyRun(record, p, 7, 21);
    return record;
}

void ackVersion(CCommandCall& c, bool frontPanel) {
    const auto ack = CSerialPortManager::buildStm32Answer(1);
    if (frontPanel) {
        c.context.sendToFrontPanel(ack.data(), ack.size(), "answerSTM32");
    } else {
        c.context.sendToCascade(ack.data(), ack.size(), "answerSTM32");
    }
    logging::info("{}:mcu version info change, send ack", "answerSTM32");
}

void chipVersion(CCommandCall& c) {
    logging::debug("CHostToArmFrame004100 : info updating");
    logFrameDump(c.request().data, static_cast<size_t>(c.request().bufferSize));
    wire::ByteReader r = c.reader();
    const uint8_t chipType = r.get8(0);
    logging::info("{}: chipType={} fpgaIdx:{}, flag=0b:{:08b} mainVer={} subVer={} svn={}", c.name(), chipType,
                  r.get8(1), r.get8(2), r.get8(7), r.get8(8), r.get16(9));
    CDeviceSimulator& boards = c.context.boards();
    CFrontPanelSimulator* panel = boards.getFrontPanel(false);
    CMainBoardSimulator* main = boards.getMainBoard(true);
    SChipVersionInfo record;
    switch (chipType) {
        case 1:  // the main board's cascade microcontroller
            if (main == nullptr) return;
            logging::debug("CHostToArmFrame004100 : mainBoard mcu info updating");
            setReportedIdentity(*main, kMainBoardSlot, kMainBoardType, 1);
            record.bytes[0] = 2;
            copyRun(record, c.p, 2, 21);
            if (!main->updateChipVersionInfo(record)) return;
            c.otherBoardChanged(kMainBoardSlot, kMainBoardType, {DB_VersionInfo});
            ackVersion(c, false);
            return;
        case 2:  // the front panel
        case 9:  // its keyboard
            if (panel == nullptr) return;
            logging::debug(chipType == 2 ? "CHostToArmFrame004100 : front panel info updating"
                                         : "CHostToArmFrame004100 : keyBoard info updating");
            setReportedIdentity(*panel, kFrontPanelSlot, kFrontPanelType, 3);
            record.bytes[0] = chipType == 2 ? 3 : 2;
            copyRun(record, c.p, 1, 21);
            {
                const bool changed = panel->updateChipVersionInfo(record);
                // A front-panel report shows the panel is there, changed or not.
                if (chipType == 2) c.deviceRecord().setFrontPanelOnline(true);
                if (!changed) return;
            }
            c.otherBoardChanged(kFrontPanelSlot, kFrontPanelType, {DB_VersionInfo});
            if (chipType == 9) ackVersion(c, true);
            return;
        case 5: {  // the preview board's chip
            CPreviewBoardSimulator* preview = boards.getPreviewBoard(true);
            if (preview == nullptr) return;
            if (preview->updateChipVersionInfo(chipRecord(c.p, 2, false))) {
                c.otherBoardChanged(kPreviewBoardSlot, preview->getBoardType(), {DB_VersionInfo});
            }
            if (c.modelView().paramsReady()) c.context.writeFpgaParams(SFpgaParamWrite{kPreviewBoardBlocks, {}, 0});
            logging::info("set preview rk version done!");
            return;
        }
        case 6:  // main-board chips
        case 10:
            if (main == nullptr) return;
            if (main->updateChipVersionInfo(chipRecord(c.p, chipType == 6 ? 1 : 3, chipType == 6))) {
                c.otherBoardChanged(kMainBoardSlot, main->getBoardType(), {DB_VersionInfo});
            }
            return;
        default:
            return;
    }
}

void realTimeClock(CCommandCall& c) {
    wire::ByteReader r = c.reader();
    const SDateTime time{.year = r.get16(1),
                         .month = r.get8(3),
                         .day = r.get8(4),
                         .hour = r.get8(5),
                         .minute = r.get8(6),
                         .second = r.get8(7)};
    logging::debug("CHostToArmFrame004601 : get rtc info {}-{}-{} {}:{}:{}", time.year, time.month, time.day,
                   time.hour, time.minute, time.second);
    // A date the clocks cannot hold is never stored nor written to them.
    if (const char* fault = dateTimeFault(time)) {
        logging::error("{}: clock report refused, {}", c.name(), fault);
    } else {
        c.securityRecord().setRtcTimeFromReport(time);
    }
    c.context.sendToCascade(kCascadeRtcAck, sizeof(kCascadeRtcAck), "CHostToArmFrame004601");
}

void cascadeUsbStatus(CCommandCall& c) {
    const uint8_t up = c.p[0];
    const uint8_t down = c.p[1];
    logging::info("CHostToArmFrame004200 : get usb status up:{} down:{}", up, down);
    if (c.deviceRecord().setCascadeUsbStatus(up, down)) c.basicParamChanged({DB_ProcessorBasicInfo});
    c.context.sendToCascade(kCascadeUsbAck, sizeof(kCascadeUsbAck), "CHostToArmFrame004200");
}

}  // namespace

// Row 0x004100: chip versions of a microcontroller or chip, by chip type:
// 1 the main board's cascade microcontroller, 2 the front panel, 5 the
// preview board's chip, 6 and 10 main-board chips, 9 the front-panel
// keyboard. A changed record is uploaded (DB_VersionInfo) for its board;
// types 1 and 9 are then acknowledged on their line. Type 2 marks the front
// panel present every time; type 5 writes the preview-board blocks once the
// device parameters are ready. Other types change nothing.
// Row 0x004601: the real-time clock the cascade microcontroller reports; a
// new date is stored and written to the clocks (a date they cannot hold is
// refused). Always acknowledged; no save, no upload.
// Row 0x004200: the cascade microcontroller's USB link state: up (byte 0)
// and down (byte 1) become the cascade bits of the device status; a change
// is pushed to hosts with the basic information. Always acknowledged to the
// cascade microcontroller; no immediate answer.
std::span<const SCommandRow> mcuReportRows() {
    static const SCommandRow kRows[] = {
        // 0x004100 dumps after its first line.
        {.number = 0x004100, .payloadLen = 32, .handler = chipVersion, .dump = EDump::None},
        {.number = 0x004200, .payloadLen = 12, .handler = cascadeUsbStatus, .dump = EDump::None},
        {.number = 0x004601, .payloadLen = 17, .handler = realTimeClock, .dump = EDump::None},
    };
    return kRows;
}
