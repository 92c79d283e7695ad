#pragma once
// libevent's POSIX-thread locking, switched on once for the process before
// any event base that other threads touch is made, and the making of those
// bases. Thread-safe.

void ensureLibeventThreading();

struct event_base;

// Descriptors a new base needs at most (backend, timer, signal pair,
// wake-up), with a margin for other threads opening files meanwhile.
constexpr int kEventBaseDescriptors = 8;

// A new event base that other threads can wake (events they add or remove
// reach its loop); null (logged) when libevent cannot make one or the
// descriptor table has too little room for it: libevent ends the process
// when it runs out of descriptors half-way, so that is never tried. A
// precise-timer base keeps timeouts to the microsecond instead of rounding
// them up to the next millisecond.
event_base* newNotifiableEventBase(bool preciseTimer = false);
