#pragma once
// Golden host sessions: what a host sends to the running service and what
// must come back, written as data under tests/golden/, one file per subject
// (docs/commands.md says which file holds what), replayed by one test per
// file, in-process or against a real service.
//
// A file holds sessions; '#' starts a comment line. Each session:
//
//   session <name>                 starts one; the name is shown on failure
//   over udp|tcp                   the host's transport (a fresh client per session)
//   send <hex bytes>               raw bytes as they go on the wire
//   frame <mainType> <subCmdNum> [ask] [<payload hex>]
//                                  a host frame: 16-byte header (cascade 0,
//                                  target 0xFFFF, request id 0) and checksum;
//                                  "ask" sets the immediate-answer flag;
//                                  "00*60" in a request repeats a byte
//   answer <hex bytes>             the next answer, byte for byte; ".." stands
//                                  for a byte that may be anything (times,
//                                  temperatures, addresses of this machine)
//   forwarded                      the next answer is the request above itself,
//                                  passed on down the cascade as it came
//   <hex bytes>                    a line that starts with a byte continues
//                                  the send or answer above it
//   log <text>                     the service log gains a line holding text
//   capture <text>                 the FPGA capture gains a line holding text
//   quiet <ms>                     no further answer comes within ms
//   logged <text>                  (running service only) a point of the
//                                  start-up: the service's log holds a line
//                                  holding text, however early in its run it
//                                  came ("logged setDeviceParamReady ready":
//                                  the device is ready)
//   save|upload|fpga|job|busy|backup|network|monitoring|imagelib|cycling|connection|frames|upgrade|rcvfile <text>
//                                  an effect of the frame above besides its
//                                  answers: the save jobs by key, the uploads
//                                  with codes and group, the FPGA parameter ids
//                                  with their groups, the jobs posted, the busy
//                                  kinds set or cleared, the requests to the
//                                  backup thread and the peers, the frames the
//                                  device builds itself. A frame's
//                                  effects are exactly the lines under it, in
//                                  order. Effects are checked by the in-process
//                                  replay of the command families only.
//   given group <index> [canvas <t>] (in-process replay only) the session's model
//                                  gains a group with the default layers
//   given chassis                  (in-process replay only) the board tree holds
//                                  the simulated default chassis
//   end
//
// Answers are read in order, so a request that must go unanswered is shown
// by the next answer being the one of a later request.

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct GoldenStep {
    enum class Kind { Send, Answer, Log, Logged, Capture, Quiet, Effect, Given };
    Kind kind = Kind::Send;
    std::vector<uint8_t> bytes;
    std::vector<bool> wildcard;  // Answer: bytes that may be anything
    std::string text;            // Log, Logged, Capture, Effect, Given (the whole line)
    int ms = 0;                  // Quiet
    int line = 0;                // in the file, for failure messages
    bool continuable = false;    // send and answer: lines of bytes may follow
};

struct GoldenSession {
    std::string name;
    bool tcp = false;
    std::vector<GoldenStep> steps;
    int line = 0;
};

// Parses a session file; a malformed line gives an error naming it.
std::vector<GoldenSession> parseGoldenSessions(const std::string& text, std::string* error);

// "$TAMRIK_SOURCE_DIR/tests/golden/<family>.golden" (ctest sets the
// variable); empty when it is not set.
std::string goldenFilePath(const std::string& family);

// The words that start an effect line.
bool isGoldenEffectWord(const std::string& word);

// Bytes as the golden files write them: upper-case hex, 16 to a line.
std::string goldenHex(const std::vector<uint8_t>& bytes);

// How the service of a family's sessions starts: the share of its
// device-only waits it keeps (ServiceFixture::setWaitPercent).
struct GoldenServiceStart {
    int waitPercent = 0;
};

// Starts one service, replays every session of the family's file against it
// and reports each mismatch as a test failure naming the session and line.
void replayGoldenFamily(const std::string& family, const GoldenServiceStart& start = {});

}  // namespace testsupport
