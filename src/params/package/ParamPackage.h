#pragma once
// The parameter packages as files: what a package may be (sizes, inflation
// bound), checking one (verifyPackage) and unpacking it while it is checked
// (one read), listing and numbering the packages of a directory, and
// pruning the older ones (which packages a prune keeps). The save writers
// pack through these (CBaseSaveParam, params/save, hands in the directory
// and its own file write), the loads and backups read through them. What
// decides a prune beyond the packages themselves (which were found whole,
// unreadable, or kept for files that did not load) is the CPackageMemory
// handed to it (PackageMemory.h); reading a package records nothing and
// decides nothing about deleting. Thread-safe.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace parampackage {

class CPackageMemory;

inline constexpr uint64_t kMaxPackageSize = 1073741824ull;
inline constexpr uint64_t kMaxExportSize = 1610612736ull;
// A package's entries may declare at most this many bytes per byte of
// the archive, plus the allowance: a small crafted package cannot make
// a check or an unpack stream gigabytes. The ratio is deflate's own
// limit (a 2-bit code for 258 bytes), so every package the writer makes,
// stored or deflated, passes it however repetitive its files.
inline constexpr uint64_t kMaxInflateRatio = 1032;
inline constexpr uint64_t kInflateAllowance = 1048576;
// The profile is the one entry a check keeps in memory.
inline constexpr size_t kMaxProfileSize = 1048576;

// The prune after a save packed workDir into keep: removes every package
// of dir but keep and the newest other one that verifies, except those
// memory knows to keep (unreadable ones, and those kept for files of
// workDir that did not load); a package whose own reads fail now is kept
// and remembered. Only what memory holds decides beyond the packages
// themselves.
void removeOldPackages(CPackageMemory& memory, const std::string& dir, const std::string& keep,
                       const std::string& workDir);
std::string getTimeStampText();
// Packs dir into zipPath with a new profile, reading every file once: the
// directory MD5 that names the profile is taken from the bytes as they go
// into the archive, and the profile (written into the directory by
// writeProfile, the writer's own file write) is the last entry. False
// (logged, no archive left) on failure.
bool packDirWithProfile(const std::string& dir, const std::string& zipPath,
                        const std::function<bool(const std::string& text, const std::string& path)>& writeProfile);
// A read of a package that stopped on a fault of the device says nothing
// about the package; which side failed tells which fault it was, never
// the errno. error: its errno (0 when the package verified or was
// refused for bytes read and found wrong). ownRead: the package's own
// file could not be opened or read (a fault of the storage holding it),
// so it is unreadable: passed over, kept, never pruned. Otherwise the
// side that unpacks could not create, write or close what it unpacks
// into, or had no descriptor or memory to read with: the load is held.
struct SPackageFault {
    int error = 0;
    bool ownRead = false;
};
// Full check of a package as a load makes it: safe entry names, CRC in
// every parameter file's name, the profile's content and its MD5 over
// every file in bytewise path order, and the inflation bound. The data
// stream through the digests; no entry is held in memory. A read that
// stopped on a fault of the device fills fault.
bool verifyPackage(const std::string& path, std::string* why = nullptr, SPackageFault* fault = nullptr);
// What a package declares its files to be, in bytes, from its entry
// list alone (nothing inflated); of those under "iJetty/" also apart.
// False (why) when the entry list cannot be read; fault (when given) is
// filled when a read stopped on a fault of the device, as for readPackage.
bool declaredSizes(const std::string& path, uint64_t& total, uint64_t& webData, std::string* why = nullptr,
                   SPackageFault* fault = nullptr);
// What an unpack hands on as it goes: the whole bytes of each parameter
// file that wants() asks for (given its name and size), as soon as the
// file is written, before the package has verified.
struct SPackageEntryTap {
    // Spare room left after each file's bytes (a parser may read past the end).
    size_t padding = 0;
    std::function<bool(const std::string& name, uint64_t size)> wants;
    // size bytes, then padding more; shared, never changed.
    std::function<void(const std::string& name, std::shared_ptr<const char> bytes, size_t size)> take;
};
// The same check made while the entries are written below targetDir
// (emptied first): one read of the package. On failure targetDir may
// hold a part; the caller removes it.
bool unpackVerifiedPackage(const std::string& path, const std::string& targetDir, std::string* why = nullptr,
                           const SPackageEntryTap* tap = nullptr, SPackageFault* fault = nullptr);
// The packages of dir (regular files named for a zip, temporary ones
// aside) with their index. A name whose index does not fit below 2^32-1
// is no package of this service: logged once (memory keeps the names
// told) and left out, so it is never loaded, pruned or numbered from.
struct SPackageName {
    std::string path;
    uint32_t idx = 0;
};
std::vector<SPackageName> listPackages(CPackageMemory& memory, const std::string& dir);
// The highest package index present in dir, or -1.
int64_t highestPackageIdx(CPackageMemory& memory, const std::string& dir);

}  // namespace parampackage
