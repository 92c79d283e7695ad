#include "params/ParamBackUp.h"

#include <chrono>

CParamBackUp::CParamBackUp() : CBaseThread(&CParamBackUp::backupLoop, this, "CParamBackUp") {}

CParamBackUp::~CParamBackUp() { stop(); }

void CParamBackUp::backupLoop(void* self) {
    static_cast<CParamBackUp*>(self)->idleWait(std::chrono::milliseconds(100));
}
