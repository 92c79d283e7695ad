#pragma once
// What the save thread remembers of its writers' texts between batches.

#include <cstddef>
#include <map>
#include <string>

#include "platform/Locks.h"

// The size each category's text had when it was last written, so that the
// next text reserves its room at once: growing a text of megabytes step by
// step copies it and touches fresh pages each step. The save thread keeps
// one for its writers; a writer handed none grows its text as it goes.
class CTextSizeMemory {
public:
    // Room for the category's next text (its last size and a little more), 0
    // for a category not written yet.
    size_t hint(const std::string& category) const;
    void remember(const std::string& category, size_t size);

private:
    mutable platform::Mutex m_mutex;
    std::map<std::string, size_t> m_sizes;  // by category name, a handful
};
