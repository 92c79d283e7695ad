/*
 * Keeps the changed blocks that wait for one route: add replaces an equal waiting block or appends
 * at the back, takeFront hands out the oldest, and a push beyond kCap makes collapse rebuild the
 * list around one upload of everything.
 */
#include "protocol/upload/PushSet.h"

#include <algorithm>
#include <vector>

bool CPushSet::add(const SUploadBlock& block, size_t replaceable) {
    // Only this prefix is searched: with five waiting and replaceable 2, an equal block at index 3
    // stays and the new one is appended.
    const auto end = m_blocks.begin() + static_cast<long>(std::min(replaceable, m_blocks.size()));
    auto same = std::find_if(m_blocks.begin(), end, [&](const SUploadBlock& waiting) { return waiting.sameBlock(block); });
    if (same != end) {
        *same = block;
        return true;
    }
    m_blocks.push_back(block);
    if (m_blocks.size() > kCap) collapse();
    return false;
}

SUploadBlock CPushSet::takeFront() {
    SUploadBlock front = std::move(m_blocks.front());
    m_blocks.pop_front();
    return front;
}

void CPushSet::collapse() {
    // The newest change answers for the upload of everything.
    const SUploadBlock& newest = m_blocks.back();
    SUploadBlock all = batchBlock(EUploadBatch_All, newest.requestId, newest.route);
    all.allOutputGroups = 1;
    all.allBoards = 1;
    all.requesterObject = newest.requesterObject;
    // It stands first so that its expansion leads the rebuilt list.
    std::vector<SUploadBlock> kept{all};
    for (const SUploadBlock& block : m_blocks) {
        if (!coveredByUploadAll(block)) kept.push_back(block);
    }
    m_blocks.clear();
    // Blocks the upload of everything does not cover stay, however many.
    for (const SUploadBlock& block : mergeUploadBlocks(kept)) {
        const bool waiting = std::any_of(m_blocks.begin(), m_blocks.end(),
                                         [&](const SUploadBlock& other) { return other.sameBlock(block); });
        if (!waiting) m_blocks.push_back(block);
    }
    ++m_collapses;
}
