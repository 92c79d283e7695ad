#pragma once
// The command contexts of the command tests. Both derive from the unwired
// default and own the model they reach: the case's own.
//
// CRecordingContext is the one fake a command test needs: every effect a
// handler causes becomes one line, in order (the line texts are the golden
// files' effect lines); jobs are kept and accepted unless told otherwise.
//
// CServiceForwardingContext hands saves and uploads to the recorders a test
// hands it (the recording post-change services), jobs to the core services
// a test hands it, preset cycling to the model services a test hands it
// (those the model's effects go to), FPGA writes and a group batch's held
// blocks to the parameter-block driver and the other FPGA frames to their
// builders, as the running service's context does; the suites written on
// those doubles keep using them (the recording post-change services take
// the driver's requests).

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "commands/base/CommandContext.h"
#include "commands/base/HostCommand.h"
#include "core/CoreServices.h"
#include "core/FrameOutput.h"
#include "core/workers/Worker.h"
#include "fpga/FpgaParamLink.h"
#include "fpga/LayoutVsyncFrames.h"
#include "fpga/ModeFrames.h"
#include "fpga/RcvCardBroadcast.h"
#include "model/DeviceModel.h"
#include "model/board/BoardPlug.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/FpgaBoardInfo.h"
#include "model/ModelServices.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "params/save/SaveRequest.h"
#include "protocol/PostChangeServices.h"
#include "protocol/ProtocolServices.h"
#include "support/FpgaDriver.h"
#include "support/OwnModel.h"
#include "support/SaveLine.h"
#include "platform/SimulatedChassis.h"
#include "protocol/datablocks/ArmToHostAnswer.h"

namespace cmdtest {

// What a test's parser hands each frame object it makes, as the router's
// set-up does in the service: the test's recording send side to every frame
// for its answers, the protocol services to every host frame, the context
// to the commands.
inline void handFrameParts(CBaseFrame& frame, IFrameOutput& answers, ICommandContext& context,
                           IProtocolServices& protocol) {
    frame.handAnswers(answers);
    if (auto* host = dynamic_cast<CHostToArmBaseFrame*>(&frame)) host->handProtocolServices(protocol);
    handCommandContext(frame, context);
}

// A data-block read of code with payload, reporting the model.
inline CBlockRequest blockRequestOf(CDeviceSimulatorHelper& model, uint16_t code, std::vector<uint8_t> payload) {
    CBlockRequest request(code, std::move(payload));
    request.setModel(model);
    return request;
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

// The effect lines of the device's own frames and of the pass-through peers,
// shared by the recording context and the golden replay.
inline std::string deviceFramesLine(EDeviceFrames which) {
    switch (which) {
        case EDeviceFrames::AutoBright: return "frames auto bright";
        case EDeviceFrames::NetportBright: return "frames netport bright";
        case EDeviceFrames::AudioChoice: return "frames audio choice";
        case EDeviceFrames::AudioVolume: return "frames audio volume";
        case EDeviceFrames::NetportBackup: return "frames netport backup";
        case EDeviceFrames::PortDisable: return "frames port disable";
    }
    return "frames ?";
}
inline std::string groupFramesLine(EGroupFrames which, uint8_t groupIdx) {
    switch (which) {
        case EGroupFrames::AutoBright: return "frames group " + std::to_string(groupIdx) + " auto bright";
        case EGroupFrames::Layout: return "frames group " + std::to_string(groupIdx) + " layout";
    }
    return "frames group ?";
}
// "frames <kind> <slot>/<type>", with " video <idx>" for an EDID.
inline std::string boardFramesLine(EBoardFrames which, uint16_t slot, uint8_t boardType, uint8_t videoIdx) {
    static const char* const kKinds[] = {"edid", "video bright", "picture adjust", "balance", "gray range",
                                         "output bright"};
    std::string line = std::string("frames ") + kKinds[static_cast<int>(which)] + " " + std::to_string(slot) + "/" +
                       std::to_string(boardType);
    if (which == EBoardFrames::InputVideoEdid) line += " video " + std::to_string(videoIdx);
    return line;
}
// "frames layout port <id> mode <m> groups <g,..> stored|<n> bytes".
inline std::string layoutLine(const std::vector<uint8_t>& groups, uint16_t portId, uint8_t mode, size_t length,
                              bool useStored) {
    std::vector<uint32_t> g(groups.begin(), groups.end());
    std::string gs;
    for (uint32_t v : g) gs += (gs.empty() ? "" : ",") + std::to_string(v);
    return "frames layout port " + std::to_string(portId) + " mode " + std::to_string(mode) + " groups " +
           (gs.empty() ? "-" : gs) + (useStored ? " stored" : " " + std::to_string(length) + " bytes");
}
// "frames vsync groups <g,..>[ paced]".
inline std::string vsyncLine(const std::vector<uint8_t>& groups, bool paced) {
    return "frames vsync groups " + joinNumbers(std::vector<uint32_t>(groups.begin(), groups.end())) +
           (paced ? " paced" : "");
}
// "frames flash <slot>/<type> operation <op> operand <b> <n> bytes".
inline std::string flashLine(const SFlashOperation& op) {
    return "frames flash " + std::to_string(op.slot) + "/" + std::to_string(op.boardType) + " operation " +
           std::to_string(op.operation) + " operand " + std::to_string(op.operand) + " " +
           std::to_string(op.data.size()) + " bytes";
}
inline std::string gammaReadLine(uint8_t groupIdx) {
    return "frames cards gamma group " + std::to_string(groupIdx);
}
inline std::string fpgaDebugLine(size_t length) { return "frames debug " + std::to_string(length) + " bytes"; }
inline std::string receivingCardsLine(uint16_t portIdx, uint8_t option, size_t length) {
    return "frames cards port " + std::to_string(portIdx) + " option " + std::to_string(option) + " " +
           std::to_string(length) + " bytes";
}
inline std::string capturePauseLine(int milliseconds) {
    return "monitoring capture pause " + std::to_string(milliseconds);
}
inline std::string objectFrameLine(int object, size_t length) {
    return "connection object " + std::to_string(object) + " gets " + std::to_string(length) + " bytes";
}

// The board tree of a loaded chassis, the boards in record order (a tree
// of its own: no run-time state reaches it).
inline std::unique_ptr<CDeviceSimulator> treeOfChassis(const platform::SimulatedChassis& chassis) {
    auto tree = std::make_unique<CDeviceSimulator>();
    SBoardPlugInfo plug;
    for (const auto& record : chassis.records()) {
        SFpgaBoardInfo info = makeEmptyBoardInfo();
        std::memcpy(info.bytes, record.data(), std::min(record.size(), sizeof(info.bytes)));
        tree->updateSubBoardSimulator(info, plug);
    }
    return tree;
}
// A board tree of its own holding the simulated default chassis (its file
// written under the data root in place); null when the chassis does not
// load.
inline std::unique_ptr<CDeviceSimulator> makeDefaultChassisTree() {
    platform::SimulatedChassis chassis;
    if (!chassis.init()) return nullptr;
    return treeOfChassis(chassis);
}
// The tree of a chassis description text; null when it does not load.
inline std::unique_ptr<CDeviceSimulator> makeChassisTree(const std::string& description) {
    platform::SimulatedChassis chassis;
    if (!chassis.initFromText(description)) return nullptr;
    return treeOfChassis(chassis);
}

// The context's own model (the case's), its board tree or the one a test
// puts in its place; its loop door runs the work at once on the caller's
// thread, the case's loop, unless a test hands another. The frames it sends
// itself go to the send side the test hands (none: the unwired default), the
// model's effects to the model services the test hands (none: their unwired
// default).
class CModelContext : public CUnwiredCommandContext {
public:
    IFrameOutput& frames() const { return handedFrameOutput(output); }
    IFrameOutput* output = nullptr;
    IModelServices& modelEffects() override { return handedModelServices(effects); }
    IModelServices* effects = nullptr;
    CDeviceSimulator& boards() override { return tree != nullptr ? *tree : own.tree; }
    ICommandsModelView& modelView() override { return own.state; }
    // The whole state, for the case to set up and look at.
    CDeviceSimulatorHelper& model() { return own.state; }
    ILoopDoor& loopDoor() override { return *loop; }
    CInlineLoopDoor inlineLoop;
    ILoopDoor* loop = &inlineLoop;
    testsupport::OwnModel own;
    CDeviceSimulator* tree = nullptr;
    void setBusy(int32_t kind, bool busy) override { model().setDeviceWorkStatus(kind, busy); }
    bool storedSettingsHeld() override {
        ++heldAsks;
        return held;
    }
    bool held = false;  // the stored settings are held back
    int heldAsks = 0;   // how often a command asked whether they are
};

class CServiceForwardingContext : public CModelContext {
public:
    void writeFpgaParams(const SFpgaParamWrite& write) override { testsupport::fpgaDriver().write(write); }
    void holdGroupParams(uint8_t groupIdx, const FpgaParamBlockSet& ids) override {
        testsupport::fpgaDriver().holdForBatch(groupIdx, ids);
    }
    void writeHeldGroupParams(uint8_t groupIdx) override { testsupport::fpgaDriver().writeBatch(groupIdx); }
    void dropHeldGroupParams(uint8_t groupIdx) override { testsupport::fpgaDriver().dropBatch(groupIdx); }
    // The FPGA frames to their builders, whose frames reach the test's send side.
    void sendVsyncFrames(const std::vector<uint8_t>& groups, bool paced) override {
        std::vector<COutputGroup*> found;
        for (uint8_t index : groups) {
            if (COutputGroup* group = model().getOutputGroup(index)) found.push_back(group);
        }
        sendVsync(frames(), testsupport::fpgaDriver().batchNumbers(), model().boardTree(), model().getDeviceParam(),
                  model().outputGroupList(), found, paced);
    }
    void flashOperation(const SFlashOperation& op) override {
        if (op.data.size() > kMaxFlashAllSpeedData) return;
        A2FOpFlashAllSpeed(frames(), model().boardTree(), op.slot, op.boardType, op.operation, op.operand,
                           op.values[0], op.values[1], op.values[2], static_cast<uint16_t>(op.data.size()),
                           op.data.data());
    }
    void readGammaFromCards(uint8_t groupIdx) override {
        if (COutputGroup* group = model().getOutputGroup(groupIdx)) readGammaFromRcv(group);
    }
    bool save(const SSaveRequest& request) override { return handedSaveRequests(m_saves).requestSave(request); }
    void upload(const SUploadRequest& request) override {
        forwardUpload(request, handedUploadRequests(m_uploads));
    }
    bool runJob(const std::shared_ptr<CBaseEvent>& job) override { return handedCoreServices(core).runJob(job); }
    void pausePresetCycling() override { modelEffects().pausePresetCycling(); }
    void resumePresetCycling() override { modelEffects().resumePresetCycling(); }
    void sendToCascade(const uint8_t* frame, size_t length, const std::string& debugName) override {
        CArmToHostAnswer::sendFrameToCascade(frames(), frame, length, debugName);
    }
    void sendToFrontPanel(const uint8_t* frame, size_t length, const std::string& debugName) override {
        CArmToHostAnswer::sendFrameToFrontPanel(frames(), frame, length, debugName);
    }
    // Where the jobs go: the core services a test hands (null: their
    // unwired default).
    ICoreServices* core = nullptr;
    // Where the saves and uploads go: the recorders a test hands (null:
    // their unwired defaults).
    void handRecorders(ISaveRequests* saves, IUploadRequests* uploads) {
        m_saves = saves;
        m_uploads = uploads;
    }

private:
    ISaveRequests* m_saves = nullptr;
    IUploadRequests* m_uploads = nullptr;
};

class CRecordingContext : public CModelContext {
public:
    void writeFpgaParams(const SFpgaParamWrite& write) override {
        std::vector<uint32_t> ids;
        for (EFpgaParamBlock block : write.ids) ids.push_back(fpgaParamBlockId(block));
        std::string line = "fpga ids " + joinNumbers(ids) +
                           " groups " + joinNumbers(std::vector<uint32_t>(write.groups.begin(), write.groups.end()));
        if (write.flags != 0) line += " flags " + std::to_string(write.flags);
        add(line);
    }
    // A batch as the driver keeps it: held without a line, written by its
    // close as one write.
    void holdGroupParams(uint8_t groupIdx, const FpgaParamBlockSet& ids) override {
        batches[groupIdx].insert(ids.begin(), ids.end());
    }
    void writeHeldGroupParams(uint8_t groupIdx) override {
        FpgaParamBlockSet ids = std::move(batches[groupIdx]);
        batches.erase(groupIdx);
        writeFpgaParams(SFpgaParamWrite{std::move(ids), {groupIdx}, 0});
    }
    void dropHeldGroupParams(uint8_t groupIdx) override { batches.erase(groupIdx); }
    // Recorded when taken: not while the test holds the stored settings back.
    bool save(const SSaveRequest& r) override {
        if (held) return false;
        add(testsupport::saveLine(r));
        return true;
    }
    void upload(const SUploadRequest& r) override {
        const std::string codes = codesText(r.codes);
        const std::string g = std::to_string(r.group);
        const std::string board = std::to_string(makeBoardKey(r.slot, r.boardType));
        switch (r.kind) {
            case EUploadKind::Blocks: add("upload blocks " + codes); break;
            case EUploadKind::InputBoardBlocks: add("upload input board " + board + " " + codes); break;
            case EUploadKind::NetportBoardBlocks: add("upload netport board " + board + " " + codes); break;
            case EUploadKind::VideoOutputBoardBlocks: add("upload video output board " + board + " " + codes); break;
            case EUploadKind::OtherBoardBlocks: add("upload other board " + board + " " + codes); break;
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
        origins.push_back(r.reply);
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
    void sendToCascade(const uint8_t* frame, size_t length, const std::string&) override {
        add("cascade " + std::to_string(length) + " bytes");
        lineFrames.emplace_back(frame, frame + length);
    }
    void sendToFrontPanel(const uint8_t* frame, size_t length, const std::string&) override {
        add("front panel " + std::to_string(length) + " bytes");
        lineFrames.emplace_back(frame, frame + length);
    }
    bool sendToCommunicationObject(int object, const uint8_t* frame, size_t length, const std::string&) override {
        if (object != connectedObject) return false;
        add(objectFrameLine(object, length));
        lineFrames.emplace_back(frame, frame + length);
        return true;
    }
    bool isCommunicationObject(const SFrameRoute&, int object) override { return object == requesterObject; }
    void sendDeviceFrames(EDeviceFrames which) override { add(deviceFramesLine(which)); }
    void sendGroupFrames(EGroupFrames which, uint8_t groupIdx) override { add(groupFramesLine(which, groupIdx)); }
    void sendBoardFrames(EBoardFrames which, uint16_t slot, uint8_t boardType, uint8_t videoIdx) override {
        add(boardFramesLine(which, slot, boardType, videoIdx));
    }
    void sendVsyncFrames(const std::vector<uint8_t>& groups, bool paced) override { add(vsyncLine(groups, paced)); }
    void flashOperation(const SFlashOperation& op) override {
        add(flashLine(op));
        lineFrames.push_back(op.data);
    }
    void readGammaFromCards(uint8_t groupIdx) override { add(gammaReadLine(groupIdx)); }
    void sendLayout(const std::vector<uint8_t>& groups, uint16_t portId, uint8_t mode, const uint8_t* data,
                    size_t length, bool useStored) override {
        add(layoutLine(groups, portId, mode, length, useStored));
        if (data != nullptr) lineFrames.emplace_back(data, data + length);
    }
    void sendFpgaDebug(const uint8_t* data, size_t length) override {
        add(fpgaDebugLine(length));
        lineFrames.emplace_back(data, data + length);
    }
    void sendToReceivingCards(uint16_t portIdx, uint8_t option, const uint8_t* data, size_t length) override {
        add(receivingCardsLine(portIdx, option, length));
        lineFrames.emplace_back(data, data + length);
    }
    void pauseReceiverCapture(int milliseconds) override { add(capturePauseLine(milliseconds)); }

    std::vector<std::string> lines;
    std::map<uint8_t, FpgaParamBlockSet> batches;  // what each group's open batch holds
    std::vector<SReplyTarget> origins;
    std::vector<std::shared_ptr<CBaseEvent>> jobs;
    bool acceptJobs = true;
    // Bytes sent to a line, a connection, the FPGA or the cards, in order.
    std::vector<std::vector<uint8_t>> lineFrames;
    int connectedObject = 10;   // the object a live connection has
    int requesterObject = 255;  // the requester's object

protected:
    void add(std::string line) { lines.push_back(std::move(line)); }
};

}  // namespace cmdtest
