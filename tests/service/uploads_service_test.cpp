// The running service: a TCP host registers for active uploads with 0x0082
// and, once the device is ready, learns of each change as 0x00F8 frames.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "support/BlockRead.h"
#include "support/ChassisEdits.h"
#include "support/HostClient.h"
#include "support/HostFrameBuilder.h"
#include "support/ServiceFixture.h"
#include "support/Waits.h"
#include "support/Bytes.h"

namespace {

using Bytes = std::vector<uint8_t>;

using testsupport::le16;
using testsupport::le32;

// 0x0082: communication object, then the flags (bit 0 active uploads, bit 1
// uploads of the host's own changes too). Sent without a checksum.
Bytes registration(uint8_t object, uint8_t flags) {
    testsupport::HostFrameSpec spec;
    spec.mainType = 0x0082;
    spec.withChecksum = false;
    return testsupport::buildHostFrame(spec, {object, 0, 0, 0, flags});
}

// The next whole frame the service sent (its length at bytes 3-4).
std::optional<Bytes> nextFrame(testsupport::HostClient& host, int timeoutMs) {
    Bytes head = host.read(5, timeoutMs);
    if (head.size() != 5) return std::nullopt;
    const uint16_t length = le16(head, 3);
    if (length < 5) return std::nullopt;
    const Bytes rest = host.read(length - 5u, timeoutMs);
    if (rest.size() != length - 5u) return std::nullopt;
    head.insert(head.end(), rest.begin(), rest.end());
    return head;
}

struct Upload {
    std::vector<Bytes> frames;  // the closing frame last
};

}  // namespace

TEST(UploadsService, AHostRegistersForUploadsWithoutChecksumAndGetsOnlyTheStartUpProgressBeforeReady) {
    testsupport::ServiceFixture service;
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(service.waitForLog("createTcpServer with port: "));
    const int port = service.numberAfter("createTcpServer with port: ");
    ASSERT_GT(port, 0);
    testsupport::HostClient host;
    ASSERT_TRUE(host.connectTcp(port));

    ASSERT_TRUE(host.send(registration(15, 0x03)));
    EXPECT_TRUE(service.waitForLog(
        "CHostToArmFrame008200::SOpInternalCommunicationObject object=15 ,activeUploadData = 1, "
        "bUploadDataFromCurrentObject=1"));
    EXPECT_TRUE(service.waitForLog("CHostToArmFrame008200: start update imageLib!"));
    // Not ready: the registration is answered with nothing and no upload
    // follows but the start-up progress (block 0x0080, the one block sent
    // before ready, every half second while the device gets ready); object
    // 15 is the image-library peer, so the refresh's library requests
    // (0x0102) reach it too.
    for (std::optional<Bytes> frame = nextFrame(host, 300); frame; frame = nextFrame(host, 300)) {
        const Bytes& f = *frame;
        ASSERT_GE(f.size(), 8u);
        if (le16(f, 0) == 0x0102) continue;
        ASSERT_EQ(le16(f, 0), 0x00F8) << service.logText();
        ASSERT_GE(f.size(), 32u);
        if (f[12] == 1 && f.size() == 32u) continue;  // an upload's closing frame
        ASSERT_GE(f.size(), 40u);
        EXPECT_EQ(le16(f, 36), 0x0080) << "only the start-up progress before ready";
    }
    host.close();
    EXPECT_EQ(service.stop(), 0);
}

TEST(UploadsService, OnceReadyABoardPulledOutArrivesAsF8Uploads) {
    testsupport::ServiceFixture service;
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("createTcpServer with port: "));
    ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready")) << service.logText();
    testsupport::HostClient host;
    ASSERT_TRUE(host.connectTcp(service.numberAfter("createTcpServer with port: ")));
    ASSERT_TRUE(host.send(registration(1, 0x01)));
    ASSERT_TRUE(service.waitForLog("SOpInternalCommunicationObject object=1 ,activeUploadData = 1"));

    ASSERT_TRUE(testsupport::setBoardValid(service, "HDMIx4In", false));
    std::vector<Upload> uploads;
    Upload current;
    bool boardBatch = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!boardBatch && std::chrono::steady_clock::now() < deadline) {
        const std::optional<Bytes> frame = nextFrame(host, 2000);
        if (!frame) continue;
        const Bytes& f = *frame;
        SCOPED_TRACE(testing::Message() << "upload " << uploads.size() << " frame " << current.frames.size());
        ASSERT_GE(f.size(), 32u);
        ASSERT_LE(f.size(), 1432u);
        EXPECT_EQ(le16(f, 0), 0x00F8);
        EXPECT_EQ(f[2], 1);
        EXPECT_EQ(f[7] & 0x80, 0x80);
        current.frames.push_back(f);
        if (f[12] != 1) {
            EXPECT_LT(le16(f, 22), le16(f, 20));
            continue;
        }
        // The closing frame: nothing but its header.
        EXPECT_EQ(f.size(), 32u);
        EXPECT_EQ(le16(f, 20), 1);
        EXPECT_EQ(le32(f, 16), 32u);
        for (const Bytes& g : current.frames) EXPECT_EQ(le16(g, 10), le16(f, 10));
        const Bytes& first = current.frames.front();
        boardBatch = first.size() == 332 && le16(first, 32 + 4) == 0x0060;
        uploads.push_back(std::move(current));
        current = Upload{};
    }
    ASSERT_TRUE(boardBatch) << uploads.size() << " uploads before the board batch";
    const Bytes& first = uploads.back().frames.front();
    EXPECT_EQ(Bytes(first.begin() + 32, first.begin() + 40), (Bytes{0xAB, 0xAB, 0xAB, 0xAB, 0x60, 0x00, 0x2C, 0x01}));
    EXPECT_EQ(le32(first, 16), 332u);
    EXPECT_EQ(le16(first, 20), 1);
    // One number per upload, the next upload one higher.
    for (size_t i = 1; i < uploads.size(); ++i) {
        EXPECT_EQ(le16(uploads[i].frames.front(), 10), static_cast<uint16_t>(le16(uploads[i - 1].frames.front(), 10) + 1));
    }
    EXPECT_EQ(service.stop(), 0);
}

namespace {

// A host that registers for uploads and reads everything pushed to it: a
// connection from a loopback address of its own choosing (hosts spread over
// 127.0.0.0/8, as many control clients on a LAN are), read without blocking.
class PushReader {
public:
    ~PushReader() {
        if (m_fd >= 0) ::close(m_fd);
    }
    bool connect(const char* from, int port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (m_fd < 0) return false;
        int one = 1;
        setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, from, &local.sin_addr);
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) return false;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::connect(m_fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0;
    }
    bool send(const Bytes& bytes) { return ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size()); }
    int fd() const { return m_fd; }
    // Takes what arrived; whole frames go to `frames`.
    void take() {
        uint8_t buf[65536];
        const ssize_t n = ::recv(m_fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) return;
        m_pending.insert(m_pending.end(), buf, buf + n);
        while (m_pending.size() >= 5) {
            const size_t length = le16(m_pending, 3);
            if (length < 5 || m_pending.size() < length) break;
            frames.emplace_back(m_pending.begin(), m_pending.begin() + static_cast<long>(length));
            m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<long>(length));
        }
    }
    std::vector<Bytes> frames;

private:
    int m_fd = -1;
    Bytes m_pending;
};

bool isUploadFrame(const Bytes& f) { return f.size() >= 32 && le16(f, 0) == 0x00F8; }
bool isClosingFrame(const Bytes& f) { return isUploadFrame(f) && f[12] == 1; }

// The uploads a host received, each as its frames (closing frame last).
std::vector<std::vector<Bytes>> uploadsOf(const std::vector<Bytes>& frames) {
    std::vector<std::vector<Bytes>> uploads(1);
    for (const Bytes& f : frames) {
        if (!isUploadFrame(f)) continue;
        uploads.back().push_back(f);
        if (isClosingFrame(f)) uploads.emplace_back();
    }
    uploads.pop_back();  // open, or empty
    return uploads;
}

// The upload of the preset scenes (block 0x0046), the last of an upload of everything.
bool holdsScenes(const std::vector<Bytes>& upload) {
    for (const Bytes& f : upload) {
        if (f.size() >= 38 && le16(f, 22) == 0 && le16(f, 36) == 0x0046) return true;
    }
    return false;
}

}  // namespace

TEST(UploadsService, AWorkingModeChangeReachesFortyRegisteredHostsWholeAndABystanderIsStillAnswered) {
    testsupport::ServiceFixture service;
    service.setOpenFileLimit(4096);
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready")) << service.logText();
    const int port = service.tcpPort();
    ASSERT_GT(port, 0);
    constexpr size_t kHosts = 40;
    std::vector<std::unique_ptr<PushReader>> hosts;
    for (size_t i = 0; i < kHosts; ++i) {
        const std::string from = "127.0.0." + std::to_string(2 + i % 4);
        hosts.push_back(std::make_unique<PushReader>());
        ASSERT_TRUE(hosts.back()->connect(from.c_str(), port)) << from;
        // Object 1, active uploads, its own object's changes too.
        ASSERT_TRUE(hosts.back()->send(registration(1, 0x03)));
        // Answered in order: once the read is answered the host is registered.
        ASSERT_TRUE(hosts.back()->send(testsupport::blockReadFrame(0x0060)));
    }
    const auto answered = [](const PushReader& h) {
        for (const Bytes& f : h.frames) {
            if (f.size() >= 8 && le16(f, 0) == 0x00F1) return true;
        }
        return false;
    };
    const auto readAll = [&] {
        std::vector<pollfd> fds;
        for (const auto& h : hosts) fds.push_back({h->fd(), POLLIN, 0});
        if (::poll(fds.data(), fds.size(), 50) <= 0) return;
        for (size_t i = 0; i < hosts.size(); ++i) {
            if (fds[i].revents & POLLIN) hosts[i]->take();
        }
    };
    // Every host done, waiting as long as the hosts not yet done still get
    // frames: the event wait runs from the last frame one of them received,
    // so a busy machine only takes longer, while a route whose pushes stop
    // fails once the others are through.
    const auto waitAll = [&](const std::function<bool(const PushReader&)>& done) {
        const auto eventWait = std::chrono::milliseconds(testsupport::kEventWaitMs);
        auto deadline = std::chrono::steady_clock::now() + eventWait;
        std::vector<size_t> taken(hosts.size(), 0);
        while (std::chrono::steady_clock::now() < deadline) {
            readAll();
            bool all = true;
            for (size_t i = 0; i < hosts.size(); ++i) {
                if (done(*hosts[i])) continue;
                all = false;
                if (hosts[i]->frames.size() > taken[i]) deadline = std::chrono::steady_clock::now() + eventWait;
                taken[i] = hosts[i]->frames.size();
            }
            if (all) return true;
        }
        return false;
    };
    ASSERT_TRUE(waitAll(answered)) << service.logText();
    std::vector<size_t> before;
    for (const auto& h : hosts) before.push_back(h->frames.size());

    // Another host, not registered, switches bypass on (working mode 1: the
    // device uploads everything) and then reads a block.
    testsupport::HostClient bystander;
    ASSERT_TRUE(bystander.connectTcp(port));
    testsupport::HostFrameSpec spec;
    spec.mainType = 0x0068;
    spec.subCmdNum = 0x01;
    spec.requestId = 0x6801;
    ASSERT_TRUE(bystander.send(testsupport::buildHostFrame(spec, {0x01})));
    EXPECT_FALSE(testsupport::readBlock(bystander, 0x0060, {}, testsupport::kEventWaitMs).empty())
        << "the bystander's read is answered while the pushes are pending";

    // Every registered host gets the upload of everything, whole.
    ASSERT_TRUE(waitAll([](const PushReader& h) {
        for (const auto& upload : uploadsOf(h.frames)) {
            if (holdsScenes(upload)) return true;
        }
        return false;
    })) << "a registered host never got the preset scenes";
    EXPECT_EQ(service.logText().find("answers queued: answer refused"), std::string::npos);
    for (size_t i = 0; i < hosts.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "host " << i);
        const std::vector<Bytes> pushed(hosts[i]->frames.begin() + static_cast<long>(before[i]), hosts[i]->frames.end());
        const std::vector<std::vector<Bytes>> uploads = uploadsOf(pushed);
        ASSERT_GE(uploads.size(), 5u) << "the boards, device, groups, content and scenes";
        for (size_t u = 0; u < uploads.size(); ++u) {
            const std::vector<Bytes>& upload = uploads[u];
            // Whole blocks: frame 0 of N, then 1, ... N - 1, all of one upload number.
            uint16_t next = 0;
            uint16_t count = 0;
            for (size_t k = 0; k + 1 < upload.size(); ++k) {
                const Bytes& f = upload[k];
                if (next == count) {
                    next = 0;
                    count = le16(f, 20);
                }
                EXPECT_EQ(le16(f, 22), next) << "upload " << u << " frame " << k;
                EXPECT_EQ(le16(f, 20), count) << "upload " << u << " frame " << k;
                EXPECT_EQ(le16(f, 10), le16(upload.back(), 10)) << "one number per upload";
                ++next;
            }
            EXPECT_EQ(next, count) << "upload " << u << " ends with a whole block";
            if (u > 0) {
                EXPECT_EQ(le16(upload.back(), 10), static_cast<uint16_t>(le16(uploads[u - 1].back(), 10) + 1))
                    << "no upload is lost between two others";
            }
        }
    }
    bystander.close();
    EXPECT_EQ(service.stop(), 0);
}

