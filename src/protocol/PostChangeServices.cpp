#include "protocol/PostChangeServices.h"

#include "platform/Log.h"

#include <atomic>
#include <mutex>
#include <set>
#include <string>

namespace {

std::atomic<uint64_t> g_unwiredCalls{0};
std::mutex g_mutex;  // guards the installed services and the warned names
SPostChangeServices g_installed;
std::set<std::string> g_warned;

// A request nobody serves: one warning per operation, every call counted.
void unwired(const char* operation) {
    g_unwiredCalls.fetch_add(1);
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_warned.insert(operation).second) logging::warn("{}: no service installed, request dropped", operation);
}

}  // namespace

void IUploadRequests::uploadWorkProcessProtocolBlocks(const SUploadOrigin&, uint32_t, const DataBlockCodes&,
                                                      uint8_t) {
    unwired("uploadWorkProcessProtocolBlocks");
}

namespace {

class CUnwiredSaves final : public IParamSaveRequests {
public:
    void saveBasicParam() override { unwired("saveBasicParam"); }
    void saveSecurityParam() override { unwired("saveSecurityParam"); }
    void savePreviewBoardParam() override { unwired("savePreviewBoardParam"); }
    void saveInputBoardParam(uint16_t, uint8_t) override { unwired("saveInputBoardParam"); }
    void saveOutputBoardParam(uint16_t, uint8_t) override { unwired("saveOutputBoardParam"); }
    void saveOutputBoardParams() override { unwired("saveOutputBoardParams"); }
    void saveOutputGroupParam(uint8_t) override { unwired("saveOutputGroupParam"); }
    void saveOutputGroupParams() override { unwired("saveOutputGroupParams"); }
    void saveAllParam() override { unwired("saveAllParam"); }
};

class CUnwiredUploads final : public IUploadRequests {
public:
    void uploadProtocolBlocks(const SUploadOrigin&, const DataBlockCodes&) override {
        unwired("uploadProtocolBlocks");
    }
    void uploadProtocolBlocksWithIds(const SUploadOrigin&, const DataBlockCodes&, const UploadIds&) override {
        unwired("uploadProtocolBlocksWithIds");
    }
    void uploadOtherBoardProtocolBlocks(const SUploadOrigin&, uint32_t, const DataBlockCodes&) override {
        unwired("uploadOtherBoardProtocolBlocks");
    }
    void uploadInputBoardProtocolBlocks(const SUploadOrigin&, uint32_t, const DataBlockCodes&) override {
        unwired("uploadInputBoardProtocolBlocks");
    }
    void uploadVideoOutputBoardProtocolBlocks(const SUploadOrigin&, uint32_t, const DataBlockCodes&) override {
        unwired("uploadVideoOutputBoardProtocolBlocks");
    }
    void uploadNetportBoardProtocolBlocks(const SUploadOrigin&, uint32_t, const DataBlockCodes&) override {
        unwired("uploadNetportBoardProtocolBlocks");
    }
    void uploadOutputGroupContentData(const SUploadOrigin&, uint8_t) override {
        unwired("uploadOutputGroupContentData");
    }
    void uploadPresetSceneProtocolBlocks(const SUploadOrigin&, uint8_t, const DataBlockCodes&, uint32_t) override {
        unwired("uploadPresetSceneProtocolBlocks");
    }
    void uploadOutputGroupItemProtocolBlocks(const SUploadOrigin&, uint8_t, uint32_t, const DataBlockCodes&) override {
        unwired("uploadOutputGroupItemProtocolBlocks");
    }
    void uploadOutputGroupItemIdsProtocolBlocks(const SUploadOrigin&, uint8_t, uint32_t, const UploadIds&,
                                                const DataBlockCodes&) override {
        unwired("uploadOutputGroupItemIdsProtocolBlocks");
    }
    void uploadOutputGroupProtocolBlocks(const SUploadOrigin&, uint8_t, const DataBlockCodes&) override {
        unwired("uploadOutputGroupProtocolBlocks");
    }
    void uploadOutputGroupData(const SUploadOrigin&, uint8_t, uint8_t) override { unwired("uploadOutputGroupData"); }
    void uploadAllOutputGroupData(const SUploadOrigin&, uint8_t) override { unwired("uploadAllOutputGroupData"); }
    void uploadOutputGroupSceneData(const SUploadOrigin&, uint8_t) override {
        unwired("uploadOutputGroupSceneData");
    }
    void uploadAllData(const SUploadOrigin&) override { unwired("uploadAllData"); }
};

class CUnwiredFpga final : public IFpgaParamWrites {
public:
    void writeFpgaParams(const OGParamIdSet&, const std::vector<COutputGroup*>&, uint32_t) override {
        unwired("SetParamToFpga");
    }
};

CUnwiredSaves g_unwiredSaves;
CUnwiredUploads g_unwiredUploads;
CUnwiredFpga g_unwiredFpga;

}  // namespace

void installPostChangeServices(const SPostChangeServices& services) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_installed = services;
}

IParamSaveRequests& paramSaveRequests() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_installed.saves != nullptr ? *g_installed.saves : g_unwiredSaves;
}

IUploadRequests& uploadRequests() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_installed.uploads != nullptr ? *g_installed.uploads : g_unwiredUploads;
}

IFpgaParamWrites& fpgaParamWrites() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_installed.fpga != nullptr ? *g_installed.fpga : g_unwiredFpga;
}

uint64_t unwiredPostChangeCalls() { return g_unwiredCalls.load(); }

CScopedPostChangeServices::CScopedPostChangeServices(const SPostChangeServices& services) {
    std::lock_guard<std::mutex> lock(g_mutex);
    m_previous = g_installed;
    g_installed = services;
}

CScopedPostChangeServices::~CScopedPostChangeServices() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_installed = m_previous;
}
