// The examples of docs/command-reference.md, one per command family, sent
// byte for byte from the page to the running service: each does what the
// page says (its log line, the block a host reads after it, its answer).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "commands/base/HostCommand.h"
#include "commands/device/DeviceCommandRegistration.h"
#include "commands/device/DeviceTables.h"
#include "commands/output_group/OutputGroupCommandList.h"
#include "commands/output_group/OutputGroupCommandRegistration.h"
#include "protocol/HostCipher.h"
#include "support/BlockRead.h"
#include "support/Bytes.h"
#include "support/HostClient.h"
#include "support/HostFrameBuilder.h"
#include "support/ServiceFixture.h"
#include "util/Aes.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct SExample {
    Bytes send;
    Bytes answer;  // empty: the page shows none
};

// Every fenced block of the page that begins with "send": its hex bytes,
// and those of its "answer" lines.
std::vector<SExample> pageExamples() {
    const char* source = std::getenv("TAMRIK_SOURCE_DIR");
    if (source == nullptr) return {};
    std::ifstream in(std::string(source) + "/docs/command-reference.md");
    std::vector<SExample> examples;
    std::string line;
    bool inFence = false;
    Bytes* into = nullptr;
    while (std::getline(in, line)) {
        if (line.rfind("```", 0) == 0) {
            inFence = !inFence;
            into = nullptr;
            continue;
        }
        if (!inFence) continue;
        std::string rest = line;
        if (line.rfind("send ", 0) == 0) {
            examples.emplace_back();
            into = &examples.back().send;
            rest = line.substr(5);
        } else if (line.rfind("answer ", 0) == 0 && !examples.empty()) {
            into = &examples.back().answer;
            rest = line.substr(7);
        } else if (line.rfind("       ", 0) != 0) {
            into = nullptr;
        }
        if (into == nullptr) continue;
        std::istringstream hex(rest);
        std::string byte;
        while (hex >> byte) into->push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
    }
    return examples;
}

std::string textAt(const Bytes& block, size_t at, size_t width) {
    if (block.size() < at + width) return "<short block>";
    const std::string field(block.begin() + static_cast<long>(at), block.begin() + static_cast<long>(at + width));
    return field.substr(0, field.find('\0'));
}

}  // namespace

TEST(CommandReferenceService, EachFamilysExampleDoesWhatThePageSays) {
    const std::vector<SExample> examples = pageExamples();
    ASSERT_EQ(examples.size(), 5u) << "the page's examples: one per family, and the canvas mode's answer";
    testsupport::ServiceFixture service;
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready")) << service.logText();
    testsupport::HostClient host;
    ASSERT_TRUE(host.connectTcp(service.tcpPort()));

    // Class 0x00: the rename asks for an answer and gets none: the next frame
    // on the connection is the read's own answer.
    ASSERT_TRUE(host.send(examples[0].send));
    EXPECT_TRUE(service.waitForLog("CHostToArmFrame001100:SSetDeviceName name=Lobby")) << service.logText();
    EXPECT_EQ(textAt(testsupport::readBlock(host, 0x0060), 106, 64), "Lobby");

    // Class 0x04: the first HDMI input's name.
    ASSERT_TRUE(host.send(examples[1].send));
    EXPECT_TRUE(service.waitForLog("CHostToArmFrame040100:SSetVibVideoName slot=0x11, boardType=0x11, "
                                   "boardIdx=0x00, videoType=0x11, videoIdx=0x00, name=Camera 1"))
        << service.logText();
    const Bytes names = testsupport::readBlock(host, 0x0001, {1, 0, 0, 0, 0x11, 0, 0x11, 0});
    EXPECT_EQ(textAt(names, 32 + 8, 64), "Camera 1");

    // Class 0x0B: net port 1's backup flag, bit 1 of byte 10 of its entry.
    ASSERT_TRUE(host.send(examples[2].send));
    EXPECT_TRUE(service.waitForLog("CHostToArmFrame0b3100:SSetOutputPortBackup  portIdx=0x01, flag=1"))
        << service.logText();
    const Bytes ports = testsupport::readBlock(host, 0x00A1, {1, 0, 0, 0, 0x19, 0, 0x84, 0});
    ASSERT_GE(ports.size(), 32u);
    const size_t entry = testsupport::le32(ports, 8);
    ASSERT_EQ(entry, 12u);
    int found = 0;
    for (size_t at = 32; at + entry <= ports.size(); at += entry) {
        if (testsupport::le16(ports, at + 5) != 1) continue;
        ++found;
        EXPECT_EQ(ports[at + 10] & 0x02, 0x02) << "the backup flag";
    }
    EXPECT_EQ(found, 1) << "net port 1 reported once";

    // Class 0x10: group 0's name.
    ASSERT_TRUE(host.send(examples[3].send));
    EXPECT_TRUE(service.waitForLog("CHostToArmFrame107000:SSetOGName groupIdx=0,,name=Main wall"))
        << service.logText();
    EXPECT_EQ(textAt(testsupport::readBlock(host, 0x0038, {1, 0}), 32 + 1, 64), "Main wall");

    // The canvas mode of a group the device does not have: status 10, the
    // answer byte for byte as the page shows it.
    ASSERT_FALSE(examples[4].answer.empty());
    ASSERT_TRUE(host.send(examples[4].send));
    EXPECT_EQ(host.read(examples[4].answer.size()), examples[4].answer);
    EXPECT_EQ(service.stop(), 0);
}

namespace {

// Every row the service registers, in number order.
std::vector<const SCommandRow*> everyRow() {
    std::vector<const SCommandRow*> rows;
    for (const auto& tables : {deviceCommandTables(), inputVideoCommandTables(), outputBoardCommandTables(),
                               outputGroupCommandTables()}) {
        for (std::span<const SCommandRow> table : tables) {
            for (const SCommandRow& row : table) rows.push_back(&row);
        }
    }
    std::sort(rows.begin(), rows.end(), [](const SCommandRow* a, const SCommandRow* b) { return a->number < b->number; });
    return rows;
}

// The payloads a row is sent with: at its length, one byte short, and with
// one item of its list (the count 1, the item's bytes 0x01).
struct SVariant {
    const char* what;
    Bytes payload;
};

std::vector<SVariant> variantsOf(const SCommandRow& row) {
    const size_t head = row.payloadLen == kWholePayload ? 16 : row.payloadLen;
    std::vector<SVariant> variants{{"at its length", Bytes(head, 0)}};
    if (head > 0) variants.push_back({"one byte short", Bytes(head - 1, 0)});
    if (row.list.countBytes != 0) {
        Bytes withList(head, 0);
        withList.at(row.list.countAt) = 1;
        withList.insert(withList.end(), row.list.itemSize, 0x01);
        variants.push_back({"with a list of one", withList});
    }
    return variants;
}

// What comes back for one frame: its immediate answers' statuses, read up
// to the answer of a block read sent after it. The service handles and
// answers a connection's frames in the order they came, so that answer is
// the fence; a heartbeat is none, as the connection echoes it at once, ahead
// of answers still queued for output.
struct SOutcome {
    std::vector<uint16_t> statuses;
    bool fenced = false;
};

SOutcome sendFenced(testsupport::HostClient& host, const Bytes& frame, uint16_t requestId) {
    SOutcome outcome;
    if (!host.send(frame) || !host.send(testsupport::blockReadFrame(0x0060))) return outcome;
    while (true) {
        const Bytes head = host.read(8);
        if (head.size() != 8) return outcome;
        const size_t length = head[3] | (head[4] << 8);
        const Bytes rest = length > 8 ? host.read(length - 8) : Bytes{};
        if (rest.size() + 8 != length) return outcome;
        const uint16_t type = static_cast<uint16_t>(head[0] | (head[1] << 8));
        if (type == 0x00F1 && rest.size() >= 6 && testsupport::le16(rest, 4) == 0x0060) break;
        if (type == 0x00EF && rest.size() >= 14 && testsupport::le16(rest, 0) == requestId) {
            outcome.statuses.push_back(testsupport::le16(rest, 12));
        }
    }
    outcome.fenced = true;
    return outcome;
}

std::string rowName(const SCommandRow& row) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%04X/%02X", row.number >> 8, row.number & 0xFF);
    return text;
}

}  // namespace

// Every registered row, sent as a host sends it with an answer asked for:
// what comes back is what the reference says of the row (an answer always,
// or none but a listed refusal's status); then every stub, never answered.
TEST(CommandReferenceService, EveryRowAnswersAsThePageSays) {
    testsupport::ServiceFixture service;
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready")) << service.logText();
    testsupport::HostClient host;
    ASSERT_TRUE(host.connectTcp(service.tcpPort()));
    uint16_t requestId = 0x2000;
    for (const SCommandRow* row : everyRow()) {
        for (const SVariant& variant : variantsOf(*row)) {
            ++requestId;
            const Bytes frame = testsupport::buildCommandFrame(static_cast<uint16_t>(row->number >> 8),
                                                               static_cast<uint8_t>(row->number & 0xFF),
                                                               variant.payload, 0x04, requestId);
            const SOutcome outcome = sendFenced(host, frame, requestId);
            ASSERT_TRUE(outcome.fenced) << rowName(*row) << " " << variant.what << ": the connection ended";
            const std::string at = rowName(*row) + " " + variant.what;
            if (row->answer == EAnswer::Immediate) {
                EXPECT_EQ(outcome.statuses.size(), 1u) << at << ": one immediate answer";
                continue;
            }
            EXPECT_LE(outcome.statuses.size(), 1u) << at;
            for (uint16_t status : outcome.statuses) {
                const auto refusal = std::find_if(row->refusals.begin(), row->refusals.end(),
                                                  [&](const SRefusal& r) { return r.status == status; });
                // (Its error line is not looked for: a flood of refusals
                // spends the lines' budget.)
                EXPECT_TRUE(refusal != row->refusals.end()) << at << ": answered status " << status
                                                            << ", no refusal lists it";
            }
        }
    }
    // The stubs: taken and never answered.
    for (const std::span<const uint32_t> stubs : {deviceStubNumbers00(), inputVideoStubNumbers(),
                                                  outputBoardStubNumbers(), class10StubNumbers()}) {
        for (const uint32_t number : stubs) {
            ++requestId;
            const Bytes frame = testsupport::buildCommandFrame(static_cast<uint16_t>(number >> 8),
                                                               static_cast<uint8_t>(number & 0xFF), {}, 0x04, requestId);
            const SOutcome outcome = sendFenced(host, frame, requestId);
            ASSERT_TRUE(outcome.fenced) << std::hex << number << ": the connection ended";
            EXPECT_TRUE(outcome.statuses.empty()) << std::hex << number << ": a stub answered";
        }
    }
    EXPECT_EQ(service.stop(), 0);
}

// The enciphered commands as the page gives them: each is sent in plain, then
// with flag bit 3 and its bytes enciphered (the last one the sum of the
// others), each with a mark of its own in its log line. The enciphered one is
// always taken; the plain one only where the page says so, which its line,
// written before the enciphered one's, shows.
TEST(CommandReferenceService, EncipheredCommandsAreTakenAsThePageSays) {
    struct SCase {
        uint16_t mainType;
        size_t payloadLen;
        Bytes plainMark;
        Bytes cipherMark;
        std::string plainLine;
        std::string cipherLine;
    };
    const std::vector<SCase> cases = {
        {0x0012, 16, {7}, {9}, "SSetDeviceLoginFlag bNeedLogIn=7", "SSetDeviceLoginFlag bNeedLogIn=9"},
        {0x0013, 64, {'p', '1', '3'}, {'c', '1', '3'}, "account=p13,", "account=c13,"},
        {0x0014, 64, {'p', '1', '4'}, {'c', '1', '4'}, "account=p14,", "account=c14,"},
    };
    testsupport::ServiceFixture service;
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready")) << service.logText();
    testsupport::HostClient host;
    ASSERT_TRUE(host.connectTcp(service.tcpPort()));
    for (const SCase& c : cases) {
        const SHostCipherRule rule = hostCipherRule(c.mainType);
        ASSERT_TRUE(rule.enciphered) << c.mainType;
        Bytes plain(c.payloadLen, 0);
        std::copy(c.plainMark.begin(), c.plainMark.end(), plain.begin());
        Bytes ciphered(c.payloadLen, 0);
        std::copy(c.cipherMark.begin(), c.cipherMark.end(), ciphered.begin());
        uint8_t sum = 0;
        for (size_t i = rule.plainHead; i + 1 < ciphered.size(); ++i) sum = static_cast<uint8_t>(sum + ciphered[i]);
        ciphered.back() = sum;
        CAES().Aes(ciphered.data() + rule.plainHead, static_cast<int>(ciphered.size() - rule.plainHead));
        ASSERT_TRUE(host.send(testsupport::buildCommandFrame(c.mainType, 0, plain, 0x04)));
        ASSERT_TRUE(host.send(testsupport::buildCommandFrame(c.mainType, 0, ciphered, 0x04 | 0x08)));
        EXPECT_TRUE(service.waitForLog(c.cipherLine)) << c.mainType << "\n" << service.logText();
        EXPECT_EQ(service.logText().find(c.plainLine) != std::string::npos, rule.plainTaken) << c.mainType;
    }
    EXPECT_EQ(service.stop(), 0);
}
