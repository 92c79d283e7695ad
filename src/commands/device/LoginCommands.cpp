// The device's one login: the login-needed flag (payload byte 0, stored as
// sent), the account (payload 0-31) and password (32-47 of the area 32-63),
// and a check of an account and password laid out the same way. The login
// lives in memory only; the processor basic-info block carries it to the
// hosts. No immediate answers; the password area never reaches the log.
// Main loop thread.

#include "commands/device/DeviceTables.h"

#include <cstring>
#include <string>

#include "platform/Log.h"

#include "model/state/SecurityInfo.h"
#include "protocol/datablocks/DataBlockTypes.h"

namespace {

constexpr int kLoginAccountLen = 32;
constexpr int kLoginPasswordLen = 16;

// What the logs show for a password, whatever it is.
constexpr const char* kMaskedPassword = "******";

std::string fieldText(const uint8_t* field, size_t width) {
    const char* text = reinterpret_cast<const char*>(field);
    return std::string(text, strnlen(text, width));
}

void setLoginFlag(CCommandCall& c) {
    logging::info("{}:SSetDeviceLoginFlag bNeedLogIn={}", c.name(), c.p[0]);
    if (c.securityRecord().setLoginFlag(c.p[0])) c.securityParamChanged({DB_ProcessorBasicInfo});
}

void setAccountPassword(CCommandCall& c) {
    logging::info("{}:SSetDeviceUserAccountPassword account={},password={}", c.name(),
                 fieldText(c.p.data(), kLoginAccountLen), kMaskedPassword);
    const char* account = reinterpret_cast<const char*>(c.p.data());
    const char* password = account + kLoginAccountLen;
    if (c.securityRecord().setAccountPassword(account, kLoginAccountLen, password, kLoginPasswordLen)) {
        c.securityParamChanged({DB_ProcessorBasicInfo});
    }
}

void verifyAccountPassword(CCommandCall& c) {
    logging::info("{}: SVerifyDeviceUserAccountPassword account={},password={}", c.name(),
                 fieldText(c.p.data(), kLoginAccountLen), kMaskedPassword);
    c.securityRecord().SetLoginVerifyPassword(c.p.data(), kLoginAccountLen, c.p.data() + kLoginAccountLen,
                                                       kLoginPasswordLen);
}

}  // namespace

// Rows 0x001200, 0x001300, 0x001400.
std::span<const SCommandRow> loginRows() {
    static const SCommandRow kRows[] = {
        {.number = 0x001200, .payloadLen = 16, .refusals = kStoredHeldRefusals, .handler = setLoginFlag},
        {.number = 0x001300, .payloadLen = 64, .refusals = kStoredHeldRefusals, .handler = setAccountPassword, .secretFrom = kLoginAccountLen},
        {.number = 0x001400, .payloadLen = 64, .handler = verifyAccountPassword, .secretFrom = kLoginAccountLen},
    };
    return kRows;
}
