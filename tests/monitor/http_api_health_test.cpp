/*
 * Drives the health settings routes by calling their handlers directly, without a network server,
 * and checks the answers, the stored settings and the save publications. Most cases build a
 * HealthRig, whose post() looks up a route and runs it, while its SaveRecorder listens on the
 * message bus for what each change publishes. Loads travel over the same bus and take effect
 * later, so those cases wait until the new settings can be read back. Saves are collected by
 * draining, so a case empties the recorder before the step whose publications it counts. The later
 * cases press on the size bounds, a full user table and failing allocations, and check that a
 * refused or failed post leaves the stored document whole.
 */
#include <gtest/gtest.h>

#include "support/Waits.h"

#include <httplib.h>

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/threads/WorkBoundary.h"
#include "monitor/HttpApiHealth.h"
#include "monitor/MonitorManager.h"
#include "monitor/SelfMessager.h"
#include "support/FailingAlloc.h"
#include "support/LogCapture.h"

using testsupport::LogCapture;

namespace healthapitest {

using health_test_json = nlohmann::ordered_json;

// Records the save publications.
class SaveRecorder {
public:
    // The subscription captures this, so the recorder must stay at one address and must not
    // outlive the bus it refers to.
    explicit SaveRecorder(SelfMessager& bus) : m_bus(bus) {
        MessageSubscriber<MonitorMessage::tagMonitorParams> s;
        s.orderMajor = 1;
        s.orderMinor = 1;
        s.owner = this;
        // The handler runs when the bus delivers, which can overlap with saved() polling on the
        // test's thread, so both take m_mutex before touching the list.
        s.handler = [this](MonitorMessage::tagMonitorParams& m) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_saved.push_back(m.params);
        };
        m_bus.subscribe(monitorTopicName(kTopicMonitorInfoSaveParams), s);
    }
    // The owner pointer set here is the same one given at subscription, and the subscriber carries
    // no handler: the owner is what ties the two together. Without this step the bus would keep a
    // handler pointing at a destroyed recorder.
    ~SaveRecorder() {
        MessageSubscriber<MonitorMessage::tagMonitorParams> s;
        s.owner = this;
        m_bus.unsubscribe(monitorTopicName(kTopicMonitorInfoSaveParams), s);
    }
    // The texts saved so far, once every publication before the call is
    // delivered (a marker message closes the list).
    std::vector<std::string> saved() {
        // The marker goes through the same topic as the real saves, so seeing it last means the
        // earlier ones have arrived. This relies on the bus delivering in the order of publishing.
        // The call also adds a message to the topic that any other subscriber would see.
        MonitorMessage::tagMonitorParams marker;
        marker.params = "#marker";
        m_bus.publish(monitorTopicName(kTopicMonitorInfoSaveParams), marker);
        // Polls up to 2000 times with 2 ms between, so it gives up after at least 4 seconds. The
        // lock is released before each sleep, or the handler could not add the marker.
        for (int i = 0; i < 2000; ++i) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (!m_saved.empty() && m_saved.back() == "#marker") {
                    m_saved.pop_back();
                    // Swapping empties m_saved, so each call returns just the saves since the
                    // previous one. That is why a bare call to saved() serves as a reset between
                    // steps.
                    std::vector<std::string> out;
                    out.swap(m_saved);
                    return out;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // A text no real save would equal, so a comparison or an emptiness check fails visibly
        // when the marker never arrives.
        return {"#timeout"};
    }

private:
    SelfMessager& m_bus;
    std::mutex m_mutex;
    std::vector<std::string> m_saved;
};

// Not meant for use by several threads at once: post() writes status without a lock, and
// settingsOf() goes through post() too, so status always belongs to the latest call of either.
struct HealthRig {
    std::string post(const std::string& path, const std::string& body, const std::string& from = {}) {
        HttpRouteMap posts;
        // The route table is asked for anew on each call, so the rig keeps no handlers of its own.
        manager.getHttpPostInterfaces(posts);
        auto it = posts.find(path);
        if (it == posts.end()) {
            // This 404 is the rig's own answer for a path absent from the table; no handler has
            // run.
            status = 404;
            return "";
        }
        httplib::Request request;
        request.body = body;
        request.remote_addr = from;
        httplib::Response response;
        it->second(request, response);
        status = response.status;
        return response.body;
    }
    // Only publishes and returns; the settings change when the bus delivers the message. Passing 0
    // for isLoad makes a message on the load topic that is not a load.
    void load(const std::string& text, uint8_t isLoad = 1) {
        MonitorMessage::tagMonitorParams message;
        message.isLoad = isLoad;
        message.params = text;
        manager.bus().publish(monitorTopicName(kTopicMonitorInfoLoadParams), message);
    }
    // The user ID is pasted into the JSON text without escaping, so it must hold no quotes or
    // backslashes.
    std::string settingsOf(const std::string& user) { return post("/monitor/health/settings", R"({"userID":")" + user + R"("})"); }

    // Declared before saves on purpose: members are destroyed in reverse order, so the recorder
    // unsubscribes while the manager's bus still exists.
    MonitorManager manager;
    SaveRecorder saves{manager.bus()};
    int status = 0;
};

// Chosen so the rules can be told apart: a fractional and a whole number, a true and a false flag,
// two identical input signals to show that just the first match changes, and a third signal
// without slot, board or index. Answers are compared as text, so the key order and number formats
// here matter.
const char* const kHealthU1Settings =
    R"({"is_fan_alert":true,"voltage1_min":4.5,"voltage1_max":7,"rcv_mails":["a@x"],"smtp_server":"old",)"
    R"("is_rcv_temperature_alert":false,"rcv_temperature_limit":60,)"
    R"("InputSignals":[{"slot_number":1,"board_type":2,"signal_index":0,"expect_width":0},)"
    R"({"slot_number":1,"board_type":2,"signal_index":0,"expect_width":0},{"expect_width":0}]})";

}  // namespace healthapitest

using namespace healthapitest;

TEST(HealthApi, SettingsAreStoredAnsweredAndPublished) {
    HealthRig rig;
    const std::string set = rig.post("/monitor/health/setSettings", std::string(R"({"userID":"u1","data":)") + kHealthU1Settings + "}");
    EXPECT_EQ(rig.status, 200);
    EXPECT_EQ(set, std::string(R"({"code":20000,"message":"success","data":)") + kHealthU1Settings + "}");
    // The save carries the whole document keyed by user ID, not just the settings posted, hence
    // the extra {"u1":...} around the data.
    EXPECT_EQ(rig.saves.saved(), (std::vector<std::string>{std::string(R"({"u1":)") + kHealthU1Settings + "}"}));

    // Asking for an unknown user is no error: the answer is a success with an empty object.
    EXPECT_EQ(rig.settingsOf("nobody"), R"({"code":20000,"message":"success","data":{}})");
    rig.post("/monitor/health/setSettings", R"({"userID":"u2"})");  // no data: answered, still saved
    EXPECT_EQ(rig.status, 200);
    EXPECT_EQ(rig.saves.saved().size(), 1u);
    EXPECT_EQ(rig.settingsOf("u2"), R"({"code":20000,"message":"success","data":{}})");

    // In turn: no userID, a userID that is not a string, four valid JSON values that are not
    // objects (with a broken text among them). Each must give 405 with an empty body and publish
    // nothing, which the check after the loop covers for all seven.
    for (const char* bad : {R"({"is_fan_alert":false})", R"({"userID":5})", "[]", "7", R"("u1")", "{", "null"}) {
        EXPECT_EQ(rig.post("/monitor/health/setRcvFan", bad), "") << bad;
        EXPECT_EQ(rig.status, 405) << bad;
    }
    EXPECT_TRUE(rig.saves.saved().empty());
    rig.post("/monitor/health/setSenderMail", R"({"userID":"u1"})");
    EXPECT_EQ(rig.status, 404);
    // The path that reaches the handler begins with "monior"; the same route name under "monitor"
    // gives 404 just above. A change to either spelling in the route table shows up here.
    rig.post("/monior/health/setSenderMail", R"({"userID":"u1","smtp_server":"mail.example","email_address":"x"})");
    EXPECT_EQ(rig.status, 200);
    EXPECT_EQ(health_test_json::parse(rig.settingsOf("u1"))["data"]["smtp_server"], "mail.example");
}

// Only an existing key of the same kind changes; arrays are replaced whole;
// only the first matching input signal changes.
TEST(HealthApi, KeyRoutesFollowTheKindRule) {
    HealthRig rig;
    rig.post("/monitor/health/setSettings", std::string(R"({"userID":"u1","data":)") + kHealthU1Settings + "}");
    // Drops the save made by the setup post, so the count of one per case below starts from zero.
    rig.saves.saved();
    struct KeyCase {
        const char* path;
        const char* body;
        const char* key;
        const char* expected;
    };
    // The cases share one rig and run in order, so each starts from what the last one left. For
    // voltage1_max, a post of 9 is stored, and the following 4294967296 (2 to the 32nd) leaves
    // that 9. A 1 does not replace the stored true, 5.0 does not replace 4.5, and "70" does not
    // replace the number 60.
    const KeyCase cases[] = {
        {"/monitor/health/setRcvFan", R"({"userID":"u1","is_fan_alert":1})", "is_fan_alert", "true"},
        {"/monitor/health/setRcvFan", R"({"userID":"u1","is_fan_alert":false})", "is_fan_alert", "false"},
        {"/monitor/health/setRcvVoltage", R"({"userID":"u1","voltage1_min":5.0,"voltage1_max":8})", "voltage1_min", "4.5"},
        {"/monitor/health/setRcvVoltage", R"({"userID":"u1","voltage1_max":9})", "voltage1_max", "9"},
        {"/monitor/health/setRcvVoltage", R"({"userID":"u1","voltage1_max":4294967296})", "voltage1_max", "9"},
        {"/monitor/health/setRcvVoltage", R"({"userID":"u1","voltage2_min":1})", "voltage2_min", "null"},
        {"/monitor/health/setReceiverMails", R"({"userID":"u1","rcv_mails":["b@y","c@z"]})", "rcv_mails", R"(["b@y","c@z"])"},
        {"/monitor/health/setRcvTemperatureInfo", R"({"userID":"u1","is_rcv_temperature_alert":true,"rcv_temperature_limit":"70"})",
         "rcv_temperature_limit", "60"},
        {"/monitor/health/setRcvTemperatureInfo", R"({"userID":"u1","is_rcv_temperature_alert":true})", "is_rcv_temperature_alert",
         "true"},
    };
    for (const KeyCase& c : cases) {
        const health_test_json answer = health_test_json::parse(rig.post(c.path, c.body));
        EXPECT_EQ(rig.status, 200) << c.body;
        const health_test_json& data = answer["data"];
        // An absent key is reported as "null", which is how the voltage2_min case shows that a key
        // the settings lack is not added.
        EXPECT_EQ(data.contains(c.key) ? data[c.key].dump() : "null", c.expected) << c.body;
        EXPECT_EQ(rig.saves.saved().size(), 1u) << c.body;  // published whether or not it changed
    }
    // An unknown user changes and publishes nothing.
    EXPECT_EQ(rig.post("/monitor/health/setRcvFan", R"({"userID":"u9","is_fan_alert":true})"),
              R"({"code":20000,"message":"success","data":{}})");
    EXPECT_TRUE(rig.saves.saved().empty());

    rig.post("/monitor/health/setInputSignalInfo", R"({"userID":"u1","slot_number":1,"board_type":2,"expect_width":5})");
    EXPECT_TRUE(rig.saves.saved().empty());  // no signal_index
    const health_test_json first =
        health_test_json::parse(rig.post("/monitor/health/setInputSignalInfo",
                                         R"({"userID":"u1","slot_number":1,"board_type":2,"signal_index":0,"expect_width":1920})"));
    // Both of the first two signals match slot 1, board 2, index 0; the second keeping its 0 shows
    // that the search stops at the first match.
    EXPECT_EQ(first["data"]["InputSignals"][0]["expect_width"], 1920);
    EXPECT_EQ(first["data"]["InputSignals"][1]["expect_width"], 0);
    EXPECT_EQ(rig.saves.saved().size(), 1u);
    // The third stored signal has none of the three identifying keys, yet a request with zeros for
    // all of them finds it: a missing key compares as 0. The first two have slot 1 and board 2, so
    // they do not match.
    const health_test_json zero = health_test_json::parse(rig.post(
        "/monitor/health/setInputSignalInfo", R"({"userID":"u1","slot_number":0,"board_type":0,"signal_index":0,"expect_width":7})"));
    EXPECT_EQ(zero["data"]["InputSignals"][2]["expect_width"], 7);

    rig.post("/monitor/health/sendTestEmail", R"({"userID":"u1"})");
    EXPECT_EQ(rig.status, 200);
    rig.saves.saved();
    EXPECT_TRUE(rig.saves.saved().empty());
}

// A load replaces the whole document; a text that does not parse or a
// message that is no load leaves it; parallel posts stay well-formed.
TEST(HealthApi, LoadsAndParallelPosts) {
    HealthRig rig;
    rig.post("/monitor/health/setSettings", R"({"userID":"u1","data":{"is_fan_alert":true}})");
    rig.load(R"({"u7":{"is_fan_alert":false},"u1":{"x":1}})");
    // The load is applied when the bus delivers it, so the case waits for a key that just the new
    // document has. Once u7 is visible, u1 can be read directly, as both came in one document.
    EXPECT_TRUE(testsupport::waitUntil([&] { return rig.settingsOf("u7").find("is_fan_alert") != std::string::npos; }));
    EXPECT_EQ(rig.settingsOf("u1"), R"({"code":20000,"message":"success","data":{"x":1}})");
    rig.load("{broken");
    rig.load(R"({"u8":{}})", 0);
    // Seeing "y" proves this last load was taken even after the broken text before it. The empty
    // answer for u7 below then shows that a load replaces the document instead of merging into it.
    rig.load(R"({"u1":{"y":2}})");
    EXPECT_TRUE(testsupport::waitUntil([&] { return rig.settingsOf("u1").find("\"y\"") != std::string::npos; }));
    EXPECT_EQ(rig.settingsOf("u1"), R"({"code":20000,"message":"success","data":{"y":2}})");
    EXPECT_EQ(rig.settingsOf("u7"), R"({"code":20000,"message":"success","data":{}})");
    rig.saves.saved();

    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&rig, t] {
            for (int i = 0; i < 50; ++i) {
                // Each thread takes its own route map and calls the handler directly, because
                // rig.post() would have all four write the shared status field.
                HttpRouteMap posts;
                rig.manager.getHttpPostInterfaces(posts);
                httplib::Request request;
                request.body = R"({"userID":"p)" + std::to_string(t) + R"(","data":{"n":)" + std::to_string(i) + "}}";
                httplib::Response response;
                posts.at("/monitor/health/setSettings")(request, response);
                // With exceptions turned off, a malformed text yields a discarded value. A throw
                // here would leave the thread's function and end the whole test program.
                EXPECT_FALSE(health_test_json::parse(response.body, nullptr, false).is_discarded());
            }
        });
    }
    // All posts must be finished before saved() publishes its marker, or later saves would land
    // behind it. Four threads with 50 posts each give the 200 saves expected.
    for (std::thread& t : threads) t.join();
    const std::vector<std::string> saved = rig.saves.saved();
    ASSERT_EQ(saved.size(), 200u);
    for (const std::string& text : saved) EXPECT_FALSE(health_test_json::parse(text, nullptr, false).is_discarded());
    const health_test_json last = health_test_json::parse(saved.back());
    EXPECT_EQ(last.size(), 5u);  // u1 and p0..p3, no duplicates
}

namespace healthapitest {

// A data object of `count` texts at the text bound.
std::string healthBoundTexts(size_t count) {
    std::string data = "{";
    for (size_t i = 0; i < count; ++i) {
        // Every text is exactly at the bound, so the count alone sets the size and no single text
        // is a reason for refusal. A count of 2 gives {"k0":"tt...","k1":"tt..."}, with the comma
        // put before each entry but the first.
        data += (i > 0 ? ",\"k" : "\"k") + std::to_string(i) + "\":\"" + std::string(HttpApiHealth::kMaxTextBytes, 't') + "\"";
    }
    return data + "}";
}

// Both parts are pasted in as they are: data must already be valid JSON text, and user must need
// no escaping.
std::string healthSetBody(const std::string& user, const std::string& data) {
    return R"({"userID":")" + user + R"(","data":)" + data + "}";
}

}  // namespace healthapitest

// The document goes into every parameter package: posts that would take it
// past its size are refused, and no saved text is ever larger.
TEST(HealthApi, TheDocumentStaysWithinItsBoundAcrossPosts) {
    HealthRig rig;
    int accepted = 0;
    for (int user = 0; user < 20; ++user) {
        const std::string answer = rig.post("/monitor/health/setSettings", healthSetBody("g" + std::to_string(user), healthBoundTexts(25)));
        if (rig.status == 200) {
            // Holds while every earlier post was accepted, so acceptances must form an unbroken
            // run from user 0. After a first refusal, say at user 7, accepted stays 7 and a later
            // success at user 8 would fail here.
            EXPECT_EQ(accepted, user) << "a post after a refused one was taken";
            ++accepted;
        } else {
            EXPECT_EQ(rig.status, 405);
            EXPECT_EQ(answer, "");
        }
    }
    EXPECT_GT(accepted, 0);
    // Together with the check above, this makes sure the loop really crossed the bound; with all
    // posts accepted or all refused, the case would show nothing about it.
    EXPECT_LT(accepted, 20);
    const std::vector<std::string> saved = rig.saves.saved();
    // One save per accepted post also shows that the refused ones published nothing.
    EXPECT_EQ(saved.size(), static_cast<size_t>(accepted));
    for (const std::string& text : saved) EXPECT_LE(text.size(), HttpApiHealth::kMaxDocumentBytes);
}

// A request over a bound (a text, the users, the document) is refused with
// 405 and changes and publishes nothing.
TEST(HealthApi, RequestsOverTheBoundsChangeNothing) {
    HealthRig rig;
    const std::string atBound(HttpApiHealth::kMaxTextBytes, 't');
    // (Not under "rcv_mails": an address that long is refused as such.)
    const std::string u0 = R"({"notes":[")" + atBound + R"("],")" + atBound + R"(":1})";
    // Holds a text and a key of exactly kMaxTextBytes, so its acceptance shows that the bound
    // itself is still allowed. The refused entries below add one more "t" to the same string.
    rig.post("/monitor/health/setSettings", healthSetBody("u0", u0));
    ASSERT_EQ(rig.status, 200);
    // Starts at 1 because u0 already holds a place; afterwards exactly kMaxUsers users are stored,
    // which the "one user too many" entry depends on.
    for (size_t user = 1; user < HttpApiHealth::kMaxUsers; ++user) {
        rig.post("/monitor/health/setSettings", healthSetBody("u" + std::to_string(user), "{}"));
        ASSERT_EQ(rig.status, 200);
    }
    rig.saves.saved();
    std::string longList = "[";
    for (int i = 0; i < 200; ++i) longList += (i > 0 ? ",\"" : "\"") + atBound + "\"";
    longList += "]";
    // Entries that aim at a text or document bound use u1, a stored user, so a full user table
    // cannot be what refuses them. The "new" entry is the reverse: its data is empty, leaving the
    // number of users as the reason. The user ID entry shows that the reading route checks its
    // input as well.
    const struct {
        const char* what;
        const char* path;
        std::string body;
    } refused[] = {
        {"a text over the bound", "/monitor/health/setSettings", healthSetBody("u1", R"({"a":")" + atBound + R"(t"})")},
        {"a key over the bound", "/monitor/health/setSettings", healthSetBody("u1", R"({")" + atBound + R"(t":1})")},
        {"a user ID over the bound", "/monitor/health/settings", R"({"userID":")" + atBound + R"(t"})"},
        {"a user with 1 MB of text", "/monitor/health/setSettings", healthSetBody("big", R"({"note":")" + std::string(1000000, 'x') + R"("})")},
        {"one user too many", "/monitor/health/setSettings", healthSetBody("new", "{}")},
        {"a document over the bound", "/monitor/health/setSettings", healthSetBody("u1", healthBoundTexts(150))},
        {"a list over the bound", "/monitor/health/setReceiverMails", R"({"userID":"u0","rcv_mails":)" + longList + "}"},
    };
    for (const auto& r : refused) {
        EXPECT_EQ(rig.post(r.path, r.body), "") << r.what;
        EXPECT_EQ(rig.status, 405) << r.what;
    }
    EXPECT_TRUE(rig.saves.saved().empty());
    EXPECT_EQ(rig.settingsOf("u0"), R"({"code":20000,"message":"success","data":)" + u0 + "}");
    EXPECT_EQ(rig.settingsOf("u1"), R"({"code":20000,"message":"success","data":{}})");
    EXPECT_EQ(rig.settingsOf("new"), R"({"code":20000,"message":"success","data":{}})");
    // A present user still changes.
    rig.post("/monitor/health/setSettings", healthSetBody("u1", R"({"a":1})"));
    EXPECT_EQ(rig.status, 200);
}

// Stored settings are never removed for a newcomer: with every user place
// held (by one address, or by a document loaded at start) a new user is
// refused with 405 and nothing stored is lost or saved over.
TEST(HealthApi, AFullDocumentRefusesANewUserAndKeepsEveryStoredOne) {
    // Passed as the remote address of the filling posts, so one address holds every user place in
    // the first round.
    const std::string flooder = "192.0.2.10";
    std::string full = "{";
    for (size_t i = 0; i < HttpApiHealth::kMaxUsers; ++i) full += (i > 0 ? ",\"u" : "\"u") + std::to_string(i) + "\":{\"k\":1}";
    full += "}";
    for (const bool loaded : {false, true}) {
        HealthRig rig;
        if (loaded) {
            rig.load(full);
            // u63 has to be among u0 to u(kMaxUsers - 1), so this wait needs kMaxUsers to be at
            // least 64; with a smaller bound it would time out.
            ASSERT_TRUE(testsupport::waitUntil([&] { return rig.settingsOf("u63").find("\"k\"") != std::string::npos; }));
        } else {
            for (size_t user = 0; user < HttpApiHealth::kMaxUsers; ++user) {
                rig.post("/monitor/health/setSettings", healthSetBody("u" + std::to_string(user), R"({"k":1})"), flooder);
                ASSERT_EQ(rig.status, 200);
            }
        }
        rig.saves.saved();
        // Tried both from the address that filled the table and from another one, since the
        // refusal must not depend on who asks.
        for (const std::string& from : {flooder, std::string("192.0.2.20")}) {
            EXPECT_EQ(rig.post("/monitor/health/setSettings", healthSetBody("newcomer", R"({"b":2})"), from), "");
            EXPECT_EQ(rig.status, 405) << from << " loaded " << loaded;
        }
        EXPECT_EQ(rig.settingsOf("newcomer"), R"({"code":20000,"message":"success","data":{}})");
        EXPECT_EQ(rig.settingsOf("u0"), R"({"code":20000,"message":"success","data":{"k":1}})") << loaded;
        EXPECT_TRUE(rig.saves.saved().empty());
        // A stored user still changes its own settings.
        rig.post("/monitor/health/setSettings", healthSetBody("u0", R"({"k":2})"), "192.0.2.20");
        EXPECT_EQ(rig.status, 200);
    }
}

// A loaded document over the bounds (an older or a restored package) is not
// taken: the settings stay as they were.
TEST(HealthApi, ALoadedDocumentOverTheBoundsIsNotTaken) {
    // Built without the manager and called directly, so a load is complete when the call returns
    // and settingsText() can be read at once, with no waiting.
    HttpApiHealth api(nullptr);
    auto load = [&api](const std::string& text) {
        MonitorMessage::tagMonitorParams message;
        message.isLoad = 1;
        message.params = text;
        api.onMonitorLoadParams(message);
    };
    load(R"({"u":{"a":1}})");
    ASSERT_EQ(api.settingsText(), R"({"u":{"a":1}})");
    std::string manyUsers = "{";
    // The <= is deliberate: counting from 0 up to and including kMaxUsers gives one user more than
    // allowed.
    for (size_t i = 0; i <= HttpApiHealth::kMaxUsers; ++i) manyUsers += (i > 0 ? ",\"u" : "\"u") + std::to_string(i) + "\":{}";
    manyUsers += "}";
    // Capturing begins after the good load, so the four messages counted at the end belong to the
    // four refused texts, one each.
    LogCapture log;
    // The first text nests kMaxJsonDepth - 1 arrays inside two objects, which makes kMaxJsonDepth
    // + 1 levels, one too deep. The others exceed the text length by one byte, the users by one,
    // and the document size with texts that are each within their own bound.
    const std::string refused[] = {
        R"({"u":{"a":)" + std::string(HttpApiHealth::kMaxJsonDepth - 1, '[') + std::string(HttpApiHealth::kMaxJsonDepth - 1, ']') + "}}",
        R"({"u":{"a":")" + std::string(HttpApiHealth::kMaxTextBytes + 1, 't') + R"("}})",
        manyUsers,
        R"({"u":)" + healthBoundTexts(150) + "}",
    };
    for (const std::string& text : refused) {
        load(text);
        EXPECT_EQ(api.settingsText(), R"({"u":{"a":1}})") << text.substr(0, 60);
    }
    EXPECT_EQ(log.count("onMonitorLoadParams: settings of"), 4u);
}

// Every allocation a settings post makes fails in turn (the Nth of the
// thread that serves it, N = 1, 2, ... until the post gets through): the
// post ends at its thread's boundary, nothing of it is half-taken, and the
// next request is served. Its body's arrays and objects are what the JSON
// library's own teardown needs a stack for.
TEST(HealthApi, EachAllocationOfAPostFailingFailsThatPostAlone) {
    if (!testalloc::available()) GTEST_SKIP() << "operator new is the sanitizer's in this build";
    HealthRig rig;
    const std::string before = R"({"is_fan_alert":true,"rcv_mails":["a@x"]})";
    rig.post("/monitor/health/setSettings", healthSetBody("u1", before));
    ASSERT_EQ(rig.status, 200);
    const std::string after = R"({"is_fan_alert":false,"rcv_mails":["a@x","b@x"],"InputSignals":[)"
                              R"({"slot_number":1,"board_type":2,"signal_index":0,"expect_width":0},)"
                              R"({"slot_number":3,"board_type":2,"signal_index":1,"list":[1,2,3,[4,5,{"x":[6]}]]}]})";
    const std::string answerBefore = R"({"code":20000,"message":"success","data":)" + before + "}";
    const std::string answerAfter = R"({"code":20000,"message":"success","data":)" + after + "}";
    const std::string body = healthSetBody("u1", after);
    // The counters are not reset between tests, so the check at the end compares against this
    // starting value.
    const workboundary::SCounts counted = workboundary::counts();
    uint64_t failedPosts = 0;
    const testalloc::SSweep sweep = testalloc::sweep(
        testalloc::EScope::ThisThread,
        [&] {
            // Cleared so that a status left by the previous run cannot pass for this one's when
            // the post ends early.
            rig.status = 0;
            const workboundary::SEnded ended = workboundary::attempt([&] { rig.post("/monitor/health/setSettings", body); });
            if (!ended.done()) ++failedPosts;
        },
        [&](const testalloc::SStep& step) {
            SCOPED_TRACE(step.n);
            // Served whole or not at all, and the next request is served.
            const std::string now = rig.settingsOf("u1");
            // This status is that of the settings request just made, not of the swept post. A
            // failing ASSERT leaves just this lambda, not the whole test.
            ASSERT_EQ(rig.status, 200);
            // A failed allocation may still leave the new settings in place, if it came after they
            // were stored; what is ruled out is any third state. A run with no failure must show
            // the new settings.
            if (step.failed && now != answerAfter) {
                ASSERT_EQ(now, answerBefore);
            } else {
                ASSERT_EQ(now, answerAfter);
            }
            // Puts the old settings back so that every run starts from the same state and the next
            // one gets one allocation further along the same path. It is also why the check after
            // the sweep expects the old settings.
            if (now == answerAfter) {
                rig.post("/monitor/health/setSettings", healthSetBody("u1", before));
                ASSERT_EQ(rig.status, 200);
            }
        });
    RecordProperty("runs", static_cast<int>(sweep.runs));
    testalloc::print("health post", sweep);
    EXPECT_TRUE(sweep.completed);
    // Guards against a sweep that ends after a few runs because the post hardly allocated on this
    // thread, which would make the case pass without testing much.
    EXPECT_GT(sweep.runs, 20u);
    // Each post that did not finish must be counted as out of memory exactly once, so a failure
    // that ended the post for another reason would show as a difference here.
    EXPECT_EQ(workboundary::counts().outOfMemory, counted.outOfMemory + failedPosts);
    EXPECT_EQ(rig.settingsOf("u1"), answerBefore);
}
