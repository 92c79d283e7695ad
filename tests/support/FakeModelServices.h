#pragma once
// A recording model service, handed by a test to what it builds (a links
// value's effects, a command context, a report frame). It also stands for
// the narrow interfaces a sibling is handed in place of the model's
// services (uploads, the cycling pause, the preview lists), so that a test
// hands it there too and reads one record. Every call is recorded; the save
// directory answers what the test sets. Thread-safe recording.

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "fpga/PreviewListSender.h"
#include "model/ModelServices.h"
#include "model/state/PresetCyclingPause.h"
#include "protocol/PostChangeServices.h"
#include "support/FpgaBlockIds.h"

namespace testsupport {

class FakeModelServices : public CUnwiredModelServices,
                          public IUploadRequests,
                          public IPresetCyclingPause,
                          public IPreviewListSender {
public:
    // Every request is kept whole in `requests`, and also filed by kind
    // into the lists below that tests read.
    void requestUpload(const SUploadRequest& r) override {
        add(requests, r);
        switch (r.kind) {
            case EUploadKind::Blocks:
                if (!r.ids.empty()) {
                    for (uint16_t code : r.codes) add(idUploads, std::make_pair(code, r.ids));
                    break;
                }
                add(uploads, r.codes);
                if (onUpload) onUpload(r.codes);
                break;
            case EUploadKind::BoardData:
                add(boardUploads, std::make_tuple(std::string("board"), r.slot, r.boardType, uint16_t{0}));
                break;
            case EUploadKind::BoardVideoInfo:
                add(boardUploads, std::make_tuple(std::string("video"), r.slot, r.boardType, uint16_t{0}));
                break;
            case EUploadKind::BoardBlocks:
                for (uint16_t code : r.codes)
                    add(boardUploads, std::make_tuple(std::string("blocks"), r.slot, r.boardType, code));
                break;
            case EUploadKind::GroupContent:
                add(groupUploads, std::make_tuple(std::string("content"), r.group, uint16_t{0}, uint16_t{0}));
                break;
            case EUploadKind::GroupBlocks:
                for (uint16_t code : r.codes)
                    add(groupUploads, std::make_tuple(std::string("blocks"), r.group, code, uint16_t{0}));
                break;
            case EUploadKind::PresetSceneBlocks:
                for (uint16_t code : r.codes)
                    add(groupUploads,
                        std::make_tuple(std::string("preset"), r.group, code, static_cast<uint16_t>(r.item)));
                break;
            case EUploadKind::GroupItemBlocks:
                for (uint16_t code : r.codes)
                    add(groupItemIdUploads, std::make_tuple(r.group, static_cast<uint8_t>(r.item), r.ids, code));
                break;
            default: break;
        }
    }
    // A write for every group is filed in fpgaParams, one for named groups
    // in groupFpgaParams.
    void writeFpgaParams(const SFpgaParamWrite& w) override {
        if (w.everyGroup) {
            add(fpgaParams, idsOf(w.ids));
        } else {
            add(groupFpgaParams, std::make_pair(idsOf(w.ids), w.groups));
        }
    }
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
    void sendAutoBright() override { add(autoBrights, 1); }
    void setFanPwm() override { add(fanPwms, 1); }

    void sendPreviewList(EPreviewList list) override { add(previewLists, list); }

    using Load = std::tuple<std::string, uint16_t, uint8_t>;
    std::vector<SUploadRequest> requests;
    std::string paramDir;
    // Also called for each upload request, after it is recorded.
    std::function<void(const std::vector<uint16_t>&)> onUpload;
    // Read them once the code under test has returned.
    std::vector<std::vector<uint16_t>> uploads;
    std::vector<std::set<uint8_t>> fpgaParams;
    std::vector<Load> inputLoads;
    std::vector<Load> outputLoads;
    std::vector<std::string> previewLoads;
    std::vector<std::tuple<uint8_t, uint8_t, uint8_t>> boardChanges;
    std::vector<std::string> cycling;
    std::vector<uint8_t> quickFileReleases;
    // (what, slot, board type, block code): "board", "blocks" or "video".
    std::vector<std::tuple<std::string, uint16_t, uint8_t, uint16_t>> boardUploads;
    std::vector<std::tuple<uint8_t, uint8_t, std::vector<uint32_t>, uint16_t>> groupItemIdUploads;
    std::vector<std::pair<uint16_t, std::vector<uint32_t>>> idUploads;
    // (block ids, group indices) of group-targeted FPGA writes.
    std::vector<std::pair<std::set<uint8_t>, std::vector<uint8_t>>> groupFpgaParams;
    // (what, group, block code, preset id): "content", "blocks" (one entry
    // per code) or "preset".
    std::vector<std::tuple<std::string, uint8_t, uint16_t, uint16_t>> groupUploads;
    std::vector<int> autoBrights;
    std::vector<int> fanPwms;
    std::vector<EPreviewList> previewLists;

    // The group indices of the "content" uploads, and the (group, block,
    // preset or item id) of the "preset" uploads, in order.
    std::vector<uint8_t> contentUploads() {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<uint8_t> out;
        for (const auto& [what, group, code, id] : groupUploads)
            if (what == "content") out.push_back(group);
        return out;
    }
    std::vector<std::tuple<uint8_t, uint16_t, uint16_t>> presetSceneUploads() {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::tuple<uint8_t, uint16_t, uint16_t>> out;
        for (const auto& [what, group, code, id] : groupUploads)
            if (what == "preset") out.emplace_back(group, code, id);
        return out;
    }

private:
    template <typename V, typename T>
    void add(V& into, T&& value) {
        std::lock_guard<std::mutex> lock(m_mutex);
        into.push_back(std::forward<T>(value));
    }

    std::mutex m_mutex;
};

}  // namespace testsupport
