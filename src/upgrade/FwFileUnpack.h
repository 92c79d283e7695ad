#pragma once
// The upgrade package (".fw"): a 304-byte file header (byte 21 the product
// type, 0x22 here), introduction blocks and chip-program blocks back to
// back, and a zlib CRC-32 of everything before it in the last 4 bytes.
// The reader checks name, CRC and product type, then walks the blocks and
// judges each chip program against the chips the device model holds. Only
// headers are kept; the program data stays in the file.
//
// Every block is bounded by its own length field and must end before the
// trailer: a block that passes either ends the walk as corrupt, keeping the
// programs read before it. Positions are 64-bit, so no length wraps.
//
// One parse at a time: a parse frees the program records of the last one.
// Belongs to its owner's thread.

#include <array>
#include <cstdint>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/Wire.h"

// Parse results, as the hosts read them.
enum EFwParseResult : uint8_t {
    EFwParse_Ok = 0,
    EFwParse_OpenFailed = 1,
    EFwParse_CrcFailed = 2,
    EFwParse_ProductTypeFailed = 5,
};

// Slot states of a program.
enum EFwSlotStatus : int32_t {
    EFwSlot_Fits = 0,
    EFwSlot_VersionDiffers = 4,
    EFwSlot_KindDiffers = 6,
};

struct SFwChipProgram {
    static constexpr size_t kHeaderLen = 572;
    std::array<uint8_t, kHeaderLen> header{};
    uint64_t dataStart = 0;
    uint64_t dataEnd = 0;
    std::string path;
    std::map<uint16_t, int32_t> slotStatus;

    uint8_t blockType() const { return header[5]; }
    uint16_t versionMajor() const { return wire::load16(&header[8]); }
    uint16_t versionMinor() const { return wire::load16(&header[10]); }
    uint8_t kind() const { return header[12]; }
    uint8_t type() const { return header[13]; }
    uint16_t ext() const { return wire::load16(&header[154]); }
    uint32_t dataLength() const { return wire::load32(&header[156]); }
    uint8_t boardType() const { return header[552]; }
    uint8_t boardIndex() const { return header[553]; }
    uint8_t chipType() const { return header[554]; }  // package coding
    uint8_t chipIndex() const { return header[555]; }
    uint16_t svn() const { return wire::load16(&header[556]); }
};

// A chip of the device model as a program is judged against it.
struct SFwChipOfSlot {
    uint32_t version = 0;
    uint8_t kind = 0;
};
// The boards (by slot) of a board type carrying a chip of a device chip
// type and index.
using FwChipLookup = std::function<std::map<uint16_t, SFwChipOfSlot>(uint8_t boardType, int chipType, uint8_t chipIdx)>;

class IUpgradeModelView;
class ILoopDoor;
// The chips of the model handed in, each asked on the loop that owns it,
// through its door (a null model: a blank one, logged; a null door: the
// unwired default).
FwChipLookup modelChipLookup(IUpgradeModelView* model, ILoopDoor* loop);

// Package chip types 0, 1, 2 are the device model's 2, 1, 3; others 0.
int chipTypeParse(uint8_t packageChipType);
// Fills the program's slot states; true when it fits a chip or no board
// carries its chip.
bool isProgramFwValid(SFwChipProgram& program, const FwChipLookup& lookup);

class CFwUnpackBase {
public:
    virtual ~CFwUnpackBase() = default;
    // The parse result, none for a refused name.
    virtual std::optional<uint8_t> unpackFw(const std::string& path) = 0;
};

class CFwFileUnpack : public CFwUnpackBase {
public:
    static constexpr size_t kFileHeaderLen = 304;
    static constexpr size_t kIntroHeaderLen = 268;
    static constexpr uint8_t kProductType = 0x22;
    static constexpr uint8_t kBlockTypeIntroduce = 2;

    // Without a lookup a blank model's chips are used (logged): the owner
    // hands a lookup over the model it was given.
    explicit CFwFileUnpack(FwChipLookup lookup = {});
    ~CFwFileUnpack() override;

    std::optional<uint8_t> unpackFw(const std::string& path) override;
    // The same checks and walk over a stream (the package's bytes).
    uint8_t parseStream(std::istream& in);

    // Valid until the next parse or the reader's end.
    std::vector<SFwChipProgram*> getPrograms() const;
    const std::string& path() const { return m_path; }

private:
    bool checkFwFile(const std::string& path) const;
    bool checkFileCrc(std::istream& in, uint64_t size);
    bool checkProductType(std::istream& in, uint64_t size);
    bool parseProgramBlocks(std::istream& in, uint64_t size);
    static void dumpProgram(const SFwChipProgram& program);

    FwChipLookup m_lookup;
    std::string m_path;
    std::array<uint8_t, kFileHeaderLen> m_fileHeader{};
    std::array<uint8_t, kIntroHeaderLen> m_introHeader{};
    std::vector<uint8_t> m_introText;
    std::vector<std::unique_ptr<SFwChipProgram>> m_programs;
};
