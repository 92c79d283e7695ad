#pragma once
// Scheduling helpers. Thread-safe; each acts on the calling thread.

class CMiscUtils {
public:
    // First-in-first-out real-time policy at this priority for the calling
    // thread; a failure is logged and changes nothing.
    static void setThreadPriority(int priority);
};
