#pragma once
// Shared by the file, image-library and flash command tests: the
// administration fixture with a context that also records the requests to
// the image-library peer, the upgrade file service and the receiving-card
// file service, and the busy kinds, into the post-change trace, so that one
// ordered list shows everything a frame caused.

#include <string>
#include <vector>

#include "admin_TestSupport.h"
#include "model/state/BasicData.h"
#include "model/state/DeviceWorkStatus.h"
#include "support/FakeCoreServices.h"
#include "upgrade/FlashOperator.h"

namespace filestest {

using namespace admintest;

inline std::vector<uint8_t> bytesLe32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

class FilesContext : public AdminContext {
public:
    // The flash operator's lane runs on the core fake's pool; its FPGA
    // frames go to the core fake's send side.
    FilesContext(testsupport::FakePostChangeServices& post, testsupport::FakeCoreServices& core)
        : flash(core.poolRunner(), &core), m_post(post) {
        handRecorders(&post, &post);
    }
    void setBusy(int32_t kind, bool busy) override {
        AdminContext::setBusy(kind, busy);
        m_post.note("busy " + std::to_string(kind) + (busy ? " on" : " off"));
    }
    bool runJob(const std::shared_ptr<CBaseEvent>& job) override {
        m_post.note("job " + std::to_string(job->m_type));
        return AdminContext::runJob(job);
    }
    void writeFpgaParams(const SFpgaParamWrite& write) override {
        std::string line = "fpga";
        for (EFpgaParamBlock block : write.ids) line += " " + std::to_string(fpgaParamBlockId(block));
        line += " groups";
        for (uint8_t g : write.groups) line += " " + std::to_string(g);
        m_post.note(line);
    }
    void imageLibPeer(const SImageLibPeerRequest& r) override {
        static const char* const kOps[] = {"delete", "remark", "name"};
        m_post.note(std::string("peer ") + kOps[static_cast<int>(r.op)] + " " + std::to_string(r.id) +
                    (r.text.empty() ? "" : " " + r.text));
    }
    void clearImageLib() override { m_post.note("peer clear"); }
    void upgradeFiles(const SUpgradeFileRequest& r) override {
        static const char* const kOps[] = {"copy", "start", "rkimg"};
        std::string line = std::string("upgrade ") + kOps[static_cast<int>(r.op)];
        if (r.op == SUpgradeFileRequest::EOp::CopyFromUDisk) {
            line += " " + std::to_string(r.fileIndex) + (r.isImage ? " image" : " fw");
        }
        for (const ChipUpgradeKey& k : r.chips) {
            line += " [" + std::to_string(k[0]) + " " + std::to_string(k[1]) + " " + std::to_string(k[2]) + " " +
                    std::to_string(k[3]) + " " + std::to_string(k[4]) + "]";
        }
        m_post.note(line);
    }
    void rcvFiles(const SRcvFileRequest& r) override {
        static const char* const kOps[] = {"import", "send", "save", "delete"};
        m_post.note(std::string("rcvfile ") + kOps[static_cast<int>(r.op)] + " " + std::to_string(r.fileId));
    }
    // The device's one main-board file transfer, as the service keeps it.
    CFlashOperator& flashOperator() override { return flash; }

    CFlashOperator flash;

private:
    testsupport::FakePostChangeServices& m_post;
};

// The administration fixture with the files context over it; FPGA frames
// sent straight (flash operations) are kept by the core fake.
struct FilesTest : ::testing::Test {
    FilesTest() {
        harness.useContext(context);
        harness.useFpgaOutput(core);
        model().setDeviceParamReady(true);
        for (int32_t kind = 0; kind <= 40; ++kind) model().setDeviceWorkStatus(kind, false);
    }

    CDeviceSimulatorHelper& model() { return context.model(); }

    std::vector<std::string> trace() const { return post.trace(); }
    // The status of the one immediate answer, 0xFFFF when none or several came.
    static uint16_t statusOf(const std::vector<FrameWrapperPtr>& answers) {
        if (answers.size() != 1 || answers[0]->bufferSize < 22) return 0xFFFF;
        return static_cast<uint16_t>(answers[0]->data[20] | answers[0]->data[21] << 8);
    }

    testsupport::TempDataRoot root;
    testsupport::FakePostChangeServices post;
    testsupport::FakeCoreServices core;
    readstest::ParserHarness harness;
    FilesContext context{post, core};
};

}  // namespace filestest
