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

}  // namespace httphead
