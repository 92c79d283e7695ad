/*
 * Implements the loop door without a loop: one version runs work at once on the caller's thread,
 * the other notes each call and drops it, save model work that may run in place. A null door
 * handed in resolves to the second.
 */
#include "core/loop/LoopDoor.h"

#include "core/loop/LoopAssert.h"
#include "util/Service.h"

bool CInlineLoopDoor::post(std::function<void()> work, const char*) {
    if (!work) return false;
    work();
    return true;
}

bool CInlineLoopDoor::runAndWait(const std::function<void()>& work) {
    if (!work) return false;
    work();
    return true;
}

bool CInlineLoopDoor::runModelWork(const std::function<void()>& work) {
    if (!work) return false;
    work();
    return true;
}

bool CUnwiredLoopDoor::post(std::function<void()>, const char*) {
    m_log->note("post");
    return false;
}

bool CUnwiredLoopDoor::runAndWait(const std::function<void()>&) {
    m_log->note("runAndWait");
    return false;
}

bool CUnwiredLoopDoor::runModelWork(const std::function<void()>& work) {
    m_log->note("runModelWork");
    // Also true on the bound loop thread, so work runs there too; from another thread it is
    // dropped, not queued.
    if (!loopthread::onLoopOrUnbound()) return false;
    work();
    return true;
}

CUnwiredLoopDoor::CUnwiredLoopDoor() : m_log(std::make_unique<service::CUnwired>("loop door")) {}

// Defined here because the header only forward-declares CUnwired, and unique_ptr needs the
// complete type to delete it.
CUnwiredLoopDoor::~CUnwiredLoopDoor() = default;

uint64_t CUnwiredLoopDoor::calls(const char* operation) const { return m_log->calls(operation); }

CUnwiredLoopDoor& unwiredLoopDoor() {
    // Built on first use and never freed: its log is read by the report at
    // exit (every unwired log registers itself there).
    static auto* door = new CUnwiredLoopDoor;
    return *door;
}

ILoopDoor& handedLoopDoor(ILoopDoor* handed) { return handed != nullptr ? *handed : unwiredLoopDoor(); }
