#pragma once
// The FPGA driver of the tests that do not build their own (command
// contexts, job and media links): one per test process, built as the
// service builds its own but with the test's parts. Its writes go to the
// recording fake that holds a ScopedFpgaRecorder, while one does, else to a
// driver that builds them from a model of its own (none handed: a blank one,
// as a command test's frames always were) and sends them to the unwired
// default, which counts them (a test that reads the frames builds a driver
// of its own, handed its recording send side). Batches are held here.
// Thread-safe.

#include <mutex>

#include "core/FpgaParamWrite.h"
#include "core/loop/LoopDoor.h"
#include "fpga/FpgaParamLink.h"

namespace testsupport {

namespace fpgadriver_detail {

struct Recorder {
    std::mutex mutex;
    IFpgaParamWrites* current = nullptr;
};

inline Recorder& recorder() {
    static Recorder r;
    return r;
}

// Its frames are built at once on the writer's thread: the case's loop, as
// a command test's context runs its loop work.
inline CFpgaParamLink& builder() {
    static CInlineLoopDoor loop;
    static CFpgaParamLink built{{.loop = &loop}};
    return built;
}

}  // namespace fpgadriver_detail

inline CFpgaParamLink& fpgaDriver() {
    static CFpgaParamLink driver{{.writer = [](const SFpgaParamWrite& write) {
        IFpgaParamWrites* current = nullptr;
        {
            std::lock_guard<std::mutex> lock(fpgadriver_detail::recorder().mutex);
            current = fpgadriver_detail::recorder().current;
        }
        if (current != nullptr) {
            current->writeFpgaParams(write);
        } else {
            fpgadriver_detail::builder().write(write);
        }
    }}};
    return driver;
}

// Takes the writes of fpgaDriver() for its own life.
class ScopedFpgaRecorder {
public:
    explicit ScopedFpgaRecorder(IFpgaParamWrites& recorder) {
        std::lock_guard<std::mutex> lock(fpgadriver_detail::recorder().mutex);
        m_previous = fpgadriver_detail::recorder().current;
        fpgadriver_detail::recorder().current = &recorder;
    }
    ~ScopedFpgaRecorder() {
        std::lock_guard<std::mutex> lock(fpgadriver_detail::recorder().mutex);
        fpgadriver_detail::recorder().current = m_previous;
    }
    ScopedFpgaRecorder(const ScopedFpgaRecorder&) = delete;
    ScopedFpgaRecorder& operator=(const ScopedFpgaRecorder&) = delete;

private:
    IFpgaParamWrites* m_previous = nullptr;
};

}  // namespace testsupport
