#pragma once
// The command contexts of the command tests. Both derive from the unwired
// default and reach the process's one model.
//
// CRecordingContext is the one fake a command test needs: every effect a
// handler causes becomes one line, in order (the line texts are the golden
// files' effect lines); jobs are kept and accepted unless told otherwise.
//
// CServiceForwardingContext hands saves, uploads, FPGA writes, jobs and
// preset cycling to the test doubles of the services below (the recording
// post-change, core and model services), as the running service's context
// does; the suites written on those doubles keep using them.

#include <memory>
#include <string>
#include <vector>

#include "commands/base/CommandContext.h"
#include "core/CoreServices.h"
#include "core/Worker.h"
#include "model/DeviceModel.h"
#include "model/ModelServices.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "protocol/PostChangeServices.h"
#include "protocol/datablocks/ArmToHostAnswer.h"

namespace cmdtest {

// The process's one model, made on first use.
inline CDeviceSimulatorHelper& model() {
    getDeviceSimulator();
    return *getDeviceSimulatorHelper();
}

inline std::string joinNumbers(const std::vector<uint32_t>& values) {
    if (values.empty()) return "-";
    std::string out;
    for (uint32_t v : values) out += (out.empty() ? "" : ",") + std::to_string(v);
    return out;
}

inline std::string codesText(const std::vector<uint16_t>& codes) {
    std::string out;
    for (uint16_t c : codes) out += (out.empty() ? "" : ",") + std::to_string(c);
    return out;
}

class CModelContext : public CUnwiredCommandContext {
public:
    CDeviceSimulator& boards() override { return *getDeviceSimulator(); }
    CDeviceSimulatorHelper& model() override { return *getDeviceSimulatorHelper(); }
    void setBusy(int32_t kind, bool busy) override { model().setDeviceWorkStatus(kind, busy); }
};

class CServiceForwardingContext : public CModelContext {
public:
    void writeFpgaParams(const std::set<uint32_t>& ids, const std::vector<uint8_t>& groups, uint32_t flags) override {
        OGParamIdSet blocks(ids.begin(), ids.end());
        std::vector<COutputGroup*> targets;
        for (uint8_t g : groups) {
            if (COutputGroup* group = model().getOutputGroup(g)) targets.push_back(group);
        }
        fpgaParamWrites().writeFpgaParams(blocks, targets, flags);
    }
    void save(const SSaveRequest& request) override { forwardSave(request, paramSaveRequests()); }
    void upload(const SUploadRequest& request) override { forwardUpload(request, uploadRequests()); }
    bool runJob(const std::shared_ptr<CBaseEvent>& job) override { return coreServices().runJob(job); }
    void pausePresetCycling() override { modelServices().pausePresetCycling(); }
    void resumePresetCycling() override { modelServices().resumePresetCycling(); }
    void sendToCascade(const uint8_t* frame, size_t length, const std::string& debugName) override {
        CArmToHostAnswer::sendHostFrameToCascade(frame, length, debugName);
    }
};

class CRecordingContext : public CModelContext {
public:
    void writeFpgaParams(const std::set<uint32_t>& ids, const std::vector<uint8_t>& groups, uint32_t flags) override {
        std::string line = "fpga ids " + joinNumbers(std::vector<uint32_t>(ids.begin(), ids.end())) + " groups " +
                           joinNumbers(std::vector<uint32_t>(groups.begin(), groups.end()));
        if (flags != 0) line += " flags " + std::to_string(flags);
        add(line);
    }
    void save(const SSaveRequest& r) override {
        static const char* const kKeys[] = {"basic", "security", "input", "output", "output boards",
                                            "group", "groups", "all"};
        std::string line = std::string("save ") + kKeys[static_cast<int>(r.key)];
        if (r.key == ESaveKey::InputBoard || r.key == ESaveKey::OutputBoard) {
            line += " " + std::to_string(r.slot) + "/" + std::to_string(r.boardType);
        } else if (r.key == ESaveKey::OutputGroup) {
            line += " " + std::to_string(r.group);
        }
        add(line);
    }
    void upload(const SUploadRequest& r) override {
        const std::string codes = codesText(r.codes);
        const std::string g = std::to_string(r.group);
        const std::string board = std::to_string(makeBoardKey(r.slot, r.boardType));
        switch (r.kind) {
            case EUploadKind::Blocks: add("upload blocks " + codes); break;
            case EUploadKind::InputBoardBlocks: add("upload input board " + board + " " + codes); break;
            case EUploadKind::NetportBoardBlocks: add("upload netport board " + board + " " + codes); break;
            case EUploadKind::GroupBlocks: add("upload group " + g + " " + codes); break;
            case EUploadKind::GroupItemBlocks:
                if (r.ids.empty()) add("upload item " + g + "/" + std::to_string(r.item) + " " + codes);
                else add("upload items " + g + "/" + std::to_string(r.item) + " ids " +
                         joinNumbers({r.ids.begin(), r.ids.end()}) + " " + codes);
                break;
            case EUploadKind::PresetSceneBlocks:
                add("upload scene " + g + " " + codes + " #" + std::to_string(r.item));
                break;
            case EUploadKind::GroupData: add("upload group data " + g + " kind 1"); break;
            case EUploadKind::AllGroups: add("upload all groups kind 1"); break;
            case EUploadKind::All: add("upload all"); break;
            default: add("upload kind " + std::to_string(static_cast<int>(r.kind)) + " " + codes); break;
        }
        origins.push_back(uploadOriginOf(r));
    }
    bool runJob(const std::shared_ptr<CBaseEvent>& job) override {
        add("job " + std::to_string(job->m_type));
        if (!acceptJobs) return false;
        jobs.push_back(job);
        return true;
    }
    void setBusy(int32_t kind, bool busy) override {
        CModelContext::setBusy(kind, busy);
        add("busy " + std::to_string(kind) + (busy ? " on" : " off"));
    }
    void pausePresetCycling() override { add("cycling pause"); }
    void resumePresetCycling() override { add("cycling resume"); }
    void sendToCascade(const uint8_t*, size_t length, const std::string&) override {
        add("cascade " + std::to_string(length) + " bytes");
    }

    std::vector<std::string> lines;
    std::vector<SUploadOrigin> origins;
    std::vector<std::shared_ptr<CBaseEvent>> jobs;
    bool acceptJobs = true;

protected:
    void add(std::string line) { lines.push_back(std::move(line)); }
};

}  // namespace cmdtest
