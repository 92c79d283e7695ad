#pragma once
// The image library's turn: one library op of 2 to 9 at a time, the others
// queued behind it (never a pool thread waiting for it). The composition
// root owns the one turn of the service and hands it to the image-library
// workers through their links; a test's links share the one it hands.

#include <deque>
#include <memory>

#include "platform/Locks.h"

class CImageLibOpHandle;

struct SImageLibTurn {
    platform::Mutex mutex;  // held only to look at or change the queue
    bool running = false;
    std::deque<std::shared_ptr<CImageLibOpHandle>> waiting;
};
