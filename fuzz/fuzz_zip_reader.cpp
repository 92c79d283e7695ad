// Feeds arbitrary bytes to the ZIP reader as an archive in memory: every
// entry is listed and read (bounded), which walks the end-record search, the
// central directory, local headers, decryption and inflate.

#include <cstddef>
#include <cstdint>
#include <string>

#include "util/ZipReader.h"
#include "FuzzTarget.h"

TAMRIK_FUZZ_TARGET(zip_reader) {
    // Try both without and with a password so the decryption path runs too.
    for (const char* password : {static_cast<const char*>(nullptr), "pass"}) {
        SZipHandle* handle = zipReaderOpenMemory(data, size, password);
        if (handle == nullptr) continue;
        SZipEntry entry;
        if (zipReaderGetEntry(handle, -1, &entry) == EZipResult_Ok) {
            const int count = entry.index < 64 ? entry.index : 64;
            for (int i = 0; i < count; ++i) {
                if (zipReaderGetEntry(handle, i, &entry) != EZipResult_Ok) continue;
                std::string out;
                zipReaderExtractToMemory(handle, i, out, 1 << 20);
            }
        }
        zipReaderClose(handle);
    }
    return 0;
}
