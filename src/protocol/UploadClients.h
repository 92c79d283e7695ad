#pragma once
// The TCP clients registered as communication objects, as the framing of
// uploads needs them (the main loop's client table, through
// protocolServices()). Thread-safe.

namespace uploadclients {

// The buffer event of the first alive client registered as that object.
void* bevOfCommunicationObject(int object);
// The buffer event of the first client registered as object 7, alive or not.
void* uploadObjectClient();

}  // namespace uploadclients
