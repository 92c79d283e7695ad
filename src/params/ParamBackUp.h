#pragma once
// The backup loop thread. Its backup loop is not attached yet: the body
// idles. Loop body on its own thread.

#include "core/BaseThread.h"

class CParamBackUp : public CBaseThread {
public:
    CParamBackUp();
    ~CParamBackUp() override;

private:
    static void backupLoop(void* self);
};
