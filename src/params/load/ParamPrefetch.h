#pragma once
// The large parameter files of a package, parsed on worker threads while the
// package is still unpacking and verifying, so that a load waits for the
// largest parse rather than for the sum of them. A worker parses and, with a
// stager, reads the document ahead into records that touch no model; the
// loaders apply them, on the model's thread, only after the package has
// verified.
//
// Thread-safe: offer() comes from the unpacking thread, take() from the
// loading thread. The destructor drops what was not taken and joins the
// workers.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "params/json/ParamStaged.h"

class CParamDoc;

class CParamPrefetch {
public:
    // Document files smaller than this are read in line: a thread would cost
    // more (the group files, read by the slower JSON library, are offered
    // whatever their size).
    static constexpr size_t kMinBytes = 64 * 1024;
    // At most this much text is held for parses not yet taken.
    static constexpr size_t kMaxHeldBytes = 96u << 20;

    enum class ETake { NotOffered, Parsed, NotJson };

    // dir: where the unpack writes the files (the names offered are relative).
    explicit CParamPrefetch(std::string dir, unsigned workers = defaultWorkers(),
                            size_t maxHeldBytes = kMaxHeldBytes);
    ~CParamPrefetch();
    CParamPrefetch(const CParamPrefetch&) = delete;
    CParamPrefetch& operator=(const CParamPrefetch&) = delete;

    // Set before the first offer: what is read ahead from each file parsed.
    void setStager(ParamStager stager);

    // The whole content of the file dir/name as the unpack wrote it; false
    // (text untouched) when it would hold more than maxHeldBytes.
    bool offer(const std::string& name, std::string&& text);
    // The same for bytes the unpack shares (it still writes and digests
    // them; nobody changes them): size bytes, readableAfter more readable.
    bool offer(const std::string& name, std::shared_ptr<const char> text, size_t size, size_t readableAfter);
    // The parsed file at path (dir/name), waiting for its parse; NotOffered
    // when it was not offered, was taken before or could not be parsed for
    // want of memory (the loader then reads the file itself).
    // staged (when given) gets what the stager read ahead from it, if anything.
    ETake take(const std::string& path, CParamDoc& out, std::unique_ptr<CParamStaged>* staged = nullptr);
    // The same parse left in place for take(): a check that comes before the
    // load looks at it without parsing the file a second time. Null where
    // take() would answer NotOffered; `valid` false for a file that is not
    // JSON. The document lives until it is taken or this object goes.
    const CParamDoc* peek(const std::string& path, bool& valid);

    // Two workers beside the unpacking thread and the digest's: three on a
    // machine with eight cores or more (the basic file keeps one busy while
    // the preset-scene files come out), one with fewer than four.
    static unsigned defaultWorkers();

private:
    struct SState;
    std::unique_ptr<SState> m_state;
};
