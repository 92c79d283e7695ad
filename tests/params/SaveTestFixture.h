#pragma once
// A save thread on a temporary data root, driven by a controllable clock and
// readiness flag; the test's own thread plays the model's thread.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "params/load/LoadParam.h"
#include "params/directory/ParamFileOps.h"
#include "params/ParamsTestSupport.h"
#include "params/save/SaveProcessorParamThread.h"
#include "util/FileUtils.h"
#include "model/DeviceModel.h"
#include "support/OwnModel.h"
#include "support/RunnerLoopDoor.h"
#include "model/state/DeviceSimulatorHelper.h"

namespace paramtest {

// Storage faults for one scope.
class FileFaultGuard {
public:
    explicit FileFaultGuard(FileStepHook hook) { setFileStepHook(std::move(hook)); }
    ~FileFaultGuard() { release(); }
    void release() { setFileStepHook(nullptr); }
};

class SaveFixture : public ::testing::Test {
protected:
    void SetUp() override { makeThread(); }

    void makeThread() {
        thread.reset();
        SSaveThreadEnv env;
        env.model = &own.state;
        env.loop = &modelTurns;
        env.nowMs = [this] { return now.load(); };
        env.isReady = [this] { return ready.load(); };
        thread = std::make_unique<CSaveProcessorParamThread>(env);
    }

    // Package files of the persistent directory, lowest index first.
    std::vector<std::string> packages() const {
        std::vector<std::string> out = COpProcessorParamFile::listFiles("zip", "", thread->packageDir());
        std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
            return COpProcessorParamFile::parseFileIdx(a) < COpProcessorParamFile::parseFileIdx(b);
        });
        return out;
    }
    std::vector<uint32_t> indices() const {
        std::vector<uint32_t> out;
        for (const auto& p : packages()) out.push_back(COpProcessorParamFile::parseFileIdx(p));
        return out;
    }
    // The power-on load of the packages in the save thread's directory, the
    // test's thread playing the model's; saveThread (default: the fixture's)
    // gets the refilled working directory.
    bool powerOn(CSaveProcessorParamThread* saveThread = nullptr) {
        CLoadAllParam loader(own.state, &modelTurns);
        loader.setSaveThread(saveThread != nullptr ? saveThread : thread.get());
        loader.setPackageDir(thread->packageDir());
        loader.setUnpackDir(root.path() + "/tmp/paramLoad");
        return loader.powerOnLoadParam();
    }
    void setDeviceName(const std::string& text) { paramtest::setDeviceName(own.state, text); }
    // Advances the clock and makes one pass.
    bool passAt(int64_t ms) {
        now = ms;
        return thread->runPendingIfReady();
    }

    // The case's model; first, so that it outlives the save thread, which
    // reads it until it stops.
    testsupport::OwnModel own;
    testsupport::TempDataRoot root;
    std::atomic<int64_t> now{1700000000000};
    std::atomic<bool> ready{true};
    std::atomic<int> snapshots{0};
    // Another loop behind the fixture's door for the guard's life (one that
    // has ended, one that holds the work); the fixture's turns come back.
    class LoopAs {
    public:
        LoopAs(SaveFixture& fixture, testsupport::RunnerLoopDoor::Runner runner) : m_fixture(fixture) {
            std::lock_guard<std::mutex> lock(m_fixture.m_loopMutex);
            m_previous = std::exchange(m_fixture.m_loop, std::move(runner));
        }
        ~LoopAs() {
            std::lock_guard<std::mutex> lock(m_fixture.m_loopMutex);
            m_fixture.m_loop = std::move(m_previous);
        }
        LoopAs(const LoopAs&) = delete;
        LoopAs& operator=(const LoopAs&) = delete;

    private:
        SaveFixture& m_fixture;
        testsupport::RunnerLoopDoor::Runner m_previous;
    };
    std::mutex m_loopMutex;
    testsupport::RunnerLoopDoor::Runner m_loop;  // empty: the fixture's turns
    // The loop's door: work runs on the calling thread, each visit counted;
    // it outlives the save thread, whose stop still reads the model.
    testsupport::RunnerLoopDoor modelTurns{[this](const std::function<void()>& work) {
        testsupport::RunnerLoopDoor::Runner other;
        {
            std::lock_guard<std::mutex> lock(m_loopMutex);
            other = m_loop;
        }
        if (other) return other(work);
        ++snapshots;
        work();
        return true;
    }};
    std::unique_ptr<CSaveProcessorParamThread> thread;
};

}  // namespace paramtest
