#include "params/ParamBackUp.h"

#include <chrono>

#include <spdlog/spdlog.h>

CParamBackUp::CParamBackUp() : CBaseThread(&CParamBackUp::backupLoop, this, "CParamBackUp") {}

CParamBackUp::~CParamBackUp() { stop(); }

void CParamBackUp::backupLoop(void* self) {
    static_cast<CParamBackUp*>(self)->idleWait(std::chrono::milliseconds(100));
}

void CParamBackUp::initNextAutoBackUpTime() {
    if (m_planCalls.fetch_add(1) == 0) spdlog::warn("CParamBackUp: automatic backup schedule not attached yet");
}
