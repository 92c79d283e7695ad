/*
 * Checks the run-time state helper, the security record and the clock writer through their public
 * calls. The helper tests cover ready flags, busy flags kept per kind and packed into one word,
 * and the route kept for a cascade answer. The security tests cover login data in fixed-width
 * fields and the time settings; clock writes are checked through the platform's list of recorded
 * actions. The security setters tested here return 1 when they stored a change and 0 when nothing
 * changed. Each test creates its TempDataRoot before the object under test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/frames/FrameWrapper.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "model/state/SecurityInfo.h"
#include "platform/Platform.h"
#include "support/TempDataRoot.h"
#include "support/Packed.h"

namespace {

using testsupport::val;

TEST(StateHelper, FreshObject) {
    testsupport::TempDataRoot root;
    CDeviceSimulatorHelper helper;
    EXPECT_FALSE(helper.isDeviceParamReady());
    EXPECT_FALSE(helper.isParamLoaded());
    // Channel -1 means that no reply route has been stored yet.
    EXPECT_EQ(helper.cascadeReplyTarget().channel, -1);
    EXPECT_EQ(helper.getStartupProgress(), 0);
    EXPECT_EQ(helper.getMonitorParams(), "");
    EXPECT_EQ(helper.getDeviceParam().getDeviceNameText(), "Processor");
    const auto kinds = helper.getDeviceWorkStatusList();
    // An ASSERT, because the loop below relies on the list having one entry per kind, in the order
    // of the kinds.
    ASSERT_EQ(kinds.size(), size_t(kDeviceWorkStatusKindCount)) << "every kind exists from construction";
    for (size_t i = 0; i < kinds.size(); ++i) {
        EXPECT_EQ(kinds[i].first, int32_t(i));
        EXPECT_FALSE(kinds[i].second) << kinds[i].first;
    }

    helper.setDeviceParamReady(true);
    helper.setParamLoaded(true);
    EXPECT_TRUE(helper.isDeviceParamReady());
    EXPECT_TRUE(helper.isParamLoaded());
    helper.setMonitorParams("{\"a\":1}");
    EXPECT_EQ(helper.getMonitorParams(), "{\"a\":1}");
}

TEST(StateHelper, BusyFlags) {
    testsupport::TempDataRoot root;
    CDeviceSimulatorHelper helper;
    EXPECT_FALSE(helper.getDeviceWorkStatus(EDeviceWorkStatus_PresetLoad));
    helper.setDeviceWorkStatus(EDeviceWorkStatus_PresetLoad, true);
    // Set twice but cleared once: the status is a flag and not a counter, so a single clear ends
    // it.
    helper.setDeviceWorkStatus(EDeviceWorkStatus_PresetLoad, true);
    EXPECT_TRUE(helper.getDeviceWorkStatus(EDeviceWorkStatus_PresetLoad));
    helper.setDeviceWorkStatus(EDeviceWorkStatus_PresetLoad, false);
    EXPECT_FALSE(helper.getDeviceWorkStatus(EDeviceWorkStatus_PresetLoad));
    // The valid kinds are 0 to 31, so -1 and 32 lie just outside each end.
    for (int32_t outside : {-1, 32, 1000}) {
        helper.setDeviceWorkStatus(outside, true);  // not a kind: ignored
        EXPECT_FALSE(helper.getDeviceWorkStatus(outside)) << outside;
    }
    EXPECT_EQ(helper.getDeviceWorkStatusList().size(), size_t(kDeviceWorkStatusKindCount));

    // First uses of kinds from several threads at once leave the map intact.
    std::vector<std::thread> threads;
    // Each thread writes only its own kind, so the end state does not depend on how the threads
    // interleave. The last round has i = 199, an odd number, so every thread finishes by writing
    // false.
    for (int32_t kind : kDeviceWorkStatusKinds) {
        threads.emplace_back([&helper, kind] {
            for (int i = 0; i < 200; ++i) {
                helper.setDeviceWorkStatus(kind, i % 2 == 0);
                (void)helper.getDeviceWorkStatus(kind);
            }
        });
    }
    for (auto& t : threads) t.join();
    for (int32_t kind : kDeviceWorkStatusKinds) EXPECT_FALSE(helper.getDeviceWorkStatus(kind));
}

// Jobs may be given any kind by their creator (the picture OSD jobs use 17):
// every kind 0-31 takes its busy flag, and the reported kinds show up in the
// busy word of the basic-information block.
TEST(StateHelper, EveryKindUpTo31TakesItsBusyFlag) {
    testsupport::TempDataRoot root;
    CDeviceSimulatorHelper helper;
    for (int32_t kind = 0; kind < kDeviceWorkStatusKindCount; ++kind) {
        helper.setDeviceWorkStatus(kind, true);
        EXPECT_TRUE(helper.getDeviceWorkStatus(kind)) << kind;
        helper.setDeviceWorkStatus(kind, false);
        EXPECT_FALSE(helper.getDeviceWorkStatus(kind)) << kind;
    }
    // A kind's number is its bit position: 17 gives 1 << 17 = 131072.
    helper.setDeviceWorkStatus(EDeviceWorkStatus_PictureOsd, true);
    EXPECT_EQ(helper.getDeviceWorkStatusBits(), 1u << 17);
    helper.setDeviceWorkStatus(EDeviceWorkStatus_Startup, true);
    helper.setDeviceWorkStatus(EDeviceWorkStatus_CanvasSwitch, true);
    // The kind takes its flag like the others but is left out of the word, which holds only bits
    // 1, 17 and 22 below.
    helper.setDeviceWorkStatus(EDeviceWorkStatus_ImageLibImport, true);  // never reported
    EXPECT_EQ(helper.getDeviceWorkStatusBits(), (1u << 1) | (1u << 17) | (1u << 22));
}

TEST(StateHelper, CascadeReplyRoute) {
    testsupport::TempDataRoot root;
    CDeviceSimulatorHelper helper;
    _stFrameWrapper request(false);
    request.channelType = FrameChannelType_HTA_LAN;
    request.route.fd = 42;
    request.route.serial = 0x55AA;
    request.route.udpPort = 0x1234;
    // The target keeps its own copy of channel, route and request id, so the answer can be
    // addressed later without the request frame.
    helper.setCascadeReplyTarget(SReplyTarget::of(request, 0x0102));
    EXPECT_EQ(helper.cascadeReplyTarget().channel, FrameChannelType_HTA_LAN);
    EXPECT_EQ(helper.cascadeReplyTarget().requestId, 0x0102);

    _stFrameWrapper answer(false);
    // applyTo() copies the stored channel and route into the answer. The target stays in the
    // helper, as the last check shows, and can be used again.
    helper.cascadeReplyTarget().applyTo(answer);
    EXPECT_EQ(val(answer.channelType), FrameChannelType_HTA_LAN);
    EXPECT_EQ(val(answer.route.fd), 42);
    EXPECT_EQ(answer.route, request.route);
    EXPECT_EQ(helper.cascadeReplyTarget().route, request.route);
}

// Only year and minute vary, so two results with the same year differ in the minute alone.
// dateTime(2024, 6) is 2024-03-04 05:06:07.
SDateTime dateTime(uint16_t year, uint8_t minute) {
    SDateTime t;
    t.year = year;
    t.month = 3;
    t.day = 4;
    t.hour = 5;
    t.minute = minute;
    t.second = 7;
    return t;
}

TEST(StateSecurity, DefaultsAndLogin) {
    testsupport::TempDataRoot root;
    SSecurityInfo security;
    const std::string def = SSecurityInfo::defaultLoginString();
    ASSERT_EQ(def.size(), 6u);
    const SLoginInfo login = security.getLoginInfo();
    EXPECT_EQ(val(login.loginNeeded), 0);
    EXPECT_EQ(std::string(login.account), def);
    EXPECT_EQ(std::string(login.password), def);
    EXPECT_EQ(val(security.getLeadingBlock().flags), 0x04);
    EXPECT_EQ(val(security.getLeadingBlock().currentTime.year), 1900);

    // Zero-filled first, because the login check compares the full field widths and not only the
    // text.
    char account[32] = {};
    char password[16] = {};
    std::memcpy(account, def.data(), def.size());
    std::memcpy(password, def.data(), def.size());
    EXPECT_EQ(security.setAccountPassword(account, 32, password, 16), 0) << "stored values";
    // A null account also returns 0, so the caller cannot tell it from unchanged values.
    EXPECT_EQ(security.setAccountPassword(nullptr, 32, password, 16), 0);

    EXPECT_EQ(security.SetLoginVerifyPassword(reinterpret_cast<uint8_t*>(account), 32,
                                              reinterpret_cast<uint8_t*>(password), 16),
              1);
    EXPECT_EQ(security.getLoginVerifyResult(), 1);
    // Byte 31 lies far behind the end of the six-character text, yet changing it makes the login
    // fail.
    account[31] = 'x';
    security.SetLoginVerifyPassword(reinterpret_cast<uint8_t*>(account), 32, reinterpret_cast<uint8_t*>(password), 16);
    EXPECT_EQ(security.getLoginVerifyResult(), 0);

    // A host account that fills its field without a terminating zero is
    // taken up to the field width, never beyond.
    char fullAccount[32];
    std::memset(fullAccount, 'a', sizeof(fullAccount));
    char newPassword[16] = "secret";
    EXPECT_EQ(security.setAccountPassword(fullAccount, 32, newPassword, 16), 1);
    // The length is given because the stored account fills all 32 bytes and need not end in a
    // zero.
    EXPECT_EQ(std::string(security.getLoginInfo().account, 32), std::string(32, 'a'));
    EXPECT_EQ(std::string(security.getLoginInfo().password), "secret");

    EXPECT_EQ(security.setLoginFlag(1), 1);
    EXPECT_EQ(security.setLoginFlag(1), 0);
    security.resetLogin();
    EXPECT_EQ(std::string(security.getLoginInfo().account), def);
    EXPECT_EQ(val(security.getLoginInfo().loginNeeded), 0);
}

TEST(StateSecurity, ClockWritesOnlyOnChange) {
    testsupport::TempDataRoot root;
    SSecurityInfo security;
    EXPECT_EQ(security.setRtcTime(dateTime(2024, 6), true), 1);
    const auto actions = platform::recordedActions();
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[0].rfind("rtc_set_time ", 0), 0u) << "the RTC first";
    EXPECT_EQ(actions[1].rfind("settimeofday ", 0), 0u);
    // Both prefixes are 13 characters long with their space, so substr(13) leaves just the time.
    EXPECT_EQ(actions[0].substr(13), actions[1].substr(13)) << "both clocks get the same instant";
    EXPECT_EQ(security.setRtcTime(dateTime(2024, 6), true), 0);
    EXPECT_EQ(platform::recordedActions().size(), 2u);
    // The new minute is a change, so the time is stored and 1 returned, but the false flag keeps
    // it from the clocks.
    EXPECT_EQ(security.setCurrentTime(dateTime(2024, 8), false), 1);
    EXPECT_EQ(platform::recordedActions().size(), 2u) << "no clock write without the flag";
    EXPECT_EQ(val(security.getLeadingBlock().hostSetTime), dateTime(2024, 8));

    // Replaces the starting year 1900 seen in the login test. Only lower bounds are checked, as
    // the exact time is not fixed.
    const SSecurityLeadingBlock block = security.refreshDateTime();
    EXPECT_GE(val(block.currentTime.year), 2024);
    EXPECT_GE(val(block.currentTime.month), 1);
}

TEST(StateSecurity, SerialAndProductType) {
    testsupport::TempDataRoot root;
    SSecurityInfo security;
    char serial[32] = "SN-1";
    EXPECT_EQ(security.setSerialNumber(serial), 1);
    EXPECT_EQ(security.setSerialNumber(serial), 0);
    SCustomProductType block;
    // The name is still unchanged, so the call returns 0. Even when a new name is taken below,
    // enable stays 0; it has its own setter.
    block.enable = 1;
    EXPECT_EQ(security.setCustomProductTypeName(block), 0) << "only the name bytes count";
    std::strcpy(block.name, "X9");
    EXPECT_EQ(security.setCustomProductTypeName(block), 1);
    EXPECT_EQ(val(security.getCustomProductType().enable), 0);
    EXPECT_EQ(security.setCustomProductTypeEnable(1), 1);
}

TEST(StateClock, RtcTimeLeavesUtcFieldsInTheRecord) {
    testsupport::TempDataRoot root;
    CRTCAndSystemTime clock;
    struct tm local {};
    // tm counts years from 1900 and months from 0, so this is 15 January 2024, 12:00 local time.
    // tm_isdst = -1 lets mktime() work out daylight saving.
    local.tm_year = 124;
    local.tm_mon = 0;
    local.tm_mday = 15;
    local.tm_hour = 12;
    local.tm_isdst = -1;
    // mktime() may rewrite its argument, so it gets a copy and local reaches SetRTCTime() as it
    // was set.
    struct tm copy = local;
    const time_t seconds = mktime(&copy);
    struct tm expected {};
    gmtime_r(&seconds, &expected);
    // The argument is changed in place: with a zone of UTC+8, hour 12 comes back as 4. On a
    // machine set to UTC the hour stays the same.
    clock.SetRTCTime(local);
    EXPECT_EQ(val(local.tm_hour), expected.tm_hour);
    EXPECT_EQ(val(local.tm_mday), expected.tm_mday);
    EXPECT_EQ(platform::recordedActions().back(), "rtc_set_time " + std::to_string(seconds));
}

}  // namespace
