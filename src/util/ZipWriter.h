#pragma once
// ZIP archive writer: folders and files from disk, stored or deflated at
// level 8, no ZIP64. A handle is used by one thread at a time. More entries
// or bytes than the format's 16/32-bit fields can hold is an error
// (EZipResult_TooLarge), never a silently wrapped archive.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "util/ZipTypes.h"

// Creates or truncates the archive; null when it cannot be created.
SZipHandle* zipWriterCreate(const char* path);
int zipWriterAddFile(SZipHandle* handle, const char* entryName, const char* sourcePath);
// zipWriterAddFile that also shows every piece of the source to observer as
// it is read, so that a digest of the data needs no second read.
using ZipSourceObserver = std::function<void(const uint8_t* data, size_t size)>;
int zipWriterAddFileObserved(SZipHandle* handle, const char* entryName, const char* sourcePath,
                             const ZipSourceObserver& observer);
int zipWriterAddFolder(SZipHandle* handle, const char* entryName);
// Writes the central directory and end record, closes the file and frees the handle.
int zipWriterClose(SZipHandle* handle);
// Closes the file and frees the handle without finishing the archive (the
// caller removes the file); allocates nothing, for a way out by exception.
void zipWriterDiscard(SZipHandle* handle) noexcept;

// True for names whose suffix marks already compressed data (stored, not deflated).
bool hasStoredSuffix(const char* name);
