// Answer header checksum and the framed upload 0x00FA.

#include <gtest/gtest.h>

#include <cstring>

#include "core/frames/BaseFrameFactory.h"
#include "core/frames/FrameChecksum.h"
#include "model/DeviceModel.h"
#include "support/OwnModel.h"
#include "protocol/AnswerSink.h"
#include "protocol/ArmToHost.h"
#include "protocol/PreviewLists.h"
#include "protocol/ProtocolRegistration.h"
#include "util/Wire.h"
#include "support/FakeFrameOutput.h"
#include "support/FakeProtocolServices.h"

namespace {


}  // namespace

// A list of 36 entries of 40 bytes is 1440 bytes. It is cut at whole entries, so the first chunk
// takes 35 of them (1400 bytes) and the second the one left over.
TEST(ArmToHostTest, ChunksOfWholeEntries) {
    std::vector<uint8_t> list(36 * 40);
    for (size_t i = 0; i < list.size(); ++i) list[i] = static_cast<uint8_t>(i);
    SUploadChunks chunks = splitUploadChunks(list.data(), list.size(), 40);
    ASSERT_EQ(chunks.chunks.size(), 2u);
    EXPECT_EQ(chunks.chunks[0].size(), 1400u);
    EXPECT_EQ(chunks.chunks[1].size(), 40u);
    // The total counts the 32-byte header of both fragments as well: 1440 + 2 × 32 = 1504. Each
    // fragment repeats this total at byte 8.
    EXPECT_EQ(chunks.totalLength, 1504u);

    // Only the address of marker matters. It stands for a connection in the route and is compared,
    // never used as a buffer event.
    int marker = 0;
    const SFrameRoute client = tcpClientRoute(reinterpret_cast<bufferevent*>(&marker), 3);
    auto fragments = framingHeader(5, 40, chunks, client);
    ASSERT_EQ(fragments.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const uint8_t* d = fragments[i]->data;
        EXPECT_EQ(d[0], 0xFA);
        EXPECT_EQ(d[2], 5);
        EXPECT_EQ(wire::load32(d + 8), 1504u);
        EXPECT_EQ(d[12], 2);
        EXPECT_EQ(d[14], i);
        // Byte 16 holds the entries of this fragment alone: 1400 / 40 = 35, then 40 / 40 = 1. Byte
        // 12 is the number of fragments and byte 14 the index, counted from 0.
        EXPECT_EQ(d[16], i == 0 ? 35 : 1);
        std::vector<uint8_t> copy(d, d + fragments[i]->bufferSize);
        // The checksum is taken with its own byte counted as 0, so the copy clears byte 7 before
        // summing. The stored value then has bit 7 set.
        copy[7] = 0;
        EXPECT_EQ(d[7], calcChecksum(copy.data(), 0, static_cast<int>(copy.size())) | 0x80);
        EXPECT_EQ(fragments[i]->route, client);
        EXPECT_EQ(fragments[i]->channelType, FrameChannelType_ATH_LAN);
    }
    // The payload starts right after the 32-byte header, and the second fragment goes on at list
    // byte 1400 with nothing lost or repeated between the two.
    EXPECT_EQ(fragments[1]->data[32], list[1400]);
}

// A null list of length 0 is valid input. It still gives one fragment, which counts itself at byte
// 12 and has 0 entries at byte 16, so the host gets an answer.
TEST(ArmToHostTest, EmptyListGivesOneHeaderOnlyFragment) {
    SUploadChunks chunks = splitUploadChunks(nullptr, 0, 12);
    auto fragments = framingHeader(1, 12, chunks, {});
    ASSERT_EQ(fragments.size(), 1u);
    EXPECT_EQ(fragments[0]->bufferSize, 32);
    EXPECT_EQ(fragments[0]->data[12], 1);
    EXPECT_EQ(fragments[0]->data[16], 0);
}

TEST(ArmToHostTest, UploadGoesOnlyToObjectSeven) {
    testsupport::FakeProtocolServices services;
    testsupport::FakeFrameOutput output;
    const uint8_t list[24] = {};
    // No lookup is set on the services yet, so there is no client and the upload leaves no frame
    // behind.
    sendFramedUpload(output, 2, list, sizeof(list), 12, services);
    EXPECT_TRUE(output.sentRaw().empty());
    int client = 0;
    services.byObject = [&client](int object) -> void* { return object == 7 ? &client : nullptr; };
    services.uploadObject = [&client]() -> void* { return &client; };
    sendFramedUpload(output, 2, list, sizeof(list), 12, services);
    const std::vector<FrameWrapperPtr> sent = output.sentRaw();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]->debug, "send");
    // The 32-byte header and the 24 list bytes, two entries of 12.
    EXPECT_EQ(sent[0]->bufferSize, 56);
}

// Every upload to the preview controller names its connection as well as its
// buffer event: one still queued when the controller leaves is dropped by the
// TCP sender instead of reaching the next client given the same address.
TEST(ArmToHostTest, UploadsToObjectSevenCarryItsConnectionNumber) {
    testsupport::FakeProtocolServices services;
    testsupport::FakeFrameOutput output;
    int client = 0;
    services.byObject = [&client](int object) -> void* { return object == 7 ? &client : nullptr; };
    services.uploadObject = [&client]() -> void* { return &client; };
    services.objectSerial = 0x1122334455667788u;
    testsupport::OwnModel own;
    static const uint8_t list[24] = {};
    const std::pair<const char*, void (*)(IFrameOutput&, const CDeviceSimulator&, IProtocolServices&)>
        senders[] = {
            {"framed upload",
             [](IFrameOutput& sink, const CDeviceSimulator&, IProtocolServices& clients) {
                 sendFramedUpload(sink, 2, list, sizeof(list), 12, clients);
             }},
            {"input list", sendPreviewInputList},
            {"layer info", sendPreviewLayerInfo},
            {"source info", sendPreviewSourceInfo},
            {"output info", sendPreviewOutputInfo},
        };
    // The output keeps the frames of earlier senders, so before marks where those of the current
    // sender begin.
    size_t before = 0;
    for (const auto& [name, send] : senders) {
        send(output, own.state.boardTree(), services);
        const std::vector<FrameWrapperPtr> sent = output.sentRaw();
        // Without this check a sender that sent nothing would pass, as the loop below would have
        // no frame to look at.
        ASSERT_GT(sent.size(), before) << name;
        for (size_t i = before; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i]->route, tcpClientRoute(reinterpret_cast<bufferevent*>(&client), services.objectSerial))
                << name;
        }
        before = sent.size();
    }
}

TEST(ProtocolRegistrationTest, EveryClassNameResolves) {
    // The classes are registered before the first lookup, since createObject finds them by name.
    registerProtocolFrameClasses();
    for (const char* name :
         {"CBaseFrame", "CArmToHostBaseFrame", "CArmToHostFrame00", "CArmToHostFrame00ef", "CArmToHostFrame00F1",
          "CArmToHostFrame00F2", "CArmToHostFrame00F3", "CArmToHostFrame00F4", "CArmToHostFrame00F5",
          "CFpgaToArmBaseFrame", "CHostToArmBaseFrame", "CHostToArmFrame00", "CHostToArmFrame01", "CHostToArmFrame04",
          "CHostToArmFrame0b", "CHostToArmFrame10", "CRcvCardToArmFrame08"}) {
        std::unique_ptr<CObject> object(CBaseFrameFactory::createObject(name));
        ASSERT_NE(object, nullptr) << name;
        EXPECT_EQ(object->getClassName(), name);
    }
}
