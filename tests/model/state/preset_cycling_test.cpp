// The model's side of preset cycling: the polling scene groups the cycling
// thread sees, and the two halves of a step (apply the next preset and name
// its pictures; then the polling state and the uploads). The step's FPGA
// writes are the cycling step's (tests/jobs/preset_cycling_step_test.cpp).

#include <gtest/gtest.h>

#include "model/presets_TestSupport.h"

using namespace presettest;

namespace {

// Plays the cycling thread's part against the model, one step at a time. A step starts by choosing
// and applying the next valid preset, then finishes by recording the polling state and returning
// the uploads as effects. The request carries the position and current preset from one step to the
// next, so the tests keep one request for a whole sequence.
class PresetCyclingModel : public PresetFixture {
protected:
    // Group 0 polls scene group 1: preset 5 never saved, 7 and 9 saved.
    COutputGroup& setUpGroup() {
        COutputGroup& g = group(0);
        savePreset(g, 7, {layer(1, EOGLayerSourceType_Video, 0)});
        savePreset(g, 9, {layer(2, EOGLayerSourceType_Video, 0)});
        uint16_t sceneGroup = 0;
        EXPECT_TRUE(g.presets().newSceneGroup(sceneGroup));
        EXPECT_EQ(sceneGroup, 1);
        // Pairs of preset id and interval. Preset 5 stands first but has not been saved, so a step
        // has to pass over it.
        g.presets().setSceneGroupPresetList(1, {{5, 3}, {7, 4}, {9, 0}});
        g.presets().setSceneGroupPolling(1, 1);
        return g;
    }

    // One whole step, as the thread makes it.
    SCyclingStepResult step(SCyclingStepRequest& request) {
        const SCyclingStepResult result = h().startPresetCyclingStep(request);
        // The finishing half runs even when nothing was found, so it has to accept such a result
        // without uploading.
        carryOutModelEffects(m_services, h().finishPresetCyclingStep(request, result));
        if (result.found) {
            // The position moves on whenever a preset was found, but the current preset changes
            // only if it was really loaded. If nothing was found the request stays as it was.
            if (result.loaded) request.curPresetId = result.presetId;
            request.position = result.position;
        }
        return result;
    }
};

}  // namespace

TEST_F(PresetCyclingModel, PollingSceneGroupsWithTheirValidPresets) {
    setUpGroup();
    group(1);  // no polling scene group
    const std::vector<SCyclingGroupInfo> groups = h().getPresetCyclingGroups();
    ASSERT_EQ(groups.size(), 2u);
    ASSERT_EQ(groups[0].pollingSceneGroups.size(), 1u);
    const SCyclingSceneGroup& sg = groups[0].pollingSceneGroups[0];
    EXPECT_EQ(sg.id, 1);
    ASSERT_EQ(sg.presets.size(), 3u);
    // The unsaved preset 5 is marked invalid rather than dropped, so the entries keep their
    // positions in the scene group.
    const bool valid[] = {false, true, true};
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(sg.presets[i].valid, valid[i]) << i;
    EXPECT_TRUE(groups[1].pollingSceneGroups.empty());
}

TEST_F(PresetCyclingModel, UnsavedPresetIsSkippedAndEachLoadWritesAndPushes) {
    COutputGroup& g = setUpGroup();
    SCyclingStepRequest request;
    request.groupIdx = 0;
    request.sceneGroupId = 1;
    struct Expected {
        uint16_t presetId;
        uint16_t position;
        uint16_t interval;
    };
    // Positions count from 0. The first step passes over 5 at position 0 and takes 7 at 1, the
    // second takes 9 at 2, and the third wraps round, skips 5 again and returns to 7.
    const Expected expected[] = {{7, 1, 4}, {9, 2, 0}, {7, 1, 4}};
    for (const Expected& e : expected) {
        const SCyclingStepResult r = step(request);
        EXPECT_TRUE(r.found);
        EXPECT_TRUE(r.loaded);
        EXPECT_EQ(r.presetId, e.presetId);
        EXPECT_EQ(r.position, e.position);
        EXPECT_EQ(r.interval, e.interval);
        EXPECT_TRUE(r.pictureBlocks.empty());
        // Read back from the model, since the finishing half must store the preset and position
        // there and not just in the result.
        SOGSceneGroup sg;
        ASSERT_TRUE(g.presets().getSceneGroup(1, sg));
        EXPECT_EQ(sg.pollingPreset, e.presetId);
        EXPECT_EQ(sg.pollingPosition, e.position);
    }
    // Each load: the group's content batch and the preview and audio blocks.
    EXPECT_EQ(m_services.contentUploads(), (std::vector<uint8_t>(3, 0)));
    EXPECT_EQ(m_services.uploads, (std::vector<std::vector<uint16_t>>(3, {0x10CB, 0x03CB, 0x0071})));
    EXPECT_TRUE(m_services.fpgaParams.empty());  // nothing for every group
}

// With 7 the sole valid preset, the second step arrives at the preset already current. It reports
// found without loaded, yet the uploads still go out, giving two of each.
TEST_F(PresetCyclingModel, OneValidPresetIsLoadedOnceThenOnlyRenewed) {
    COutputGroup& g = setUpGroup();
    g.presets().setSceneGroupPresetList(1, {{5, 3}, {7, 4}});
    SCyclingStepRequest request;
    request.sceneGroupId = 1;
    EXPECT_TRUE(step(request).loaded);
    const SCyclingStepResult again = step(request);
    EXPECT_TRUE(again.found);
    EXPECT_FALSE(again.loaded);
    EXPECT_EQ(again.presetId, 7);
    EXPECT_EQ(m_services.contentUploads().size(), 2u);
    EXPECT_EQ(m_services.uploads.size(), 2u);
}

TEST_F(PresetCyclingModel, StepFindsNothingWithoutGroupPollingOrValidPreset) {
    struct Case {
        const char* name;
        uint8_t groupIdx;
        uint16_t sceneGroupId;
        bool pollingOff;
        bool onlyUnsaved;
    };
    const Case cases[] = {
        {"no such group", 4, 1, false, false},
        {"no such scene group", 0, 6, false, false},
        {"polling turned off", 0, 1, true, false},
        {"no valid preset", 0, 1, false, true},
    };
    // In all four rows the step must report nothing found and send no uploads, whichever of the
    // group, scene group, polling or valid preset is lacking.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        COutputGroup& g = setUpGroup();
        if (c.pollingOff) g.presets().setSceneGroupPolling(1, 0);
        if (c.onlyUnsaved) g.presets().setSceneGroupPresetList(1, {{5, 3}});
        SCyclingStepRequest request;
        request.groupIdx = c.groupIdx;
        request.sceneGroupId = c.sceneGroupId;
        EXPECT_FALSE(step(request).found);
        EXPECT_TRUE(m_services.uploads.empty());
    }
}

TEST_F(PresetCyclingModel, PicturesOfTheLoadedPresetAreSent) {
    addPictures({12});
    COutputGroup& g = setUpGroup();
    putImage(g, libraryPicture(3, 12));
    // Saves preset 9 again, now with a background layer on image 3. The image is removed
    // afterwards, so the load has to make it from library picture 12 and name its block.
    savePreset(g, 9, {layer(kBackgroundLayerId, EOGLayerSourceType_BackgroundImage, 3)});
    g.osd().setBackgroundImages(1, {});
    g.presets().setSceneGroupPresetList(1, {{9, 1}});
    SCyclingStepRequest request;
    request.sceneGroupId = 1;
    // Calls the first half alone, because the picture blocks are already named before the step is
    // finished.
    const SCyclingStepResult r = h().startPresetCyclingStep(request);
    EXPECT_EQ(r.pictureBlocks, FpgaParamBlockSet{EFpgaParamBlock::BackgroundImage});
}
