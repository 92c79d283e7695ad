#pragma once
// Handle, entry record and result codes shared by the ZIP reader and writer.
// Plain values; a handle is used by one thread at a time.

#include <cstdint>
#include <ctime>

enum EZipResult : int {
    EZipResult_Ok = 0,
    EZipResult_OpenError = 512,        // cannot open/create a file, or not a ZIP archive
    EZipResult_WriteError = 1024,      // a write failed
    EZipResult_CrcError = 1280,        // extracted data do not match the stored CRC-32
    EZipResult_HeaderMismatch = 1792,  // local header disagrees with the central directory
    EZipResult_ReadError = 2048,       // a read or seek in the archive failed
    EZipResult_BadPassword = 4096,     // wrong password for an encrypted entry
    EZipResult_UnsafePath = 16384,     // entry would land outside the target directory
    EZipResult_TooLarge = 32768,       // more entries or bytes than the format's fields hold
    EZipResult_BadArgument = 65536,    // no handle, index out of range, empty name
    EZipResult_WrongHandle = 524288,   // reader handle given to the writer or the reverse
    EZipResult_DataError = 83886080,   // bad or short compressed data, or compressor failure
};

enum EZipHandleKind : int {
    EZipHandleKind_Reader = 1,
    EZipHandleKind_Writer = 2,
};

struct SZipHandle {
    int kind;      // EZipHandleKind
    void* object;  // CZipReader or CZipWriter
};

struct SZipEntry {
    int32_t index;             // position in the central directory; entry count for index -1
    char name[1024];           // name after the safety rule, zero-terminated
    uint32_t attr;             // Unix mode: type and permission bits
    time_t atime;
    time_t ctime;
    time_t mtime;
    int64_t compressedSize;
    int64_t uncompressedSize;
    uint32_t crc;              // CRC-32 the entry's data must have
    bool bUnsafeName;          // the stored name was absolute or had a ".." component
};
