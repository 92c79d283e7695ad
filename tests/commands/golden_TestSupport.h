#pragma once
// The recorder behind the in-process golden replay: every command class
// registered, frames driven through the host parser, answers recorded, and
// every effect a frame causes written as one line in the order it happened
// (the line texts are the golden files' effect lines). The model is the
// case's own (the recorder's context's); each replay starts from the device
// parameters and login of a fresh start, and each session with no groups,
// no busy kind set, the device parameters ready, no cascade link and no
// image import.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "admin_TestSupport.h"
#include "commands/output_group/OutputGroupCommandRegistration.h"
#include "commands/output_group/OutputGroupTables.h"
#include "core/workers/Worker.h"
#include "model/board/OutputPortSimulator.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/BasicData.h"
#include "model/state/DeviceWorkStatus.h"
#include "model/state/SecurityInfo.h"
#include "protocol/AnswerSink.h"
#include "support/FpgaDriver.h"
#include "support/FakeCoreServices.h"
#include "support/FakeModelServices.h"
#include "support/FakeProtocolServices.h"

namespace goldentest {

inline std::string list(const std::vector<uint32_t>& values) {
    if (values.empty()) return "-";
    std::string out;
    for (uint32_t v : values) out += (out.empty() ? "" : ",") + std::to_string(v);
    return out;
}

// The busy kinds a frame may set or clear.
constexpr int32_t kLastWorkKind = 40;

class Recorder {
public:
    Recorder() {
        m_harness.useContext(m_context);
        m_context.effects = &m_model;
        m_harness.useFpgaOutput(m_core);
        m_harness.useProtocol(m_protocol);
        registerOutputGroupCommandClasses();
        m_protocol.model = &model();
        model().getDeviceParam().setDefaults(false, false, false);
        model().getSecurityInfo().resetLogin();
    }
    // The groups' open batches are the tests' driver's, which outlives the
    // case.
    ~Recorder() { testsupport::fpgaDriver().dropAllBatches(); }

    // The sessions' model: the case's own, the context's.
    CDeviceSimulatorHelper& model() { return m_context.model(); }

    void startSession() {
        // The chassis of the last session lets go of the groups that go now.
        if (m_tree) {
            for (COutputGroup* g : model().getOutputGroups()) m_tree->unbindOutputGroup(g);
        }
        carryOutModelEffects(m_model, model().clearOutputGroups());
        // The groups' open batches went with them.
        testsupport::fpgaDriver().dropAllBatches();
        for (int32_t kind = 0; kind <= kLastWorkKind; ++kind) model().setDeviceWorkStatus(kind, false);
        model().setDeviceParamReady(true);
        // No cascade behind the device: nothing is passed on down the line.
        model().getDeviceParam().setCascadeUsbStatus(0, 0);
        // The values the service keeps for all groups start as after start.
        model().resetMeasuringColorSpace();
        // No pass-through request out to the cards or the cascade.
        model().rcvCardGate().clear();
        model().cascadeGate().clear();
        model().outputGroupIds().reset();
        // No import running, and the peer has not reported the library's capacity.
        SImageLibInfo& imageLib = model().getDeviceParam().getImageLibInfo();
        imageLib.setImporting(0);
        imageLib.setCapacityValid(0);
        // Normal working mode, output ports on.
        model().getDeviceParam().setDeviceMode(0);
        model().getDeviceParam().setOutputPortsDisabled(0);
    }

    // "group <index> [canvas <type>]": a group with the default layers;
    // "double canvas": groups 0 and 1 as the two canvases of one screen,
    // with their default background images, as on a fresh data root;
    // "chassis": the simulated default chassis in the board tree;
    // "layer of group <g> shows <slot> <type> <video>", "netport <id> in
    // group <g>", "bypass": the device in bypass working mode.
    bool given(const std::string& text) {
        if (text == "double canvas") {
            model().initDoubleCanvasGroups();
            for (COutputGroup* g : model().getOutputGroups()) g->osd().resetBackgroundImages();
            return true;
        }
        if (text == "chassis") return plugDefaultChassis();
        if (text == "bypass") return model().getDeviceParam().setDeviceMode(1) || true;
        unsigned group = 0;
        unsigned slot = 0;
        unsigned type = 0;
        unsigned video = 0;
        unsigned netport = 0;
        if (std::sscanf(text.c_str(), "layer of group %u shows %u %u %u", &group, &slot, &type, &video) == 4)
            return showVideo(group, slot, type, video);
        if (std::sscanf(text.c_str(), "netport %u in group %u", &netport, &group) == 2)
            return bindNetport(netport, group);
        unsigned index = 0;
        unsigned canvas = 0;
        const int read = std::sscanf(text.c_str(), "group %u canvas %u", &index, &canvas);
        if (read < 1 || index > 0xFF || canvas > 0xFF) return false;
        model()
            .addOutputGroup(static_cast<uint8_t>(index), 1, static_cast<uint8_t>(canvas))
            ->initDefaultLayout();
        return true;
    }

    void send(const std::vector<uint8_t>& bytes, std::vector<std::vector<uint8_t>>& answers,
              std::vector<std::string>& effects) {
        m_post.clear();
        std::vector<bool> busyBefore;
        for (int32_t kind = 0; kind <= kLastWorkKind; ++kind)
            busyBefore.push_back(model().getDeviceWorkStatus(kind));
        answers.clear();
        for (const FrameWrapperPtr& a : m_harness.send(bytes))
            answers.push_back(readstest::bytesOf(a));
        effects = effectLines();
        for (int32_t kind = 0; kind <= kLastWorkKind; ++kind) {
            const bool now = model().getDeviceWorkStatus(kind);
            if (now != busyBefore[kind]) effects.push_back("busy " + std::to_string(kind) + (now ? " on" : " off"));
        }
    }

private:
    // A fresh chassis for every session that asks for one: what a session
    // changes on the boards stays in it.
    bool plugDefaultChassis() {
        m_context.tree = nullptr;
        m_tree.reset();
        m_tree = cmdtest::makeDefaultChassisTree();
        m_context.tree = m_tree.get();
        return m_tree != nullptr;
    }
    // "layer of group <g> shows <slot> <type> <video>": the group's first
    // layer takes that input video as its source.
    bool showVideo(unsigned group, unsigned slot, unsigned type, unsigned video) {
        COutputGroup* g = group <= 0xFF ? model().getOutputGroup(static_cast<uint8_t>(group)) : nullptr;
        if (g == nullptr || g->layers().getLayers().empty()) return false;
        SOGLayerInfo layer = g->layers().getLayers().front();
        layer.boardSlot = static_cast<uint16_t>(slot);
        layer.boardType = static_cast<uint8_t>(type);
        layer.videoIdx = static_cast<uint8_t>(video);
        layer.sourceType = EOGLayerSourceType_Video;
        layer.flag = static_cast<uint8_t>(kLayerFlagSourcePresent);
        layer.status = 0;
        return g->layers().setOGLayerByIndex(0, layer);
    }
    // "netport <id> in group <g>": the chassis netport with that id belongs
    // to the group.
    bool bindNetport(unsigned netport, unsigned group) {
        COutputGroup* g = group <= 0xFF ? model().getOutputGroup(static_cast<uint8_t>(group)) : nullptr;
        CNetportSimulator* port =
            m_tree && netport <= 0xFFFF ? m_tree->findNetportById(static_cast<uint16_t>(netport), true) : nullptr;
        if (g == nullptr || port == nullptr) return false;
        port->setOutputGroup(g);
        return true;
    }

    // Saves and uploads as the post-change fake writes them; FPGA writes with
    // their groups and flags; the notes of the context and the services.
    std::vector<std::string> effectLines() const {
        std::vector<std::string> out;
        const auto writes = m_post.fpgaWrites();
        size_t write = 0;
        for (const std::string& line : m_post.trace()) {
            if (line.rfind("fpga", 0) != 0) {
                out.push_back(line);
                continue;
            }
            const auto& w = writes.at(write++);
            // Blocks by id and name ("27:NetportBright,28:Gamut").
            std::string text = "fpga ids " + (w.ids.empty() ? "-" : fpgaParamBlockList(testsupport::blocksOf(w.ids))) +
                               " groups " + list(std::vector<uint32_t>(w.groups.begin(), w.groups.end()));
            if (w.flags != 0) text += " flags " + std::to_string(w.flags);
            out.push_back(text);
        }
        return out;
    }

    class Core : public testsupport::FakeCoreServices {
    public:
        explicit Core(testsupport::FakePostChangeServices& post) : m_post(post) {}
        bool runJob(const std::shared_ptr<CBaseEvent>& job) override {
            m_post.note("job " + std::to_string(job->m_type));
            return FakeCoreServices::runJob(job);
        }

    private:
        testsupport::FakePostChangeServices& m_post;
    };
    class Model : public testsupport::FakeModelServices {
    public:
        explicit Model(testsupport::FakePostChangeServices& post) : m_post(post) {}
        void pausePresetCycling() override { m_post.note("cycling pause"); }
        void resumePresetCycling() override { m_post.note("cycling resume"); }

    private:
        testsupport::FakePostChangeServices& m_post;
    };
    // The cascade state where the service keeps it: in the model (status
    // flag bit 6, the reply target).
    class Protocol : public testsupport::FakeProtocolServices {
    public:
        bool hasCascadeLink() override { return (model->getDeviceParam().getStatusFlags() & (1u << 6)) != 0; }
        void recordCascadeReplyTarget(const SReplyTarget& target) override {
            FakeProtocolServices::recordCascadeReplyTarget(target);
            model->setCascadeReplyTarget(target);
        }
        // Every copy goes down at once here, as the sessions recorded it.
        CPassThroughGate::ESubmit requestCascadeTurn(const SReplyTarget& target, std::function<void()> later) override {
            recordCascadeReplyTarget(target);
            return FakeProtocolServices::requestCascadeTurn(target, std::move(later));
        }

        CDeviceSimulatorHelper* model = nullptr;  // the recorder's, set once it is built
    };
    class Context : public admintest::AdminContext {
    public:
        explicit Context(testsupport::FakePostChangeServices& post) : m_post(post) { handRecorders(&post, &post); }
        // Every write into the one ordered trace, as the services see it.
        void writeFpgaParams(const SFpgaParamWrite& write) override {
            cmdtest::CServiceForwardingContext::writeFpgaParams(write);
        }
        bool runJob(const std::shared_ptr<CBaseEvent>& job) override {
            m_post.note("job " + std::to_string(job->m_type));
            return true;
        }
        void applyNetworkSetting(const SNetworkInfo& info, const std::string& name,
                                 std::function<void()> applied) override {
            m_post.note("network " + name + " " + std::to_string(info.nw_ipAddr[0]) + "." +
                        std::to_string(info.nw_ipAddr[1]) + "." + std::to_string(info.nw_ipAddr[2]) + "." +
                        std::to_string(info.nw_ipAddr[3]));
            if (applied) applied();
        }
        void switchMonitoring(uint32_t value) override { m_post.note("monitoring " + std::to_string(value)); }
        void clearImageLib() override { m_post.note("imagelib clear"); }
        void deleteImageLibBackUsage(uint32_t id) override { m_post.note("imagelib forget backup " + std::to_string(id)); }
        void setCommunicationObject(const SFrameRoute&, int object, bool active, bool fromCurrent) override {
            m_post.note("connection object " + std::to_string(object) + " upload " + std::to_string(int{active}) +
                        " own " + std::to_string(int{fromCurrent}));
        }
        void startImageLibUpdate() override { m_post.note("imagelib update"); }
        void imageLibPeer(const SImageLibPeerRequest& r) override {
            static const char* const kOps[] = {"delete", "remark", "name"};
            m_post.note(std::string("imagelib ") + kOps[static_cast<int>(r.op)] + " " + std::to_string(r.id));
        }
        void upgradeFiles(const SUpgradeFileRequest& r) override {
            static const char* const kOps[] = {"copy", "start", "rkimg"};
            m_post.note(std::string("upgrade ") + kOps[static_cast<int>(r.op)]);
        }
        void rcvFiles(const SRcvFileRequest& r) override {
            static const char* const kOps[] = {"import", "send", "save", "delete"};
            m_post.note(std::string("rcvfile ") + kOps[static_cast<int>(r.op)] + " " + std::to_string(r.fileId));
        }
        // A frame for the object-10 connection shows as an answer too.
        bool sendToCommunicationObject(int object, const uint8_t* frame, size_t length, const std::string&) override {
            m_post.note(cmdtest::objectFrameLine(object, length));
            auto wrapper = std::make_shared<_stFrameWrapper>(true);
            wrapper->setData(frame, static_cast<int64_t>(length));
            sendAnswerFrame(frames(), wrapper);
            return true;
        }
        bool isCommunicationObject(const SFrameRoute&, int) override { return false; }
        // The recorded sessions' hosts are on this device.
        bool isLocalConnection(const SFrameRoute&) override { return true; }
        void sendDeviceFrames(EDeviceFrames which) override { m_post.note(cmdtest::deviceFramesLine(which)); }
        void sendGroupFrames(EGroupFrames which, uint8_t groupIdx) override {
            m_post.note(cmdtest::groupFramesLine(which, groupIdx));
        }
        void sendBoardFrames(EBoardFrames which, uint16_t slot, uint8_t boardType, uint8_t videoIdx) override {
            m_post.note(cmdtest::boardFramesLine(which, slot, boardType, videoIdx));
        }
        void sendVsyncFrames(const std::vector<uint8_t>& groups, bool paced) override {
            m_post.note(cmdtest::vsyncLine(groups, paced));
        }
        void flashOperation(const SFlashOperation& op) override { m_post.note(cmdtest::flashLine(op)); }
        void readGammaFromCards(uint8_t groupIdx) override { m_post.note(cmdtest::gammaReadLine(groupIdx)); }
        void sendLayout(const std::vector<uint8_t>& groups, uint16_t portId, uint8_t mode, const uint8_t*,
                        size_t length, bool useStored) override {
            m_post.note(cmdtest::layoutLine(groups, portId, mode, length, useStored));
        }
        void sendFpgaDebug(const uint8_t*, size_t length) override { m_post.note(cmdtest::fpgaDebugLine(length)); }
        void sendToReceivingCards(uint16_t portIdx, uint8_t option, const uint8_t*, size_t length) override {
            m_post.note(cmdtest::receivingCardsLine(portIdx, option, length));
        }
        void pauseReceiverCapture(int milliseconds) override { m_post.note(cmdtest::capturePauseLine(milliseconds)); }
        IBackUpRequests& backUp() override { return m_backUp; }
        int32_t manualBackUpFileCount() override { return 0; }
        uint32_t backUpRemainSize() override { return 1000; }

    private:
        class BackUp : public admintest::RecordingBackUp {
        public:
            explicit BackUp(testsupport::FakePostChangeServices& post) : m_post(post) {}
            bool isJobBusy() override { return false; }
            void setReplyTarget(const SReplyTarget& reply) override {
                m_post.note("backup reply to " + std::to_string(reply.requestId));
            }
            void setSkipImageLibLoad(int32_t skip) override { m_post.note("backup skip image library " + std::to_string(skip)); }
            void updateNextAutoBackUpTime() override { m_post.note("backup plan"); }
            bool requestManualBackUp(int32_t type, const std::string& name) override {
                m_post.note("backup manual " + std::to_string(type) + " " + name);
                return true;
            }
            bool requestBackUpFileJob(int32_t type, uint64_t value) override {
                m_post.note("backup file job " + std::to_string(type) + " " + std::to_string(value));
                return true;
            }
            bool requestRenameBackUp(int32_t type, uint64_t value, const std::string& name) override {
                m_post.note("backup rename " + std::to_string(type) + " " + std::to_string(value) + " " + name);
                return true;
            }
            bool requestDeleteBackUp(int32_t type, uint64_t value) override {
                m_post.note("backup delete " + std::to_string(type) + " " + std::to_string(value));
                return true;
            }

        private:
            testsupport::FakePostChangeServices& m_post;
        };
        testsupport::FakePostChangeServices& m_post;
        BackUp m_backUp{m_post};
    };

    testsupport::TempDataRoot m_root;
    testsupport::FakePostChangeServices m_post;
    Core m_core{m_post};
    Model m_model{m_post};
    Protocol m_protocol;
    readstest::ParserHarness m_harness;  // registers the device classes, records the answers
    std::unique_ptr<CDeviceSimulator> m_tree;
    Context m_context{m_post};
};

}  // namespace goldentest
