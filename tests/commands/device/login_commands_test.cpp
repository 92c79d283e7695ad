// The login: flag, account and password, verification, and a password that
// never reaches the log.

#include <gtest/gtest.h>

#include <cstring>

#include "platform/Log.h"

#include "commands/admin_TestSupport.h"
#include "model/state/SecurityInfo.h"
#include "support/LogCapture.h"

using namespace admintest;
using L = std::vector<std::string>;

namespace {

// Account field, then the password area (32 bytes).
std::vector<uint8_t> loginPayload(const std::string& account, const std::string& password) {
    // The account takes the first 32 bytes and the password starts at byte 32. That 32 is also the
    // offset given to encipherFrom below, so the account part stays readable; change one and the
    // other must follow.
    return concat(textField(account, 32), textField(password, 32));
}

// Builds the same payload in both forms. The 0x08 flag goes with the enciphered payload and must
// not be set on a clear one.
std::vector<uint8_t> loginFrame(uint16_t command, const std::string& account, const std::string& password,
                                bool enciphered) {
    const std::vector<uint8_t> payload = loginPayload(account, password);
    if (!enciphered) return frame(command, 0, payload);
    return frame(command, 0, encipherFrom(payload, 32), 0x08);
}

// The length is bounded because a full field carries no terminator: a 32-character account fills
// its field to the last byte.
std::string stored(const char* field, size_t width) { return std::string(field, strnlen(field, width)); }

// The login lives in the case's model: each case starts from the default.
struct LoginTest : AdminTest {
    LoginTest() { model().getSecurityInfo().resetLogin(); }
    SLoginInfo login() { return model().getSecurityInfo().getLoginInfo(); }
};

}  // namespace

TEST_F(LoginTest, TheFlagIsComparedAsAByte) {
    struct Step {
        uint8_t value;
        bool changes;
    };
    // The steps run in sequence, each against the value the last one left. The 2 after 1 has to
    // count as a change, which a comparison of truth values would miss, since both are true.
    const Step steps[] = {{1, true}, {1, false}, {2, true}, {0, true}};
    for (const Step& s : steps) {
        post.clear();
        std::vector<uint8_t> payload(16, 0);
        payload[0] = s.value;
        // Flag 0x04 asks for an answer, and still none comes.
        EXPECT_TRUE(harness.send(frame(0x0012, 0, payload, 0x04)).empty());
        EXPECT_EQ(login().loginNeeded, s.value);
        const L expected = s.changes ? L{"save security", "upload blocks 96"} : L{};
        EXPECT_EQ(post.lines(), expected) << int{s.value};
    }
    // Enciphered, with the sum in its last byte.
    std::vector<uint8_t> payload(16, 0);
    // The last step left the flag at 0, so reading 1 afterwards shows that the enciphered frame
    // was taken.
    payload[0] = 1;
    harness.send(frame(0x0012, 0, encipherFrom(payload, 0), 0x08));
    EXPECT_EQ(login().loginNeeded, 1);
}

TEST_F(LoginTest, AccountAndPasswordAreStoredAndThePasswordIsNeverLogged) {
    for (bool enciphered : {false, true}) {
        // Without this reset the second pass would send what is already stored, and the save and
        // upload expected below would not come.
        model().getSecurityInfo().resetLogin();
        post.clear();
        testsupport::LogCapture log;
        // The level is global to the log, so it is kept here and put back after the send, or later
        // cases would run at debug level.
        auto level = logging::level();
        logging::setLevel(logging::Level::debug);  // the frame dump too
        harness.send(loginFrame(0x0013, "admin", "pw1", enciphered));
        logging::setLevel(level);
        EXPECT_EQ(stored(login().account, 32), "admin");
        EXPECT_EQ(stored(login().password, 16), "pw1");
        EXPECT_EQ(post.lines(), (L{"save security", "upload blocks 96"}));
        EXPECT_TRUE(log.contains("account=admin,password=******"));
        // The password is searched for as text and as the hex bytes of a dump. The clear pass is
        // the hard one, since there the received frame itself holds those bytes.
        for (const std::string& line : log.lines()) {
            EXPECT_EQ(line.find("pw1"), std::string::npos) << line;
            EXPECT_EQ(line.find("70 77 31"), std::string::npos) << line;  // "pw1" in a dump
        }
    }
}

TEST_F(LoginTest, FieldsAreCutToTheirWidthsAndASameSetChangesNothing) {
    // The account fills its 32 bytes exactly, with no terminator. The password is 4 characters
    // longer than the 16 the model keeps.
    const std::string account(32, 'a');
    const std::string password(20, 'p');
    harness.send(loginFrame(0x0013, account, password, false));
    EXPECT_EQ(stored(login().account, 32), account);
    EXPECT_EQ(stored(login().password, 16), std::string(16, 'p'));
    post.clear();
    // This password equals the stored one after the cut, so nothing differs and neither a save nor
    // an upload may follow.
    harness.send(loginFrame(0x0013, account, std::string(16, 'p'), false));
    EXPECT_TRUE(post.lines().empty());
}

TEST_F(LoginTest, VerificationComparesWholeFieldsAndNeedsTheCipher) {
    harness.send(loginFrame(0x0013, "admin", "pw1", false));
    post.clear();
    std::vector<uint8_t> stray = loginPayload("admin", "pw1");
    // "admin" ends with its terminator at byte 5, so a string comparison would stop before byte 10
    // and match. The expected failure shows that the whole field is compared.
    stray[10] = 'x';  // after the account's terminator
    struct Case {
        const char* what;
        std::vector<uint8_t> request;
        const char* log;
        uint8_t result;
    };
    // The match comes first and sets the result to 1, so the wrong password has to bring it back
    // to 0. The third case finds 0 already there, and its log line is what proves that it was
    // handled.
    const Case cases[] = {
        {"match", loginFrame(0x0014, "admin", "pw1", true), "SetLoginVerifyPassword success", 1},
        {"wrong password", loginFrame(0x0014, "admin", "pw2", true),
         "SetLoginVerifyPassword Failed account or password error", 0},
        {"stray bytes", frame(0x0014, 0, encipherFrom(stray, 32), 0x08),
         "SetLoginVerifyPassword Failed account or password error", 0},
    };
    for (const Case& c : cases) {
        testsupport::LogCapture log;
        EXPECT_TRUE(harness.send(c.request).empty()) << c.what;
        EXPECT_TRUE(log.contains(c.log)) << c.what;
        EXPECT_FALSE(log.contains("pw1")) << c.what;
        EXPECT_EQ(model().getSecurityInfo().getLoginVerifyResult(), c.result) << c.what;
    }
    // In clear the frame never reaches the handler: the result stays.
    harness.send(loginFrame(0x0014, "admin", "pw1", true));
    // The capture starts after the enciphered request, whose own log line would otherwise be found
    // below. The password sent next is wrong, so if the clear frame were handled, the result would
    // fall from 1 to 0.
    testsupport::LogCapture log;
    harness.send(loginFrame(0x0014, "admin", "pw2", false));
    EXPECT_FALSE(log.contains("SetLoginVerifyPassword"));
    EXPECT_EQ(model().getSecurityInfo().getLoginVerifyResult(), 1);
    EXPECT_TRUE(post.lines().empty());  // nothing saved or uploaded
}
