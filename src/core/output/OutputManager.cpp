/*
 * Owns the output threads and passes each outbound frame to the one serving its channel. A frame
 * is looked up, checked against a serial-line upgrade and admitted before its wrappers are
 * numbered and stamped; then it goes to the line sender or into the thread's queue. The channel
 * map is filled once in the constructor and only read afterwards, so senders need no lock for it.
 */
#include "core/output/OutputManager.h"

#include <system_error>

#include "platform/Log.h"

#include "core/output/FpgaOutputThread.h"
#include "core/output/HostOutputThread.h"

COutputManager::COutputManager(IFrameTransport& transport, SerialIOLock serialIOLocked)
    : m_transport(transport), m_serialIOLocked(std::move(serialIOLocked)) {
    auto host = std::make_unique<CHostOutputThread>();
    // Answers take turns by the address of their connection's host.
    host->setSourceOf([&transport](const SFrameRoute& route) { return transport.sourceOfTcpRoute(route); });
    m_threads.push_back(std::move(host));
    m_threads.push_back(std::make_unique<CFpgaLanOutputThread>());
    m_threads.push_back(std::make_unique<CFpgaSpiOutputThread>());
    const CBaseOutputThread::Sender toTransport = [&transport](const FrameWrapperPtr& frame) { transport.sendData(frame); };
    for (auto& thread : m_threads) thread->setSender(toTransport);
    // A constructor that throws does not run its own destructor, so the threads already started
    // have to be stopped here.
    try {
        for (auto& thread : m_threads) thread->start();
    } catch (const std::system_error&) {
        // The ones started end before the manager goes; the start-up says
        // which thread it could not make.
        stop();
        throw;
    }
    m_lineSender = toTransport;
    for (int32_t channel : {10, 11, 12, 13, 3, 14, 4, 15, 5, 16, 1, 7, 8, 9, 17, 18, 19}) {
        // There is no break, so a later thread that claims the same channel replaces an earlier
        // one. The host thread's inherited mask leaves out 10 and 11, which are mapped only if an
        // FPGA thread claims them.
        for (auto& thread : m_threads) {
            if (thread->isChannel(channel)) m_channelThreads[channel] = thread.get();
        }
    }
}

COutputManager::~COutputManager() { stop(); }

void COutputManager::stop() {
    // Raised first, so that new frames are turned away while the threads wind down.
    m_stopped = true;
    // Host and serial lines first, then the FPGA LAN and SPI threads.
    for (auto& thread : m_threads) thread->stop();
}

void COutputManager::setSender(const CBaseOutputThread::Sender& sender) {
    for (auto& thread : m_threads) thread->setSender(sender);
    // Serial-line wrappers bypass the threads, so their sender is replaced as well; it is read
    // without a lock, hence the call belongs before frames flow.
    m_lineSender = sender;
}

CBaseOutputThread* COutputManager::getOutputThread(int32_t channelType) {
    auto it = m_channelThreads.find(channelType);
    if (it == m_channelThreads.end()) {
        logging::critical("OutputThread not exist: {}", channelType);
        return nullptr;
    }
    return it->second;
}

void COutputManager::setOutputFrameWrapper(std::shared_ptr<_stFrameWrapper> frame) {
    if (frame) setOutputBaseFrame(std::make_shared<COutputRawFrame>(std::move(frame)));
}

void COutputManager::setOutputBaseFrame(const OutputFramePtr& frame) {
    if (!frame || m_stopped) return;
    CBaseOutputThread* thread = getOutputThread(frame->getChannelType());
    if (thread == nullptr ||
        !CBaseOutputThread::isOutputFrameThrough(frame, m_serialIOLocked && m_serialIOLocked())) {
        logging::debug("{}/{} isOutputFrameThrough false", m_name, "setOutputBaseFrame");
        return;
    }
    // Refused before anyone counts it as waiting.
    if (!thread->admit(frame)) return;
    // A refused frame has used up no number by now. Numbers are unique, but two senders holding 7
    // and 8 may still reach the queue in the opposite order.
    for (const FrameWrapperPtr& wrapper : frame->getFrameWrappers()) {
        if (wrapper) {
            wrapper->tm = static_cast<int64_t>(m_frameSequence++);
            wrapper->time = thread->nowUs();
        }
        updateOutputFrameFd(wrapper);
        updateOutputFrameControlType(wrapper);
        if (wrapper && (wrapper->channelType == FrameChannelType_HTA_LAN || wrapper->channelType == FrameChannelType_ATH_LAN)) {
            // Noted before the frame is queued, because the thread may send it at once, even
            // within setOutputFrame on this caller's thread.
            m_transport.noteHostAnswerQueued(wrapper);
        }
    }
    if (isSerialLine(channelKind(frame->getChannelType()))) {
        // Each line's writer queues, paces and writes without blocking. A
        // copy forwarded for a host counts against that host's answers
        // until its line has taken it.
        for (const FrameWrapperPtr& wrapper : frame->getFrameWrappers()) {
            if (!wrapper) continue;
            m_transport.noteHostAnswerQueued(wrapper);
            if (m_lineSender) m_lineSender(wrapper);
        }
        return;
    }
    thread->setOutputFrame(frame);
}

void COutputManager::dropHostRoute(const SFrameRoute& route) {
    if (m_stopped) return;
    // Every thread is asked, whichever holds the route; wrappers already handed to a serial line
    // are not in these queues.
    for (auto& thread : m_threads) thread->dropRoute(route);
}

void COutputManager::updateOutputFrameFd(const FrameWrapperPtr& frame) {
    if (!frame || frame->route.fd != 0) return;
    int line = -1;
    switch (frame->channelType) {
        case FrameChannelType_ATMMC_UART: line = 0; break;
        case FrameChannelType_ATMMV_UART: line = 1; break;
        case FrameChannelType_ATFM_UART: line = 2; break;
        default: return;
    }
    frame->route.fd = static_cast<int64_t>(m_transport.serialLineFd(line));
}

void COutputManager::updateOutputFrameControlType(const FrameWrapperPtr& frame) {
    if (!frame) return;
    // Only reports: a 47-byte frame is logged, a 48-byte one is not, and both go on unchanged.
    if (frame->channelType == FrameChannelType_ATF_LAN && frame->bufferSize < 48) {
        logging::error("{}: sfw->bufferSize len = {}< channel len", "updateOutputFrameControlType", frame->bufferSize);
    }
}
