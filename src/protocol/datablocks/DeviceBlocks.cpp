// Device data blocks 0x0060 to 0x0067: basic information, network, board
// inventory, port types, detection summary, vsync and miscellaneous settings.

#include <cmath>
#include <cstring>

#include "model/DeviceModel.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/InputBoardSimulator.h"
#include "model/board/InputPortSimulator.h"
#include "model/board/MainBoardSimulator.h"
#include "model/board/OutputBoardSimulator.h"
#include "model/board/VideoSource.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/ProtocolModelView.h"
#include "model/state/SecurityInfo.h"
#include "model/state/UpgradeFileManager.h"
#include "model/state/HostBlockValues.h"
#include "protocol/datablocks/ArmToHostAnswer.h"
#include "protocol/datablocks/BlockRequest.h"
#include "protocol/datablocks/BlockWriter.h"
#include "util/Network.h"
#include "util/Wire.h"

namespace {

// Builds the device-level data blocks by copying model state to fixed byte offsets counted from
// the start of the block, head included. Fixed-length blocks start with fixedHead(), which refuses
// a buffer too small for the whole block; list blocks start with header(), append units while they
// fit and close with finish(). A builder returns the block's length, or 0 when its head check
// fails. Values come from the request's model, except the live network state, which is read from
// the system on the spot. deviceBlockBuilders() ties the block codes to the builders.
constexpr uint16_t kBasicInfoLen = 300;
constexpr uint16_t kNetworkLen = 160;
constexpr uint16_t kDetectSimpleLen = 248;
// The last field is four bytes at offset 67, so the block ends exactly at 71; a field added behind
// it needs a larger length here.
constexpr uint16_t kVsyncLen = 71;
constexpr uint16_t kMiscLen = 108;
constexpr uint8_t kProductType = 0x22;


// Queries the system anew on each call, so two blocks built in turn can report different states.
SNetworkState bridgeState() {
    SNetworkState state{};
    getNetworkState(state, "br0");  // fields it could not read stay 0
    return state;
}

uint32_t word(const uint8_t* bytes) { return wire::load32(bytes); }

// Packs the flag word from several sources: bit 0 from the mode byte, bits 4, 5, 6 and 11 from the
// status at their own positions, bit 7 for the bridge and bit 12 for a USB disk. With status
// 0xFFFF, mode 1, no bridge and no disk the result is 0x0871.
uint16_t basicInfoFlags(const CBasicData& basic, const CUpgradeFileManager& upgrade, bool bridgeRunning,
                        uint8_t modeByte) {
    const uint16_t status = basic.getStatusFlags();
    uint16_t flags = modeByte & 0x01;
    flags |= status & ((1u << 4) | (1u << 5) | (1u << 6) | (1u << 11));
    if (bridgeRunning) flags |= 1u << 7;
    // The USB-disk watcher reports to the upgrade files' state.
    if (basic.isUDiskInserted() || upgrade.isUDiskInserted()) flags |= 1u << 12;
    return flags;
}

// Copies the record's first 12 bytes in two runs, 8 and then 4. Both callers place the runs back
// to back (170 and 178, 122 and 130), so a change to one offset must move the other.
void writeDateTime(CBlockWriter& w, const SSecurityLeadingBlock& dt, size_t at0to7, size_t at8to11) {
    const auto* b = reinterpret_cast<const uint8_t*>(&dt);
    w.putBytes(at0to7, b, 8);
    w.putBytes(at8to11, b + 8, 4);
}

// The first layer of output group 0 with an input-video source, and that
// video's signal (DB_DetectSimple bytes 168-197).
void writeGroupZeroVideo(CBlockWriter& w, const CDeviceSimulator& tree, const COutputGroupLayers& group) {
    SOGLayerInfo layer;
    // Without such a layer nothing is written, and bytes 168 to 197 stay as they were.
    if (!group.getOGLayerInfo(0, layer, 0)) return;
    // The slot goes low byte first: slot 0x0102 gives the bytes 02 01. The same six bytes are
    // written twice, and they stay in the block even when the port lookup below finds no signal.
    uint8_t key[6] = {static_cast<uint8_t>(layer.boardSlot), static_cast<uint8_t>(layer.boardSlot >> 8),
                      layer.boardType, layer.boardIdx, layer.videoType, layer.videoIdx};
    w.putBytes(168, key, 6);
    w.putBytes(174, key, 6);
    CInputPortSimulator* port =
        tree.getInputPortSimulator(layer.boardSlot, layer.boardType, layer.videoIdx, true);
    if (port == nullptr || port->getVideoSource() == nullptr) return;
    const SVideoSignalInfo signal = port->getVideoSource()->getSignalInfo();
    w.put8(180, signal.flags & 0x01);
    w.put8(181, signal.kind);
    w.put16(187, signal.width);
    w.put16(189, signal.height);
    const float rate = signal.frameRate;
    // Converting a float outside the 16-bit range to an integer is undefined, so NaN, infinite,
    // negative and too large rates go out as 0. The fraction is dropped: 59.94 becomes 59.
    w.put16(195, static_cast<uint16_t>(std::isfinite(rate) && rate > 0 && rate < 65536.0f ? rate : 0));
    w.put8(197, signal.flags2);
}

void writeGroupZero(CBlockWriter& w, const CDeviceSimulator& tree, const COutputGroup& group) {
    const SOGScreenStatus status = group.colour().getScreenStatus();
    // Enable lands in bit 2 and freeze in bit 3, so a screen with both set reports 0x000C.
    w.put16(58, static_cast<uint16_t>(((status.screenEnable & 1) << 2) | ((status.freeze & 1) << 3)));
    w.put8(76, status.senderTestMode);
    w.put16(86, static_cast<uint16_t>(group.colour().getBright()));
    w.put16(88, group.colour().getColorTemperature().temperature);
    const SOGPreciseColor precise = group.colour().getPreciseColor();
    w.put8(150, precise.outputColorSpace);
    const SOGPictureAdjust adjust = group.colour().getPictureAdjust();
    // Copies the first 8 bytes as they lie in memory, to 151 through 158, so the order of the
    // members in SOGPictureAdjust is part of the wire layout.
    w.putBytes(151, &adjust, 8);
    writeGroupZeroVideo(w, tree, group.layers());
}

uint32_t buildProcessorBasicInfoBlock(CBlockWriter& w, const CBlockRequest& request) {
    if (!w.fixedHead(DB_ProcessorBasicInfo, kBasicInfoLen)) return 0;
    IProtocolModelView& h = request.model();
    const CBasicData& basic = h.device();
    // The 25 bytes are used as four 32-bit words at 0, 4, 8 and 12, a 64-bit word at 16 and a
    // single byte at 24. Zeroing them first gives defined bits wherever getScreenParam() writes
    // nothing.
    uint8_t screen[25] = {};
    basic.getScreenParam(screen);
    const uint8_t modeA = h.mainBoardModeByte();
    const SCapacityInfo capacity = h.capacity();
    w.put8(15, 0xFF);
    w.put8(16, kProductType);
    w.put16(17, 0x013C);
    w.put16(19, basicInfoFlags(basic, h.upgradeFiles(), h.bridgeRunningReading(), modeA));
    // The two masks differ in bit 13 alone: it is cleared when bit 0 of the mode byte is set and
    // passed through otherwise. Bits outside the mask go out as 0.
    w.put32(23, word(screen) & ((modeA & 1) ? 0x69DBDFFFu : 0x69DBFFFFu));
    w.put8(28, 2);
    w.put8(29, h.mainBoardCountByte());
    w.put16(30, static_cast<uint16_t>(capacity.values[0]));
    w.put8(32, static_cast<uint8_t>(capacity.values[4]));
    w.put8(33, static_cast<uint8_t>(capacity.values[5]));
    w.put32(34, 0x00800806u);
    w.put8(40, static_cast<uint8_t>(h.groupList().all().size()));
    const COutputGroup* group0 = h.groupList().find(0);
    w.put8(41, group0 != nullptr ? static_cast<uint8_t>(group0->presets().getPresetSceneCount()) : 0);
    w.put16(42, static_cast<uint16_t>(capacity.values[1]));
    w.put32(52, word(screen + 4) & 0xD86090F1u);
    const SLoginInfo login = h.security().getLoginInfo();
    // The next field starts at 106, which leaves 49 bytes for this record; a larger SLoginInfo
    // would be partly overwritten by the name.
    putRecord(w, 57, login);
    char name[64] = {};
    basic.getDeviceName(name);
    // All 64 bytes go out, filling 106 to 169 up to the date at 170.
    w.putBytes(106, name, sizeof(name));
    // The block keeps the date it reports in the security record.
    const SSecurityLeadingBlock dt = h.refreshDateTime();
    // The rest of the same record follows further on: bytes 12 and 13 go to 189, bytes 14 to 18 to
    // 191. Its first 19 bytes are therefore wire layout.
    const auto* dtBytes = reinterpret_cast<const uint8_t*>(&dt);
    writeDateTime(w, dt, 170, 178);
    w.put16(184, 0xA001);
    w.put8(186, 0x10);
    w.put16(187, static_cast<uint16_t>(h.socTemperatureReading()));
    w.putBytes(189, dtBytes + 12, 2);
    w.putBytes(191, dtBytes + 14, 5);
    w.put8(196, basic.getCurFiberMode());
    // Bit 0 says the output ports are disabled and bit 1 carries the lowest bit of the function
    // switch; both together give 3.
    w.put8(201, static_cast<uint8_t>((basic.getOutputPortsDisabled() ? 1 : 0) | ((basic.getFuncSwitch() & 1) << 1)));
    w.put32(203, word(screen + 8) & 0xDE5DFFFEu);
    w.put8(207, 3);
    const CMainBoardSimulator* main = h.tree().getMainBoard(true);
    // Without a main board the slot ranges at 228 to 235 and the value at 292 to 294 are not
    // written.
    if (main != nullptr) {
        const SMainBoardSummary summary = main->getSummaryInfo();
        w.put16(228, summary.inputSlotStart);
        w.put16(230, summary.inputBoardCount);
        w.put16(232, summary.outputSlotStart);
        w.put16(234, summary.outputBoardCount);
        // Only the low 24 bits are reported: 0x00123456 gives 0x3456 at 292 and 0x12 at 294.
        const uint32_t g = main->getValuePair();
        w.put16(292, static_cast<uint16_t>(g));
        w.put8(294, static_cast<uint8_t>(g >> 16));
    }
    w.put32(244, word(screen + 12) & 0x2FCF0528u);
    w.put32(248, h.deviceWorkBits());
    w.put16(254, 3);
    w.put16(256, screen[24] & 0x01);
    w.put64(282, wire::load64(screen + 16) & 0x0000020082440180ull);
    w.put16(290, basic.getBasicInfoWord());
    return kBasicInfoLen;
}

uint32_t buildNetworkBlock(CBlockWriter& w, const CBlockRequest& request) {
    if (!w.fixedHead(DB_Network, kNetworkLen)) return 0;
    const SNetworkInfo stored = request.model().device().getNetworkInfo();
    const SNetworkState live = bridgeState();
    // The stored record goes first, so the live values written after it win wherever the record
    // reaches their offsets. Gateway and port are taken from the stored settings, while address
    // and netmask are the live ones.
    putRecord(w, 32, stored);
    w.putBytes(47, live.mac, sizeof(live.mac));
    w.put8(64, live.running);
    w.putBytes(65, live.address, 4);
    w.putBytes(69, live.netmask, 4);
    w.putBytes(73, stored.nw_gateway, 4);
    w.put16(77, stored.nw_port);
    return kNetworkLen;
}

// A block without slots is still valid: length 32, count 0. A plain read buffer of 1536 bytes
// holds 125 entries, because (1536 - 32) / 12 is 125 and a remainder, and the length is then 1532.
uint32_t buildBoardCntBlock(CBlockWriter& w, const CBlockRequest& request) {
    constexpr uint32_t kEntry = 12;
    if (!w.fits(0, kDataBlockHeaderLen)) return 0;
    w.header(DB_BoardCnt, kEntry);
    w.put8(16, 0x01);
    uint32_t offset = kDataBlockHeaderLen;
    uint16_t count = 0;
    for (const SBoardSlotEntry& e : request.model().boardSlots()) {
        // Whole entries only; the count names exactly what follows.
        if (!w.fits(offset, kEntry)) break;
        w.put8(offset + 0, e.boardSet);
        w.put8(offset + 1, e.flags);
        w.put16(offset + 2, e.slot);
        w.put8(offset + 4, e.boardType);
        w.put8(offset + 8, e.expectedBoardSet);
        offset += kEntry;
        ++count;
    }
    return w.finish(offset, count);
}

// Writes one unit per board type: the type, the port count n, and from unit byte 8 a pair of bytes
// per port. The entry size of 2 in the head is that of a pair, not of a unit; a board with 4 ports
// takes 8 + 2 * 4 = 16 bytes.
uint32_t writeBoardTypeUnits(CBlockWriter& w, const std::vector<uint8_t>& types, const CDeviceSimulator& tree, uint16_t code,
                             bool inputBoards) {
    if (!w.fits(0, kDataBlockHeaderLen)) return 0;
    w.header(code, 2);
    uint32_t offset = kDataBlockHeaderLen;
    uint16_t units = 0;
    for (uint8_t type : types) {
        // Any slot will do, since one board stands for its whole type. A type with no board found
        // is left out and not counted.
        CSubBoardSimulator* board = tree.findSubBoard(CDeviceSimulator::kAnySlot, type, true);
        if (board == nullptr) continue;
        std::vector<std::pair<uint8_t, uint8_t>> ports;
        if (inputBoards) {
            // If the board is not of the expected class the port list stays empty, and the type
            // still gets an 8-byte unit with n = 0.
            if (auto* in = dynamic_cast<CInputBoardSimulator*>(board)) {
                for (const CInputPortSimulator* p : in->getInputPorts()) ports.emplace_back(p->getVideoType(), p->getVideoIdx());
            }
        } else if (auto* out = dynamic_cast<COutputBoardSimulator*>(board)) {
            for (const COutputPortSimulator* p : out->getPorts()) ports.emplace_back(p->getPortType(), p->getPortIndex());
        }
        // n is one byte: a board never has more ports than that.
        const size_t n = std::min<size_t>(ports.size(), 255);
        const size_t unit = 8 + 2 * n;
        // Stops at the first unit that does not fit rather than trying a smaller one later, so the
        // block holds the leading part of the type list.
        if (!w.fits(offset, unit)) break;
        w.put8(offset, type);
        w.put8(offset + 1, static_cast<uint8_t>(n));
        for (size_t i = 0; i < n; ++i) {
            w.put8(offset + 8 + 2 * i, ports[i].first);
            w.put8(offset + 9 + 2 * i, ports[i].second);
        }
        offset += static_cast<uint32_t>(unit);
        ++units;
    }
    return w.finish(offset, units);
}

// The last argument must match the type list: it selects the class the boards are cast to and so
// which ports are read.
uint32_t buildInputBoardVideoInfoBlock(CBlockWriter& w, const CBlockRequest& request) {
    const IProtocolModelView& h = request.model();
    return writeBoardTypeUnits(w, h.inputBoardTypes(), h.tree(), DB_InputBoardVideoInfo, true);
}

uint32_t buildOutputBoardAndVideoInfoBlock(CBlockWriter& w, const CBlockRequest& request) {
    const IProtocolModelView& h = request.model();
    return writeBoardTypeUnits(w, h.outputBoardTypes(), h.tree(), DB_outputBoardAndVideoInfo, false);
}

// Unlike the network block, this one also reports the live broadcast address.
uint32_t buildDetectSimpleBlock(CBlockWriter& w, const CBlockRequest& request) {
    if (!w.fixedHead(DB_DetectSimple, kDetectSimpleLen)) return 0;
    IProtocolModelView& h = request.model();
    const SNetworkState live = bridgeState();
    const SCapacityInfo capacity = h.capacity();
    w.put8(16, kProductType);
    w.put16(17, 0x013C);
    w.putBytes(36, live.mac, 6);
    w.put8(42, live.running);
    w.putBytes(43, live.address, 4);
    w.putBytes(47, live.netmask, 4);
    w.putBytes(51, live.broadcast, 4);
    w.put16(66, static_cast<uint16_t>(capacity.values[0]));
    w.put8(68, static_cast<uint8_t>(capacity.values[4]));
    w.put16(74, static_cast<uint16_t>(h.socTemperature()));
    char serial[32] = {};
    h.security().getSerialNumber(serial);
    w.putBytes(90, serial, sizeof(serial));
    // The block keeps the date it reports in the security record.
    const SSecurityLeadingBlock dt = h.refreshDateTime();
    writeDateTime(w, dt, 122, 130);
    // Without output group 0 its screen, colour and video fields are not written, and the block
    // keeps its full length.
    if (const COutputGroup* group0 = h.groupList().find(0)) writeGroupZero(w, h.tree(), *group0);
    return kDetectSimpleLen;
}

uint32_t buildVsyncInfoBlock(CBlockWriter& w, const CBlockRequest& request) {
    if (!w.fixedHead(DB_VsyncInfo, kVsyncLen)) return 0;
    const uint64_t packed = request.model().device().getCurVsyncInfo();
    // Bits 8 to 39 hold the bit pattern of a float, not an integer, hence the memcpy. For example
    // 0x4270000001 splits into the low byte 1 and 0x42700000, which is 60.0.
    const uint32_t bits = static_cast<uint32_t>(packed >> 8);
    float frequency = 0.0f;
    std::memcpy(&frequency, &bits, sizeof(frequency));
    // Out-of-range values would be undefined as integers: they go out as 0.
    const bool usable = std::isfinite(frequency) && frequency >= 0.0f && frequency < 200000.0f;
    w.put8(64, static_cast<uint8_t>(packed & 0xFF));
    // The frequency goes out twice, in hundredths here and in ten-thousandths at 67: 60.0 gives
    // 6000 and 600000. The 16-bit field has the tighter limit, so 400.0 gives 0 here but 4000000
    // there.
    w.put16(65, usable && frequency * 100.0f < 32768.0f ? static_cast<uint16_t>(static_cast<int16_t>(frequency * 100.0f)) : 0);
    w.put32(67, usable ? static_cast<uint32_t>(frequency * 10000.0f) : 0);
    return kVsyncLen;
}

uint32_t buildVPMiscellaneousBlock(CBlockWriter& w, const CBlockRequest& request) {
    if (!w.fixedHead(DB_VPMiscellaneous, kMiscLen)) return 0;
    const IProtocolModelView& h = request.model();
    const uint32_t misc = h.device().getMiscInfo();
    // Offset 12 lies in the head, where list blocks keep their count; a fixed block never calls
    // finish(), so the value stays. Bit 1 keeps its position, and the upper three bytes of the
    // word are spread out: 0x04030202 gives 2 at 12, 2 at 20, 3 at 47 and 4 at 48.
    w.put8(12, static_cast<uint8_t>(misc & 0x02));
    w.put8(20, static_cast<uint8_t>(misc >> 8));
    w.put8(47, static_cast<uint8_t>(misc >> 16));
    w.put8(48, static_cast<uint8_t>(misc >> 24));
    char serial[32] = {};
    h.security().getSerialNumber(serial);
    // 76 + 32 is 108, so the serial number fills the block to its end.
    w.putBytes(76, serial, sizeof(serial));
    return kMiscLen;
}

}  // namespace

std::span<const SBlockBuilderEntry> deviceBlockBuilders() {
    // Static storage keeps the returned span valid after the call. A new builder needs a row here,
    // with the same code it writes into its head.
    static constexpr SBlockBuilderEntry kTable[] = {
        {DB_ProcessorBasicInfo, buildProcessorBasicInfoBlock},
        {DB_Network, buildNetworkBlock},
        {DB_BoardCnt, buildBoardCntBlock},
        {DB_InputBoardVideoInfo, buildInputBoardVideoInfoBlock},
        {DB_outputBoardAndVideoInfo, buildOutputBoardAndVideoInfoBlock},
        {DB_DetectSimple, buildDetectSimpleBlock},
        {DB_VsyncInfo, buildVsyncInfoBlock},
        {DB_VPMiscellaneous, buildVPMiscellaneousBlock},
    };
    return kTable;
}
