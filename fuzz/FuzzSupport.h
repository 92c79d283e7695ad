#pragma once
// What several fuzz targets share: a data root of the target's own (so the
// product runs in development mode: file work, shell commands and clock
// changes stay in a temporary directory, removed at exit), quiet logging, the
// model holding the boards of the default simulated chassis, and a frame
// output that reads every answer (every frame sent) to its last byte.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "model/DeviceModel.h"
#include "model/ModelServices.h"
#include "support/ProcessModel.h"
#include "params/fpga_reports/FpgaBoardInfoProcessor.h"
#include "platform/Log.h"
#include "platform/SimulatedChassis.h"
#include "platform/SimulatedFpgaReports.h"
#include "core/FrameOutput.h"

namespace fuzzsupport {

// Set once, before anything resolves a device path; the product's
// device-only waits take no time there.
inline const std::string& dataRoot() {
    static const std::string root = [] {
        // An empty TAMRIK_ROOT would be the device itself: fuzz in a root of our own then.
        if (const char* set = std::getenv("TAMRIK_ROOT"); set != nullptr && *set != '\0') return std::string(set);
        std::string tmpl = (std::filesystem::temp_directory_path() / "tamrik-fuzz-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
        ::setenv("TAMRIK_ROOT", tmpl.c_str(), 1);
        ::setenv("TAMRIK_WAIT_PERCENT", "0", 1);
        static std::string created;
        created = tmpl;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(created, ec);
        });
        return tmpl;
    }();
    return root;
}

inline void quietLogging() { logging::setLevel(logging::Level::off); }

// The boards the simulated FPGA reports for the default chassis.json, taken
// into the model as the status answer's parts are.
inline void installDefaultChassis() {
    platform::SimulatedChassis chassis;
    if (!chassis.initFromText(platform::SimulatedChassis::defaultDescription())) std::abort();
    CFpgaBoardInfoProcessor processor;
    for (const auto& part : platform::SimulatedFpgaReports::buildParts(chassis.records())) {
        _stFrameWrapper frame(false);
        frame.setData(part.data(), static_cast<int64_t>(part.size()));
        processor.processPart(testsupport::processTree(), unwiredModelServiceDefaults(), frame);
    }
}

// Reads a frame sent to its last byte and drops it.
inline void touchAnswer(const FrameWrapperPtr& answer) {
    if (answer == nullptr || answer->bufferSize <= 0) return;
    volatile uint8_t sink = answer->data[answer->bufferSize - 1];
    (void)sink;
}

// Answers (and every other raw frame sent) are read to their last byte and
// dropped; built output frames are counted as unwired ones are.
class CTouchAnswers : public CUnwiredFrameOutput {
public:
    void sendRawFrame(const FrameWrapperPtr& answer) override { touchAnswer(answer); }
};

}  // namespace fuzzsupport
