#pragma once
// The serial lines to the microcontrollers at the byte level. The device
// path is resolved under the data root, so that tests can put a
// pseudo-terminal there. Thread-safe (plain system calls on descriptors).

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// Opens a line for reading and writing without making it the controlling
// terminal; the descriptor, or -1 (errno kept).
int openSerialLine(const std::string& devicePath);

// Raw mode at the given termios speed constant: 8 data bits, no parity, one
// stop bit, no modem control, no echo or line editing, reads return at once
// with what is there. Queues are flushed. False when the attributes could
// not be read or applied.
bool setSerialRaw(int fd, unsigned speed);

// The termios constant of 2,500,000 baud.
unsigned serialSpeed2500000();

// One read / one write call; the result of the system call.
ssize_t readSerial(int fd, uint8_t* buffer, size_t capacity);
ssize_t writeSerial(int fd, const uint8_t* data, size_t size);

// Whether the line's peer hung up or the line failed (poll reports a
// hang-up or an error). A raw line with nothing to read also reads empty;
// only this tells the two apart.
bool serialLineHungUp(int fd);

// Makes writes on the line return at once with what the line took (reads
// already return at once in raw mode). False when it could not be set.
bool setSerialNonBlocking(int fd);

// A descriptor another thread can make readable to end a wait for a line
// (an eventfd); -1 when none could be made.
int openWakeDescriptor();
void signalWake(int wakeFd);
void clearWake(int wakeFd);

// Waits until the line can take bytes or wakeFd is signalled, without a
// time-out: 1 writable, 0 woken, -1 the line failed or hung up.
int waitSerialWritable(int fd, int wakeFd);

}  // namespace platform
