#pragma once
// Raw access to whole Ethernet frames on named interfaces: one packet socket
// per interface, promiscuous, served by the manager's own libevent base
// (run inline or on a detached thread). A frame given to send() must carry
// its own Ethernet header. Frames longer than 3456 bytes arrive cut to it.
//
// addInterface() and send() come from one thread at a time; the receive
// callbacks run on the loop's thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

struct event;
struct event_base;

struct SRawPacket {
    std::string ifname;
    const uint8_t* data = nullptr;  // valid only during the callback
    int length = 0;
    int fd = -1;
    uint8_t from[16] = {};
};

using RawPacketCallback = std::function<void(const SRawPacket&)>;

class CRawSocket {
public:
    CRawSocket(const std::string& ifname, RawPacketCallback callback, event_base* base);
    ~CRawSocket();
    CRawSocket(const CRawSocket&) = delete;
    CRawSocket& operator=(const CRawSocket&) = delete;

    int openSocket(const std::string& ifname);
    // The send's outcome: false when the socket is not open or sendto fails.
    bool send(const uint8_t* data, int length);
    static void onRead(int fd, short events, void* socket);
    int fd() const { return m_fd; }

private:
    int m_fd = -1;
    event* m_readEvent = nullptr;
    event_base* m_base;
    uint8_t m_address[20] = {};
    RawPacketCallback m_callback;
    std::string m_ifname;
    // The socket's receive buffer: a packet is handled before the next read.
    static constexpr size_t kRawBufferBytes = 3456;
    uint8_t m_buffer[kRawBufferBytes] = {};
};

class CRawSocketManager {
public:
    CRawSocketManager();
    ~CRawSocketManager();
    CRawSocketManager(const CRawSocketManager&) = delete;
    CRawSocketManager& operator=(const CRawSocketManager&) = delete;

    bool addInterface(const std::string& ifname, RawPacketCallback callback);
    // The outcome of the send; false for an unknown interface.
    bool send(const std::string& ifname, const uint8_t* data, int length);
    void run(bool inlineLoop);
    // Ends a running loop (tests, shutdown).
    void stop();

private:
    event_base* m_base = nullptr;
    std::map<std::string, CRawSocket*> m_sockets;
};
