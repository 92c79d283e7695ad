#pragma once
// Directory listing, in one place. The standard library's directory
// iteration (std::filesystem's directory_iterator and
// recursive_directory_iterator, and what walks with them: a recursive copy,
// is_empty of a folder) allocates inside functions that may not throw, so a
// failed allocation there ends the process. Here a folder is read with
// opendir/readdir into a vector and closed before anything else is done;
// a failed allocation leaves as std::bad_alloc (the folder closed), for the
// work's boundary to end that work alone. No state; thread-safe.

#include <functional>
#include <string>
#include <vector>

// What an entry is itself: a link is a Link, never what it points to.
enum class EDirEntryType { File, Directory, Link, Other };

struct SDirEntry {
    std::string name;
    EDirEntryType type = EDirEntryType::Other;
};

// The entries of dir but "." and "..", in the order the file system gives
// them. False, errno set and entries empty, when dir cannot be opened or
// read. Throws std::bad_alloc only.
bool listDirEntries(const std::string& dir, std::vector<SDirEntry>& entries);
// The same, empty when dir cannot be read.
std::vector<SDirEntry> dirEntries(const std::string& dir);

// What path is once links are followed (path is the entry's full path):
// Other for a dangling link.
EDirEntryType followedType(const std::string& path, const SDirEntry& entry);

// Visits everything below root, a folder before what it holds, links not
// followed (a link is visited as a Link); path is root + "/" + the entry's
// path below root. A folder below root that cannot be read is passed over,
// as are folders deeper than maxDepth; visit returning false stops the
// walk. One folder is open at a time. False when root itself cannot be
// read (errno set) or the walk was stopped.
bool walkDirTree(const std::string& root,
                 const std::function<bool(const std::string& path, const SDirEntry& entry)>& visit,
                 int maxDepth = 64);
