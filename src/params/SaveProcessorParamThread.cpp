/*
 * Parameter saving is not done here: the thread body only idles, 100 ms a pass, until the
 * destructor calls stop().
 */
#include "params/SaveProcessorParamThread.h"

#include <chrono>

CSaveProcessorParamThread::CSaveProcessorParamThread()
    : CBaseThread(&CSaveProcessorParamThread::saveLoop, this, "CSaveProcessorParamThread") {}

CSaveProcessorParamThread::~CSaveProcessorParamThread() { stop(); }

void CSaveProcessorParamThread::saveLoop(void* self) {
    static_cast<CSaveProcessorParamThread*>(self)->idleWait(std::chrono::milliseconds(100));
}
