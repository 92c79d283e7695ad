#include "protocol/ActiveUploadDataThread.h"

#include <chrono>

CActiveUploadDataThread::CActiveUploadDataThread()
    : CBaseThread(&CActiveUploadDataThread::uploadLoop, this, "CActiveUploadDataThread") {}

CActiveUploadDataThread::~CActiveUploadDataThread() { stop(); }

void CActiveUploadDataThread::uploadLoop(void* self) {
    static_cast<CActiveUploadDataThread*>(self)->idleWait();
}
