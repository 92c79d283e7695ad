#pragma once
// The process's default logger: console and size-rotating file, written by
// one background writer thread (spdlog's asynchronous logger), so that the
// threads that log (the main loop first of all) never wait for the disk.
// Lines still queued are written out before the process ends: at a normal
// exit (std::exit or the return from main) and at a crash signal (SIGSEGV,
// SIGBUS, SIGFPE, SIGILL, SIGABRT), whose default action then follows.
// Set up once by main, on the main thread, before other threads start.

#include <cstddef>
#include <string>

// Makes "TamrikService" the default logger: the console sink (colours only on
// a terminal), standard error for critical lines only, and
// "<logDir>/rotating.log", rotating at fileBytes and keeping files; level
// info; queued lines reach the file at the latest a second later. Installs
// the exit and crash flushes.
void setUpServiceLogging(const std::string& logDir, size_t fileBytes, size_t files);

// Writes every queued line and flushes the sinks; later lines are written
// synchronously. Called by the exit and crash paths; safe to call twice.
void finishServiceLogging();
