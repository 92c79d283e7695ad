#pragma once
// Device identity and access: the bridge MAC address, the current date and
// time and the one last set by a host, the login settings, the serial number
// and the custom product type written into EDIDs.
//
// Threads: no lock; host commands change it on the command threads and
// data-block builders read it. Every field is small and copied whole.

#include <cstdint>
#include <ctime>
#include <string>

#include "core/system/RtcAndSystemTime.h"
#include "model/state/ClockReportLimit.h"

#pragma pack(push, 1)
struct SDateTime {
    uint16_t year = 1900;
    uint8_t month = 1;  // 1-12
    uint8_t day = 1;
    uint8_t hour = 0;
    uint8_t minute = 0;
    uint8_t second = 0;
    bool operator==(const SDateTime& o) const {
        return year == o.year && month == o.month && day == o.day && hour == o.hour && minute == o.minute &&
               second == o.second;
    }
};

// The broken-down time of a date and time (daylight flag 0).
struct tm toTm(const SDateTime& t);

struct SSecurityLeadingBlock {
    uint8_t macAddress[6] = {};
    uint8_t zero0[6] = {};
    SDateTime currentTime;
    uint8_t zero1[4] = {};
    uint8_t flags = 0x04;
    uint8_t zero2[19] = {};
    SDateTime hostSetTime;
};

struct SLoginInfo {
    uint8_t loginNeeded = 0;
    char account[32] = {};
    char password[16] = {};
};

struct SCustomProductType {
    uint8_t enable = 0;
    char name[17] = {};
};
#pragma pack(pop)
static_assert(sizeof(SDateTime) == 7, "date-time is 7 bytes");
static_assert(sizeof(SSecurityLeadingBlock) == 50, "leading block is 50 bytes");
static_assert(sizeof(SLoginInfo) == 49, "login block is 49 bytes");
static_assert(sizeof(SCustomProductType) == 18, "custom product type is 18 bytes");

class SSecurityInfo {
public:
    SSecurityInfo();
    ~SSecurityInfo() = default;
    SSecurityInfo(const SSecurityInfo&) = delete;
    SSecurityInfo& operator=(const SSecurityInfo&) = delete;

    // The factory login string (account and password alike).
    static std::string defaultLoginString();

    void resetDefaults();
    // Account and password back to the factory string; the login state cleared.
    void resetLogin();

    uint8_t setLoginFlag(uint8_t needed);
    uint8_t setAccountPassword(const char* account, uint32_t accountLength, const char* password,
                               uint32_t passwordLength);
    uint8_t SetLoginVerifyPassword(const uint8_t* account, uint32_t accountLength, const uint8_t* password,
                                   uint32_t passwordLength);
    uint8_t getLoginVerifyResult() const { return m_loginVerifyResult; }
    SLoginInfo getLoginInfo() const { return m_login; }

    uint8_t setRtcTime(const SDateTime& time, bool writeClocks);
    // A clock report of the cascade microcontroller: stored like setRtcTime,
    // the clocks set only as the report limit allows.
    uint8_t setRtcTimeFromReport(const SDateTime& time);
    CClockReportLimit& clockReportLimit() { return m_clockReports; }
    uint8_t setCurrentTime(const SDateTime& time, bool writeClocks);
    SSecurityLeadingBlock refreshDateTime();
    SSecurityLeadingBlock getLeadingBlock() const { return m_leading; }

    void getSerialNumber(char out[32]) const;
    uint8_t setSerialNumber(const char serial[32]);
    SCustomProductType getCustomProductType() const { return m_customProductType; }
    uint8_t setCustomProductTypeEnable(uint8_t enable);
    uint8_t setCustomProductTypeName(const SCustomProductType& block);

private:
    void writeClocks(const SDateTime& time);

    SSecurityLeadingBlock m_leading;
    SLoginInfo m_login;
    CRTCAndSystemTime m_clock;
    CClockReportLimit m_clockReports;
    uint8_t m_loginVerifyResult = 0;
    char m_serialNumber[32] = {};
    SCustomProductType m_customProductType;
};
