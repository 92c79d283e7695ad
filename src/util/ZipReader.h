#pragma once
// ZIP archive reader (stored and deflated entries, one disk, no ZIP64,
// traditional PKWARE encryption). A handle is used by one thread at a time.
// Every length and offset from the archive is checked against its size
// before use; entries that would land outside the base directory are refused.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "util/ZipTypes.h"

// Opens an archive file; null when it cannot be opened or is not a ZIP
// archive (errno: the open's or the failed read's error, 0 for bytes that are
// not an archive).
SZipHandle* zipReaderOpen(const char* path, const char* password);
// Opens an archive held in memory (the bytes are copied).
SZipHandle* zipReaderOpenMemory(const uint8_t* data, size_t size, const char* password);

int zipReaderSetBaseDir(SZipHandle* handle, const char* dir);
// index -1 gives the entry count in entry->index.
int zipReaderGetEntry(SZipHandle* handle, int index, SZipEntry* entry);
// Extracts one entry to a path (relative paths land under the base directory).
int zipReaderExtract(SZipHandle* handle, int index, const char* targetPath);
// Extracts one file entry into memory; refuses entries bigger than maxSize.
int zipReaderExtractToMemory(SZipHandle* handle, int index, std::string& out, size_t maxSize);
// Receives an entry's data as it streams out, in pieces of at most 16 KiB;
// false stops the read (EZipResult_WriteError). Never more than the declared
// size is delivered, and the CRC-32 is checked at the end.
using ZipDataSink = std::function<bool(const uint8_t* data, size_t size)>;
int zipReaderReadStream(SZipHandle* handle, int index, const ZipDataSink& sink);
// zipReaderExtract that also shows every piece to observer as it is written.
int zipReaderExtractObserved(SZipHandle* handle, int index, const char* targetPath, const ZipDataSink& observer);
// zipReaderExtract that inflates the whole entry into `into` (size: the
// entry's declared size), showing observer (when set) each piece there as it
// is made, and checks its CRC-32 first; then calls inflated() (false stops:
// EZipResult_WriteError) and writes the file from `into` in one go: the
// bytes are made once, for the file and for whoever reads them there.
int zipReaderExtractVia(SZipHandle* handle, int index, const char* targetPath, uint8_t* into, size_t size,
                        const ZipDataSink& observer, const std::function<bool()>& inflated);
// The errno of the first read of the archive's own bytes that failed for a
// fault of the storage (an I/O error), or 0: such a failure of any call
// above says nothing about the archive's content.
int zipReaderReadFault(SZipHandle* handle);
// The errno of the first failure of the side that unpacks (making a
// directory, creating, writing or closing a file, memory for the inflater),
// or 0: such a failure of any call above says nothing about the archive.
int zipReaderUnpackFault(SZipHandle* handle);
int zipReaderClose(SZipHandle* handle);
bool isZipReader(const SZipHandle* handle);
