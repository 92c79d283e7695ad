/*
 * Every job request goes through one helper that logs the operation and returns false, so nothing
 * is handed to the thread; the setters drop their arguments. The only state kept here is the plan
 * counter, which both schedule calls advance.
 */
#include "params/ParamBackUp.h"

#include <spdlog/spdlog.h>

CParamBackUp::CParamBackUp() : CBaseThread(&CParamBackUp::backupLoop, this, "CParamBackUp") {}

// Stops while m_planCalls and the base part still exist, since the loop was given this object.
CParamBackUp::~CParamBackUp() { stop(); }

void CParamBackUp::backupLoop(void* self) {
    static_cast<CParamBackUp*>(self)->idleWait();
}

void CParamBackUp::initNextAutoBackUpTime() {
    // fetch_add returns the count before the call, so only the first caller logs.
    if (m_planCalls.fetch_add(1) == 0) spdlog::warn("CParamBackUp: automatic backup schedule not attached yet");
}

namespace {
bool refuse(const char* operation) {
    spdlog::error("CParamBackUp: {} refused, backup jobs not attached yet", operation);
    return false;
}
}  // namespace

bool CParamBackUp::requestManualBackUp(int32_t, const std::string&) { return refuse("requestManualBackUp"); }
bool CParamBackUp::requestBackUpFileJob(int32_t, uint64_t) { return refuse("requestBackUpFileJob"); }
bool CParamBackUp::requestRenameBackUp(int32_t, uint64_t, const std::string&) { return refuse("requestRenameBackUp"); }
bool CParamBackUp::requestDeleteBackUp(int32_t, uint64_t) { return refuse("requestDeleteBackUp"); }
bool CParamBackUp::isJobBusy() const { return false; }
void CParamBackUp::setReplyTarget(uint16_t, const _stFrameWrapper&) {}
void CParamBackUp::setSkipImageLibLoad(int32_t) {}
void CParamBackUp::setBackupComplete(bool) {}
void CParamBackUp::updateNextAutoBackUpTime() { initNextAutoBackUpTime(); }
