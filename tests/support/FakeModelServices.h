#pragma once
// A recording model service, installed for the object's life (the previous
// one comes back after). Every call is recorded; the save directory answers
// what the test sets. Thread-safe recording.

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "model/ModelServices.h"

namespace testsupport {

class FakeModelServices : public IModelServices {
public:
    FakeModelServices() : m_guard(*this) {}

    void requestUpload(const std::vector<uint16_t>& blockCodes) override {
        add(uploads, blockCodes);
        if (onUpload) onUpload(blockCodes);
    }
    void requestSave() override { add(saves, 1); }
    void setParamToFpga(const std::set<uint8_t>& blockIds) override { add(fpgaParams, blockIds); }
    std::string saveParamTmpDir() override { return paramDir; }
    void loadInputBoardParam(const std::string& dir, uint16_t slot, uint8_t type) override {
        add(inputLoads, std::make_tuple(dir, slot, type));
    }
    void loadOutputBoardParam(const std::string& dir, uint16_t slot, uint8_t type) override {
        add(outputLoads, std::make_tuple(dir, slot, type));
    }
    void loadPreviewBoardParam(const std::string& dir) override { add(previewLoads, dir); }
    void publishBoardChange(uint8_t a, uint8_t b, uint8_t c) override { add(boardChanges, std::make_tuple(a, b, c)); }
    void pausePresetCycling() override { add(cycling, std::string("pause")); }
    void resumePresetCycling() override { add(cycling, std::string("resume")); }
    void releaseQuickFile(uint8_t groupIdx) override { add(quickFileReleases, groupIdx); }
    void uploadBoardData(uint16_t slot, uint8_t type) override {
        add(boardUploads, std::make_tuple(std::string("board"), slot, type, uint16_t{0}));
    }
    void uploadBoardProtocolBlocks(uint16_t slot, uint8_t type, uint16_t code) override {
        add(boardUploads, std::make_tuple(std::string("blocks"), slot, type, code));
    }
    void setBoardVideoInfo(uint16_t slot, uint8_t type) override {
        add(boardUploads, std::make_tuple(std::string("video"), slot, type, uint16_t{0}));
    }
    void sendPreviewList(EPreviewList list) override { add(previewLists, list); }

    using Load = std::tuple<std::string, uint16_t, uint8_t>;
    std::string paramDir;
    // Also called for each upload request, after it is recorded.
    std::function<void(const std::vector<uint16_t>&)> onUpload;
    // Read them once the code under test has returned.
    std::vector<std::vector<uint16_t>> uploads;
    std::vector<int> saves;
    std::vector<std::set<uint8_t>> fpgaParams;
    std::vector<Load> inputLoads;
    std::vector<Load> outputLoads;
    std::vector<std::string> previewLoads;
    std::vector<std::tuple<uint8_t, uint8_t, uint8_t>> boardChanges;
    std::vector<std::string> cycling;
    std::vector<uint8_t> quickFileReleases;
    // (what, slot, board type, block code): "board", "blocks" or "video".
    std::vector<std::tuple<std::string, uint16_t, uint8_t, uint16_t>> boardUploads;
    std::vector<EPreviewList> previewLists;

private:
    template <typename V, typename T>
    void add(V& into, T&& value) {
        std::lock_guard<std::mutex> lock(m_mutex);
        into.push_back(std::forward<T>(value));
    }

    std::mutex m_mutex;
    ScopedModelServices m_guard;  // last: restored before the members go
};

}  // namespace testsupport
