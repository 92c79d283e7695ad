#pragma once
// Recording post-change services (saves, uploads, FPGA parameter writes),
// installed for the object's life; the previous ones come back after. Each
// request becomes one line, saves and uploads in one list so that their
// order shows; uploads keep their origin (request id and route). Thread-safe
// recording (jobs call from pool threads). The trace holds the lines, the
// FPGA writes ("fpga" and their ids) and the test's own notes, in order.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "protocol/PostChangeServices.h"

namespace testsupport {

class FakePostChangeServices final : public IParamSaveRequests, public IUploadRequests, public IFpgaParamWrites {
public:
    struct FpgaWrite {
        OGParamIdSet ids;
        std::vector<uint8_t> groups;
        uint32_t flags = 0;
        bool operator==(const FpgaWrite&) const = default;
    };

    FakePostChangeServices() : m_guard(SPostChangeServices{this, this, this}) {}

    static std::string text(const std::vector<uint16_t>& v) {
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
    std::vector<SUploadOrigin> origins() const {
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

    void saveBasicParam() override { add("save basic"); }
    void saveSecurityParam() override { add("save security"); }
    void savePreviewBoardParam() override { add("save preview"); }
    void saveInputBoardParam(uint16_t s, uint8_t t) override {
        add("save input " + std::to_string(s) + "/" + std::to_string(t));
    }
    void saveOutputBoardParam(uint16_t s, uint8_t t) override {
        add("save output " + std::to_string(s) + "/" + std::to_string(t));
    }
    void saveOutputBoardParams() override { add("save output boards"); }
    void saveOutputGroupParam(uint8_t g) override { add("save group " + std::to_string(g)); }
    void saveOutputGroupParams() override { add("save groups"); }
    void saveAllParam() override { add("save all"); }

    void uploadProtocolBlocks(const SUploadOrigin& o, const DataBlockCodes& c) override { up(o, "blocks " + text(c)); }
    void uploadProtocolBlocksWithIds(const SUploadOrigin& o, const DataBlockCodes& c, const UploadIds& ids) override {
        up(o, "blocks " + text(c) + " ids " + text(ids));
    }
    void uploadOtherBoardProtocolBlocks(const SUploadOrigin& o, uint32_t k, const DataBlockCodes& c) override {
        up(o, "other board " + std::to_string(k) + " " + text(c));
    }
    void uploadInputBoardProtocolBlocks(const SUploadOrigin& o, uint32_t k, const DataBlockCodes& c) override {
        up(o, "input board " + std::to_string(k) + " " + text(c));
    }
    void uploadVideoOutputBoardProtocolBlocks(const SUploadOrigin& o, uint32_t k, const DataBlockCodes& c) override {
        up(o, "video output board " + std::to_string(k) + " " + text(c));
    }
    void uploadNetportBoardProtocolBlocks(const SUploadOrigin& o, uint32_t k, const DataBlockCodes& c) override {
        up(o, "netport board " + std::to_string(k) + " " + text(c));
    }
    void uploadOutputGroupContentData(const SUploadOrigin& o, uint8_t g) override {
        up(o, "content " + std::to_string(g));
    }
    void uploadPresetSceneProtocolBlocks(const SUploadOrigin& o, uint8_t g, const DataBlockCodes& c,
                                         uint32_t s) override {
        up(o, "scene " + std::to_string(g) + " " + text(c) + " #" + std::to_string(s));
    }
    void uploadOutputGroupItemProtocolBlocks(const SUploadOrigin& o, uint8_t g, uint32_t i,
                                             const DataBlockCodes& c) override {
        up(o, "item " + std::to_string(g) + "/" + std::to_string(i) + " " + text(c));
    }
    void uploadOutputGroupItemIdsProtocolBlocks(const SUploadOrigin& o, uint8_t g, uint32_t i, const UploadIds& ids,
                                                const DataBlockCodes& c) override {
        up(o, "items " + std::to_string(g) + "/" + std::to_string(i) + " ids " + text(ids) + " " + text(c));
    }
    void uploadOutputGroupProtocolBlocks(const SUploadOrigin& o, uint8_t g, const DataBlockCodes& c) override {
        up(o, "group " + std::to_string(g) + " " + text(c));
    }
    void uploadOutputGroupData(const SUploadOrigin& o, uint8_t g, uint8_t k) override {
        up(o, "group data " + std::to_string(g) + " kind " + std::to_string(k));
    }
    void uploadAllOutputGroupData(const SUploadOrigin& o, uint8_t k) override {
        up(o, "all groups kind " + std::to_string(k));
    }
    void uploadOutputGroupSceneData(const SUploadOrigin& o, uint8_t g) override { up(o, "scenes " + std::to_string(g)); }
    void uploadAllData(const SUploadOrigin& o) override { up(o, "all"); }

    void writeFpgaParams(const OGParamIdSet& ids, const std::vector<COutputGroup*>& groups, uint32_t flags) override {
        FpgaWrite write{ids, {}, flags};
        for (const COutputGroup* g : groups) write.groups.push_back(g != nullptr ? g->getGroupIdx() : 0xFF);
        std::string line = "fpga";
        for (uint8_t id : ids) line += " " + std::to_string(id);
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
    void up(const SUploadOrigin& o, const std::string& line) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_origins.push_back(o);
        m_trace.push_back("upload " + line);
        m_lines.push_back("upload " + line);
    }

    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
    std::vector<SUploadOrigin> m_origins;
    std::vector<FpgaWrite> m_writes;
    std::vector<std::string> m_trace;
    CScopedPostChangeServices m_guard;  // last: restored before the members go
};

}  // namespace testsupport
