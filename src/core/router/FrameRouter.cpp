/*
 * Passes received frames by channel kind to one of two parsers, which finish with them before the
 * call returns, and outgoing frames to whichever output manager is attached. Each use of that
 * manager lies between acquire and release, which count it under m_mutex. attachOutput swaps the
 * pointer only while that count is zero. With no manager attached, outgoing frames are dropped.
 */
#include "core/router/FrameRouter.h"

#include "core/router/FrameParser.h"
#include "core/output/OutputFrame.h"
#include "core/output/OutputManager.h"
#include "platform/Locks.h"

CFrameRouter::CFrameRouter(IFrameTransport& transport)
    : m_transport(transport),
      m_origin(std::chrono::steady_clock::now()),
      m_htaParser(std::make_unique<CHtaParser>()),
      m_ftaParser(std::make_unique<CFtaParser>()) {}

void CFrameRouter::setFrameSetup(const std::function<void(CBaseFrame&)>& setup) {
    m_htaParser->setFrameSetup(setup);
    m_ftaParser->setFrameSetup(setup);
}

// The host parser (with its slice store) goes first, then the FPGA parser.
CFrameRouter::~CFrameRouter() {
    // Left to themselves the members would go in reverse order of declaration, the FPGA parser
    // first.
    m_htaParser.reset();
    m_ftaParser.reset();
}

void CFrameRouter::routeFrame(const FrameWrapperPtr& frame) {
    if (!frame) return;
    const EChannelKind kind = channelKind(frame->channelType);
    if (readsHostFrames(kind)) {
        m_htaParser->parse(frame);
    } else if (readsFpgaFrames(kind)) {
        m_ftaParser->parse(frame);
    }
}

void CFrameRouter::sendRawFrame(const FrameWrapperPtr& frame) {
    if (!frame) return;
    sendOutputFrame(std::make_shared<COutputRawFrame>(frame));
}

// Counts only when a manager is attached, so a caller that gets null must not call release: the
// count would fall to -1 and hold up attachOutput.
COutputManager* CFrameRouter::acquire() {
    platform::LockGuard lock(m_mutex);
    if (m_output != nullptr) ++m_handOffs;
    return m_output;
}

void CFrameRouter::release() {
    platform::LockGuard lock(m_mutex);
    if (--m_handOffs == 0) m_handOffsDone.notify_all();
}

void CFrameRouter::sendOutputFrame(const std::shared_ptr<COutputBaseFrame>& frame) {
    if (!frame) return;
    // The lock only picks the manager: its hand-off may send on this thread.
    COutputManager* output = acquire();
    if (output == nullptr) return;
    output->setOutputBaseFrame(frame);
    release();
}

void CFrameRouter::attachOutput(COutputManager* output) {
    // The wait gives up the mutex so that release can lower the count. Called from inside a
    // hand-off, this would wait for itself.
    platform::UniqueLock lock(m_mutex);
    while (m_handOffs != 0) m_handOffsDone.wait(lock);
    m_output = output;
}

int64_t CFrameRouter::getElapsedUs() const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - m_origin).count() /
           1000;
}

bool CFrameRouter::whenRouteHasRoom(const SFrameRoute& route, std::function<void()> then) {
    return m_transport.whenHostRouteHasRoom(route, std::move(then));
}

void CFrameRouter::forgetRoute(const SFrameRoute& route) {
    m_htaParser->forgetRoute(route);
    // Its answers still queued would only be refused one by one.
    COutputManager* output = acquire();
    if (output == nullptr) return;
    output->dropHostRoute(route);
    release();
}
