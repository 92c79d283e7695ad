#pragma once
// Names of backup files: the idx a name carries, their order, the rule a
// host-given backup name must meet, and putting a file into a backup
// directory safely. No state; thread-safe.

#include <cstdint>
#include <string>

// Longest backup name a host may give, in bytes.
inline constexpr size_t kMaxBackUpNameLength = 64;

// A backup or rename name: 1 to 64 bytes, no "/", "\", "..", NUL or other
// control character. The name becomes part of a file name.
bool isSafeBackUpName(const std::string& name);

// LibraryFile: the source is a file the image-library peer left in its
// storage, taken as the library's files are (inside the storage, opened
// without links, a regular file with one link, at most a package's size)
// and checked by size.
enum class EBackUpPlaceCheck { Package, SameSize, LibraryFile };
// Copies source into dir under name: a temporary name in dir first, synced,
// then renamed into place and the directory synced, then checked (a whole
// parameter package check, or the size of the source). An existing file of
// that name is never replaced. The source is removed only when all of that
// succeeded. False (the target absent, the source kept) otherwise.
bool placeBackUpFile(const std::string& source, const std::string& dir, const std::string& name,
                     EBackUpPlaceCheck check);
