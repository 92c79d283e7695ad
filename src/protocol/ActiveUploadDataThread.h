#pragma once
// The loop thread that pushes changed data blocks to every host. Its upload
// loop is not attached yet: the body sleeps until woken or stopped. Loop body on its own thread.

#include "core/BaseThread.h"

class CActiveUploadDataThread : public CBaseThread {
public:
    CActiveUploadDataThread();
    ~CActiveUploadDataThread() override;

private:
    static void uploadLoop(void* self);
};
