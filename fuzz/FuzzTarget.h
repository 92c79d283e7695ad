#pragma once
// Every fuzz target lives in one program, tamrik_fuzz; the tree links it
// once instead of once per target (each link is the whole product). A
// target is reached by the name the program is started under:
// fuzz/fuzz_<name> is a link to it, so each target keeps its own name,
// corpus and run. TAMRIK_FUZZ_TARGET(name) { ... } is the target's
// one-input function, as LLVMFuzzerTestOneInput is for a program of its own.

#include <cstddef>
#include <cstdint>

namespace fuzzsupport {

using FuzzOneInput = int (*)(const uint8_t* data, size_t size);

// Called while the program's statics are made; the names are unique.
bool registerFuzzTarget(const char* name, FuzzOneInput run);

}  // namespace fuzzsupport

#define TAMRIK_FUZZ_TARGET(name)                                                                       \
    static int fuzzOneInput(const uint8_t* data, size_t size);                                         \
    [[maybe_unused]] static const bool kFuzzTargetRegistered =                                         \
        fuzzsupport::registerFuzzTarget(#name, fuzzOneInput);                                          \
    static int fuzzOneInput(const uint8_t* data, size_t size)
