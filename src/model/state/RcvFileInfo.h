#pragma once
// The receiving-card parameter-file record of the run-time state. Its
// contents arrive with the receiving-card file work; for now it holds only
// the lock that begins it. Thread-safe through that lock.

#include <mutex>

class CRcvFileInfo {
public:
    CRcvFileInfo() = default;
    ~CRcvFileInfo() = default;
    CRcvFileInfo(const CRcvFileInfo&) = delete;
    CRcvFileInfo& operator=(const CRcvFileInfo&) = delete;

    std::recursive_mutex& mutex() { return m_mutex; }

private:
    std::recursive_mutex m_mutex;
};
