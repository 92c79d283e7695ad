/*
 * Translates the variable-length board records of a report part into eight fixed records, applies
 * those to the board tree and requests uploads for what changed. process runs processPart on each
 * part, which splits the frame, updates the tree and gathers change bits in m_changes, while
 * m_plug is handed to the tree to collect plug events. Once all parts are applied, dispatchChanges
 * turns the gathered bits into requests, so a board changed in two parts is handled once. The
 * record order within a part matters, since slot numbers are given out while walking it.
 */
#include "params/fpga_reports/FpgaBoardInfoProcessor.h"

#include <algorithm>

#include "platform/Log.h"

#include "model/DeviceModel.h"
#include "model/ModelServices.h"
#include "params/ParamsServices.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/MainBoardSimulator.h"
#include "protocol/PreviewLists.h"
#include "util/Wire.h"

namespace {

constexpr size_t kRecordsLengthAt = 22;
constexpr size_t kRecordsAt = 24;
// Bytes copied as the common head of a record, and also the shortest record that is accepted;
// bodies start at this offset.
constexpr size_t kHead = 32;

constexpr uint16_t kBoardInfoBlock = 0xF1;
constexpr uint16_t kVersionInfoBlock = 0xF0;
constexpr uint16_t kPreviewBoardSourceInfoBlock = 0x10CB;
constexpr uint16_t kPreviewBoardLayerInfoBlock = 0x03CB;

// One source record; bytes past its end read as zero.
struct SSource {
    // Points into the caller's frame and is not owned, so a source record must not outlive the
    // frame buffer.
    const uint8_t* bytes;
    size_t length;
    uint8_t at(size_t off) const { return off < length ? bytes[off] : 0; }
    uint16_t slot() const { return static_cast<uint16_t>(at(2) | (at(3) << 8)); }
    uint8_t type() const { return at(8); }
};

void setHead(SFpgaBoardInfo& r, const SSource& s, uint16_t slot, uint8_t type, uint8_t chip) {
    // The copy comes first because the slot, type and chip set below must win over the values the
    // report carried.
    for (size_t i = 0; i < kHead; ++i) r.bytes[i] = s.at(i);
    r.set16(SFpgaBoardInfo::kSlot, slot);
    r.set8(SFpgaBoardInfo::kBoardType, type);
    r.set8(SFpgaBoardInfo::kChipIdx, chip);
}

// Target bytes [to, to + count) from source bytes [from, from + count).
void copyBody(SFpgaBoardInfo& r, const SSource& s, size_t to, size_t from, size_t count) {
    // The target is not bounds-checked here: callers must keep to + count inside the record's
    // bytes. The largest use is 32 + 701 = 733.
    for (size_t i = 0; i < count; ++i) r.bytes[to + i] = s.at(from + i);
}

void setWords(SFpgaBoardInfo& r, const SSource& s, uint32_t w1, uint32_t w3w4, uint16_t w5) {
    r.set32(SFpgaBoardInfo::kExtendedFlag, w1);
    r.set32(SFpgaBoardInfo::kWord2, 1);
    r.set32(SFpgaBoardInfo::kVersionPresent, w3w4);
    r.set32(SFpgaBoardInfo::kTemperaturePresent, w3w4);
    r.set16(SFpgaBoardInfo::kExtendedIndex, w5);
    // The slot and type as the FPGA reported them are kept here, since the head may hold an
    // assigned slot and a different type.
    r.set16(SFpgaBoardInfo::kFpgaSlot, s.slot());
    r.set8(SFpgaBoardInfo::kFpgaBoardType, s.type());
}

}  // namespace

CFpgaBoardInfoProcessor::Records CFpgaBoardInfoProcessor::splitBoardRecords(const uint8_t* frame, size_t size) {
    Records out;
    for (auto& r : out) r = makeEmptyBoardInfo();
    if (frame == nullptr || size < kRecordsAt) return out;
    wire::ByteReader reader(frame, size);
    // The stated length is cut to the bytes really received: a 100-byte frame claiming 200 bytes
    // of records is walked for only 76.
    const size_t recordsLength = std::min<size_t>(reader.get16(kRecordsLengthAt), size - kRecordsAt);
    uint16_t inputCounter = 0;
    uint16_t outputCounter = 0;
    size_t walked = 0;
    while (walked + 2 <= recordsLength) {
        const uint8_t* p = frame + kRecordsAt + walked;
        const size_t length = static_cast<size_t>(p[0] | (p[1] << 8));
        // A zero length would never advance the walk and would loop forever.
        if (length == 0) break;
        // A last record that states more bytes than remain is still used; its missing tail reads
        // as zero.
        const SSource s{p, std::min(length, recordsLength - walked)};
        walked += length;
        if (length < kHead) continue;
        switch (s.type()) {
            // One source record feeds three targets. Its body is cut without gaps: bytes 32-49 go
            // to record 0, 50-67 to record 1, 68-768 to record 2, and 769-1002 back to record 0,
            // right behind its first 18 bytes.
            case 0xF0: {
                setHead(out[0], s, 0xF0, 0xF0, 0);
                copyBody(out[0], s, 32, 32, 18);
                copyBody(out[0], s, 50, 769, 234);
                setWords(out[0], s, 0, 1, 0);
                // Output slots count up from 24 and input slots from 16 in walking order. If this
                // record comes first, its parts take 24 and 16, and the next input board gets 17.
                setHead(out[1], s, static_cast<uint16_t>(24 + outputCounter++), 0x87, 0);
                copyBody(out[1], s, 32, 50, 18);
                setWords(out[1], s, 1, 0, 0xF0);
                setHead(out[2], s, static_cast<uint16_t>(16 + inputCounter++), 0x18, 0);
                copyBody(out[2], s, 32, 68, 701);
                setWords(out[2], s, 1, 0, 0xF0);
                break;
            }
            case 0x11:
            case 0x26: {
                size_t target = 3;
                if (s.type() == 0x26) {
                    if (s.slot() == 0x11) {
                        target = 4;
                    } else if (s.slot() == 0x12) {
                        target = 5;
                    } else {
                        // Leaves the switch before the input counter moves, so a 0x26 record from
                        // another slot uses up no slot number.
                        break;
                    }
                }
                setHead(out[target], s, static_cast<uint16_t>(16 + inputCounter++), s.type(), 0);
                copyBody(out[target], s, 32, 32, 96);
                setWords(out[target], s, 0, 1, 0);
                break;
            }
            case 0x81: {
                if (s.slot() == 0x18) {
                    setHead(out[6], s, static_cast<uint16_t>(24 + outputCounter++), 0x84, 0);
                    copyBody(out[6], s, 32, 32, 32);
                    setWords(out[6], s, 0, 1, 0);
                } else if (s.slot() == 0x19) {
                    // The second chip of the same board: its body rides in
                    // the first chip's record, its own record is a head.
                    setHead(out[7], s, out[6].slot(), 0x84, 1);
                    ++outputCounter;
                    // Record 6 then holds the first chip's body in bytes 32-63 and the second's in
                    // 64-95.
                    copyBody(out[6], s, 64, 32, 32);
                    setWords(out[7], s, 0, 1, s.slot());
                }
                break;
            }
            default:
                break;
        }
    }
    return out;
}

// Only the low byte decides whether an entry is made, but all the bits given are stored with it. A
// board type of 0 is filed under 0xFF.
bool CFpgaBoardInfoProcessor::recordChange(uint16_t slot, uint8_t boardType, uint16_t bits) {
    if ((bits & 0xFF) == 0) return false;
    m_changes[SBoardKey{slot, boardType == 0 ? uint8_t{0xFF} : boardType}] |= bits;
    return true;
}

bool CFpgaBoardInfoProcessor::processPart(CDeviceSimulator& tree, IModelServices& effects,
                                          const _stFrameWrapper& part) {
    if (part.data == nullptr || part.bufferSize <= 0) return false;
    const Records records = splitBoardRecords(part.data, static_cast<size_t>(part.bufferSize));
    bool changed = false;
    for (const SFpgaBoardInfo& r : records) {
        const uint32_t bits = tree.updateSubBoardSimulator(r, m_plug);
        carryOutModelEffects(effects, boardChangeEffects(bits));
        // The fiber mode bit has been passed to boardChangeEffects above and is masked out here,
        // so it alone causes no upload. recordChange stands left of the || so that it runs for
        // every record, even after one has changed.
        changed = recordChange(r.slot(), r.boardType(), static_cast<uint16_t>(bits & ~EBoardChange_FiberMode)) ||
                  changed;
    }
    return changed;
}

void CFpgaBoardInfoProcessor::dispatchChanges(const CDeviceSimulator& tree, bool paramReady,
                                              IParamsServices& services, IProtocolServices& clients,
                                              IFrameOutput& output) {
    CMainBoardSimulator* mainBoard = tree.getMainBoard(true);
    const bool previewFlag = mainBoard != nullptr && mainBoard->getFlagWord() != 0;
    bool inputVideoChanged = false;
    for (const auto& [key, bits] : m_changes) {
        // A plug change requests the board's data as a whole, in place of the separate requests
        // for the single bits below.
        if (bits & EBoardChange_Plug) {
            services.requestUpload({.kind = EUploadKind::BoardData, .slot = key.slot, .boardType = key.boardType});
        } else {
            if (bits & 0x01)
                services.requestUpload({.kind = EUploadKind::BoardBlocks,
                                        .codes = {kBoardInfoBlock},
                                        .slot = key.slot,
                                        .boardType = key.boardType});
            if (bits & 0x02)
                services.requestUpload({.kind = EUploadKind::BoardBlocks,
                                        .codes = {kVersionInfoBlock},
                                        .slot = key.slot,
                                        .boardType = key.boardType});
            if (bits & 0x04)
                services.requestUpload(
                    {.kind = EUploadKind::BoardVideoInfo, .slot = key.slot, .boardType = key.boardType});
        }
        // Tested outside the branch above, so a board just plugged can count as an input video
        // change too. Type 0xF0 counts even without a main board; other boards need a slot within
        // the main board's input range, both ends included.
        if (bits & 0x04) {
            bool inputBoard = key.boardType == 0xF0;
            if (mainBoard != nullptr) {
                const SMainBoardSummary summary = mainBoard->getSummaryInfo();
                inputBoard = inputBoard || (key.slot >= summary.inputSlotStart && key.slot <= summary.inputSlotEnd);
            }
            inputVideoChanged = inputVideoChanged || inputBoard;
        }
    }
    if (previewFlag && paramReady) {
        sendPreviewLayerInfo(output, tree, clients);
        sendPreviewInputList(output, tree, clients);
    }
    if (inputVideoChanged && paramReady) {
        services.requestUpload({.codes = {kPreviewBoardSourceInfoBlock}});
        services.requestUpload({.codes = {kPreviewBoardLayerInfoBlock}});
        sendPreviewSourceInfo(output, tree, clients);
        // With the flag set, both lists have already gone out above; this keeps them from being
        // sent twice.
        if (!previewFlag) {
            sendPreviewLayerInfo(output, tree, clients);
            sendPreviewInputList(output, tree, clients);
        }
    }
    // Cleared even when the parameters were not ready, so the preview pushes skipped then are not
    // made up by a later call.
    m_changes.clear();
    logging::info("board info change change");
}

SBoardPlugInfo CFpgaBoardInfoProcessor::process(CDeviceSimulator& tree, bool paramsReady,
                                                const std::list<FrameWrapperPtr>& parts, IModelServices& effects,
                                                IParamsServices& services, IProtocolServices& clients,
                                                IFrameOutput& output) {
    bool changed = false;
    for (const FrameWrapperPtr& part : parts) {
        // The call stands before the || so that later parts are still applied once one has
        // reported a change.
        if (part) changed = processPart(tree, effects, *part) || changed;
    }
    if (changed) dispatchChanges(tree, paramsReady, services, clients, output);
    SBoardPlugInfo out = std::move(m_plug);
    // Resets the accumulator explicitly, as a move may leave old flags behind that would leak into
    // the next report.
    m_plug = SBoardPlugInfo{};
    return out;
}

void CFpgaBoardInfoProcessor::reset() {
    m_changes.clear();
    m_plug = SBoardPlugInfo{};
}
