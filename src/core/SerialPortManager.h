#pragma once
// The three serial lines to the microcontrollers. The lines are not opened
// yet: every descriptor is -1. Thread-safe (its state never changes).

#include <cstdint>

class CSerialPortManager {
public:
    int getMcuCascadeFd() const { return m_fds[0]; }
    int getMcuVideoFd() const { return m_fds[1]; }
    int getFrontPanelFd() const { return m_fds[2]; }
    // Descriptor of line 0 (cascade), 1 (video) or 2 (front panel); -1 when closed.
    int getLineFd(int line) const { return (line >= 0 && line < 3) ? m_fds[line] : -1; }
    // Writes bytes to a line's descriptor; the number written or -1.
    int64_t SendDataToUart(int fd, const uint8_t* data, int64_t size);

private:
    int m_fds[3] = {-1, -1, -1};
};

CSerialPortManager* getSerialPortManager();
