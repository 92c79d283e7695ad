#pragma once
// The device model belongs to the main loop's thread. The loop binds its
// thread when it starts (CLibevent::run); from then on model mutators and the
// data-block builders check, in debug builds, that they run there. Before a
// loop is bound (start-up, unit tests) any one thread may use the model.
// Timer and worker threads post their results to the loop instead
// (CLibevent::post). Thread-safe.

#include <atomic>
#include "platform/Thread.h"

#include "core/loop/LoopAssert.h"

namespace loopthread {

// Makes the calling thread the model's owner.
void bindCurrent();

}  // namespace loopthread
