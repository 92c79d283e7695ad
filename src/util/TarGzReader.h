#pragma once
// Unpacks a gzip-compressed tar archive (ustar and GNU long names) into a
// directory. Every entry is confined to the directory: absolute names, ".."
// components, symbolic links that are absolute or hold "..", entries below
// a link, hard links and device entries are refused and counted, and the
// rest is unpacked. Headers are checksummed; an archive
// that ends early or holds a bad header stops the unpacking. No state;
// thread-safe for different targets.

#include <cstddef>
#include <cstdint>
#include <string>

enum class ETarResult {
    Ok,          // every entry unpacked
    Refused,     // the safe entries unpacked, unsafe ones left out
    OpenFailed,  // the archive or the target directory cannot be used
    Corrupt,     // not gzip data, a bad header, or the data ends early
    WriteFailed,
};

struct STarExtractStats {
    size_t files = 0;
    size_t refused = 0;
};

ETarResult extractTarGz(const std::string& archive, const std::string& targetDir, STarExtractStats* stats = nullptr);
// The same for plain tar bytes in memory.
ETarResult extractTar(const uint8_t* data, size_t size, const std::string& targetDir,
                      STarExtractStats* stats = nullptr);
