#pragma once
// Unpacks a gzip-compressed tar archive (ustar and GNU long names) into a
// directory. Every entry is confined to the directory: absolute names, ".."
// components, symbolic links that are absolute or hold "..", entries below
// a link, hard links and device entries are refused and counted, and the
// rest is unpacked. Headers are checksummed; an archive that ends early or
// holds a bad header stops the unpacking. After the end blocks the gzip
// stream is read to its end, so that its CRC and length are checked even
// when padding follows the end blocks.
//
// The unpack stays within the limits it is given (bytes written, bytes
// inflated, skipped ones included, entries, folders made, and how far the
// archive and each entry inflate past their compressed bytes) and asks the
// stop request before each read: what passes a limit ends as OverLimit (the
// inflation bound as OverRatio, as soon as a read passes it), a stop as
// Stopped, with what was written so far left for the caller to discard. An
// existing file of an entry's name is replaced by a new one, never rewritten
// in place. No state; thread-safe for different targets.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

enum class ETarResult {
    Ok,          // every entry unpacked
    Refused,     // the safe entries unpacked, unsafe ones left out
    OpenFailed,  // the archive or the target directory cannot be used
    Corrupt,     // not gzip data, a bad header, a bad gzip CRC or length, or the data ends early
    WriteFailed,
    OverLimit,   // a limit would have been passed
    OverRatio,   // the archive or an entry inflates past its bound on its compressed size
    Stopped,     // the stop request was seen
};

struct STarLimits {
    static constexpr uint64_t kNone = std::numeric_limits<uint64_t>::max();
    uint64_t writtenBytes = kNone;   // file data written
    uint64_t inflatedBytes = kNone;  // tar bytes read: headers, data, skipped data, padding
    uint64_t entries = kNone;        // headers of any kind
    uint64_t directories = kNone;    // folders made, those made for a file's path included
    uint64_t depth = kNone;          // names in an entry's path ("a/b/c": 3)
    // Past its first ratioAllowance inflated bytes, the archive, and each
    // entry (its header, data and padding), may inflate to at most
    // inflateRatio times the compressed bytes read meanwhile (kNone: no bound).
    uint64_t ratioAllowance = kNone;
    uint64_t inflateRatio = kNone;
    std::function<bool()> stopRequested;  // asked before each read of at most 16 KiB
};

struct STarExtractStats {
    size_t files = 0;
    size_t refused = 0;
    uint64_t written = 0;
    uint64_t inflated = 0;
    uint64_t entries = 0;
    uint64_t directories = 0;
};

ETarResult extractTarGz(const std::string& archive, const std::string& targetDir, STarExtractStats* stats = nullptr,
                        const STarLimits& limits = {});
// The same for plain tar bytes in memory.
ETarResult extractTar(const uint8_t* data, size_t size, const std::string& targetDir,
                      STarExtractStats* stats = nullptr, const STarLimits& limits = {});

const char* tarResultName(ETarResult result);

// The limits of an unpack into a staging folder on the device: the bytes its
// file system has free less a reserve kept for the device's own saves (the
// same again inflated, skipped entries included), 16384 entries, 4096
// folders, paths of 64 names (a deeper tree only costs whoever removes it a
// descriptor per level), an inflation of at most 200:1 past the first 64 MiB (firmware
// images, file systems included, stay far below; a package of zeros does
// not), and a stop when the service stops or after 20 minutes. The ratio
// holds past `ratioAllowance` inflated bytes (a test lowers it so that a
// small archive shows the bound).
constexpr uint64_t kStagingRatioAllowance = 64ull << 20;
STarLimits stagingTarLimits(const std::string& dir, uint64_t ratioAllowance = kStagingRatioAllowance);
