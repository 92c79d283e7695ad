#pragma once
// The request head as the monitoring HTTP server's poller sees it before
// the library parses it: where it ends, and the header lines the server
// takes out first. Pure functions over bytes; any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace httphead {

// The offset just past the head at the front of the bytes (the blank line
// that ends it included), or npos while it is not whole. The search starts
// at `from` (bytes before it were searched already; the two before it are
// looked at again for a terminator split across reads). The library reads
// the request line up to its first LF and ends the head at the first line
// that is exactly CRLF after it, so the end is the first LF CR LF.
size_t headEnd(std::string_view bytes, size_t from = 0);

// Takes every Range header line out of the whole head at the front of the
// bytes (the body after it is left alone). The routes answer whole: the
// library would otherwise build a multipart answer of every range asked
// for, a short request bringing a long answer, or refuse a range it cannot
// read.
void dropRangeHeaders(std::string& bytes);

// How the whole head (the first headLength bytes) frames its body, read as
// the library reads it: chunked when its first Transfer-Encoding is
// "chunked", else the first Content-Length's bytes; a method the library
// reads a body for (POST, PUT, PATCH, PRI) with neither has none, where the
// library would read until the client closes.
struct SBodyFrame {
    enum class EKind { None, Length, Chunked, Unframed } kind = EKind::None;
    size_t length = 0;     // Length: the bytes declared
    bool badLength = false;  // Length: no number: the library refuses it
};
SBodyFrame bodyFrame(std::string_view head);

// The offset just past the request at the front of the bytes (a whole head
// headLength long, then its body), or npos while its body has not all
// come. A body the library refuses without needing more bytes (a declared
// length over maxBody or no number, a chunk size that is no number, chunks
// over maxBody) ends the request at once: the library reads no further
// than that.
size_t requestEnd(std::string_view bytes, size_t headLength, size_t maxBody);

// Gives an unframed head (see bodyFrame) a "Content-Length: 0" line: its
// request has no body. The head ends at headLength; returns the new length.
size_t declareNoBody(std::string& bytes, size_t headLength);

}  // namespace httphead
