#pragma once
// The TCP clients registered as communication objects, as the framing of
// uploads needs them (CLibevent's client table). Thread-safe.

#include <functional>

namespace uploadclients {

// The buffer event of the first alive client registered as that object.
void* bevOfCommunicationObject(int object);
// The buffer event of the first client registered as object 7, alive or not.
void* uploadObjectClient();

// Tests replace the lookups; empty functions restore the event loop's table.
void setLookups(std::function<void*(int)> byObject, std::function<void*()> uploadObject);

}  // namespace uploadclients
