#pragma once
// The loop door app hands the modules it wires (the save and backup threads,
// the FPGA driver, the report frames, the plugged boards' loads, the stored
// pictures) while its own start-up steps still reach the loop through the
// process-wide forms (core/loop/LoopCall.h): each call goes there, so it
// reaches the main loop (getLibevent()), or the runner a test installs in
// its place. The app context holds the process's one. Thread-safe.

#include "core/loop/LoopDoor.h"

class CProcessLoopDoor final : public ILoopDoor {
public:
    bool post(std::function<void()> work, const char* what = CLoopTaskQueue::kPostedWork) override;
    bool runAndWait(const std::function<void()>& work) override;
    bool runModelWork(const std::function<void()>& work) override;
};
