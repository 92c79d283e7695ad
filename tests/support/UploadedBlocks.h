#pragma once
// The data blocks an upload request puts on the wire, built the way the
// upload thread builds them: the request queued on an upload thread that is
// never started, each queued block resolved against the model and framed,
// and the frames of each block put back together. Only suites that link the
// protocol module include it.
//
// WorkProgressUploads records the entries of every DB_DeviceOtherProcessInfo
// (0x008A) block as it would leave at the moment the upload is asked for
// (built on the test's loop), and hands every request on unchanged.
// Thread-safe recording (jobs upload from their own threads).

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

#include "core/loop/LoopDoor.h"
#include "model/DeviceModel.h"
#include "protocol/ActiveUploadDataThread.h"
#include "protocol/PostChangeServices.h"

namespace testsupport {

// Every block the request uploads from the model, each without the frames'
// headers.
inline std::vector<std::vector<uint8_t>> uploadedBlocks(CDeviceSimulatorHelper& model, const SUploadRequest& request) {
    using namespace uploadframe;
    SUploadEnv env;
    env.model = &model;
    CActiveUploadDataThread queue(env);  // never started: its request operation and queue only
    queue.requestUpload(request);
    std::vector<std::vector<uint8_t>> blocks;
    for (const SUploadBlock& key : queue.queued()) {
        const SUploadData data = makeUploadData(model, key, 0);
        CActiveUploadData upload(data, 0);
        std::vector<uint8_t> block;
        for (const UploadFrame& frame : upload.fillFrames(data)) {
            if (frame.size() <= kHeaderLen) continue;  // the closing frame
            const uint16_t index = static_cast<uint16_t>(frame[kIndexAt] | frame[kIndexAt + 1] << 8);
            if (index == 0 && !block.empty()) blocks.push_back(std::move(block)), block.clear();
            block.insert(block.end(), frame.begin() + kHeaderLen, frame.end());
        }
        if (!block.empty()) blocks.push_back(std::move(block));
    }
    return blocks;
}

// One entry of a DB_DeviceOtherProcessInfo (0x008A) block: the work kind,
// its progress record and the kind's own bytes (entry bytes 8 to 19).
struct WorkProgressEntry {
    uint8_t kind = 0;
    uint32_t value = 0;
    std::array<uint8_t, 12> extra{};
};
constexpr uint16_t kWorkProgressCode = 0x008A;

// The 0x008A entries the request uploads from the model, as built now.
inline std::vector<WorkProgressEntry> workProgressEntries(CDeviceSimulatorHelper& model,
                                                          const SUploadRequest& request) {
    constexpr size_t kHead = 32;
    constexpr size_t kEntry = 20;
    const auto le = [](const std::vector<uint8_t>& b, size_t at, size_t n) {
        uint32_t v = 0;
        for (size_t i = 0; i < n; ++i) v |= uint32_t{b[at + i]} << (8 * i);
        return v;
    };
    std::vector<WorkProgressEntry> entries;
    if (std::find(request.codes.begin(), request.codes.end(), kWorkProgressCode) == request.codes.end()) return entries;
    for (const std::vector<uint8_t>& b : uploadedBlocks(model, request)) {
        if (b.size() < kHead || le(b, 4, 2) != kWorkProgressCode) continue;
        const size_t length = std::min<size_t>(b.size(), le(b, 6, 2));
        for (size_t at = kHead; at + kEntry <= length; at += kEntry) {
            WorkProgressEntry e;
            e.kind = b[at];
            e.value = le(b, at + 4, 4);
            std::copy(b.begin() + static_cast<long>(at) + 8, b.begin() + static_cast<long>(at + kEntry),
                      e.extra.begin());
            entries.push_back(e);
        }
    }
    return entries;
}

// The 0x008A entries of every upload, built from the model handed on the
// loop handed, then the upload on to next.
class WorkProgressUploads : public CUnwiredUploadRequests {
public:
    WorkProgressUploads(IUploadRequests& next, CDeviceSimulatorHelper& model, ILoopDoor& loop)
        : m_next(next), m_model(model), m_loop(loop) {}

    void requestUpload(const SUploadRequest& r) override {
        std::vector<WorkProgressEntry> built;
        if (std::find(r.codes.begin(), r.codes.end(), kWorkProgressCode) != r.codes.end()) {
            m_loop.runAndWait([&] { built = workProgressEntries(m_model, r); });
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_entries.insert(m_entries.end(), built.begin(), built.end());
        }
        m_next.requestUpload(r);
    }
    std::vector<WorkProgressEntry> entries() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries;
    }
    std::vector<uint32_t> values() const {
        std::vector<uint32_t> out;
        for (const WorkProgressEntry& e : entries()) out.push_back(e.value);
        return out;
    }
    std::vector<uint8_t> kinds() const {
        std::vector<uint8_t> out;
        for (const WorkProgressEntry& e : entries()) out.push_back(e.kind);
        return out;
    }

private:
    IUploadRequests& m_next;
    CDeviceSimulatorHelper& m_model;
    ILoopDoor& m_loop;
    mutable std::mutex m_mutex;
    std::vector<WorkProgressEntry> m_entries;
};

}  // namespace testsupport
