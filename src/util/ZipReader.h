#pragma once
// ZIP archive reader (stored and deflated entries, one disk, no ZIP64,
// traditional PKWARE encryption). A handle is used by one thread at a time.
// Every length and offset from the archive is checked against its size
// before use; entries that would land outside the base directory are refused.

#include <cstddef>
#include <cstdint>
#include <string>

#include "util/ZipTypes.h"

// Opens an archive file; null when it cannot be opened or is not a ZIP archive.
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
int zipReaderClose(SZipHandle* handle);
bool isZipReader(const SZipHandle* handle);
