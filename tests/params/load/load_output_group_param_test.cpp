// Output groups through the save thread's packages and the power-on load.

#include <filesystem>

#include "params/GroupsTestSupport.h"
#include "params/load/LoadParam.h"
#include "params/SaveTestFixture.h"
#include "support/LogCapture.h"

namespace fs = std::filesystem;
using namespace grouptest;

namespace {

// The entry of a package whose name starts with the prefix.
std::string entryStartingWith(const std::map<std::string, std::string>& entries, const std::string& prefix) {
    // The map is ordered by name, so the first match in that order is returned. rfind with
    // position 0 tests the start of the name alone and does not search further along. No match
    // gives an empty string, which the callers must assert on before entries.at(), as at() throws
    // for an absent key.
    for (const auto& [name, content] : entries) {
        if (name.rfind(prefix, 0) == 0) return name;
    }
    return {};
}

}  // namespace

// Each case starts with the two groups initDoubleCanvasGroups makes, 0 and 1 at positions 0 and 1,
// and drives the save thread by hand on the fixture's clock.
class GroupPackages : public paramtest::SaveFixture {
protected:
    void SetUp() override {
        SaveFixture::SetUp();
        helper()->getDeviceParam().getImageLibInfo().setCapacityValid(0);
        helper()->initDoubleCanvasGroups();
    }

    CDeviceSimulatorHelper* helper() { return &own.state; }

    // Queues a save of the groups, moves the clock 3000 ms on instead of sleeping, and runs the
    // pass on the test's own thread, so the package is written when this returns its path.
    std::string saveGroups() {
        thread->requestSave({ESaveKind::OutputGroups});
        now += 3000;
        thread->runPendingIfReady();
        return thread->lastPackage();
    }
};

TEST_F(GroupPackages, APackageHoldsEachGroupAndItsScenes) {
    const auto entries = paramtest::zipContents(saveGroups());
    // The CRC in the name follows the content, so only the part before it can be spelled out here.
    const std::string og0 = entryStartingWith(entries, "outputGroup/og0_pos0/ogParam_crc");
    const std::string og1 = entryStartingWith(entries, "outputGroup/og1_pos1/ogParam_crc");
    ASSERT_FALSE(og0.empty());
    ASSERT_FALSE(og1.empty());
    const json doc0 = json::parse(entries.at(og0));
    EXPECT_EQ(doc0["outputGroupInfo"].size(), 29u);
    // doc0 is const, so [] cannot add the key: it has to be in the file, holding null.
    EXPECT_TRUE(doc0["outputGroupInfo"]["quickfile"].is_null());
    EXPECT_EQ(doc0["outputGroupInfo"]["OGName"]["OGName_name"].get<std::string>().substr(0, 15), "4< 45 44 20 30 ");
    EXPECT_EQ(json::parse(entries.at(og1))["outputGroupInfo"]["OGName"]["OGName_name"].get<std::string>().substr(0, 15),
              "4< 45 44 20 31 ");
    for (const char* prefix : {"outputGroup/og0_pos0/presetParam_crc", "outputGroup/og1_pos1/presetParam_crc"}) {
        const std::string name = entryStartingWith(entries, prefix);
        ASSERT_FALSE(name.empty()) << prefix;
        // No scene was set here, yet the file has an entry for each of the 128.
        EXPECT_EQ(json::parse(entries.at(name))["presetSceneInfo"].size(), 128u);
    }
}

TEST_F(GroupPackages, GroupsComeBackAfterARestart) {
    helper()->getOutputGroup(0)->setName("Hall");
    helper()->getOutputGroup(1)->colour().setBright(4321);
    ASSERT_FALSE(saveGroups().empty());
    carryOutModelEffects(unwiredModelServiceDefaults(), helper()->clearOutputGroups());
    // Group 7 is not in the package, so its absence after the load shows that loaded groups
    // replace the model's and are not merged into them.
    helper()->addOutputGroup(7, 0, 0);  // whatever the model held goes
    ASSERT_TRUE(powerOn());
    ASSERT_EQ(helper()->getOutputGroups().size(), 2u);
    EXPECT_EQ(helper()->getOutputGroup(7), nullptr);
    EXPECT_EQ(nameOf(*helper()->getOutputGroup(0)), "Hall");
    EXPECT_EQ(helper()->getOutputGroup(1)->colour().getBright(), 4321u);
    EXPECT_EQ(helper()->getOutputGroup(1)->identity().getCanvasType(), 2);
    EXPECT_EQ(helper()->getOutputGroup(0)->presets().getPresetSceneCount(), 128u);
}

TEST_F(GroupPackages, AGroupFileThatDoesNotParseFailsOnlyItsGroup) {
    ASSERT_FALSE(saveGroups().empty());
    // Group 1's file replaced by bytes that are not JSON, under a name that
    // matches them; the next package carries it.
    const std::string dir = thread->workDir() + "/outputGroup/og1_pos1";
    // Only the group's own file goes; its preset file stays as saved.
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().filename().string().rfind("ogParam", 0) == 0) fs::remove(e.path());
    }
    const std::string broken = "{\"outputGroupInfo\":";
    paramtest::writeFile(dir + "/ogParam", broken);
    // The CRC is taken from the written bytes, so the file is written under a plain name first and
    // then renamed. A wrong CRC would have the whole package passed over, and the group's own
    // parsing would not be reached.
    fs::rename(dir + "/ogParam",
               COpProcessorParamFile::crcName(dir + "/ogParam", COpProcessorParamFile::getFileCrc(dir + "/ogParam")));
    // A Basic save packs the group files as they lie in the working directory; an OutputGroups
    // save would write group 1 from the model again.
    thread->requestSave({ESaveKind::Basic});
    now += 3000;
    thread->runPendingIfReady();
    // Changed after the save, in the model alone: reading "LED 0" below proves group 0 came from
    // the package.
    helper()->getOutputGroup(0)->setName("before restart");
    ASSERT_TRUE(powerOn());
    ASSERT_NE(helper()->getOutputGroup(0), nullptr);
    EXPECT_EQ(nameOf(*helper()->getOutputGroup(0)), "LED 0");
    EXPECT_EQ(helper()->getOutputGroup(1), nullptr);
}

TEST_F(GroupPackages, AGroupFileReadAheadFailsAsWhenReadOnTheLoop) {
    // The group files are read on the prefetch's workers while the package
    // verifies: one that is not JSON or holds a wrong type is refused with
    // the same lines, and the other group still loads.
    const struct {
        // The first text breaks off and fails in the parser; the second parses, but has a number
        // where OGName's object belongs, and fails when the group is filled from it.
        const char* text;
        const char* logged;
    } cases[] = {{"{\"outputGroupInfo\":", "is not valid JSON"},
                 {R"({"outputGroupInfo":{"OGName":7}})", "LoadOGInfo: output group 1 not loaded"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The load of the case before left the model without group 1, so both groups are made anew
        // or there would be no file of it to replace.
        carryOutModelEffects(unwiredModelServiceDefaults(), helper()->clearOutputGroups());
        helper()->initDoubleCanvasGroups();
        ASSERT_FALSE(saveGroups().empty());
        const std::string dir = thread->workDir() + "/outputGroup/og1_pos1";
        for (const auto& e : fs::directory_iterator(dir)) {
            if (e.path().filename().string().rfind("ogParam", 0) == 0) fs::remove(e.path());
        }
        paramtest::writeFile(dir + "/ogParam", c.text);
        const std::string file =
            COpProcessorParamFile::crcName(dir + "/ogParam", COpProcessorParamFile::getFileCrc(dir + "/ogParam"));
        fs::rename(dir + "/ogParam", file);
        thread->requestSave({ESaveKind::Basic});
        now += 3000;
        thread->runPendingIfReady();
        // Started after the saves, so that the lines checked come from the load.
        testsupport::LogCapture log;
        ASSERT_TRUE(powerOn());
        ASSERT_NE(helper()->getOutputGroup(0), nullptr);
        EXPECT_EQ(helper()->getOutputGroup(1), nullptr);
        EXPECT_TRUE(log.contains(c.logged));
        // One refused group marks the category as not loaded, though group 0 is in the model and
        // powerOn() reports success.
        EXPECT_TRUE(log.contains("category outputGroup not loaded"));
    }
}

TEST_F(GroupPackages, SavingAfterAGroupMovedLeavesOnlyItsNewDirectory) {
    ASSERT_FALSE(saveGroups().empty());
    // Group 1 takes position 0 and pushes group 0 to position 1, so both directory names change.
    helper()->moveOutputGroup(1, 0);
    saveGroups();
    EXPECT_TRUE(fs::exists(thread->workDir() + "/outputGroup/og1_pos0"));
    // A directory left from the old position would put group 1 into the next package twice.
    EXPECT_FALSE(fs::exists(thread->workDir() + "/outputGroup/og1_pos1"));
    EXPECT_TRUE(fs::exists(thread->workDir() + "/outputGroup/og0_pos1"));
}

TEST_F(GroupPackages, APackageWithoutGroupsKeepsTheModelsGroups) {
    // No groups were saved in this case, so the working directory has no group files to pack,
    // although the model holds groups 0 and 1.
    thread->requestSave({ESaveKind::Basic});
    now += 3000;
    thread->runPendingIfReady();
    ASSERT_FALSE(thread->lastPackage().empty());
    carryOutModelEffects(unwiredModelServiceDefaults(), helper()->clearOutputGroups());
    // Added after the save, group 5 can only be there at the end if the load left the model's
    // groups alone.
    helper()->addOutputGroup(5, 1, 0);
    ASSERT_TRUE(powerOn());
    ASSERT_EQ(helper()->getOutputGroups().size(), 1u);
    EXPECT_NE(helper()->getOutputGroup(5), nullptr);
}
