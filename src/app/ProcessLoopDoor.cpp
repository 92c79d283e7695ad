/*
 * Forwards each call unchanged to a process-wide loop function and returns that function's result,
 * keeping no state of its own.
 */
#include "app/ProcessLoopDoor.h"

#include "core/loop/LoopCall.h"

bool CProcessLoopDoor::post(std::function<void()> work, const char* what) { return postToLoop(std::move(work), what); }

bool CProcessLoopDoor::runAndWait(const std::function<void()>& work) { return runOnLoop(work); }

bool CProcessLoopDoor::runModelWork(const std::function<void()>& work) { return runWithModel(work); }
