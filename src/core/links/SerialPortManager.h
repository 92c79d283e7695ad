#pragma once
// The three serial lines to the microcontrollers: line 0 "/dev/ttyS0" the
// cascade microcontroller, line 1 "/dev/ttyS5" the video microcontroller,
// line 2 "/dev/ttyS6" the front-panel microcontroller. Cuts the bytes that
// arrive into frames and routes them, writes outbound frames, and sends the
// acknowledgement the controllers expect after a firmware change.
//
// Threads: reading and framing (readUart, receive) run on the main loop
// thread; outbound frames are queued from any thread (queueFrame) and each
// line's own writer (core/links/SerialLineWriter.h) writes them without
// blocking; SendDataToUart writes at once from its caller; the descriptors are
// atomics, so closing a line at teardown is seen by a writer at once, and a
// write under way keeps its line open until it returns. An empty read is
// "no data" on a raw line; a line whose peer hung up or that reports a hard
// error is closed and its read event removed, so the loop never spins on it.

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <sys/types.h>

#include "core/frames/FrameWrapper.h"
#include "core/frames/ReplyTarget.h"
#include "core/links/SerialLineWriter.h"
#include "core/logging/LogBudget.h"
#include "platform/SharedDescriptor.h"

struct event;
struct event_base;

// What a serial framer decided about the bytes it was given.
struct SSerialCutResult {
    size_t consumed = 0;      // bytes taken as whole frames
    bool badLength = false;   // a length field out of range: discard everything held
};

// Cuts the whole frames at the front of [data, data + size) for a line
// (line 1 reads its 16-bit length at bytes 14 and 15, 16 to 16384; lines 0
// and 2 at bytes 3 and 4, 5 to 16384), calling onFrame for each. Never reads
// past size. A pure function, so that it can be fuzzed.
SSerialCutResult cutSerialFrames(int line, const uint8_t* data, size_t size,
                                 const std::function<void(const uint8_t*, size_t)>& onFrame);

class CSerialPortManager {
public:
    using Clock = std::chrono::steady_clock;
    using FrameSink = std::function<void(const FrameWrapperPtr&)>;
    // One write on a line's descriptor (tests stand in for the system call).
    using LineWriter = std::function<ssize_t(int fd, const uint8_t* data, size_t size)>;

    static constexpr int kLines = 5;
    static constexpr size_t kRxBufferSize = 32768;
    static constexpr size_t kMaxFrame = 16384;
    static constexpr size_t kMaxWrite = 10240;
    // A partial frame older than this (since the line's last read) is dropped.
    static constexpr std::chrono::nanoseconds kPartialFrameLimit{101000000};

    CSerialPortManager();
    ~CSerialPortManager();
    CSerialPortManager(const CSerialPortManager&) = delete;
    CSerialPortManager& operator=(const CSerialPortManager&) = delete;

    // Opens lines 0, 1 and 2 (what the loop does on first use).
    void openAll();
    void McuCascadeUartInit();
    void McuVideoUartInit();
    void FrontKeyUartInit();
    void openPort(int line, unsigned speed);
    // Closes a line (teardown); writers see -1 from then on.
    void closePort(int line);

    int getMcuCascadeFd() const { return getLineFd(0); }
    int getMcuVideoFd() const { return getLineFd(1); }
    int getFrontPanelFd() const { return getLineFd(2); }
    // Descriptor of a line; -1 when not open (0 before the first open).
    int getLineFd(int line) const;

    // The read event's work for one line.
    void readUart(int line);
    // The line's persistent read event on a loop (owned here, loop thread);
    // nullptr when the line is not open. unwatchLine frees it, and must run
    // before the loop's base goes.
    event* watchLine(event_base* base, int line);
    void unwatchLine(int line);
    // Whether the line's read event is still waiting for bytes.
    bool isWatching(int line) const;
    // Takes bytes read from a line at a time point and routes the frames
    // they complete (readUart's work after the read; tests call it).
    void receive(int line, const uint8_t* data, size_t size, Clock::time_point now);

    // Writes one frame; the bytes written, or -1 when refused or failed.
    int64_t SendDataToUart(int fd, const uint8_t* data, int64_t size);
    // Queues a frame on the line's writer (any thread); false when it was
    // dropped (the line's queue is full, or the writers stopped).
    bool queueFrame(int line, const FrameWrapperPtr& frame);
    // The writer of line 0, 1 or 2.
    CSerialLineWriter& lineWriter(int line);
    // Ends the lines' writers without waiting for the lines (teardown).
    void stopWriters();
    // Told of every queued frame once it left its line's queue.
    void setFrameDone(CSerialLineWriter::DoneFn done);
    // Whether an answer coming up the cascade line may be relayed to the
    // host route it was given (the loop's owner sets it as it watches the
    // lines: the route is still there and has room for it; none set: no
    // host takes it); the others are dropped and counted.
    using RelayGate = std::function<bool(const _stFrameWrapper&)>;
    void setRelayGate(RelayGate gate);
    // The 9-byte acknowledgement after a firmware version change: port 0
    // on the cascade line, port 1 on the front-panel line.
    void answerSTM32(int port, uint8_t value);
    static std::array<uint8_t, 9> buildStm32Answer(uint8_t value);

    // Where frames go: what the lines receive to `route`, the cascade's
    // answers and the acknowledgements to `sendRaw` (the router's two sides,
    // which the loop's owner hands it; none set: the unwired defaults,
    // counted).
    void setFrameSinks(FrameSink route, FrameSink sendRaw);
    // The host a cascade answer goes back to (the request in flight on the
    // cascade route) or none; not set: the core's unwired default (none).
    using CascadeAnswerTarget = std::function<std::optional<SReplyTarget>()>;
    void setCascadeAnswerTarget(CascadeAnswerTarget target);
    // Replaces the write system call (set before any writer runs).
    void setLineWriter(LineWriter writer);

    // Counters for tests and diagnostics.
    uint64_t badLengthDrops() const { return m_badLengthDrops.load(); }
    uint64_t stalePartialDrops() const { return m_stalePartialDrops.load(); }
    uint64_t cascadeRepliesDropped() const { return m_cascadeRepliesDropped.load(); }
    // Answers from the cascade whose host route was gone or full.
    uint64_t cascadeRelaysRefused() const { return m_cascadeRelaysRefused.load(); }
    // Reads that found nothing on a line that is still there.
    uint64_t emptyReads() const { return m_emptyReads.load(); }
    size_t bytesHeld(int line) const;

private:
    struct SUartBuffer {
        std::unique_ptr<uint8_t[]> rxData{new uint8_t[kRxBufferSize]};
        size_t rxBegin = 0;
        size_t rxEnd = 0;
        // Each line keeps its own time of the last read, so that a busy
        // line never keeps another line's stale partial frame alive.
        Clock::time_point lastRead{};
        bool everRead = false;
    };

    void dispatch(int line, const uint8_t* frame, size_t size);
    void lineEnded(int line, ssize_t result, int error);
    static bool isCascadeAnswer(const uint8_t* frame, size_t size);

    std::atomic<int> m_fds[kLines];
    // Owns each open line's descriptor; writers pin it for their write.
    platform::CSharedDescriptor m_lines[kLines];
    std::string m_devPaths[kLines];
    std::array<SUartBuffer, 3> m_buffers;
    event* m_readEvents[3] = {nullptr, nullptr, nullptr};
    FrameSink m_route;
    FrameSink m_sendRaw;
    CascadeAnswerTarget m_cascadeAnswerTarget;
    LineWriter m_writer;
    std::atomic<uint64_t> m_badLengthDrops{0};
    std::atomic<uint64_t> m_stalePartialDrops{0};
    std::atomic<uint64_t> m_cascadeRepliesDropped{0};
    std::atomic<uint64_t> m_emptyReads{0};
    std::atomic<uint64_t> m_cascadeRelaysRefused{0};
    RelayGate m_relayGate;
    CLogBudget m_relayRefusalLog{1};
    // Last: the writers stop before the descriptors they pin go.
    std::array<std::unique_ptr<CSerialLineWriter>, 3> m_writers;
};
