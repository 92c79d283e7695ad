// The fuzz program's entry points: the target is the one named by the name
// the program was started under (fuzz/fuzz_<name>, FuzzTarget.h), and the
// process model the code under test still reads by its old names exists
// before the first input, as the composition root's does before the
// service runs.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "FuzzTarget.h"
#include "support/ProcessModel.h"

namespace {

std::map<std::string, fuzzsupport::FuzzOneInput>& fuzzTargets() {
    static std::map<std::string, fuzzsupport::FuzzOneInput> targets;
    return targets;
}

fuzzsupport::FuzzOneInput g_chosen = nullptr;

}  // namespace

bool fuzzsupport::registerFuzzTarget(const char* name, FuzzOneInput run) {
    if (!fuzzTargets().emplace(name, run).second) {
        std::fprintf(stderr, "fuzz target %s defined twice\n", name);
        std::abort();
    }
    return true;
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    std::string name = *argc > 0 ? (*argv)[0] : "";
    name = name.substr(name.find_last_of('/') + 1);
    if (name.rfind("fuzz_", 0) == 0) name = name.substr(5);
    const auto found = fuzzTargets().find(name);
    if (found == fuzzTargets().end()) {
        std::fprintf(stderr, "start this program as fuzz_<target>, a link to it; the targets:\n");
        for (const auto& [known, run] : fuzzTargets()) std::fprintf(stderr, "  fuzz_%s\n", known.c_str());
        std::exit(2);
    }
    g_chosen = found->second;
    testsupport::processModel();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return g_chosen(data, size); }
