#pragma once
// One registered route's pushed updates: the blocks that changed and have
// not been sent to it yet, each named by its code or batch kind and its
// selector (boards, group, items, kinds, ids), in the order they first
// changed. Pushed state is not a queue: a change to a block already waiting
// replaces it where it stands (it takes the newer change's request id and
// requester), and its bytes are built from the model only when the route
// drains, so they are the newest anyway. Nothing waiting is dropped; past
// kCap blocks the set becomes one upload of everything (kind 5 as the merge
// expands it) followed by the blocks that upload does not cover. A plain
// value; the upload thread guards it.

#include <cstddef>
#include <cstdint>
#include <deque>

#include "protocol/upload/UploadBlock.h"

class CPushSet {
public:
    static constexpr size_t kCap = 1024;

    // Adds one merged block (kind 5 and kind 1 already expanded). Only the
    // first `replaceable` blocks waiting may be replaced: those of earlier
    // passes (within one pass the merge decides, as it always has: the same
    // block for two request ids is two uploads). True when it replaced one.
    bool add(const SUploadBlock& block, size_t replaceable = SIZE_MAX);
    bool empty() const { return m_blocks.empty(); }
    size_t size() const { return m_blocks.size(); }
    // The block that changed first; the set must not be empty.
    SUploadBlock takeFront();
    const std::deque<SUploadBlock>& blocks() const { return m_blocks; }
    uint64_t collapses() const { return m_collapses; }

private:
    void collapse();

    std::deque<SUploadBlock> m_blocks;
    uint64_t m_collapses = 0;
};
