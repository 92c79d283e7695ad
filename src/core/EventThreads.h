#pragma once
// libevent's POSIX-thread locking, switched on once for the process before
// any event base that other threads touch is made. Thread-safe.

void ensureLibeventThreading();

struct event_base;

// A new event base that other threads can wake (events they add or remove
// reach its loop); null when libevent cannot make one. A precise-timer base
// keeps timeouts to the microsecond instead of rounding them up to the next
// millisecond.
event_base* newNotifiableEventBase(bool preciseTimer = false);
