/*
 * Keeps the device's identity, login settings and date and time in memory, and passes accepted
 * times on to the hardware and system clocks. Most setters follow one pattern: compare with the
 * stored value, return 0 when nothing changes, otherwise store and return 1. The time setters use
 * that comparison to avoid writing the clocks again for a repeated time. The functions that change
 * state assert the loop thread, and so does construction, since it runs the reset to defaults.
 */
#include "model/state/SecurityInfo.h"

#include <algorithm>
#include <cstring>

#include "core/loop/LoopThread.h"
#include "platform/Log.h"

#include "util/Network.h"

namespace {

// Length of a host text, never looking beyond its field width.
size_t boundedLength(const char* text, size_t width) {
    // Text that fills the whole width without a zero gives the width itself, so the result is a
    // byte count and does not imply a terminator.
    size_t n = 0;
    while (n < width && text[n] != '\0') ++n;
    return n;
}

// The field is zeroed first so that a shorter text leaves nothing of the old one behind it. A text
// as long as the field fills it completely and has no terminating zero, so readers must go by the
// field width.
void writeField(char* field, size_t width, const char* text, size_t length) {
    std::memset(field, 0, width);
    std::memcpy(field, text, std::min(length, width));
}

}  // namespace

// struct tm counts months from 0 and years from 1900: May 2024 becomes tm_mon 4 and tm_year 124.
// The weekday and day of the year are not worked out and stay 0.
struct tm toTm(const SDateTime& t) {
    struct tm result {};
    result.tm_sec = t.second;
    result.tm_min = t.minute;
    result.tm_hour = t.hour;
    result.tm_mday = t.day;
    result.tm_mon = t.month - 1;
    result.tm_year = t.year - 1900;
    result.tm_isdst = 0;
    return result;
}

SSecurityInfo::SSecurityInfo() { resetDefaults(); }

std::string SSecurityInfo::defaultLoginString() {
    std::string text;
    for (char digit = '1'; digit <= '6'; ++digit) text.push_back(digit);
    return text;
}

// Leaves the serial number and the custom product type alone. The clocks are not written either;
// only the stored times go back to their initial value.
void SSecurityInfo::resetDefaults() {
    TAMRIK_ASSERT_LOOP_THREAD();
    m_leading.flags = 0x04;
    resetLogin();
    uint8_t mac[6] = {};
    // When the bridge address cannot be read, the stored one stays: zeros at construction, the
    // earlier address on a later reset.
    if (getNetworkMacAddress(mac, "br0")) {
        std::memcpy(m_leading.macAddress, mac, sizeof(mac));
    } else {
        logging::error("get mac address error");
    }
    m_leading.currentTime = SDateTime{};
    m_leading.hostSetTime = SDateTime{};
}

// The verify result is cleared with the texts, so a login verified against the old ones does not
// outlast them.
void SSecurityInfo::resetLogin() {
    TAMRIK_ASSERT_LOOP_THREAD();
    const std::string text = defaultLoginString();
    writeField(m_login.account, sizeof(m_login.account), text.data(), text.size());
    writeField(m_login.password, sizeof(m_login.password), text.data(), text.size());
    m_login.loginNeeded = 0;
    m_loginVerifyResult = 0;
}

uint8_t SSecurityInfo::setLoginFlag(uint8_t needed) {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (m_login.loginNeeded == needed) return 0;
    m_login.loginNeeded = needed;
    return 1;
}

uint8_t SSecurityInfo::setAccountPassword(const char* account, uint32_t accountLength, const char* password,
                                          uint32_t passwordLength) {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (account == nullptr || password == nullptr) return 0;
    const size_t accountWidth = std::min<size_t>(accountLength, sizeof(m_login.account));
    const size_t passwordWidth = std::min<size_t>(passwordLength, sizeof(m_login.password));
    if (std::memcmp(m_login.account, account, accountWidth) == 0 &&
        std::memcmp(m_login.password, password, passwordWidth) == 0) {
        return 0;
    }
    // The texts are taken up to their terminating zero but never beyond the
    // bytes the caller said it holds.
    writeField(m_login.account, sizeof(m_login.account), account, boundedLength(account, accountWidth));
    writeField(m_login.password, sizeof(m_login.password), password, boundedLength(password, passwordWidth));
    return 1;
}

// The return value is 1 for a match and for a mismatch alike; the outcome is read through
// getLoginVerifyResult. Each call replaces the previous outcome, and a null text counts as a
// mismatch.
uint8_t SSecurityInfo::SetLoginVerifyPassword(const uint8_t* account, uint32_t accountLength,
                                              const uint8_t* password, uint32_t passwordLength) {
    TAMRIK_ASSERT_LOOP_THREAD();
    const size_t accountWidth = std::min<size_t>(accountLength, sizeof(m_login.account));
    const size_t passwordWidth = std::min<size_t>(passwordLength, sizeof(m_login.password));
    const bool ok = account != nullptr && password != nullptr &&
                    std::memcmp(m_login.account, account, accountWidth) == 0 &&
                    std::memcmp(m_login.password, password, passwordWidth) == 0;
    m_loginVerifyResult = ok ? 1 : 0;
    logging::info(ok ? "SetLoginVerifyPassword success" : "SetLoginVerifyPassword Failed account or password error");
    return 1;
}

// Each clock call gets a structure built afresh from the time, so nothing the first call does to
// its own can reach the second.
void SSecurityInfo::writeClocks(const SDateTime& time) {
    TAMRIK_ASSERT_LOOP_THREAD();
    struct tm rtc = toTm(time);
    m_clock.SetRTCTime(rtc);
    struct tm system = toTm(time);
    m_clock.SetCSTTime(system);
}

uint8_t SSecurityInfo::setRtcTime(const SDateTime& time, bool writeClocks) {
    TAMRIK_ASSERT_LOOP_THREAD();
    // Compared with the last stored time, which refreshDateTime also overwrites, not with the
    // clock itself.
    if (m_leading.currentTime == time) return 0;
    m_leading.currentTime = time;
    // The parameter hides the method of the same name, hence the explicit this.
    if (writeClocks) this->writeClocks(time);
    return 1;
}

uint8_t SSecurityInfo::setRtcTimeFromReport(const SDateTime& time) {
    TAMRIK_ASSERT_LOOP_THREAD();
    // Checked here as well as in setRtcTime, so that the report limit is asked only about a time
    // that differs from the stored one. When the limit refuses, the time is still stored and 1
    // returned; just the clocks stay untouched.
    if (m_leading.currentTime == time) return 0;
    return setRtcTime(time, m_clockReports.allows(time));
}

// Tracks the time a host set apart from the current time: currentTime is not changed here and
// follows at the next refreshDateTime.
uint8_t SSecurityInfo::setCurrentTime(const SDateTime& time, bool writeClocks) {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (m_leading.hostSetTime == time) return 0;
    m_leading.hostSetTime = time;
    if (writeClocks) this->writeClocks(time);
    return 1;
}

// Reads the local time into the leading block and returns a copy of the whole block. This undoes
// the offsets of toTm: tm_year 124 and tm_mon 4 give 2024 and month 5. getLeadingBlock returns the
// block without this reading.
SSecurityLeadingBlock SSecurityInfo::refreshDateTime() {
    TAMRIK_ASSERT_LOOP_THREAD();
    const struct tm now = m_clock.getLocalTime();
    SDateTime t;
    t.year = static_cast<uint16_t>(now.tm_year + 1900);
    t.month = static_cast<uint8_t>(now.tm_mon + 1);
    t.day = static_cast<uint8_t>(now.tm_mday);
    t.hour = static_cast<uint8_t>(now.tm_hour);
    t.minute = static_cast<uint8_t>(now.tm_min);
    t.second = static_cast<uint8_t>(now.tm_sec);
    m_leading.currentTime = t;
    return m_leading;
}

// The caller's buffer must hold 32 bytes. All of them are copied and no terminator is added. The
// size comes from the member because an array parameter is really a pointer, whose sizeof would be
// the pointer's.
void SSecurityInfo::getSerialNumber(char out[32]) const { std::memcpy(out, m_serialNumber, sizeof(m_serialNumber)); }

uint8_t SSecurityInfo::setSerialNumber(const char serial[32]) {
    TAMRIK_ASSERT_LOOP_THREAD();
    // All 32 bytes are compared and read from the caller, so a difference behind a terminating
    // zero also counts as a change.
    if (std::memcmp(m_serialNumber, serial, sizeof(m_serialNumber)) == 0) return 0;
    std::memcpy(m_serialNumber, serial, sizeof(m_serialNumber));
    return 1;
}

uint8_t SSecurityInfo::setCustomProductTypeEnable(uint8_t enable) {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (m_customProductType.enable == enable) return 0;
    m_customProductType.enable = enable;
    return 1;
}

// Takes only the name from the block; its enable byte is ignored and has its own setter. All 17
// bytes are compared, including those behind a terminating zero.
uint8_t SSecurityInfo::setCustomProductTypeName(const SCustomProductType& block) {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (std::memcmp(m_customProductType.name, block.name, sizeof(block.name)) == 0) return 0;
    std::memcpy(m_customProductType.name, block.name, sizeof(block.name));
    return 1;
}
