// Power-on load of parameter packages and the start-up sequence, in process
// on a temporary data root; the test thread plays the model's thread.

#include <gtest/gtest.h>

#include "core/loop/LoopDoor.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>

#include <zlib.h>

#include "model/DeviceModel.h"
#include "support/OwnModel.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/BasicData.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/IpcLists.h"
#include "params/save/BaseSaveParam.h"
#include "params/load/LoadParam.h"
#include "params/load/ParamPrefetch.h"
#include "params/ParamsServices.h"
#include "params/ParamInitServices.h"
#include "params/load/ParamInitWorker.h"
#include "protocol/PostChangeServices.h"
#include "params/package/PackageMemory.h"
#include "core/workers/WorkerManager.h"
#include "params/BoardsTestSupport.h"
#include "params/SaveTestFixture.h"
#include "platform/WorkStop.h"
#include "support/LogCapture.h"
#include "util/ZipWriter.h"

namespace fs = std::filesystem;
using paramtest::FileFaultGuard;
using paramtest::SaveFixture;

namespace {

std::string groupName(const CDeviceSimulatorHelper& model, uint8_t idx) {
    const COutputGroup* group = model.getOutputGroup(idx);
    if (group == nullptr) return "(none)";
    const OGName name = group->getName();
    return std::string(name.data(), strnlen(name.data(), name.size()));
}

std::string deviceName(const CDeviceSimulatorHelper& model) {
    char name[64] = {};
    model.getDeviceParam().getDeviceName(name);
    return std::string(name, strnlen(name, sizeof(name)));
}

class PowerOnLoad : public SaveFixture {
protected:
    std::string groupName(uint8_t idx) const { return ::groupName(own.state, idx); }
    std::string deviceName() const { return ::deviceName(own.state); }

    // Saves the basic parameters with the given name; returns the package.
    std::string saveWithName(const std::string& name) {
        setDeviceName(name);
        thread->requestSave({ESaveKind::Basic});
        now += 3000;
        thread->runPendingIfReady();
        return thread->lastPackage();
    }

    // A power-on load of this fixture's packages, on the test's thread.
    void setUpLoader(CLoadAllParam& loader) {
        loader.setSaveThread(thread.get());
        loader.setPackageDir(thread->packageDir());
        loader.setUnpackDir(root.path() + "/tmp/paramLoad");
    }

    std::string packagePath(uint32_t idx) const {
        return thread->packageDir() + "/2026-01-01 00-00-00_idx" + std::to_string(idx) + ".zip";
    }

    // A newer package made of the given entries (name -> content).
    void writeZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries) {
        const std::string src = root.path() + "/zipsrc";
        fs::create_directories(src);
        SZipHandle* h = zipWriterCreate(path.c_str());
        ASSERT_NE(h, nullptr);
        int i = 0;
        for (const auto& [name, content] : entries) {
            const std::string file = src + "/" + std::to_string(i++);
            paramtest::writeFile(file, content);
            zipWriterAddFile(h, name.c_str(), file.c_str());
        }
        zipWriterClose(h);
    }
};

TEST_F(PowerOnLoad, LoadsTheNewestPackageAndNumbersTheNextAboveIt) {
    saveWithName("first");
    const std::string good = saveWithName("second");
    ASSERT_FALSE(good.empty());
    setDeviceName("live");
    testsupport::LogCapture log;
    ASSERT_TRUE(powerOn());
    EXPECT_EQ(deviceName(), "second");
    EXPECT_TRUE(log.contains("load param file success: " + good));
    EXPECT_TRUE(log.contains("powerOnLoadParam saveCount="));
    const uint32_t idx = COpProcessorParamFile::parseFileIdx(good);
    EXPECT_EQ(thread->getSaveCount(), idx + 1);
    // The working directory holds the loaded package's basic file.
    EXPECT_FALSE(COpProcessorParamFile::findBasicParamFile(thread->workDir()).empty());
    // The unpack directory does not outlive the load, nor the replaced
    // working directory the save thread's next pass.
    EXPECT_FALSE(fs::exists(root.path() + "/tmp/paramLoad"));
    thread->runPendingIfReady();
    for (const auto& entry : fs::directory_iterator(fs::path(thread->workDir()).parent_path())) {
        EXPECT_EQ(entry.path().string().rfind(thread->workDir() + "-", 0), std::string::npos) << entry.path();
    }
    // The next package is numbered above the loaded one.
    const std::string next = saveWithName("third");
    EXPECT_GT(COpProcessorParamFile::parseFileIdx(next), idx);
}

TEST_F(PowerOnLoad, PassesOverBadNewerPackages) {
    const std::string good = saveWithName("good");
    const std::string goodBytes = paramtest::readFile(good);
    auto contents = paramtest::zipContents(good);
    std::string basicName;
    for (const auto& [name, content] : contents) {
        if (name.find("basicParam") != std::string::npos) basicName = name;
    }
    ASSERT_FALSE(basicName.empty());
    std::vector<std::pair<std::string, std::string>> entries(contents.begin(), contents.end());
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
    };
    const std::vector<Case> cases = {
        {"truncated", [&](const std::string& p) { paramtest::writeFile(p, goodBytes.substr(0, goodBytes.size() / 2)); }},
        {"not a zip", [&](const std::string& p) { paramtest::writeFile(p, "PK\x03\x04 nothing else"); }},
        {"bad CRC name",
         [&](const std::string& p) {
             auto e = entries;
             for (auto& [n, c] : e) {
                 if (n == basicName) n = "basicParam_crc1.json";
             }
             writeZip(p, e);
         }},
        {"content changed (MD5)",
         [&](const std::string& p) {
             auto e = entries;
             e.emplace_back("extra.bin", "x");
             writeZip(p, e);
         }},
        {"parent entry",
         [&](const std::string& p) {
             auto e = entries;
             e.emplace_back("../escaped_crc0.json", "{}");
             writeZip(p, e);
         }},
        {"absolute entry",
         [&](const std::string& p) {
             auto e = entries;
             e.emplace_back(root.path() + "/abs_crc0.json", "{}");
             writeZip(p, e);
         }},
        {"no profile",
         [&](const std::string& p) {
             std::vector<std::pair<std::string, std::string>> e;
             for (const auto& [n, c] : entries) {
                 if (n.find("profile") == std::string::npos) e.emplace_back(n, c);
             }
             writeZip(p, e);
         }},
    };
    uint32_t idx = COpProcessorParamFile::parseFileIdx(good);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string bad = packagePath(++idx);
        c.make(bad);
        setDeviceName("live");
        ASSERT_TRUE(powerOn());
        EXPECT_EQ(deviceName(), "good");
        EXPECT_EQ(thread->getSaveCount(), idx + 1) << "numbered above every package present";
        EXPECT_TRUE(fs::exists(bad)) << "a failing package is left in place";
    }
    EXPECT_FALSE(fs::exists(root.path() + "/escaped_crc0.json"));
    EXPECT_FALSE(fs::exists(root.path() + "/tmp/escaped_crc0.json"));
}

// A package whose files no longer give the profile's MD5 is refused whole:
// a basic file parsed while the package unpacked is never applied.
TEST_F(PowerOnLoad, APackageFailingItsDigestChangesNothing) {
    const std::string good = saveWithName("good");
    const auto contents = paramtest::zipContents(good);
    const std::string other = saveWithName("tampered");
    std::string otherBasic;
    for (const auto& [name, content] : paramtest::zipContents(other)) {
        if (name.find("basicParam") != std::string::npos) otherBasic = content;
    }
    ASSERT_FALSE(otherBasic.empty());
    fs::remove(good);
    fs::remove(other);
    uint32_t idx = COpProcessorParamFile::parseFileIdx(other);
    for (const size_t padding : {size_t(0), size_t(CParamPrefetch::kMinBytes)}) {
        SCOPED_TRACE(padding);
        std::vector<std::pair<std::string, std::string>> entries;
        for (const auto& [name, content] : contents) {
            if (name.find("basicParam") == std::string::npos) {
                entries.emplace_back(name, content);
                continue;
            }
            // Another save's basic file under its own CRC: only the MD5 can tell.
            const std::string tampered = otherBasic + std::string(padding, ' ');
            const auto crc = static_cast<uint32_t>(
                crc32(0, reinterpret_cast<const Bytef*>(tampered.data()), static_cast<uInt>(tampered.size())));
            entries.emplace_back(COpProcessorParamFile::crcName("basicParam", crc), tampered);
        }
        const std::string bad = packagePath(++idx);
        writeZip(bad, entries);
        setDeviceName("live");
        testsupport::LogCapture log;
        EXPECT_FALSE(powerOn());
        EXPECT_EQ(deviceName(), "live");
        EXPECT_TRUE(log.contains("directory MD5 does not match the profile"));
        fs::remove(bad);
    }
}

// Which side failed decides, never the errno: whatever stops the unpacking
// side making its directory or creating and writing a file holds the load
// at the newest package. No older one loads, so nothing is saved over it.
TEST_F(PowerOnLoad, AnyFailureOfTheUnpackingSideHoldsTheNewestPackage) {
    saveWithName("older");
    const std::string newest = saveWithName("newest");
    const std::string unpackDir = root.path() + "/tmp/paramLoad";
    const EFileStep steps[] = {EFileStep::CreateDir, EFileStep::Write};
    const int errors[] = {EACCES, EPERM, EUCLEAN, ENOTDIR, EROFS, ENOSPC, EIO, EMFILE};
    for (const EFileStep step : steps) {
        for (const int error : errors) {
            SCOPED_TRACE(std::string(step == EFileStep::CreateDir ? "create " : "write ") + std::strerror(error));
            // The first making of the unpack directory, or the first file
            // written into it, fails.
            bool faulted = false;
            FileFaultGuard fault([&](EFileStep at, const std::string& path) {
                if (at != step || faulted || path.rfind(unpackDir, 0) != 0) return 0;
                faulted = true;
                return error;
            });
            setDeviceName("live");
            testsupport::LogCapture log;
            CLoadAllParam loader(own.state, &modelTurns);
            setUpLoader(loader);
            EXPECT_FALSE(loader.powerOnLoadParam());
            EXPECT_TRUE(faulted);
            EXPECT_EQ(loader.heldBackPackage(), newest);
            EXPECT_EQ(loader.heldBackError(), error);
            EXPECT_EQ(deviceName(), "live") << "no older package loads";
            EXPECT_FALSE(log.contains("refused"));
            EXPECT_TRUE(fs::exists(newest));
        }
    }
}

// A package whose own file cannot be opened or read, whatever the errno, is
// unreadable: passed over and kept; the older package loads, later packages
// are numbered above it and no save prunes it.
TEST_F(PowerOnLoad, AnyFailureToReadThePackageItselfPassesItOverAndKeepsIt) {
    const EFileStep steps[] = {EFileStep::Read, EFileStep::ReadBytes};
    const int errors[] = {EIO, EBADMSG, EUCLEAN, EACCES, ENXIO};
    for (const EFileStep step : steps) {
        for (const int error : errors) {
            SCOPED_TRACE(std::string(step == EFileStep::Read ? "open " : "read ") + std::strerror(error));
            const std::string older = saveWithName("older");
            const std::string newest = saveWithName("newest");
            FileFaultGuard fault([&](EFileStep at, const std::string& path) {
                return at == step && path == newest ? error : 0;
            });
            setDeviceName("live");
            testsupport::LogCapture log;
            CLoadAllParam loader(own.state, &modelTurns);
            setUpLoader(loader);
            ASSERT_TRUE(loader.powerOnLoadParam());
            EXPECT_EQ(loader.heldBackPackage(), "");
            EXPECT_EQ(deviceName(), "older");
            EXPECT_TRUE(log.contains(newest + " passed over: it cannot be read"));
            for (const char* name : {"next", "after"}) {
                const std::string saved = saveWithName(name);
                EXPECT_GT(COpProcessorParamFile::parseFileIdx(saved), COpProcessorParamFile::parseFileIdx(newest));
                EXPECT_TRUE(fs::exists(newest)) << "never pruned";
            }
            EXPECT_FALSE(log.contains(newest + " removed"));
            fault.release();
            fs::remove(newest);
        }
    }
}

// Two compositions in one process over one package directory, each a save
// thread with a package memory of its own: what a load met goes to the
// memory of the save thread it refilled, and only that thread's prunes keep
// what it learnt. The other's prunes see the packages alone.
TEST_F(PowerOnLoad, TwoPackageMemoriesDoNotSeeEachOther) {
    const std::string older = saveWithName("older");
    const std::string newest = saveWithName("newest");
    parampackage::CPackageMemory firstMemory;
    parampackage::CPackageMemory secondMemory;
    const auto composeSaver = [&](parampackage::CPackageMemory& memory) {
        SSaveThreadEnv env;
        env.model = &own.state;
        env.loop = &modelTurns;
        env.nowMs = [this] { return now.load(); };
        env.isReady = [this] { return ready.load(); };
        env.workDir = thread->workDir();
        env.packageDir = thread->packageDir();
        env.packages = &memory;
        return std::make_unique<CSaveProcessorParamThread>(env);
    };
    const auto first = composeSaver(firstMemory);
    const auto second = composeSaver(secondMemory);
    ASSERT_EQ(&first->packageMemory(), &firstMemory);
    const auto saveThrough = [&](CSaveProcessorParamThread& saver, const std::string& name) {
        setDeviceName(name);
        saver.requestSave({ESaveKind::Basic});
        now += 3000;
        EXPECT_TRUE(saver.runPendingIfReady());
        return saver.lastPackage();
    };
    {
        // The newest cannot be read at the first composition's start.
        FileFaultGuard fault([&](EFileStep at, const std::string& path) {
            return at == EFileStep::Read && path == newest ? EIO : 0;
        });
        ASSERT_TRUE(powerOn(first.get()));
    }
    ASSERT_EQ(deviceName(), "older");
    testsupport::LogCapture log;
    // The second never heard of it: the newest is its fallback, the older goes.
    ASSERT_FALSE(saveThrough(*second, "second").empty());
    EXPECT_FALSE(fs::exists(older));
    EXPECT_TRUE(log.contains("removeOldPackages: " + older + " removed: older than the fallback kept"));
    EXPECT_FALSE(log.contains(newest + " kept, it could not be read"));
    // The first keeps it behind a newer fallback: it could not be read.
    ASSERT_FALSE(saveThrough(*first, "first").empty());
    EXPECT_TRUE(fs::exists(newest));
    EXPECT_TRUE(log.contains("removeOldPackages: " + newest + " kept, it could not be read"));
    // The second prunes it as any package older than its fallback.
    ASSERT_FALSE(saveThrough(*second, "second again").empty());
    EXPECT_FALSE(fs::exists(newest));
    EXPECT_TRUE(log.contains("removeOldPackages: " + newest + " removed: older than the fallback kept"));
}

// Every package a save removes is named in the log with the reason.
TEST_F(PowerOnLoad, EveryDeletionOfAPackageIsLogged) {
    const std::string first = saveWithName("first");
    const std::string bad = packagePath(COpProcessorParamFile::parseFileIdx(first) + 1);
    paramtest::writeFile(bad, "not a package");
    testsupport::LogCapture log;
    saveWithName("second");
    const std::string third = saveWithName("third");
    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(fs::exists(bad));
    EXPECT_TRUE(log.contains("removeOldPackages: " + bad + " removed: not a readable zip archive"));
    EXPECT_TRUE(log.contains("removeOldPackages: " + first + " removed: older than the fallback kept"));
    EXPECT_TRUE(fs::exists(third));
}

// A package written before categories were kept to one file may hold two
// basic files: the one the later save wrote loads, whatever the directory
// lists first or the names sort to, with a warning, and the working
// directory keeps that one. An import or a restore holding two is refused.
TEST_F(PowerOnLoad, TwoFilesOfACategoryLoadTheOneSavedLast) {
    const std::string first = saveWithName("first");
    const std::string second = saveWithName("second");
    std::map<std::string, std::string> firstFiles = paramtest::zipContents(first);
    std::map<std::string, std::string> files = paramtest::zipContents(second);
    fs::remove(first);
    fs::remove(second);
    std::string older;
    std::string newer;
    for (const auto& [name, content] : firstFiles) {
        if (name.rfind("basicParam", 0) == 0) older = name;
    }
    for (const auto& [name, content] : files) {
        if (name.rfind("basicParam", 0) == 0) newer = name;
    }
    ASSERT_FALSE(older.empty());
    ASSERT_NE(older, newer);
    files[older] = firstFiles[older];
    uint32_t idx = COpProcessorParamFile::parseFileIdx(second);
    for (const bool firstIsNewer : {false, true}) {
        SCOPED_TRACE(firstIsNewer ? "the first name written last" : "the second name written last");
        // The directory of such a package: both files, their save times,
        // and a profile over all of it.
        const std::string dir = root.path() + "/twins";
        fs::remove_all(dir);
        for (const auto& [name, content] : files) {
            if (name.rfind("profile", 0) == 0) continue;
            fs::create_directories(fs::path(dir + "/" + name).parent_path());
            paramtest::writeFile(dir + "/" + name, content);
        }
        const auto t = fs::last_write_time(dir + "/" + newer);
        fs::last_write_time(dir + "/" + (firstIsNewer ? newer : older), t - std::chrono::hours(1));
        fs::last_write_time(dir + "/" + (firstIsNewer ? older : newer), t);
        std::string profile;
        for (const auto& [name, content] : files) {
            if (name.rfind("profile", 0) == 0) profile = content;
        }
        const std::string md5 = COpProcessorParamFile::getDirMd5(dir, "profile_md5", &profile);
        const auto crc = static_cast<uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(profile.data()), static_cast<uInt>(profile.size())));
        paramtest::writeFile(dir + "/profile_md5" + md5 + "_crc" + std::to_string(crc) + ".json", profile);
        const std::string package = packagePath(++idx);
        SZipHandle* zip = zipWriterCreate(package.c_str());
        ASSERT_NE(zip, nullptr);
        for (const std::string& rel : COpProcessorParamFile::listRegularFilesSorted(dir)) {
            ASSERT_EQ(zipWriterAddFile(zip, rel.c_str(), (dir + "/" + rel).c_str()), EZipResult_Ok);
        }
        ASSERT_EQ(zipWriterClose(zip), EZipResult_Ok);
        ASSERT_TRUE(parampackage::verifyPackage(package));

        setDeviceName("live");
        testsupport::LogCapture log;
        ASSERT_TRUE(powerOn());
        EXPECT_EQ(deviceName(), firstIsNewer ? "first" : "second");
        EXPECT_TRUE(log.contains("holds two files of one category"));
        EXPECT_EQ(COpProcessorParamFile::listFiles("basicParam", "json", thread->workDir()).size(), 1u);

        // Brought in from outside, the same package is refused whole.
        setDeviceName("live");
        CLoadAllParam restore(own.state, &modelTurns);
        setUpLoader(restore);
        EXPECT_FALSE(restore.backUpLoadParam(fs::path(package).filename().string(), root.path() + "/tmp",
                                             thread->packageDir()));
        EXPECT_TRUE(log.contains("are two files of one category"));
        EXPECT_EQ(deviceName(), "live");
        fs::remove(package);
    }
}

// An import or a restore that would not fit beside what saves need is
// refused from its entry list, before a byte is unpacked: its web data
// counts twice, as it is copied into the web import directory too.
TEST_F(PowerOnLoad, ABackupThatDoesNotFitIsRefusedBeforeUnpacking) {
    const std::string base = saveWithName("backup");
    std::map<std::string, std::string> files = paramtest::zipContents(base);
    const std::string web(4 << 20, '\0');
    files["iJetty/databases.db"] = web;
    std::vector<std::pair<std::string, std::string>> entries(files.begin(), files.end());
    const std::string package = packagePath(COpProcessorParamFile::parseFileIdx(base) + 1);
    writeZip(package, entries);
    uint64_t total = 0;
    for (const auto& entry : entries) total += entry.second.size();
    const uint64_t needed = total + web.size() + CLoadAllParam::kSaveReserveBytes;
    const std::string unpackParent = root.path() + "/tmp";
    for (const uint64_t freeBytes : {needed - 1, needed - web.size()}) {
        SCOPED_TRACE(freeBytes);
        size_t written = 0;
        FileFaultGuard watch([&](EFileStep step, const std::string& path) {
            if ((step == EFileStep::Write || step == EFileStep::CreateDir) && path.rfind(unpackParent, 0) == 0) ++written;
            return 0;
        });
        setDeviceName("live");
        testsupport::LogCapture log;
        CLoadAllParam restore(own.state, &modelTurns);
        setUpLoader(restore);
        std::string probed;
        restore.setFreeSpaceProbe([&](const std::string& dir, uint64_t& out) {
            probed = dir;
            out = freeBytes;
            return true;
        });
        EXPECT_FALSE(restore.backUpLoadParam(fs::path(package).filename().string(), unpackParent,
                                             thread->packageDir()));
        EXPECT_EQ(probed, unpackParent);
        EXPECT_TRUE(log.contains("refused before unpacking"));
        EXPECT_EQ(written, 0u) << "nothing unpacked";
        EXPECT_EQ(deviceName(), "live");
    }
}

// A stop that comes while an import or a restore unpacks ends it between
// two files: nothing more is written, the device keeps its settings, and the
// package is not at fault (kept, never pruned).
TEST_F(PowerOnLoad, AStopDuringTheUnpackEndsItBetweenFilesAndChangesNothing) {
    setDeviceName("inside");
    const std::string package = saveWithName("inside");
    const std::string unpackParent = root.path() + "/tmp";
    size_t writesAfterStop = 0;
    std::optional<platform::ScopedWorkStop> stop;
    FileFaultGuard watch([&](EFileStep step, const std::string& path) {
        if (step != EFileStep::Write || path.rfind(unpackParent, 0) != 0) return 0;
        if (stop) ++writesAfterStop;
        else stop.emplace();  // the stop signal comes while the first file is written
        return 0;
    });
    setDeviceName("live");
    CLoadAllParam restore(own.state, &modelTurns);
    setUpLoader(restore);
    EXPECT_FALSE(restore.backUpLoadParam(fs::path(package).filename().string(), unpackParent, thread->packageDir()));
    watch.release();
    EXPECT_TRUE(stop.has_value());
    EXPECT_EQ(writesAfterStop, 0u);
    EXPECT_FALSE(restore.refusedForItself());
    EXPECT_EQ(deviceName(), "live");
    EXPECT_TRUE(fs::exists(package));
}

// A stored file of a board the chassis does not hold now is kept for its
// return, not a failed category, and names no other file.
TEST_F(PowerOnLoad, AFileOfAnAbsentBoardIsKeptAndFailsNothing) {
    paramtest::installBoards(own.tree);
    // Boards whose files load, and one that is gone at the next start.
    own.tree.removeSubBoard(paramtest::kEmptySlot, 0x11);
    thread->requestSave({ESaveKind::All});
    ASSERT_TRUE(passAt(now + CSaveProcessorParamThread::kQuietMs));
    ASSERT_FALSE(thread->lastPackage().empty());
    own.tree.removeSubBoard(paramtest::kIpSlot, 0x24);
    testsupport::LogCapture log;
    ASSERT_TRUE(powerOn());
    EXPECT_TRUE(log.contains("can't find input board in device, slot=17, boardType=36"));
    EXPECT_FALSE(log.contains("category inputBoard not loaded"));
    EXPECT_FALSE(COpProcessorParamFile::findJsonFile("s17b36param", thread->workDir() + "/inputBoard").empty());
}

// One wrongly typed value in a group's preset file drops the group's
// scenes; the older package that still holds them whole is not pruned by
// unrelated saves, only once the scenes are saved anew.
TEST_F(PowerOnLoad, AFileThatDidNotLoadKeepsTheOlderPackageUntilSavedAnew) {
    // No board files (the case's model has no boards): the group's scenes
    // are the one file that does not load.
    CDeviceSimulatorHelper& model = own.state;
    model.initDoubleCanvasGroups();
    ASSERT_NE(model.getOutputGroup(0), nullptr);
    thread->requestSave({ESaveKind::All});
    ASSERT_TRUE(passAt(now + CSaveProcessorParamThread::kQuietMs));
    const std::string whole = thread->lastPackage();
    ASSERT_FALSE(whole.empty());
    // The working directory's group-0 scenes get one name as a number; the
    // next save packs them with a consistent CRC and MD5.
    const auto presetFiles = COpProcessorParamFile::listPresetParamFiles(thread->workDir());
    ASSERT_EQ(presetFiles.count(0), 1u);
    const std::string presets = presetFiles.at(0);
    std::string text = paramtest::readFile(presets);
    const std::string key = "\"presetScene_name\":\"";
    const size_t at = text.find(key);
    ASSERT_NE(at, std::string::npos);
    const size_t end = text.find('"', at + key.size());
    text.replace(at + key.size() - 1, end - (at + key.size() - 1) + 1, "7");
    fs::remove(presets);
    const auto crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
    paramtest::writeFile(COpProcessorParamFile::crcName(presets.substr(0, presets.rfind("_crc")), crc), text);
    const std::string broken = saveWithName("broken scenes");
    ASSERT_TRUE(parampackage::verifyPackage(broken));

    testsupport::LogCapture log;
    ASSERT_TRUE(powerOn());
    EXPECT_TRUE(log.contains("preset scenes of group 0 not loaded"));
    // Unrelated saves keep the package that holds the scenes whole.
    saveWithName("unrelated");
    saveWithName("unrelated again");
    EXPECT_TRUE(fs::exists(whole));
    // Saved anew, the scenes need it no more.
    thread->requestSave({ESaveKind::OutputGroups});
    ASSERT_TRUE(passAt(now + CSaveProcessorParamThread::kQuietMs));
    saveWithName("after");
    EXPECT_FALSE(fs::exists(whole));
}

TEST_F(PowerOnLoad, TriesEveryPackageEvenTwoSharingAnIndex) {
    const std::string good = saveWithName("shared");
    const uint32_t idx = COpProcessorParamFile::parseFileIdx(good);
    // Same index, listed beside the good one, and broken.
    const std::string twin = thread->packageDir() + "/9999-12-31 23-59-59_idx" + std::to_string(idx) + ".zip";
    paramtest::writeFile(twin, "broken");
    setDeviceName("live");
    ASSERT_TRUE(powerOn());
    EXPECT_EQ(deviceName(), "shared");
}

TEST_F(PowerOnLoad, NoPackageLeavesTheModelAndReportsFalse) {
    setDeviceName("kept");
    testsupport::LogCapture log;
    EXPECT_FALSE(powerOn());
    EXPECT_EQ(deviceName(), "kept");
    EXPECT_TRUE(log.contains("powerOnLoadParam start"));
    EXPECT_TRUE(log.contains("powerOnLoadParam end"));
}

TEST_F(PowerOnLoad, FailedCategoryIsAnErrorAndTheLoadGoesOn) {
    const std::string good = saveWithName("basic");
    auto contents = paramtest::zipContents(good);
    // A file that is not JSON or holds a wrong type, with a matching CRC
    // name, and the profile named after the new directory MD5: the package
    // verifies. The large one is parsed (and the basic file read) ahead
    // while the package unpacks.
    const struct {
        std::string category;
        std::string text;
        std::string logged;
        std::string deviceName;  // a basic file that does not load leaves the live one
    } cases[] = {{"secureParam", "{not json", "is not valid JSON", "basic"},
                 {"basicParam", R"({"network":"not an object"})", "load basic param failed", "live"}};
    uint32_t next = COpProcessorParamFile::parseFileIdx(good);
    for (const auto& c : cases) {
        for (const size_t size : {c.text.size(), size_t(CParamPrefetch::kMinBytes + 1000)}) {
            SCOPED_TRACE(c.category + " " + std::to_string(size));
            const std::string dir = root.path() + "/pkg-" + c.category + std::to_string(size);
            fs::create_directories(dir);
            for (const auto& [name, content] : contents) {
                if (name.find("profile") == std::string::npos && name.rfind(c.category, 0) != 0) {
                    paramtest::writeFile(dir + "/" + name, content);
                }
            }
            std::string bad = c.text;
            bad.resize(size, ' ');
            paramtest::writeFile(COpProcessorParamFile::crcName(dir + "/" + c.category, [&] {
                                     return static_cast<uint32_t>(
                                         crc32(0, reinterpret_cast<const Bytef*>(bad.data()), bad.size()));
                                 }()),
                                 bad);
            SSaveParamJob job;
            job.type = ESaveParamType_Basic;
            CSaveBasicParam writer(job, dir, own.state.getDeviceParam());
            writer.setPackageDir(thread->packageDir());
            ASSERT_FALSE(writer.packParamDir(++next, false).empty());  // the newest each time
            setDeviceName("live");
            testsupport::LogCapture log;
            ASSERT_TRUE(powerOn());
            EXPECT_EQ(deviceName(), c.deviceName);
            EXPECT_TRUE(log.contains("category " + c.category + " not loaded"));
            EXPECT_TRUE(log.contains(c.logged));
        }
    }
}

TEST_F(PowerOnLoad, LargeFilesParsedWhileUnpackingLoadLikeSmallOnes) {
    // Enough IP sources to make the basic file far larger than the size
    // from which files are parsed ahead.
    paramtest::fillIpcSources(own.state, 400);
    const std::string good = saveWithName("large");
    ASSERT_FALSE(good.empty());
    ASSERT_GT(paramtest::basicFileSizeIn(good), CParamPrefetch::kMinBytes);
    CIpcListData& list = own.state.getDeviceParam().getIpcList();
    list.clear();
    setDeviceName("live");
    ASSERT_TRUE(powerOn());
    EXPECT_EQ(deviceName(), "large");
    const std::vector<SIpcInfo> loaded = list.getIpcInfos();
    ASSERT_EQ(loaded.size(), 400u);
    EXPECT_EQ(loaded[399].IpcInfoID, 400);
    EXPECT_STREQ(loaded[399].IpcInfoUrl, "rtsp://10.0.0.150/stream");
}

TEST_F(PowerOnLoad, FailedRefillQueuesASaveOfEverything) {
    saveWithName("refill");
    // A working directory that cannot be made (its parent is a file).
    paramtest::writeFile(root.path() + "/blocker", "x");
    SSaveThreadEnv env;
    env.model = &own.state;
    env.loop = &modelTurns;
    env.nowMs = [this] { return now.load(); };
    env.isReady = [] { return false; };
    env.workDir = root.path() + "/blocker/work";
    env.packageDir = thread->packageDir();
    CSaveProcessorParamThread blocked(env);
    testsupport::LogCapture log;
    ASSERT_TRUE(powerOn(&blocked));
    EXPECT_EQ(deviceName(), "refill");
    EXPECT_EQ(blocked.pendingCount(), 1u);
    EXPECT_TRUE(log.contains("working directory not refilled"));
}

TEST_F(PowerOnLoad, MonitoringFileIsReadWhole) {
    const std::string dir = root.path() + "/mon";
    fs::create_directories(dir);
    const std::string text = "{\"name\":\"two words\"}\n";
    paramtest::writeFile(dir + "/monitorParam_crc0.json", text);
    struct Publisher : CUnwiredParamsServices {
        std::string published;
        void planNextAutoBackup() override {}
        CSaveProcessorParamThread* saveThread() override { return nullptr; }
        CParamBackUp* paramBackUp() override { return nullptr; }
        void initDone() override {}
        void publishMonitorLoadParams(const std::string& t) override { published = t; }
        bool quickFilePath(uint8_t, std::string&) override { return false; }
        void registerQuickFile(uint8_t, const std::string&) override {}
        void pauseRecvCapture(int) override {}
    } services;
    CLoadMonitorParam loader(own.state, &modelTurns, dir, &services);
    EXPECT_TRUE(loader.loadParam());
    EXPECT_EQ(services.published, text);
    EXPECT_EQ(own.state.getMonitorParams(), text);
}

// Records the start-up services' calls; the OSD job reports at once.
class RecordingServices : public CUnwiredParamInitServices {
public:
    void initNetwork() override { calls.push_back("network"); }
    void sendAllParamToFpga(const std::vector<COutputGroup*>& g) override {
        calls.push_back("fpga " + std::to_string(g.size()));
    }
    void sendEnableScreen(const std::vector<COutputGroup*>&) override { calls.push_back("enable"); }
    bool postOsdRedraw(CJobCreator creator) override {
        calls.push_back("osd");
        if (auto told = creator.lock()) told->onEventFinished(std::make_shared<CBaseEvent>(10, creator));
        return true;
    }
    void sendBackgroundImages(const std::vector<COutputGroup*>&) override { calls.push_back("background"); }
    void loadRcvFileInDevice() override { calls.push_back("rcv"); }
    void startTimer1s() override { calls.push_back("timer"); }
    void startUDiskWatcher() override { calls.push_back("udisk"); }
    void answerSTM32(int port, uint8_t value) override {
        calls.push_back("stm32 " + std::to_string(port) + " " + std::to_string(value));
    }
    void saveAllParam() override {
        calls.push_back("saveAll");
        if (onSaveAll) onSaveAll();
    }
    void writeFpgaParams(const SFpgaParamWrite& w) override {
        calls.push_back("blocks " + std::to_string(w.ids.size()) + (ready() ? " ready" : ""));
    }
    void updateStorageUsage() override { calls.push_back("storage"); }
    void addHttpApiInterface() override { calls.push_back("http"); }
    void onInitDone() override { calls.push_back("initDone"); }
    void pause(int ms) override { calls.push_back("pause " + std::to_string(ms)); }
    bool ready() const { return model != nullptr && model->isDeviceParamReady(); }
    std::vector<std::string> calls;
    const CDeviceSimulatorHelper* model = nullptr;  // the case's
    std::function<void()> onSaveAll;
};

class StartUp : public PowerOnLoad {
protected:
    void runWorker() {
        services->model = &own.state;
        own.state.setDeviceParamReady(false);
        own.state.setParamLoaded(false);
        CParamInitWorker worker(own.state, own.state.wholeStateLane(), &modelTurns, uploads);
        worker.setSaveThread(thread.get());
        worker.setPackageDir(thread->packageDir());
        worker.setUnpackDir(root.path() + "/tmp/paramLoad");
        worker.setServices(services);
        ASSERT_TRUE(worker.canHandle(std::make_shared<CBaseEvent>(1, nullptr)));
        worker.process(std::make_shared<CBaseEvent>(1, nullptr));
    }
    std::shared_ptr<RecordingServices> services = std::make_shared<RecordingServices>();
    // Where the worker shows the hosts a load (none: the unwired default).
    IUploadRequests* uploads = nullptr;
};

size_t indexOf(const std::vector<std::string>& lines, const std::string& text, size_t from = 0) {
    for (size_t i = from; i < lines.size(); ++i) {
        if (lines[i].find(text) != std::string::npos) return i;
    }
    return std::string::npos;
}

TEST_F(StartUp, EmptyDataRootEndsReadyOnDefaults) {
    testsupport::LogCapture log;
    runWorker();
    const auto lines = log.lines();
    size_t at = 0;
    for (const char* text : {"powerOnLoadParam start", "powerOnLoadParam end",
                             "process: load param faild, init default param!", "initOsd: init osd start",
                             "initOsd: init osd end", "rcvfile loadRcvFileInDevice ready",
                             "setDeviceParamReady ready"}) {
        at = indexOf(lines, text, at);
        ASSERT_NE(at, std::string::npos) << text;
    }
    EXPECT_TRUE(own.state.isDeviceParamReady());
    EXPECT_TRUE(own.state.isParamLoaded());
    EXPECT_EQ(own.state.getOutputGroups().size(), 2u);
    const auto& c = services->calls;
    const auto pos = [&](const std::string& s) { return std::find(c.begin(), c.end(), s) - c.begin(); };
    EXPECT_LT(pos("network"), pos("fpga 2"));
    EXPECT_EQ(pos("pause 3000"), pos("fpga 2") + 1);
    EXPECT_EQ(pos("enable"), pos("pause 3000") + 1);
    EXPECT_LT(pos("enable"), pos("osd"));
    EXPECT_LT(pos("rcv"), pos("initDone"));
    EXPECT_LT(pos("initDone"), pos("timer"));
    EXPECT_LT(pos("saveAll"), pos("blocks 4")) << "defaults saved before the preview blocks, not yet ready";
    EXPECT_LT(pos("blocks 4"), pos("http"));
}

TEST_F(StartUp, LoadedPackageQueuesNoSaveAll) {
    saveWithName("restored");
    setDeviceName("live");
    runWorker();
    EXPECT_EQ(deviceName(), "restored");
    const auto& c = services->calls;
    EXPECT_EQ(std::find(c.begin(), c.end(), "saveAll"), c.end());
    EXPECT_TRUE(own.state.isDeviceParamReady());
}

// Power comes back with the data root's file system full: the good package
// cannot be unpacked, which says nothing about the package. It is kept,
// nothing is saved over it while the device runs on defaults, and it loads
// once there is space; a change after that and a restart keep every setting.
TEST_F(StartUp, AFullDiskAtStartLosesNoSettings) {
    CDeviceSimulatorHelper& model = own.state;
    model.initDoubleCanvasGroups();
    ASSERT_NE(model.getOutputGroup(0), nullptr);
    ASSERT_NE(model.getOutputGroup(1), nullptr);
    model.getOutputGroup(0)->setName("Wall A");
    setDeviceName("stage left");
    thread->requestSave({ESaveKind::All});
    ASSERT_TRUE(passAt(now + CSaveProcessorParamThread::kQuietMs));
    ASSERT_EQ(packages().size(), 1u);
    // As on the device, the start-up's save of everything goes to the save thread.
    services->onSaveAll = [this] { thread->requestSave({ESaveKind::All}); };

    // A fresh start: the model holds nothing yet, and every write fails.
    std::atomic<bool> full{true};
    FileFaultGuard faults([&full](EFileStep step, const std::string&) {
        // A full disk fails what writes, never a read.
        const bool writes = step == EFileStep::Write || step == EFileStep::SyncDir || step == EFileStep::CreateDir;
        return full.load() && writes ? ENOSPC : 0;
    });
    setDeviceName("");
    carryOutModelEffects(unwiredModelServiceDefaults(), model.clearOutputGroups());
    testsupport::LogCapture log;
    runWorker();
    EXPECT_TRUE(log.contains("held back")) << "the package is not passed over";
    EXPECT_TRUE(own.state.isDeviceParamReady());
    EXPECT_EQ(deviceName(), "");
    // A host changes something on the defaults while the disk is still full.
    model.getOutputGroup(1)->setName("Wall B");
    thread->requestSave({ESaveKind::OutputGroups});
    for (int i = 0; i < 3; ++i) passAt(now + CSaveProcessorParamThread::kMaxRetryMs);
    EXPECT_EQ(deviceName(), "");
    ASSERT_EQ(packages().size(), 1u);

    // Space returns: the package loads before anything is saved.
    full = false;
    for (int i = 0; i < 3; ++i) passAt(now + CSaveProcessorParamThread::kMaxRetryMs);
    EXPECT_EQ(deviceName(), "stage left");
    EXPECT_EQ(groupName(0), "Wall A");
    // One more change, saved.
    model.getOutputGroup(1)->setName("Wall C");
    thread->requestSave({ESaveKind::OutputGroups});
    for (int i = 0; i < 3; ++i) passAt(now + CSaveProcessorParamThread::kMaxRetryMs);

    // The next start brings every setting back.
    setDeviceName("");
    carryOutModelEffects(unwiredModelServiceDefaults(), model.clearOutputGroups());
    ASSERT_TRUE(powerOn());
    EXPECT_EQ(deviceName(), "stage left");
    EXPECT_EQ(groupName(0), "Wall A");
    EXPECT_EQ(groupName(1), "Wall C");
}

// A package held back at start-up that loads on a retry is shown to the
// hosts through the uploads the start-up worker was handed, once.
TEST_F(StartUp, AHeldPackageThatLoadsLaterIsShownToTheHosts) {
    struct SHosts : CUnwiredUploadRequests {
        std::atomic<int> everything{0};
        void requestUpload(const SUploadRequest& request) override {
            if (request.kind == EUploadKind::All) ++everything;
        }
    } hosts;
    uploads = &hosts;
    saveWithName("kept");
    std::atomic<bool> full{true};
    FileFaultGuard faults([&full](EFileStep step, const std::string&) {
        const bool writes = step == EFileStep::Write || step == EFileStep::SyncDir || step == EFileStep::CreateDir;
        return full.load() && writes ? ENOSPC : 0;
    });
    setDeviceName("");
    runWorker();
    ASSERT_EQ(deviceName(), "") << "the package is held back";
    EXPECT_EQ(hosts.everything.load(), 0);
    full = false;
    for (int i = 0; i < 3; ++i) passAt(now + CSaveProcessorParamThread::kMaxRetryMs);
    EXPECT_EQ(deviceName(), "kept");
    EXPECT_EQ(hosts.everything.load(), 1);
}

// A hold that does not heal says, at critical level, which package is held,
// the error and what ends the hold: after the third failed attempt (at once
// for a read-only file system), then at most every ten minutes.
TEST_F(StartUp, AHoldThatDoesNotHealSaysWhatEndsIt) {
    const std::string kept = saveWithName("kept");
    const char* notice = "until space or the storage is back";
    const struct {
        int error;
        int firstAfter;  // failed attempts before the notice
    } cases[] = {{EROFS, 1}, {ENOSPC, 3}};
    for (const auto& c : cases) {
        const int error = c.error;
        const int firstAfter = c.firstAfter;
        SCOPED_TRACE(std::strerror(error));
        makeThread();
        FileFaultGuard faults([error](EFileStep step, const std::string&) { return step == EFileStep::Write ? error : 0; });
        testsupport::LogCapture log;
        runWorker();
        ASSERT_TRUE(thread->savesHeld());
        for (int attempt = 1; attempt < firstAfter; ++attempt) {
            EXPECT_EQ(log.count(notice), 0u) << "attempt " << attempt;
            passAt(now + CSaveProcessorParamThread::kMaxRetryMs);
        }
        ASSERT_EQ(log.count(notice), 1u);
        EXPECT_TRUE(log.contains(kept));
        EXPECT_TRUE(log.contains(std::strerror(error)));
        // Not again within ten minutes of retries, once after them.
        const int64_t toldAt = now;
        while (now + CSaveProcessorParamThread::kMaxRetryMs < toldAt + CSaveProcessorParamThread::kHeldNoticeRepeatMs) {
            passAt(now + CSaveProcessorParamThread::kMaxRetryMs);
        }
        EXPECT_EQ(log.count(notice), 1u);
        for (int i = 0; i < 2; ++i) passAt(now + CSaveProcessorParamThread::kMaxRetryMs);
        EXPECT_EQ(log.count(notice), 2u);
        EXPECT_TRUE(thread->savesHeld());
    }
}

TEST_F(StartUp, APackageWithoutGroupsGetsTheDefaultGroups) {
    saveWithName("no groups");  // a package of the basic file alone
    carryOutModelEffects(unwiredModelServiceDefaults(), own.state.clearOutputGroups());
    runWorker();
    EXPECT_EQ(deviceName(), "no groups");
    EXPECT_EQ(own.state.getOutputGroups().size(), 2u);
}

TEST_F(StartUp, AnswersTheMainBoardLineWithoutAChipVersion) {
    paramtest::ensurePreviewBoard(own.tree);  // a main board that reported no chip-type-2 version
    runWorker();
    const auto& c = services->calls;
    EXPECT_NE(std::find(c.begin(), c.end(), "stm32 0 0"), c.end());
}

}  // namespace

// A restore or an import waits for its OSD redraw at most a while; a redraw
// that ends after the wait gave up, when the loader (a local of the import
// or the restore job) is long gone, tells nobody. The loader used to be the
// redraw's creator itself: the late end called into a dead object.
TEST(LoadAllParamOsd, ARedrawEndingAfterTheLoaderGaveUpTellsNobody) {
    testsupport::OwnModel own;
    struct HeldRedraw : CUnwiredParamInitServices {
        bool postOsdRedraw(CJobCreator creator) override {
            held = std::make_shared<CBaseEvent>(10, std::move(creator));
            return true;  // posted, and held: a slow pool
        }
        std::shared_ptr<CBaseEvent> held;
    };
    struct NoWork : CWorker {
        void process(std::shared_ptr<CBaseEvent>) override {}
    };
    HeldRedraw services;
    CInlineLoopDoor loop;
    auto loader = std::make_unique<CLoadAllParam>(own.state, &loop);
    loader->setInitServices(&services);
    // A short wait that expects silence: the redraw is held.
    loader->setOsdWait(std::chrono::milliseconds(1));
    loader->initOsd();
    loader.reset();
    ASSERT_TRUE(services.held);
    EXPECT_TRUE(services.held->m_creator.expired());
    CWorkerManager pool([](const std::shared_ptr<CBaseEvent>&) { return std::make_unique<NoWork>(); }, 1);
    ASSERT_TRUE(pool.run(services.held));
    pool.shutdown();  // the redraw ends now, harmlessly
    EXPECT_EQ(pool.runningWorkerCount(), 0u);
}
