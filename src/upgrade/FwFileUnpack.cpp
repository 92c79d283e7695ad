/*
 * Takes a .fw package apart. The extension, the CRC-32 in the last four bytes and the product byte
 * are tested first; then the blocks between file header and trailer are walked in order. An
 * introduction block leaves its header and text, while any other block becomes a program whose
 * data stays in the file and is kept as a range of offsets. isProgramFwValid compares each program
 * with the chips the lookup finds and notes per slot whether it fits.
 */
#include "upgrade/FwFileUnpack.h"

#include <cstring>
#include <fstream>

#include "platform/Log.h"

#include "core/loop/LoopDoor.h"
#include "model/board/BoardPlug.h"
#include "model/state/UpgradeModelView.h"
#include "upgrade/FwUpgradeBase.h"
#include "util/Crc32.h"
#include "util/FileUtils.h"

namespace {

constexpr uint8_t kFormatId[16] = {0x75, 0xF5, 0x1B, 0xF8, 0xC2, 0xE8, 0x57, 0x45,
                                   0xAA, 0xD6, 0xB0, 0x01, 0xF3, 0x28, 0xCA, 0x6F};
constexpr uint8_t kMainBoardType = 0xF0;
constexpr uint8_t kPreviewBoardType = 0xC0;
constexpr uint64_t kTrailerLen = 4;
constexpr uint64_t kBlockHeadLen = 8;

// Positions are absolute. The clear has to come first, because a seek on a stream still marked
// failed by an earlier short read does nothing. On false, out may be partly filled.
bool readAt(std::istream& in, uint64_t pos, void* out, size_t n) {
    in.clear();
    in.seekg(static_cast<std::streamoff>(pos));
    in.read(static_cast<char*>(out), static_cast<std::streamsize>(n));
    return in.gcount() == static_cast<std::streamsize>(n);
}

}  // namespace

// The unpack runs on the upgrade's thread: the chassis is asked on the loop
// that owns it (none found when the loop has stopped).
FwChipLookup modelChipLookup(IUpgradeModelView* model, ILoopDoor* loop) {
    return [model, loop](uint8_t boardType, int chipType, uint8_t chipIdx) {
        std::map<uint16_t, SChipVersionOfSlot> found;
        handedLoopDoor(loop).runModelWork([&] {
            getChipVersionsBySlot(upgradeModel(model).tree(), boardType, static_cast<uint8_t>(chipType), chipIdx,
                                  found);
        });
        std::map<uint16_t, SFwChipOfSlot> chips;
        for (const auto& [slot, v] : found) chips[slot] = SFwChipOfSlot{v.version, v.byte6};
        return chips;
    };
}

// Translates the package's chip type into the model's: 0, 1, 2 become 2, 1, 3. The 0 for an
// unknown type is no error to isProgramFwValid, which still looks it up.
int chipTypeParse(uint8_t packageChipType) {
    switch (packageChipType) {
        case 0: return 2;
        case 1: return 1;
        case 2: return 3;
        default:
            logging::error("chipTypeParse unkown type : 0x{:02x}", packageChipType);
            return 0;
    }
}

bool isProgramFwValid(SFwChipProgram& program, const FwChipLookup& lookup) {
    if (program.dataLength() == 0) return true;
    const int t = chipTypeParse(program.chipType());
    // The main board's third chip of this type sits on the preview board.
    if (program.boardType() == kMainBoardType && t == 3 && program.chipIndex() == 2) {
        // Done before the lookup so that the chip is searched for under board type 0xC0. This
        // changes the header held in memory, not the file.
        program.header[552] = kPreviewBoardType;
    }
    const std::map<uint16_t, SFwChipOfSlot> chips = lookup(program.boardType(), t, program.chipIndex());
    // A program whose chip is not found counts as valid, with slotStatus left empty. A lookup made
    // after the loop has stopped ends here too.
    if (chips.empty()) {
        logging::warn("{} 1: can't find chip , boardType={}, chipType={}, chipIdx={}", "isProgramFwValid",
                      program.boardType(), t, program.chipIndex());
        return true;
    }
    bool valid = false;
    for (const auto& [slot, chip] : chips) {
        int32_t status = EFwSlot_Fits;
        // The kind is compared first, so a slot where both differ is noted as KindDiffers. For
        // type 1 the chip's version must equal the program's data length: 4096 against 4000 bytes
        // gives VersionDiffers. One fitting slot makes the program valid, even when the others do
        // not fit.
        if (chip.kind != program.kind()) {
            status = EFwSlot_KindDiffers;
        } else if (t == 1 && chip.version != program.dataLength()) {
            status = EFwSlot_VersionDiffers;
        }
        program.slotStatus[slot] = status;
        valid = valid || status == EFwSlot_Fits;
    }
    return valid;
}

CFwFileUnpack::CFwFileUnpack(FwChipLookup lookup) : m_lookup(std::move(lookup)) {
    if (!m_lookup) m_lookup = modelChipLookup(nullptr, nullptr);
    std::memcpy(m_fileHeader.data(), kFormatId, sizeof(kFormatId));
    wire::store32(&m_fileHeader[16], 1);
    std::memcpy(&m_introHeader[8], kFormatId, sizeof(kFormatId));
}

CFwFileUnpack::~CFwFileUnpack() = default;

// The pointers stay owned by this object and end with the next unpackFw or parseStream, which
// clear the list first.
std::vector<SFwChipProgram*> CFwFileUnpack::getPrograms() const {
    std::vector<SFwChipProgram*> out;
    out.reserve(m_programs.size());
    for (const auto& p : m_programs) out.push_back(p.get());
    return out;
}

std::optional<uint8_t> CFwFileUnpack::unpackFw(const std::string& path) {
    logging::info("CFwFileUnpack::unpackFw  {}", path);
    // Cleared before the extension test, so a refused file leaves no programs of an earlier one
    // behind. The path is stored before parsing because each program gets a copy of it.
    m_programs.clear();
    m_path = path;
    if (!checkFwFile(path)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        logging::info("{} bOpenFile = {}", "parseFwFileBuffer", false);
        return EFwParse_OpenFailed;
    }
    return parseStream(in);
}

bool CFwFileUnpack::checkFwFile(const std::string& path) const {
    if (getFileExtension(path) != ".fw") {
        logging::error("Bad extension of upgrade file: {}", path);
        return false;
    }
    return true;
}

uint8_t CFwFileUnpack::parseStream(std::istream& in) {
    m_programs.clear();
    in.clear();
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    const uint64_t size = end > 0 ? static_cast<uint64_t>(end) : 0;
    // The CRC comes first, so a damaged file is reported as such and not as one for another
    // product, and block lengths are read only after it matched. The result of the block walk is
    // just logged: EFwParse_Ok does not say that a program fits.
    const bool crc = checkFileCrc(in, size);
    logging::info("{} bCrcCheck = {}", "parseFwFileBuffer", crc);
    if (!crc) return EFwParse_CrcFailed;
    const bool product = checkProductType(in, size);
    logging::info("{} bProductType = {}", "parseFwFileBuffer", product);
    if (!product) return EFwParse_ProductTypeFailed;
    const bool programs = parseProgramBlocks(in, size);
    logging::info("{} bProgramType = {}", "parseFwFileBuffer", programs);
    return EFwParse_Ok;
}

bool CFwFileUnpack::checkFileCrc(std::istream& in, uint64_t size) {
    if (size < kTrailerLen) {
        logging::error("Upgrade file corrupted");
        return false;
    }
    uint8_t trailer[4] = {};
    if (!readAt(in, size - kTrailerLen, trailer, sizeof(trailer))) return false;
    const uint32_t stored = wire::load32(trailer);
    in.clear();
    in.seekg(0);
    bool complete = true;
    // In a file of 100 bytes the CRC runs over the first 96 and the trailer starts at offset 96. A
    // read that ends early fails through complete, even if the values happen to agree.
    const uint32_t computed = size > kTrailerLen ? calcStreamCrc32(in, 0, size - kTrailerLen, &complete) : 0;
    if (!complete || stored != computed) {
        logging::error("CrcCheck failed, crc:{}, culCrc:{}", stored, computed);
        return false;
    }
    return true;
}

bool CFwFileUnpack::checkProductType(std::istream& in, uint64_t size) {
    if (size < kFileHeaderLen || !readAt(in, 0, m_fileHeader.data(), kFileHeaderLen)) {
        logging::error("Upgrade file corrupted");
        return false;
    }
    if (m_fileHeader[21] != kProductType) {
        logging::error("Upgrade file not for this type of processor {}", m_fileHeader[21]);
        return false;
    }
    return true;
}

bool CFwFileUnpack::parseProgramBlocks(std::istream& in, uint64_t size) {
    bool outcome = false;
    if (size <= kFileHeaderLen || size - kFileHeaderLen < 9) return outcome;
    // Blocks end before the trailer.
    const uint64_t blocksEnd = size - kTrailerLen;
    uint64_t pos = kFileHeaderLen;
    // After the last block pos stands at the trailer, 4 bytes remain and the loop ends. No block
    // may reach past blocksEnd, so pos never passes size and the unsigned subtraction cannot wrap.
    while (size - pos > kBlockHeadLen) {
        uint8_t head[kBlockHeadLen] = {};
        if (!readAt(in, pos, head, sizeof(head))) break;
        const uint64_t blockLen = wire::load32(head);
        const uint8_t blockType = head[5];
        const uint64_t room = pos < blocksEnd ? blocksEnd - pos : 0;
        const uint64_t headerLen = blockType == kBlockTypeIntroduce ? kIntroHeaderLen : SFwChipProgram::kHeaderLen;
        // Requiring the block to hold its own header also keeps the later subtractions of the
        // header length from blockLen from wrapping. On damage the walk stops, but programs found
        // so far stay in the list.
        if (blockLen > size - pos || blockLen > room || headerLen > blockLen) {
            logging::error("Upgrade file corrupted");
            break;
        }
        if (blockType == kBlockTypeIntroduce) {
            logging::error("blockType == BLOCK_TYPE_INTRODUCE");
            std::array<uint8_t, kIntroHeaderLen> header{};
            if (!readAt(in, pos, header.data(), header.size())) break;
            const uint64_t textLen = wire::load32(&header[24]);
            if (textLen > blockLen - kIntroHeaderLen) {
                logging::error("Upgrade file corrupted");
                break;
            }
            m_introHeader = header;
            m_introText.assign(textLen, 0);
            if (textLen != 0 && !readAt(in, pos + kIntroHeaderLen, m_introText.data(), textLen)) break;
            pos += kIntroHeaderLen + textLen;
            continue;
        }
        auto program = std::make_unique<SFwChipProgram>();
        if (!readAt(in, pos, program->header.data(), program->header.size())) break;
        const uint64_t dataLen = program->dataLength();
        if (dataLen > blockLen - SFwChipProgram::kHeaderLen) {
            logging::error("Upgrade file corrupted");
            break;
        }
        program->dataStart = pos + SFwChipProgram::kHeaderLen;
        program->dataEnd = program->dataStart + dataLen;
        program->path = m_path;
        // The next block is looked for right behind the data, not at the old pos plus blockLen, so
        // a block's length has to be header plus data exactly for its successor to be found.
        pos = program->dataEnd;
        SFwChipProgram& p = *program;
        // Added before the fit is tested, so a program that fits no slot is still listed, with its
        // slotStatus. The reference p stays good, as the move hands over the pointer and not the
        // object.
        m_programs.push_back(std::move(program));
        dumpProgram(p);
        if (isProgramFwValid(p, m_lookup)) {
            outcome = true;
        } else {
            logging::error("Upgrade: blockType {} data not valid", blockType);
        }
    }
    return outcome;
}

// Runs before isProgramFwValid, so the log shows the board type as the file gave it, ahead of the
// preview board change.
void CFwFileUnpack::dumpProgram(const SFwChipProgram& p) {
    logging::info("------------------------");
    logging::info("Version: {}.{} svn: {} type: 0x{:02x} ext: 0x{:04x}", p.versionMajor(), p.versionMinor(), p.svn(),
                  p.type(), p.ext());
    logging::info("boardType: {:02x} boardIndex: {}", p.boardType(), p.boardIndex());
    logging::info("chipType: 0x{:02x} chipIndex: {}", p.chipType(), p.chipIndex());
}
