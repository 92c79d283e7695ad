#pragma once
// A directory that another program names for us (the image-library peer),
// opened only inside the storage root it was given: its canonical path must
// be the root's or lie below it, and below the root each component is opened
// without following links, so that a link put in later cannot lead out. The
// files in it are opened, renamed and removed by plain name through the open
// directory, never through a link. A file is read or copied only when it has
// one link: a hard link made in the storage may name a file from anywhere on
// the same file system, and nothing on the path shows it. Belongs to one
// thread at a time.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

// True when dir, resolved through links, is root or lies inside it (parts
// that do not exist yet are compared as written).
bool isInsideDirectory(const std::string& dir, const std::string& root);

// One name inside a directory: not empty, no '/', not "." or "..".
bool isPlainEntryName(const std::string& name);

class CConfinedDir {
public:
    CConfinedDir() = default;
    ~CConfinedDir();
    CConfinedDir(const CConfinedDir&) = delete;
    CConfinedDir& operator=(const CConfinedDir&) = delete;

    // False, nothing open, when dir is outside root, missing, or reached
    // through a link below root.
    bool open(const std::string& root, const std::string& dir);
    bool isOpen() const { return m_fd >= 0; }

    // A descriptor of the named entry (flags as for open(2); O_NOFOLLOW and
    // O_CLOEXEC are added), or -1; a name that is not plain is refused. The
    // caller closes it.
    int openFile(const std::string& name, int flags, mode_t mode = 0644) const;
    enum class ERead { Ok, Missing, NotRegular, Linked, TooLarge, Failed };
    // A read-only descriptor of a regular file with one link and at most
    // maxSize bytes, or -1 with the reason in result; *size (when given) is
    // the file's size whenever it could be had. Opening never blocks on a
    // device or FIFO of that name. The caller closes it.
    int openRegular(const std::string& name, uint64_t maxSize, ERead& result, int64_t* size = nullptr) const;
    // The whole of such a file.
    ERead readFile(const std::string& name, std::string& out, uint64_t maxSize, int64_t* size = nullptr) const;
    bool rename(const std::string& from, const std::string& to) const;
    bool remove(const std::string& name) const;
    // fsync of the directory, so that a rename in it is durable.
    bool sync() const;

private:
    int m_fd = -1;
};

// A descriptor of the file at an absolute path as CConfinedDir::openRegular
// gives it, its directory opened inside root as CConfinedDir::open does; -1
// with the reason otherwise (Failed when the directory is not inside root or
// the last part is not a plain name). For a file another program names.
int openRegularInside(const std::string& root, const std::string& path, uint64_t maxSize, CConfinedDir::ERead& result,
                      int64_t* size = nullptr);
