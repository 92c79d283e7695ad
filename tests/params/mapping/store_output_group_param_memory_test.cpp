// A group holding layers and preset scenes stored, loaded, saved through
// the save thread and restored from its directory with each allocation
// failing in turn: the work throws or ends whole, and nothing it builds,
// replaces or drops tears a JSON tree down allocating (inside a destructor
// or an assignment that may not throw, a failure there ended the process).

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "params/GroupsTestSupport.h"
#include "params/SaveTestFixture.h"
#include "platform/WorkBoundary.h"
#include "support/FailingAlloc.h"
#include "util/JsonTeardown.h"

using namespace grouptest;

namespace {

SPresetSceneInfo memorySceneWithLayers(uint16_t id) {
    SPresetSceneInfo scene;
    scene.setId(id);
    scene.setResourceNull(false);
    scene.setName("Morning");
    SPresetSceneOGInfo og;
    SOGLayerInfo layer;
    layer.layerId = 4570;
    layer.resoureID = 12;
    layer.layerCapacity = 2;
    og.layers = {layer, layer};
    og.bright = 7000;
    og.backgroundImage.id = 3;
    og.backgroundImage.type = EOGImageType_Color;
    og.backgroundImage.name = "sky";
    og.logo.id = 8;
    og.logo.type = EOGOsdType_Logo;
    og.logo.name = "brand";
    scene.setPresetSceneOGInfo(og);
    return scene;
}

// Layers (windows), a custom split line, a scene group, a text item and
// two preset scenes holding layers of their own.
void populateLayersAndScenes(COutputGroup& g) {
    g.setName("Hall west");
    g.layers().buildDefaultLayers(0);
    std::vector<SOGLayerInfo> layers = g.layers().getOGLayers();
    layers[1].x = -5;
    layers[1].transparency[0] = 7;
    g.layers().setOGLayers(layers);
    g.layers().addCustomLayerSplitLine(4);
    g.layers().setCustomLayerSplitLineEnable(4, 1);
    g.presets().addSceneGroup(5);
    g.presets().setSceneGroupName(5, "tour");
    g.presets().setSceneGroupPresetList(5, {{3, 10}, {4, 25}});
    SOGOsdInfo text;
    text.id = 1;
    text.textParam.content = "Welcome";
    g.osd().setOsdInfos({text});
    COutputGroupPresets& presets = g.presets();
    for (uint8_t idx : {uint8_t(2), uint8_t(5)}) {
        const uint16_t id = presets.getPresetSceneIdByIdx(idx);
        ASSERT_TRUE(presets.setDesignatedPresetScene(id, memorySceneWithLayers(id)));
    }
}

}  // namespace

class GroupMemory : public paramtest::SaveFixture {
protected:
    void SetUp() override {
        SaveFixture::SetUp();
        carryOutModelEffects(unwiredModelServiceDefaults(), helper()->clearOutputGroups());
        helper()->getDeviceParam().getImageLibInfo().setCapacityValid(0);
        helper()->outputGroupIds().reset();
        populateLayersAndScenes(*helper()->addOutputGroup(0, 1, 0));
    }

    CDeviceSimulatorHelper* helper() { return &own.state; }
    std::string groupDir() const { return thread->workDir() + "/outputGroup/og0_pos0"; }
    CStoreOutputGroupParam groupFile() { return CStoreOutputGroupParam(*helper(), 0, groupDir()); }
    CStorePresetSceneParam presetFile(uint8_t idx) {
        return CStorePresetSceneParam(helper()->outputGroupList(), helper()->getDeviceParam().getImageLibInfo(), idx);
    }
};

// Each scene's work runs with its Nth allocation failing, N = 1, 2, 3 ...
// (sampled, a group stored over an earlier one with its last allocations whole;
// TAMRIK_FULL_SWEEP=1 runs every N): the process lives, the
// work throws (ended at its boundary) or ends whole, and a run without a
// failure ends whole.
TEST_F(GroupMemory, EachAllocationOfStoringOrLoadingAGroupWithLayersAndScenesFailingThrowsOrEndsWhole) {
    if (!testalloc::available()) GTEST_SKIP() << "operator new is the sanitizer's in this build";
    json stored;
    const CJsonRelease<json> storedGoes(stored);
    groupFile().storeParam(stored);
    json presets;
    const CJsonRelease<json> presetsGoes(presets);
    presetFile(0).storeParam(presets);
    ASSERT_EQ(stored["outputGroupInfo"]["OGLayerInfo"].size(), helper()->getOutputGroup(0)->layers().getOGLayers().size());
    ASSERT_EQ(presets["presetSceneInfo"][2]["outputGroupInfo"]["OGLayerInfo"].size(), 2u);
    const auto saved = [this] {
        const std::string package = thread->lastPackage();
        (void)thread->requestSave({ESaveKind::OutputGroup, 0});
        now += 100000;  // past the quiet time and any back-off of a failed save
        thread->runPendingIfReady();
        return thread->lastPackage() != package;
    };
    ASSERT_TRUE(saved());

    struct Scene {
        const char* name;
        std::function<bool()> work;  // true: ended whole
        uint64_t sampled;             // runs of a sampled sweep
        // Its last allocations, where the result replaces what the document
        // held, swept whole even when the rest is sampled.
        uint64_t tail = 0;
        // After a failed run the next, not failing, ends whole (a failed save
        // is kept for the next pass: done there, each run starts alike).
        bool nextWhole = false;
    };
    const std::vector<Scene> scenes = {
        {"group store",
         [&] {
             json doc;
             const CJsonRelease<json> docGoes(doc);
             groupFile().storeParam(doc);
             return doc.contains("outputGroupInfo");
         },
         150},
        {"group stored over an earlier store",
         [&] {
             json doc = stored;
             const CJsonRelease<json> docGoes(doc);
             groupFile().storeParam(doc);
             return doc["outputGroupInfo"]["OGLayerInfo"].size() == stored["outputGroupInfo"]["OGLayerInfo"].size();
         },
         150, 200},
        {"group load",
         [&] {
             json doc = stored;
             const CJsonRelease<json> docGoes(doc);
             return groupFile().loadParam(doc);
         },
         150},
        {"preset store",
         [&] {
             json doc;
             const CJsonRelease<json> docGoes(doc);
             presetFile(0).storeParam(doc);
             return doc.contains("presetSceneInfo");
         },
         150},
        {"preset stored over an earlier store",
         [&] {
             json doc = presets;
             const CJsonRelease<json> docGoes(doc);
             presetFile(0).storeParam(doc);
             return doc["presetSceneInfo"].size() == presets["presetSceneInfo"].size();
         },
         150},
        {"preset load",
         [&] {
             json doc = presets;
             const CJsonRelease<json> docGoes(doc);
             return presetFile(0).loadParam(doc);
         },
         150},
        {"group save", saved, 40, 0, true},  // a package each run: fewer samples
        {"group restore",
         [&] { return CLoadOutputGroupParam(*helper(), &modelTurns, thread->workDir()).loadParam(); }, 60, 0, true},
    };
    for (const Scene& scene : scenes) {
        SCOPED_TRACE(scene.name);
        uint64_t whole = 0;
        uint64_t allocations = 0;
        (void)workboundary::attempt([&] { allocations = testalloc::countOnThisThread([&] { (void)scene.work(); }); });
        ASSERT_GT(allocations, 0u);
        const auto run = [&] {
            (void)workboundary::attempt([&] {
                if (scene.work()) ++whole;
            });
        };
        const auto nextRun = [&](const testalloc::SStep& step) {
            if (step.failed && scene.nextWhole) {
                EXPECT_TRUE(scene.work()) << step.n;
            }
        };
        const uint64_t stride = testalloc::strideFor(allocations, scene.sampled);
        const testalloc::SSweep swept =
            testalloc::sweep(testalloc::EScope::ThisThread, run, nextRun, 2 * allocations + 100, 1, stride);
        testalloc::print(scene.name, swept);
        if (stride > 1 && scene.tail != 0) {
            const uint64_t first = allocations > scene.tail ? allocations - scene.tail + 1 : 1;
            const testalloc::SSweep tail =
                testalloc::sweep(testalloc::EScope::ThisThread, run, nextRun, 2 * allocations + 100, first, 1);
            EXPECT_TRUE(tail.completed);
        }
        std::printf("  %s: %llu allocations\n", scene.name, static_cast<unsigned long long>(allocations));
        EXPECT_TRUE(swept.completed);
        EXPECT_GE(whole, 1u);
        // What the failures left behind stores and loads whole again.
        json again;
        const CJsonRelease<json> againGoes(again);
        groupFile().storeParam(again);
        ASSERT_TRUE(groupFile().loadParam(again));
        EXPECT_EQ(helper()->getOutputGroup(0)->presets().getPresetSceneCount(), size_t(COutputGroupPresets::kPresetSceneCount));
    }
}
