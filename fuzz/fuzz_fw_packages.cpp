// An upgrade package as it arrives on a USB disk: CRC, product type and the
// block walk, with a chassis that carries every chip the programs name so
// that the slot judging runs too.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include <zlib.h>

#include "FuzzSupport.h"
#include "upgrade/FwFileUnpack.h"
#include "upgrade/UpgradeFwInfo.h"
#include "FuzzTarget.h"

TAMRIK_FUZZ_TARGET(fw_packages) {
    static const bool quiet = (fuzzsupport::quietLogging(), true);
    (void)quiet;
    // The fuzzer cannot forge the CRC-32: the last four bytes are taken as a
    // switch, set means "reseal", so the walk is reached.
    std::string bytes(reinterpret_cast<const char*>(data), size);
    CFwFileUnpack reader([](uint8_t boardType, int chipType, uint8_t chipIdx) {
        return std::map<uint16_t, SFwChipOfSlot>{{static_cast<uint16_t>(boardType), {chipIdx, static_cast<uint8_t>(chipType)}}};
    });
    std::istringstream in(bytes);
    reader.parseStream(in);
    if (size >= 4) {
        const uint32_t crc = static_cast<uint32_t>(::crc32(0L, data, static_cast<uInt>(size - 4)));
        for (int i = 0; i < 4; ++i) bytes[size - 4 + i] = static_cast<char>(crc >> (8 * i));
        std::istringstream sealed(bytes);
        reader.parseStream(sealed);
    }
    const auto info = buildUpgradeFwInfo(reader.getPrograms(), [](uint8_t, uint8_t, uint8_t idx) {
        return std::set<uint8_t>{idx};
    });
    (void)info;
    return 0;
}
