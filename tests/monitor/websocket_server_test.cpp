/*
 * Exercises CommManager's websocket server over loopback TCP with a hand-written client. Texts go
 * in through CommManager and are read back by the client, while callbacks note connects,
 * disconnects and received texts in a record that the test polls until a deadline. Both tests take
 * a free port, wait until the server is serving before they connect, and stop it at the end. The
 * record is declared before the CommManager, so it outlives the callbacks that refer to it.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "monitor/CommManager.h"
#include "monitor/WebsocketServer.h"
#include "support/HttpClient.h"

namespace websockettest {

// A minimal websocket client: handshake, masked text frames out, unmasked
// text frames in.
class WsTestClient {
public:
    // A receive buffer size (bytes, 0: the system's) makes a client that
    // does not read back up sooner.
    explicit WsTestClient(int port, int receiveBufferBytes = 0) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Set before connect, because TCP settles the window scaling during its handshake.
        if (receiveBufferBytes > 0) ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof receiveBufferBytes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A failed connect or handshake leaves m_open false instead of throwing, so a test has to
        // check open() before it uses the client.
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
        const std::string request =
            "GET / HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
            "Sec-WebSocket-Protocol: my-echo-protoco\r\n\r\n";
        ::send(m_fd, request.data(), request.size(), MSG_NOSIGNAL);
        // The response may come in pieces: keep reading until the blank line that ends the
        // headers, waiting up to 3 s for each piece.
        while (m_buffer.find("\r\n\r\n") == std::string::npos) {
            if (!readMore(3000)) return;
        }
        m_open = m_buffer.find(" 101 ") != std::string::npos;
        // Only the headers go. A frame that came in the same read stays in the buffer for
        // readText.
        m_buffer.erase(0, m_buffer.find("\r\n\r\n") + 4);
    }
    ~WsTestClient() { close(); }
    void close() {
        if (m_fd >= 0) ::close(m_fd);
        // Makes a second call harmless: the tests close clients by hand and the destructor closes
        // again.
        m_fd = -1;
    }
    bool open() const { return m_open; }

    // One frame; fin false leaves a fragment (opcode 0 continues it).
    void sendFrame(const std::string& payload, int opcode = 1, bool fin = true) {
        std::string frame;
        // The top bit marks the last fragment, the low bits carry the opcode: 0x81 is a whole
        // text, 0x01 a first fragment, 0x80 a closing continuation.
        frame.push_back(static_cast<char>((fin ? 0x80 : 0) | opcode));
        const size_t n = payload.size();
        if (n < 126) {
            frame.push_back(static_cast<char>(0x80 | n));
        } else {
            // 126 announces a 16-bit length, high byte first: 1500 bytes go out as 0x05 0xDC.
            // Payloads must stay below 65536 bytes, as the 64-bit form is not written.
            frame.push_back(static_cast<char>(0x80 | 126));
            frame.push_back(static_cast<char>((n >> 8) & 0xff));
            frame.push_back(static_cast<char>(n & 0xff));
        }
        // The protocol requires client frames to be masked. The key may be any four bytes; byte i
        // of the payload is XORed with key byte i % 4.
        const char mask[4] = {0x11, 0x22, 0x33, 0x44};
        frame.append(mask, 4);
        for (size_t i = 0; i < n; ++i) frame.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
        ::send(m_fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    }
    // The next text frame's payload, or "#none" when none comes in time.
    std::string readText(int timeoutMs = 2000) {
        // Buffered bytes are tried before the socket, so several frames from one read are handed
        // out one per call. The timeout applies to each read, not to the whole call.
        for (;;) {
            if (m_buffer.size() >= 2) {
                size_t length = static_cast<unsigned char>(m_buffer[1]) & 0x7f;
                size_t header = 2;
                if (length == 126 && m_buffer.size() >= 4) {
                    // For a 16 KB text the two bytes are 0x40 0x00, giving 16384.
                    length = (static_cast<size_t>(static_cast<unsigned char>(m_buffer[2])) << 8) | static_cast<unsigned char>(m_buffer[3]);
                    header = 4;
                }
                // An incomplete frame stays in the buffer untouched until further reads complete
                // it.
                if (m_buffer.size() >= header + length && (length < 126 || header == 4)) {
                    std::string payload = m_buffer.substr(header, length);
                    m_buffer.erase(0, header + length);
                    return payload;
                }
            }
            if (!readMore(timeoutMs)) return "#none";
        }
    }

private:
    // Appends one chunk to the buffer. A timeout, a closed connection and an error all return
    // false, so readText reports each of them as "#none".
    bool readMore(int timeoutMs) {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return false;
        char chunk[8192];
        const ssize_t got = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (got <= 0) return false;
        m_buffer.append(chunk, static_cast<size_t>(got));
        return true;
    }

    int m_fd = -1;
    bool m_open = false;
    std::string m_buffer;
};

// What the server's callbacks saw. One mutex guards both lists; code that indexes a list directly
// must take the lock itself, as the tests do.
struct WsCounts {
    std::mutex mutex;
    std::vector<std::string> events;
    std::vector<std::string> received;
    void add(std::vector<std::string>& list, const std::string& s) {
        std::lock_guard<std::mutex> lock(mutex);
        list.push_back(s);
    }
    size_t size(std::vector<std::string>& list) {
        std::lock_guard<std::mutex> lock(mutex);
        return list.size();
    }
};

// Polls every 5 ms, 600 times for the default 3000 ms. The check after the loop still catches a
// condition met during the last sleep.
template <class Pred>
bool wsWait(Pred pred, int ms = 3000) {
    for (int i = 0; i < ms / 5; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

}  // namespace websockettest

using namespace websockettest;

TEST(Websocket, ClientsBroadcastsRepliesAndCuts) {
    WsCounts counts;
    CommManager comm;
    comm.setWebsocketConnectCallback([&](int n) { counts.add(counts.events, "connect " + std::to_string(n)); });
    comm.setWebsocketDisconnectCallback([&](int n) { counts.add(counts.events, "disconnect " + std::to_string(n)); });
    comm.setWebsocketRecvCallback([&](const std::string& text, std::string& reply, bool& flag) {
        counts.add(counts.received, text);
        if (text == "ping") {
            reply = "pong";
            flag = true;
        } else if (text == "flag-only") {
            flag = true;
        } else if (text == "reply-only") {
            reply = "x";
        }
    });
    comm.sendWebsocketText("before anyone");  // no client: dropped
    const int port = testsupport::freeTcpPort();
    comm.startWebsocket(port);
    ASSERT_TRUE(wsWait([&] { return comm.websocketServer()->isServing(); }));

    WsTestClient first(port);
    ASSERT_TRUE(first.open());
    // Waiting for each connect event before the next client connects fixes the order that the
    // final comparison of events relies on.
    ASSERT_TRUE(wsWait([&] { return counts.size(counts.events) == 1; }));
    WsTestClient second(port);
    ASSERT_TRUE(second.open());
    ASSERT_TRUE(wsWait([&] { return counts.size(counts.events) == 2; }));

    // A reply reaches its sender only; a flag without reply or a reply
    // without flag sends nothing.
    second.sendFrame("flag-only");
    second.sendFrame("reply-only");
    second.sendFrame("ping");
    // The two earlier frames were sent first, so "pong" being the first text to arrive shows that
    // neither of them was answered.
    EXPECT_EQ(second.readText(), "pong");
    EXPECT_EQ(first.readText(300), "#none");

    // Twenty-one texts while the sender is held: the first is lost.
    comm.websocketServer()->holdSending(true);
    for (int i = 0; i < 21; ++i) comm.sendWebsocketText("t" + std::to_string(i));
    comm.websocketServer()->holdSending(false);
    // With t0 lost, the twenty texts t1 to t20 must reach both clients in order.
    for (int i = 1; i < 21; ++i) {
        EXPECT_EQ(first.readText(), "t" + std::to_string(i));
        EXPECT_EQ(second.readText(), "t" + std::to_string(i));
    }
    // The explicit length of 8 keeps the NUL and what follows it in the string; the client must
    // receive only the part before the NUL.
    comm.sendWebsocketText(std::string("cut\0here", 8));
    EXPECT_EQ(first.readText(), "cut");

    // A 3000-byte message in two fragments arrives once, cut to 2047 bytes.
    const std::string big(3000, 'm');
    first.sendFrame(big.substr(0, 1500), 1, false);
    first.sendFrame(big.substr(1500), 0, true);
    // Three texts came from the second client, so the joined message is the fourth, at index 3.
    ASSERT_TRUE(wsWait([&] { return counts.size(counts.received) == 4; }));
    {
        std::lock_guard<std::mutex> lock(counts.mutex);
        EXPECT_EQ(counts.received[0], "flag-only");
        EXPECT_EQ(counts.received[3].size(), CWebsocketServer::kMaxMessageBytes);
    }

    second.close();
    // The first client closes only after this event, so the counts left are 1 and then 0.
    ASSERT_TRUE(wsWait([&] { return counts.size(counts.events) == 3; }));
    first.close();
    ASSERT_TRUE(wsWait([&] { return counts.size(counts.events) == 4; }));
    {
        std::lock_guard<std::mutex> lock(counts.mutex);
        EXPECT_EQ(counts.events, (std::vector<std::string>{"connect 1", "connect 2", "disconnect 1", "disconnect 0"}));
    }
    comm.websocketServer()->stop();
}

// Clients that never read cannot make the server hold more than a bounded
// outbox each: past it the oldest texts go (counted) and the clients stay
// connected; a client that reads still gets the newest text.
TEST(Websocket, ClientsThatNeverReadHoldABoundedOutbox) {
    WsCounts counts;
    CommManager comm;
    comm.setWebsocketDisconnectCallback([&](int n) { counts.add(counts.events, "disconnect " + std::to_string(n)); });
    const int port = testsupport::freeTcpPort();
    comm.startWebsocket(port);
    CWebsocketServer& server = *comm.websocketServer();
    ASSERT_TRUE(wsWait([&] { return server.isServing(); }));
    constexpr int kSilentClients = 4;
    std::vector<std::unique_ptr<WsTestClient>> silent;
    for (int i = 0; i < kSilentClients; ++i) {
        silent.push_back(std::make_unique<WsTestClient>(port, 4096));
        ASSERT_TRUE(silent.back()->open());
    }
    WsTestClient reader(port);
    ASSERT_TRUE(reader.open());

    // 16 KB texts, one at a time through the send queue, until every silent
    // client has lost a good many (or far more than an outbox is waiting).
    const std::string text(16 * 1024, 'w');
    size_t largest = 0;
    int sent = 0;
    // An average of 50 lost texts for each silent client, 200 in all.
    const uint64_t enoughDrops = 50u * kSilentClients;
    // The limit on largest ends the loop early if outboxes grow without bound, and the check below
    // then fails; 3000 texts is the cap when too few are dropped.
    for (; sent < 3000 && server.droppedTexts() < enoughDrops && largest <= 4 * CWebsocketServer::kMaxOutboxTexts; ++sent) {
        comm.sendWebsocketText(text);
        // Emptying the send queue before the next text keeps that queue from overflowing, so the
        // losses come from the outboxes.
        ASSERT_TRUE(wsWait([&] { return server.queuedTexts() == 0; }));
        largest = std::max(largest, server.largestOutbox());
        // Taking whatever has arrived, without waiting, keeps the reader from falling behind like
        // the silent clients.
        if (sent % 16 == 0) {
            while (reader.readText(0) != "#none") {
            }
        }
    }
    EXPECT_LE(largest, CWebsocketServer::kMaxOutboxTexts) << "after " << sent << " texts";
    EXPECT_GE(server.droppedTexts(), enoughDrops) << "after " << sent << " texts";
    // Nobody was closed, and the reader gets what is sent now.
    comm.sendWebsocketText("last");
    std::string got;
    // Older 16 KB texts may still be ahead of "last", so up to 200 reads are allowed to get past
    // them.
    for (int i = 0; i < 200 && got != "last"; ++i) got = reader.readText();
    EXPECT_EQ(got, "last");
    // Checked while the clients are still in scope, since their destructors close the connections.
    EXPECT_EQ(counts.size(counts.events), 0u);
    server.stop();
}
