#pragma once
// Every command number of class 0x10 a host may send, and those of them that
// are accepted and do nothing. The registration takes its rows and stubs
// against this list; a family file only adds rows for numbers on it.

#include <cstdint>
#include <span>
#include <vector>

// The 185 numbers (class byte << 16 | command << 8 | sub-command), ascending.
std::span<const uint32_t> class10CommandNumbers();
// The 38 of them with nothing to do: no payload read, no log, no answer.
std::span<const uint32_t> class10StubNumbers();
bool isClass10Command(uint32_t number);

// Listed numbers the frame factory has no class for (yet), ascending.
std::vector<uint32_t> class10CommandsWithoutClass();
