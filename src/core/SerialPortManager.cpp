/*
 * Sends bytes with a single write(), which may take fewer than asked, so callers must compare the
 * result with size.
 */
#include "core/SerialPortManager.h"

#include <unistd.h>

int64_t CSerialPortManager::SendDataToUart(int fd, const uint8_t* data, int64_t size) {
    if (fd < 0 || data == nullptr || size <= 0) return -1;
    return ::write(fd, data, static_cast<size_t>(size));
}

CSerialPortManager* getSerialPortManager() {
    static CSerialPortManager* manager = new CSerialPortManager();
    return manager;
}
