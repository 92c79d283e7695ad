// The host data blocks as a host reads them over TCP from the running
// service (default chassis, factory groups): length, entry size and count
// of each block. The service holds reads back while it starts, and the
// default groups exist only once the device is ready: the test waits for
// that and then reads them all.

#include <gtest/gtest.h>

#include "support/HostClient.h"
#include "support/HostFrameBuilder.h"
#include "support/ServiceFixture.h"
#include "support/Bytes.h"
#include "support/BlockRead.h"

namespace {

using testsupport::le16;
using testsupport::le32;

// Board selector: count, three bytes, then slot, type and a pad byte.
std::vector<uint8_t> board(uint16_t slot, uint8_t type) {
    return {1, 0, 0, 0, static_cast<uint8_t>(slot), static_cast<uint8_t>(slot >> 8), type, 0};
}

class BlockReader {
public:
    explicit BlockReader(testsupport::HostClient& client) : m_client(client) {}

    // The block of one read (the answer without its 8-byte header); empty
    // when no answer comes in time.
    std::vector<uint8_t> read(uint16_t code, const std::vector<uint8_t>& selector = {},
                              int timeoutMs = testsupport::kEventWaitMs) {
        if (!m_client.send(testsupport::blockReadFrame(code, selector))) return {};
        const std::vector<uint8_t> head = m_client.read(8, timeoutMs);
        if (head.size() != 8) return {};
        const uint16_t length = static_cast<uint16_t>(head[3] | (head[4] << 8));
        if (length < 8) return {};
        return m_client.read(length - 8u, timeoutMs);
    }

private:
    testsupport::HostClient& m_client;
};

}  // namespace

TEST(BlocksService, HostReadsOfTheHostBlocks) {
    testsupport::ServiceFixture service;
    const std::string backups = "/data/local/videoProcessor/backUpData/";
    service.root().writeFile(backups + "manualBackUp/Show_idx3.zip", "zip");
    service.root().writeFile(backups + "autoBackUp/Night_idx12.zip", "zip");
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("createTcpServer with port: ")) << service.logText();
    {
        testsupport::HostClient early;
        ASSERT_TRUE(early.connectTcp(service.numberAfter("createTcpServer with port: ")));
        ASSERT_FALSE(BlockReader(early).read(0x0060).empty()) << "the basic information is always answered";
    }
    // Reads are held back until the device is ready, and the default groups
    // exist only from then on. (A host that stays silent meanwhile would be
    // dropped as dead: the reads come over a new connection.)
    ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready")) << service.logText();
    testsupport::HostClient tcp;
    ASSERT_TRUE(tcp.connectTcp(service.numberAfter("createTcpServer with port: ")));
    BlockReader reader(tcp);

    const std::vector<uint8_t> pairs = reader.read(0x008B);
    ASSERT_EQ(pairs.size(), 112u);
    EXPECT_EQ(le32(pairs, 8), 16u);
    EXPECT_EQ(le16(pairs, 12), 5);

    const std::vector<uint8_t> groups = reader.read(0x004A);
    ASSERT_EQ(groups.size(), 34u);
    EXPECT_EQ(le32(groups, 8), 1u);
    EXPECT_EQ(groups[12], 2);
    EXPECT_EQ(groups[32], 0);
    EXPECT_EQ(groups[33], 1);
    EXPECT_EQ(reader.read(0x0046, {2, 0, 1}).size(), 550u);

    // The chassis's boards at their mapped slots: the HDMI input board at 17,
    // the net-port board at 25.
    const std::vector<uint8_t> names = reader.read(0x0001, board(17, 0x11));
    ASSERT_EQ(names.size(), 320u);
    EXPECT_EQ(le32(names, 8), 72u);
    EXPECT_EQ(le16(names, 12), 4);
    const std::vector<uint8_t> absent = reader.read(0x0001, board(99, 0x11));
    ASSERT_EQ(absent.size(), 32u);
    EXPECT_EQ(le32(absent, 8), 72u);
    EXPECT_EQ(le16(absent, 12), 0);
    for (const auto& [code, entry] : {std::pair<uint16_t, uint32_t>{0x0005, 161}, {0x0006, 16}}) {
        const std::vector<uint8_t> head = reader.read(code, board(17, 0x11));
        ASSERT_EQ(head.size(), 32u);
        EXPECT_EQ(le32(head, 8), entry);
    }

    // The preview board (0xC0 at 0xC0).
    const std::vector<uint8_t> interfaces = reader.read(0x008C);
    ASSERT_EQ(interfaces.size(), 42u);
    EXPECT_EQ(le32(interfaces, 8), 2u);
    EXPECT_EQ(interfaces[12], 1);
    EXPECT_EQ(interfaces[32], 0xC0);
    EXPECT_EQ(interfaces[33], 1);
    EXPECT_EQ(interfaces[40], 0xB0);
    EXPECT_EQ(interfaces[41], 0x00);
    const std::vector<uint8_t> preview = reader.read(0x009C, {1, 0, 0, 0, 0xC0, 0x00, 0xC0, 0x00});
    ASSERT_EQ(preview.size(), 104u);
    EXPECT_EQ(le16(preview, 12), 1);
    EXPECT_EQ(std::vector<uint8_t>(preview.begin() + 32, preview.begin() + 38),
              (std::vector<uint8_t>{0xC0, 0x00, 0xC0, 0x00, 0xB0, 0x00}));
    const std::vector<uint8_t> sources = reader.read(0x10CB);
    ASSERT_GE(sources.size(), 44u);
    EXPECT_EQ(le32(sources, 8), 56u);
    EXPECT_EQ(le16(sources, 12), 1);
    EXPECT_EQ((sources.size() - 44) % 56, 0u);
    EXPECT_EQ(le16(sources, 32), 0xC0);
    const std::vector<uint8_t> layers = reader.read(0x03CB);
    ASSERT_GE(layers.size(), 32u);
    EXPECT_EQ(le32(layers, 8), 72u);
    EXPECT_EQ((layers.size() - 32) % 72, 0u);
    EXPECT_EQ(le16(layers, 12), 0xC0);
    EXPECT_EQ(layers[14], 0xC0);

    const std::vector<uint8_t> netports = reader.read(0x00A1, board(25, 0x84));
    ASSERT_EQ(netports.size(), 152u);
    EXPECT_EQ(le32(netports, 8), 12u);
    EXPECT_EQ(le16(netports, 12), 10);
    for (int k = 0; k < 10; ++k) EXPECT_EQ(netports[32 + 12 * k + 8], k);
    EXPECT_EQ(reader.read(0x00A2, board(25, 0x84)).size(), 272u);
    EXPECT_TRUE(reader.read(0x0094, board(25, 0x84), 1000).empty());

    const std::vector<uint8_t> upgrade = reader.read(0x006D);
    ASSERT_EQ(upgrade.size(), 160u);
    EXPECT_EQ(upgrade[12], 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(upgrade.data() + 32)).size(), 29u);
    const std::vector<uint8_t> fonts = reader.read(0x008E);
    ASSERT_EQ(fonts.size(), 1332u);
    EXPECT_EQ(le32(fonts, 8), 100u);
    EXPECT_EQ(le16(fonts, 12), 13);
    EXPECT_EQ(std::vector<uint8_t>(fonts.begin() + 32, fonts.begin() + 36),
              (std::vector<uint8_t>{0xBA, 0xDA, 0xCC, 0xE5}));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(fonts.data() + 64)), "SourceHanSansCN-Normal.otf");
    EXPECT_EQ(std::string(fonts.begin() + 1132, fonts.begin() + 1138), "Source");
    EXPECT_EQ(std::string(fonts.begin() + 1232, fonts.begin() + 1238), "Source");
    EXPECT_EQ(reader.read(0x008E), fonts);
    const std::vector<uint8_t> archives = reader.read(0x0084);
    ASSERT_EQ(archives.size(), 120u);
    EXPECT_EQ(le16(archives, 12), 2);
    EXPECT_EQ(archives[24], 0);
    EXPECT_EQ(le32(archives, 25), 12u);
    EXPECT_EQ(archives[72], 1);
    const std::vector<uint8_t> onvif = reader.read(0x0088);
    ASSERT_EQ(onvif.size(), 32u);
    EXPECT_EQ(le32(onvif, 8), 4u);
    EXPECT_EQ(le16(onvif, 12), 0);
    EXPECT_EQ(service.stop(), 0);
}
