#pragma once
// The last stop of every outbound frame before the transports. Reached only
// through the frame router, which serialises the calls under its mutex.

#include <memory>
#include <string>

#include "core/FrameWrapper.h"

class COutputManager {
public:
    COutputManager();
    virtual ~COutputManager();
    COutputManager(const COutputManager&) = delete;
    COutputManager& operator=(const COutputManager&) = delete;

    // Hands one frame to its transport.
    void setOutputFrameWrapper(std::shared_ptr<_stFrameWrapper> frame);
    // Stops the output side; frames handed over afterwards are dropped.
    virtual void stop();

private:
    bool m_stopped = false;
    std::string m_name;
};
