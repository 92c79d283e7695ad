#pragma once
// Shared by the administration command tests: a context that records what a
// handler asks of the layers around it (the model is the real one), a
// recording backup thread, recording post-change services, a fresh data
// root, and builders of plain and enciphered request frames.

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "commands/base/CommandContext.h"
#include "context_TestSupport.h"
#include "core/workers/Worker.h"
#include "model/DeviceModel.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "reads_TestSupport.h"
#include "support/FakePostChangeServices.h"
#include "support/TempDataRoot.h"
#include "util/Aes.h"

namespace admintest {

class RecordingBackUp : public CUnwiredBackUp {
public:
    bool isJobBusy() override { return busy; }
    void setReplyTarget(const SReplyTarget& reply) override {
        calls.push_back("target " + std::to_string(reply.requestId));
    }
    void setSkipImageLibLoad(int32_t skip) override { calls.push_back("skip image library " + std::to_string(skip)); }
    void updateNextAutoBackUpTime() override { calls.push_back("plan"); }
    bool requestManualBackUp(int32_t type, const std::string& name) override {
        return request("manual " + std::to_string(type) + " " + name);
    }
    bool requestBackUpFileJob(int32_t type, uint64_t value) override {
        return request("file job " + std::to_string(type) + " " + std::to_string(value));
    }
    bool requestRenameBackUp(int32_t type, uint64_t value, const std::string& name) override {
        return request("rename " + std::to_string(type) + " " + std::to_string(value) + " " + name);
    }
    bool requestDeleteBackUp(int32_t type, uint64_t value) override {
        return request("delete " + std::to_string(type) + " " + std::to_string(value));
    }

    bool busy = false;    // a job pending or running
    bool refuse = false;  // the request itself is refused
    std::vector<std::string> calls;

private:
    bool request(const std::string& line) {
        if (refuse) return false;
        calls.push_back(line);
        return true;
    }
};

class AdminContext : public cmdtest::CServiceForwardingContext {
public:
    void writeFpgaParams(const SFpgaParamWrite& write) override {
        EXPECT_EQ(write.flags, 0u);
        std::set<uint32_t> ids;
        for (EFpgaParamBlock block : write.ids) ids.insert(fpgaParamBlockId(block));
        fpga.push_back({ids, write.groups});
    }
    bool runJob(const std::shared_ptr<CBaseEvent>& job) override {
        if (!acceptJobs) return false;
        jobs.push_back(job);
        return true;
    }
    void applyNetworkSetting(const SNetworkInfo& info, const std::string& interfaceName,
                             std::function<void()> done) override {
        applied.push_back(info);
        interfaces.push_back(interfaceName);
        if (!holdApplies) {
            if (done) done();
        } else {
            appliesHeld.push_back(std::move(done));
        }
    }
    IBackUpRequests& backUp() override { return backUpThread; }
    int32_t manualBackUpFileCount() override { return manualBackUps; }
    uint32_t backUpRemainSize() override { return remainSize; }
    void switchMonitoring(uint32_t value) override { monitoring.push_back(value); }
    void clearImageLib() override { imageLib.push_back("clear"); }
    void deleteImageLibBackUsage(uint32_t id) override { imageLib.push_back("delete usage " + std::to_string(id)); }

    struct Write {
        std::set<uint32_t> ids;
        std::vector<uint8_t> groups;
    };
    std::vector<Write> fpga;
    bool acceptJobs = true;
    std::vector<std::shared_ptr<CBaseEvent>> jobs;
    std::vector<SNetworkInfo> applied;
    std::vector<std::string> interfaces;
    // Interface changes left running (their completions, in order).
    bool holdApplies = false;
    std::vector<std::function<void()>> appliesHeld;
    RecordingBackUp backUpThread;
    int32_t manualBackUps = 0;
    uint32_t remainSize = 1000;
    std::vector<uint32_t> monitoring;
    std::vector<std::string> imageLib;
};

// A request frame for this device alone, flags as given.
inline std::vector<uint8_t> frame(uint16_t mainType, uint8_t sub, const std::vector<uint8_t>& payload,
                                  uint8_t flags = 0, uint16_t requestId = 0x2345) {
    testsupport::HostFrameSpec spec;
    spec.targetIndex = 0;
    spec.mainType = mainType;
    spec.subCmdNum = sub;
    spec.flags = flags;
    spec.requestId = requestId;
    return testsupport::buildHostFrame(spec, payload);
}

// Bytes [from, end) of the payload enciphered the way a host sends them:
// the last byte holds the 8-bit sum of the bytes before it in that area.
inline std::vector<uint8_t> encipherFrom(std::vector<uint8_t> payload, size_t from) {
    uint8_t sum = 0;
    for (size_t i = from; i + 1 < payload.size(); ++i) sum = static_cast<uint8_t>(sum + payload[i]);
    payload.back() = sum;
    CAES().Aes(payload.data() + from, static_cast<int>(payload.size() - from));
    return payload;
}

inline std::vector<uint8_t> textField(const std::string& text, size_t width) {
    std::vector<uint8_t> field(width, 0);
    std::memcpy(field.data(), text.data(), std::min(text.size(), width));
    return field;
}

inline std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Every test: its own data root, the recording context (with the case's
// model) and services, the parser with every class registered, and the
// device parameters ready.
struct AdminTest : ::testing::Test {
    AdminTest() {
        context.handRecorders(&post, &post);
        harness.useContext(context);
        model().setDeviceParamReady(true);
    }

    CDeviceSimulatorHelper& model() { return context.model(); }

    testsupport::TempDataRoot root;
    testsupport::FakePostChangeServices post;
    readstest::ParserHarness harness;
    AdminContext context;
};

}  // namespace admintest
