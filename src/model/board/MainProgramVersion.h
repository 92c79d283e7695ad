#pragma once
// The version of this program, the main board's processor program (chip
// type 3, index 0): what the main board's chip-version record reports to
// hosts in block 0x00F0 (bytes 7 and 8, and the svn at 9-10), and what
// --version prints, in the form the device logs a program's version.

#include <cstdint>

inline constexpr uint8_t kMainProgramVersionMajor = 0x01;
inline constexpr uint8_t kMainProgramVersionMinor = 0x3C;
inline constexpr uint16_t kMainProgramSvn = 0xBC4E;
