#pragma once
// The process's default logger: console and size-rotating file, written by
// one background writer thread (spdlog's asynchronous logger), so that the
// threads that log (the main loop first of all) never wait for the disk,
// nor for a reader of the console: a full queue and a console that takes
// nothing now drop lines, counted (core/logging/ConsoleSink.h).
// Lines still queued are written out before the process ends: at a normal
// exit (std::exit or the return from main) and at a crash signal (SIGSEGV,
// SIGBUS, SIGFPE, SIGILL, SIGABRT), whose default action then follows. The
// crash handler allocates nothing: its own line ("TamrikService ended by
// signal N (NAME)") is made on its stack and written with write(2), and a
// thread kept waiting since set-up writes the queued lines (waited for
// within a bound).
// Set up once by main, on the main thread, before other threads start.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace spdlog::sinks {
class sink;
}

// The lines the queue to the writer holds.
inline constexpr size_t kServiceLogQueuedLines = 8192;

// Makes "TamrikService" the default logger: the console sink (colours only on
// a terminal; a file there is cut back past fileBytes), standard error for
// critical lines only, and
// "<logDir>/rotating.log", rotating at fileBytes and keeping files; level
// info; queued lines reach the file at the latest a second later. Installs
// the exit and crash flushes. A log folder that cannot be written costs
// only the file: one critical line (console and standard error) says which
// folder and why, and the file is tried again every 30 s. A rotation the
// folder refuses keeps the current file growing and is tried again later;
// the log is never truncated.
void setUpServiceLogging(const std::string& logDir, size_t fileBytes, size_t files,
                         size_t queuedLines = kServiceLogQueuedLines);

// The rotating file sink of the service's log at path (platform::CRotatingFile
// behind a sink); openError gets the errno of a failed first open, else 0.
std::shared_ptr<spdlog::sinks::sink> makeServiceFileSink(const std::string& path, size_t fileBytes, size_t files,
                                                         std::chrono::milliseconds retryAfter, int* openError);

// Writes every queued line and flushes the sinks; later lines are written
// synchronously. Called by the exit and crash paths; safe to call twice.
void finishServiceLogging();
