#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/system/ConsoleParam.h"

namespace {

int parse(std::vector<std::string> args) {
    args.insert(args.begin(), "TamrikService");
    std::vector<const char*> argv;
    for (auto& a : args) argv.push_back(a.c_str());
    CConsoleParam param;
    param.process(static_cast<int>(argv.size()), argv.data());
    return param.getPort();
}

}  // namespace

TEST(ConsoleParam, CommandLines) {
    struct Case {
        std::vector<std::string> args;
        int port;
    };
    const Case cases[] = {
        {{}, 9099},                        // no argument
        {{"9100"}, 9100},                  // one port
        {{"9100", "-v"}, 9100},            // the flag does nothing
        {{"--version", "9100"}, 9100},
        {{"-v"}, 9099},                    // flag without a port
        {{"--version"}, 9099},
        {{"9100", "9200"}, 9099},          // two positionals: error, default kept
        {{"9100", "--bogus"}, 9099},       // unknown option
        {{"-h"}, 9099},                    // no help option
        {{"port"}, 9099},                  // not a number
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        EXPECT_EQ(parse(c.args), c.port) << joined;
    }
}

TEST(ConsoleParam, DefaultBeforeProcessing) { EXPECT_EQ(CConsoleParam().getPort(), 9099); }

// The port stays as above; what main makes of the line is the outcome: help
// asked for, a line that does not parse (refused, with a reason), or a run.
TEST(ConsoleParam, OutcomeTellsHelpAndLinesThatDoNotParseFromARun) {
    using E = CConsoleParam::EOutcome;
    struct Case {
        std::vector<std::string> args;
        E outcome;
    };
    const Case cases[] = {
        {{}, E::Run},
        {{"9100"}, E::Run},
        {{"-v"}, E::Run},  // the flag without a port: the default port, and a run
        {{"9100", "--version"}, E::Run},
        {{"--help"}, E::Help},
        {{"-h"}, E::Help},
        {{"9100", "9200", "--help"}, E::Help},  // help wins over what does not parse
        {{"9100", "9200"}, E::Refused},
        {{"9100", "--bogus"}, E::Refused},
        {{"--bogus"}, E::Refused},  // an unknown option without a port
        {{"port"}, E::Refused},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "TamrikService");
        std::vector<const char*> argv;
        for (auto& a : args) argv.push_back(a.c_str());
        CConsoleParam param;
        param.process(static_cast<int>(argv.size()), argv.data());
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        EXPECT_EQ(param.outcome(), c.outcome) << joined;
        EXPECT_EQ(param.refusal().empty(), c.outcome != E::Refused) << joined;
    }
    EXPECT_NE(CConsoleParam::usage("TamrikService").find("usage: TamrikService [UDP-PORT]"), std::string::npos);
}

// "-v"/"--version" anywhere on the line asks for the version; the line is
// a run all the same (or refused when the rest does not parse).
TEST(ConsoleParam, VersionIsAskedWhereverTheFlagStands) {
    struct Case {
        std::vector<std::string> args;
        bool version;
    };
    const Case cases[] = {
        {{}, false},           {{"9100"}, false},          {{"-v"}, true},         {{"--version"}, true},
        {{"9100", "-v"}, true}, {{"--version", "9100"}, true}, {{"9100", "9200", "-v"}, true}, {{"-vv"}, false},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "TamrikService");
        std::vector<const char*> argv;
        for (auto& a : args) argv.push_back(a.c_str());
        CConsoleParam param;
        param.process(static_cast<int>(argv.size()), argv.data());
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        EXPECT_EQ(param.versionAsked(), c.version) << joined;
    }
}
