#pragma once
// Recording post-change services (saves, uploads), which a test hands to
// what it builds (handedTo fills a links value), and the FPGA parameter
// writes handed to the tests' driver (one request, taken here in place of
// testsupport::fpgaDriver() building it) while the object lives (a
// ScopedFpgaRecorder: the previous recorder comes back after). Each request
// becomes one line, saves and uploads in one list so that their order
// shows; uploads keep their origin (request id and route). Thread-safe
// recording (jobs call from pool threads). The trace holds the lines, the FPGA writes ("fpga" and their
// ids) and the test's own notes, in order.

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/FpgaDriver.h"
#include "params/save/SaveRequest.h"
#include "protocol/PostChangeServices.h"
#include "support/SaveLine.h"
#include "support/FpgaBlockIds.h"

namespace testsupport {

class FakePostChangeServices final : public CUnwiredSaveRequests,
                                     public CUnwiredUploadRequests,
                                     public IFpgaParamWrites {
public:
    struct FpgaWrite {
        std::set<uint8_t> ids;  // by number (idsOf)
        std::vector<uint8_t> groups;
        uint32_t flags = 0;
        bool operator==(const FpgaWrite&) const = default;
    };

    FakePostChangeServices() = default;

    // A links value (or any value with such members) whose uploads and
    // saves are this recorder.
    template <typename Links>
    Links handedTo(Links links) {
        if constexpr (requires { links.uploads; }) links.uploads = this;
        if constexpr (requires { links.saves; }) links.saves = this;
        return links;
    }

    template <typename T>
    static std::string text(const std::vector<T>& v) {
        std::string out;
        for (uint16_t x : v) out += (out.empty() ? "" : ",") + std::to_string(x);
        return out;
    }

    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    std::vector<std::string> trace() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_trace;
    }
    // A line of the test's own (an answer, say) in the trace.
    void note(std::string line) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_trace.push_back(std::move(line));
    }
    std::vector<SReplyTarget> origins() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_origins;
    }
    std::vector<FpgaWrite> fpgaWrites() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_writes;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.clear();
        m_origins.clear();
        m_writes.clear();
        m_trace.clear();
    }

    // Taken: nothing holds saves back here.
    bool requestSave(const SSaveRequest& r) override {
        if (m_refuseSaves.load()) return false;
        add(saveLine(r));
        return true;
    }
    // Saves answered as the save thread answers while the stored settings
    // are held back (a hold begun after the command's refusal asked).
    void refuseSaves(bool refuse) { m_refuseSaves.store(refuse); }

    // One line per upload request, by its kind.
    void requestUpload(const SUploadRequest& r) override {
        const std::string g = std::to_string(r.group);
        const std::string board = std::to_string(makeBoardKey(r.slot, r.boardType)) + " " + text(r.codes);
        const std::string ids = r.ids.empty() ? "" : " ids " + text(r.ids);
        switch (r.kind) {
            case EUploadKind::Blocks: return up(r, "blocks " + text(r.codes) + ids);
            case EUploadKind::OtherBoardBlocks: return up(r, "other board " + board);
            case EUploadKind::InputBoardBlocks: return up(r, "input board " + board);
            case EUploadKind::VideoOutputBoardBlocks: return up(r, "video output board " + board);
            case EUploadKind::NetportBoardBlocks: return up(r, "netport board " + board);
            case EUploadKind::GroupContent: return up(r, "content " + g);
            case EUploadKind::PresetSceneBlocks:
                return up(r, "scene " + g + " " + text(r.codes) + " #" + std::to_string(r.item));
            case EUploadKind::GroupItemBlocks:
                if (r.ids.empty()) return up(r, "item " + g + "/" + std::to_string(r.item) + " " + text(r.codes));
                return up(r, "items " + g + "/" + std::to_string(r.item) + ids + " " + text(r.codes));
            case EUploadKind::GroupBlocks: return up(r, "group " + g + " " + text(r.codes));
            case EUploadKind::GroupData: return up(r, "group data " + g + " kind 1");
            case EUploadKind::AllGroups: return up(r, "all groups kind 1");
            case EUploadKind::GroupScenes: return up(r, "scenes " + g);
            case EUploadKind::All: return up(r, "all");
            case EUploadKind::WorkProgress: return CUnwiredUploadRequests::requestUpload(r);  // not recorded
            default: return up(r, "kind " + std::to_string(static_cast<int>(r.kind)) + " " + text(r.codes));
        }
    }

    void writeFpgaParams(const SFpgaParamWrite& request) override {
        FpgaWrite write{idsOf(request.ids), request.groups, request.flags};
        std::string line = "fpga";
        for (EFpgaParamBlock block : request.ids) line += " " + std::to_string(fpgaParamBlockId(block));
        std::lock_guard<std::mutex> lock(m_mutex);
        m_writes.push_back(std::move(write));
        m_trace.push_back(std::move(line));
    }

private:
    void add(std::string line) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_trace.push_back(line);
        m_lines.push_back(std::move(line));
    }
    void up(const SUploadRequest& r, const std::string& line) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_origins.push_back(r.reply);
        m_trace.push_back("upload " + line);
        m_lines.push_back("upload " + line);
    }

    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
    std::vector<SReplyTarget> m_origins;
    std::vector<FpgaWrite> m_writes;
    std::vector<std::string> m_trace;
    std::atomic<bool> m_refuseSaves{false};
    ScopedFpgaRecorder m_fpgaGuard{*this};  // last: restored before the members go
};

}  // namespace testsupport
