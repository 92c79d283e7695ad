#include "model/output_group/OutputGroupListView.h"

#include "core/loop/LoopAssert.h"
#include "model/output_group/OutputGroup.h"

const std::vector<COutputGroup*>& COutputGroupListView::all() const {
    TAMRIK_ASSERT_LOOP_THREAD();
    return *m_groups;
}

COutputGroup* COutputGroupListView::find(uint8_t index) const {
    TAMRIK_ASSERT_LOOP_THREAD();
    for (COutputGroup* g : *m_groups) {
        if (g != nullptr && g->identity().getGroupIdx() == index) return g;
    }
    return nullptr;
}

std::vector<COutputGroup*> COutputGroupListView::displayed() const {
    std::vector<COutputGroup*> out;
    for (COutputGroup* g : *m_groups) {
        if (g != nullptr && (g->identity().getCanvasType() == 0 || g->identity().getCanvasType() == 1)) out.push_back(g);
    }
    return out;
}
