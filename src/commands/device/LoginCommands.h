#pragma once
// The device's one login: the login-needed flag (payload byte 0, stored as
// sent), the account (payload 0-31) and password (32-47 of the area 32-63),
// and a check of an account and password laid out the same way. The login
// lives in memory only; the processor basic-info block carries it to the
// hosts. No immediate answers; the password area never reaches the log.
// Main loop thread.

constexpr int kLoginAccountLen = 32;
constexpr int kLoginPasswordLen = 16;
