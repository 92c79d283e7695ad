/*
 * Turns the text of a golden file into sessions of steps and plays them over a socket against one
 * real service. Parsing goes line by line: the first word picks the kind of step, the rest goes to
 * the small readers for bytes, numbers or text, and a bad line drops the whole result. Host frames
 * and forwarded answers stay unfinished until the session's end line, which fills in their bytes.
 * Replay takes the steps in file order with a fresh client per session, while the service, its log
 * and its capture file are shared, so log and capture steps search from sizes noted when their
 * session starts.
 */
#include "support/GoldenSession.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/HostClient.h"
#include "support/HostFrameBuilder.h"
#include "support/ServiceFixture.h"

namespace testsupport {

namespace {

// Base 0 lets the prefix choose the base: "60" is sixty, "0x3C" is the same value, and a leading
// zero means octal, so "010" is 8. `out` is written on success only.
bool parseNumber(const std::string& word, unsigned long max, unsigned long* out) {
    if (word.empty()) return false;
    char* end = nullptr;
    const unsigned long value = std::strtoul(word.c_str(), &end, 0);
    // The end check refuses words read only in part, such as "12x". The range check also catches
    // overflow, which strtoul reports as ULONG_MAX, and "-1", which wraps to that same value.
    if (*end != '\0' || value > max) return false;
    *out = value;
    return true;
}

// Hex bytes ("0A ff 1 .."); ".." only where wildcards are allowed; in
// requests "00*60" stands for a byte repeated (60 zeros).
bool parseBytes(std::istringstream& in, bool allowWildcards, GoldenStep* step) {
    // Bytes are appended, so a continuation line extends the step it is given. `bytes` and
    // `wildcard` must grow together, since the replay uses one index for both. A line with no
    // words left is accepted here; callers that need at least one byte check for it themselves.
    std::string word;
    while (in >> word) {
        const size_t star = word.find('*');
        if (star != std::string::npos && !allowWildcards) {
            unsigned long value = 0, count = 0;
            // For "00*60" the star is at 2: "00" is read as hex and "60" as a decimal count,
            // giving 60 zeros. The count must be 1 to 4096, which keeps a typing error from
            // building a huge request.
            if (star == 0 || star > 2 || !parseNumber("0x" + word.substr(0, star), 0xFF, &value) ||
                !parseNumber(word.substr(star + 1), 4096, &count) || count == 0) {
                return false;
            }
            step->bytes.insert(step->bytes.end(), count, static_cast<uint8_t>(value));
            step->wildcard.insert(step->wildcard.end(), count, false);
            continue;
        }
        if (word == "..") {
            if (!allowWildcards) return false;
            // The 0 only holds the place, so that later bytes keep their index; the replay puts
            // the received byte there before it compares.
            step->bytes.push_back(0);
            step->wildcard.push_back(true);
            continue;
        }
        unsigned long value = 0;
        if (word.size() > 2 || !parseNumber("0x" + word, 0xFF, &value)) return false;
        step->bytes.push_back(static_cast<uint8_t>(value));
        step->wildcard.push_back(false);
    }
    return true;
}

// Tells a continuation line from a command line by its first word. A repeat such as "00*60" is too
// long to pass, so it can stand later in a continuation line but not first. A new command word
// must not be one or two hex digits, because this test comes before the command words.
bool isByteWord(const std::string& word) {
    if (word == "..") return true;
    if (word.empty() || word.size() > 2) return false;
    for (char c : word) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// Drops leading spaces only: tabs and trailing spaces stay in the text and count when it is
// searched for.
std::string restOfLine(std::istringstream& in) {
    std::string rest;
    std::getline(in, rest);
    const size_t start = rest.find_first_not_of(' ');
    return start == std::string::npos ? std::string() : rest.substr(start);
}

// A file that can't be opened reads as empty, so a capture file that does not exist yet counts as
// size 0.
std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Waits until a file holds text past `from`; false after the wait.
bool waitForText(const std::string& path, size_t from, const std::string& text, int timeoutMs) {
    // Each poll reads the file again from the start, because the service is still appending to it.
    // A match has to begin at or after `from`.
    return waitUntil(
        [&] {
            const std::string content = readWhole(path);
            return content.size() > from && content.find(text, from) != std::string::npos;
        },
        timeoutMs);
}

// A frame is built from its spec and payload once the session ends.
struct SPendingFrame {
    // An index and not a pointer, since the vector of steps may move its elements as it grows.
    size_t step = 0;
    HostFrameSpec spec;
};

}  // namespace

std::string goldenHex(const std::vector<uint8_t>& bytes) {
    std::string out;
    char buf[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(buf, sizeof(buf), "%02X", bytes[i]);
        // The separator goes before a byte, so there is none at the end: 17 bytes give 16 on the
        // first line and one on the second.
        out += (i != 0 && i % 16 == 0) ? "\n" : (i != 0 ? " " : "");
        out += buf;
    }
    return out;
}

bool isGoldenEffectWord(const std::string& word) {
    static const char* const kWords[] = {"save",     "upload",     "fpga",     "job",     "busy",      "backup",
                                         "network",  "monitoring", "imagelib", "cycling", "connection",
                                         "upgrade",  "rcvfile",    "frames"};
    for (const char* w : kWords) {
        if (word == w) return true;
    }
    return false;
}

std::vector<GoldenSession> parseGoldenSessions(const std::string& text, std::string* error) {
    std::vector<GoldenSession> sessions;
    std::istringstream lines(text);
    std::string raw;
    int lineNo = 0;
    bool open = false;
    std::vector<SPendingFrame> frames;
    std::vector<std::pair<size_t, size_t>> forwards;  // answer step, request step
    // A failure returns no sessions at all, even those already read. `error` is left untouched on
    // success, so the caller must pass it in empty to tell the two apart.
    auto fail = [&](const std::string& why) {
        if (error != nullptr) *error = "line " + std::to_string(lineNo) + ": " + why + ": " + raw;
        return std::vector<GoldenSession>{};
    };
    while (std::getline(lines, raw)) {
        ++lineNo;
        std::istringstream in(raw);
        std::string word;
        if (!(in >> word) || word[0] == '#') continue;
        if (word == "session") {
            if (open) return fail("session inside a session");
            GoldenSession s;
            s.name = restOfLine(in);
            s.line = lineNo;
            if (s.name.empty()) return fail("session without a name");
            sessions.push_back(s);
            open = true;
            continue;
        }
        if (!open) return fail("outside a session");
        GoldenSession& s = sessions.back();
        if (isByteWord(word)) {
            // More bytes of the send or answer above.
            if (s.steps.empty() || !s.steps.back().continuable) return fail("bytes without send or answer");
            // The first word has already been taken from `in`, so the whole line is parsed again
            // from `raw`. The step being continued decides whether ".." is allowed.
            GoldenStep& last = s.steps.back();
            std::istringstream again(raw);
            if (!parseBytes(again, last.kind == GoldenStep::Kind::Answer, &last)) return fail("bad bytes");
            continue;
        }
        GoldenStep step;
        step.line = lineNo;
        if (word == "end") {
            // Frames come before forwards, because a forwarded answer copies its request's
            // finished bytes; the other way round it would copy the bare payload. The step indexes
            // hold for this session only, hence the clearing below.
            for (const SPendingFrame& f : frames) s.steps[f.step].bytes = buildHostFrame(f.spec, s.steps[f.step].bytes);
            for (const auto& [answer, request] : forwards) {
                s.steps[answer].bytes = s.steps[request].bytes;
                s.steps[answer].wildcard.assign(s.steps[answer].bytes.size(), false);
            }
            frames.clear();
            forwards.clear();
            open = false;
            continue;
        } else if (word == "over") {
            const std::string how = restOfLine(in);
            if (how != "udp" && how != "tcp") return fail("over udp or tcp");
            // A setting of the whole session and not a step: it counts wherever it stands in the
            // session, and the last one wins.
            s.tcp = how == "tcp";
            continue;
        } else if (word == "send") {
            if (!parseBytes(in, false, &step) || step.bytes.empty()) return fail("bad bytes");
            step.continuable = true;
        } else if (word == "frame") {
            std::string mainText, subText;
            unsigned long mainType = 0, sub = 0;
            // Both numbers go through parseNumber, so "10" is ten here but 0x10 in the payload.
            // The limits match the widths of the two fields, so the casts below lose nothing.
            if (!(in >> mainText >> subText) || !parseNumber(mainText, 0xFFFF, &mainType) ||
                !parseNumber(subText, 0xFF, &sub)) {
                return fail("frame <mainType> <subCmdNum> [payload]");
            }
            HostFrameSpec spec;
            spec.mainType = static_cast<uint16_t>(mainType);
            spec.subCmdNum = static_cast<uint8_t>(sub);
            // Looks one word ahead for "ask". Any other word is the first payload byte, so the
            // stream goes back to before it; the clear is needed because reading the last word of
            // a line sets the end-of-file state. With nothing after the numbers the payload is
            // empty.
            const std::streampos at = in.tellg();
            std::string flag;
            if (in >> flag && flag == "ask") {
                spec.flags = 0x04;
            } else {
                in.clear();
                in.seekg(at);
            }
            if (!parseBytes(in, false, &step)) return fail("bad payload");
            // The step is appended after this chain, so the current size is the index it will get.
            frames.push_back({s.steps.size(), spec});
        } else if (word == "answer") {
            step.kind = GoldenStep::Kind::Answer;
            if (!parseBytes(in, true, &step) || step.bytes.empty()) return fail("bad bytes");
            step.continuable = true;
        } else if (word == "forwarded") {
            // The request above, passed on down the cascade as it came.
            size_t request = s.steps.size();
            while (request > 0 && s.steps[request - 1].kind != GoldenStep::Kind::Send) --request;
            // The walk stops with `request` one past the nearest send or frame. With a send at 0
            // and an answer at 1, a forwarded step at 2 stops at 1 and is paired with step 0;
            // reaching 0 means no request was found.
            if (request == 0) return fail("forwarded without a request");
            step.kind = GoldenStep::Kind::Answer;
            forwards.emplace_back(s.steps.size(), request - 1);
        } else if (word == "log" || word == "logged" || word == "capture") {
            step.kind = word == "log"      ? GoldenStep::Kind::Log
                        : word == "logged" ? GoldenStep::Kind::Logged
                                           : GoldenStep::Kind::Capture;
            step.text = restOfLine(in);
            if (step.text.empty()) return fail("no text");
        } else if (word == "quiet") {
            unsigned long ms = 0;
            if (!(in >> word) || !parseNumber(word, 60000, &ms)) return fail("quiet <ms>");
            step.kind = GoldenStep::Kind::Quiet;
            step.ms = static_cast<int>(ms);
        } else if (word == "given") {
            step.kind = GoldenStep::Kind::Given;
            step.text = restOfLine(in);
            if (step.text.empty()) return fail("no text");
        } else if (isGoldenEffectWord(word)) {
            step.kind = GoldenStep::Kind::Effect;
            const std::string rest = restOfLine(in);
            // Joined again with one space, so extra spaces after the effect word do not matter in
            // a comparison.
            step.text = rest.empty() ? word : word + " " + rest;
        } else {
            return fail("unknown word");
        }
        s.steps.push_back(step);
    }
    if (open) return fail("session without end");
    return sessions;
}

std::string goldenFilePath(const std::string& family) {
    const char* source = std::getenv("TAMRIK_SOURCE_DIR");
    if (source == nullptr || *source == '\0') return {};
    return std::string(source) + "/tests/golden/" + family + ".golden";
}

// The waits below only bound a failing step: a loaded machine (a start-up
// that reaches "setDeviceParamReady ready" late) must not fail a passing one.
constexpr int kGoldenAnswerWaitMs = 15000;

void replayGoldenFamily(const std::string& family, const GoldenServiceStart& start) {
    const std::string path = goldenFilePath(family);
    ASSERT_FALSE(path.empty()) << "TAMRIK_SOURCE_DIR is not set (ctest sets it)";
    const std::string text = readWhole(path);
    ASSERT_FALSE(text.empty()) << "no sessions in " << path;
    std::string error;
    const std::vector<GoldenSession> sessions = parseGoldenSessions(text, &error);
    ASSERT_TRUE(error.empty()) << path << " " << error;

    ServiceFixture service;
    service.setWaitPercent(start.waitPercent);
    ASSERT_TRUE(service.start()) << service.logText();
    // Both servers must be up before the first client: a datagram sent to an unbound port is lost,
    // and a TCP connection would be refused.
    ASSERT_TRUE(service.waitForLog("CUdpServer/run bound udp port"));
    ASSERT_TRUE(service.waitForLog("createTcpServer with port: "));
    const std::string capturePath = service.root().at("/fpga-capture.log");

    for (const GoldenSession& session : sessions) {
        SCOPED_TRACE(path + ":" + std::to_string(session.line) + " session " + session.name);
        HostClient client;
        ASSERT_TRUE(session.tcp ? client.connectTcp(service.tcpPort()) : client.openUdp(service.udpPort()));
        // Log and capture lines are looked for from the session's start on.
        const size_t logFrom = service.logText().size();
        const size_t captureFrom = readWhole(capturePath).size();
        for (const GoldenStep& step : session.steps) {
            SCOPED_TRACE("line " + std::to_string(step.line));
            switch (step.kind) {
                case GoldenStep::Kind::Send:
                    ASSERT_TRUE(client.send(step.bytes));
                    break;
                case GoldenStep::Kind::Answer: {
                    // TCP keeps no message borders, so the expected length says how much to read;
                    // over UDP one datagram is one answer.
                    const std::vector<uint8_t> got = session.tcp ? client.read(step.bytes.size(), kGoldenAnswerWaitMs)
                                                                 : client.readOnce(kGoldenAnswerWaitMs);
                    std::vector<uint8_t> want = step.bytes;
                    for (size_t i = 0; i < want.size() && i < got.size(); ++i) {
                        // Copying the received byte makes wildcards equal, so the failure text
                        // differs only at real mismatches: wanting "0A .. 1F" and getting "0A 7C
                        // 1E" compares "0A 7C 1F" with it. A short answer still fails on its
                        // length.
                        if (step.wildcard[i]) want[i] = got[i];
                    }
                    EXPECT_EQ(goldenHex(got), goldenHex(want));
                    break;
                }
                case GoldenStep::Kind::Log:
                    // The start position does not move on after a match, so log lines may come in
                    // any order within the session, and one line can satisfy two equal steps. The
                    // same holds for capture steps.
                    EXPECT_TRUE(waitForText(service.root().at("/service-stdout.log"), logFrom, step.text, kEventWaitMs))
                        << "no log line holding: " << step.text;
                    break;
                case GoldenStep::Kind::Capture:
                    EXPECT_TRUE(waitForText(capturePath, captureFrom, step.text, kEventWaitMs))
                        << "no capture line holding: " << step.text;
                    break;
                case GoldenStep::Kind::Quiet:
                    // Compared as hex text so that an unexpected answer shows its bytes in the
                    // failure.
                    EXPECT_EQ(goldenHex(client.readOnce(step.ms)), "");
                    break;
                case GoldenStep::Kind::Logged:
                    // The whole run's log: a start-up point may come before
                    // the session does.
                    ASSERT_TRUE(service.waitForLog(step.text)) << "the service never logged: " << step.text;
                    break;
                case GoldenStep::Kind::Effect:
                case GoldenStep::Kind::Given:
                    ADD_FAILURE() << "effects and given states belong to the in-process replay only";
                    break;
            }
        }
    }
    // Reached only if no ASSERT above failed, since each of those returns from the function and
    // leaves the remaining sessions unplayed; an EXPECT failure lets the replay go on.
    EXPECT_EQ(service.stop(), 0);
}

}  // namespace testsupport
