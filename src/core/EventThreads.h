#pragma once
// libevent's POSIX-thread locking, switched on once for the process before
// any event base that other threads touch is made. Thread-safe.

void ensureLibeventThreading();
