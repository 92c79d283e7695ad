// The output-group list as builders read it: the lookup by index, the
// displayed groups, and that it is a view of the list it was taken from.

#include <gtest/gtest.h>

#include "model/group_TestSupport.h"
#include "model/output_group/OutputGroupListView.h"

namespace {

class GroupListView : public grouptest::OwnModelTest {};

}  // namespace

TEST_F(GroupListView, FindsByIndexAndKeepsTheDisplayedInListOrder) {
    // Constructed as (index, screen type, canvas type); canvas type 2 is a
    // mapped canvas, never displayed of its own.
    COutputGroup mapped(4, 1, 2);
    COutputGroup second(1, 1, 1);
    COutputGroup first(0, 1, 0);
    std::vector<COutputGroup*> groups{&mapped, nullptr, &second, &first};
    const COutputGroupListView view(groups);

    EXPECT_EQ(view.find(4), &mapped);
    EXPECT_EQ(view.find(0), &first);
    EXPECT_EQ(view.find(7), nullptr);
    EXPECT_EQ(view.displayed(), (std::vector<COutputGroup*>{&second, &first}));
    EXPECT_EQ(view.indices(), (std::vector<uint8_t>{4, 1, 0}));

    // A view, not a copy: a group the list takes later is found.
    COutputGroup later(7, 1, 1);
    groups.push_back(&later);
    EXPECT_EQ(view.find(7), &later);
    EXPECT_EQ(&view.all(), &groups);
}

TEST_F(GroupListView, TheStatesViewIsItsList) {
    COutputGroup* a = own.state.addOutputGroup(2, 1, 1);
    const COutputGroupListView view = own.state.outputGroupList();
    EXPECT_EQ(&view.all(), &own.state.getOutputGroups());
    EXPECT_EQ(view.find(2), a);
    EXPECT_EQ(view.displayed(), own.state.getDisplayOutputGroups());
    carryOutModelEffects(unwiredModelServiceDefaults(), own.state.clearOutputGroups());
}
