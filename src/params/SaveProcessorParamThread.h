#pragma once
// The single writer of the parameter files, a loop thread. Its save loop is
// not attached yet: the body idles. Loop body on its own thread.

#include "core/BaseThread.h"

class CSaveProcessorParamThread : public CBaseThread {
public:
    CSaveProcessorParamThread();
    ~CSaveProcessorParamThread() override;

private:
    static void saveLoop(void* self);
};
