#pragma once
// Random UUIDs and their text. Thread-safe.

#include <array>
#include <cstdint>
#include <string>

using UuidValue = std::array<uint8_t, 16>;

UuidValue generateUuid();
// Hex digits of the 16 bytes, the separator after the 4th, 6th, 8th and 10th
// byte; upper case when the lowest bit of upperCase is set.
std::string uuidToString(const UuidValue& uuid, const std::string& separator, int upperCase);
