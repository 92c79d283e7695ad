#pragma once
// The links a sibling is handed, filled as the composition root fills them
// in the running service (app/SiblingLinks.h), but with the recording fakes
// a test hands: the model's services take the model's effects, the uploads
// a job of the upgrade module asks, the cycling pause and the preview lists;
// the core's fake takes the jobs; the params' fake is the params services
// and the backup thread's holder; the protocol's fake the image-library
// peer's connection; the process-information jobs' fake their package
// reader and disk scan. A fake left null leaves its member null, so the
// object under test takes that interface's unwired default (counted), as
// one built without it does. Uploads and saves are left to their unwired
// defaults: a test that records them hands its recorder itself
// (FakePostChangeServices::handedTo). Header only.

#include <functional>
#include <memory>

#include "core/loop/LoopDoor.h"
#include "jobs/ProcessJobServices.h"
#include "media/ImageLibTurn.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "params/ParamsServices.h"
#include "params/load/BackupImport.h"
#include "protocol/ProtocolServices.h"
#include "support/FakeCoreServices.h"
#include "support/FakeModelServices.h"
#include "support/FpgaDriver.h"

namespace testsupport {

// The fakes a test hands to what it builds (null: none of that kind).
struct HandedFakes {
    FakeModelServices* model = nullptr;
    FakeCoreServices* core = nullptr;
    IParamsServices* params = nullptr;
    IProtocolServices* protocol = nullptr;
    IProcessJobServices* processJobs = nullptr;
};

inline const std::shared_ptr<SImageLibTurn>& imageLibTurn() {
    static const auto turn = std::make_shared<SImageLibTurn>();
    return turn;
}

// Fills any links value with the members it has but the model: the FPGA
// writes (the tests' driver), the model's effects, uploads where the links
// have no separate saves (the upgrade hooks), cycling, previews, runJob,
// backUp, params, protocol, processJobs (SJobLinks, SMediaLinks,
// SBackUpEnv, the FPGA driver's links).
template <typename Links>
Links withHandedLinks(const HandedFakes& fakes, Links links = {}) {
    if constexpr (requires { links.fpga; }) links.fpga = &fpgaDriver();
    if constexpr (requires { links.effects; }) links.effects = fakes.model;
    if constexpr (requires { links.cycling; }) links.cycling = fakes.model;
    if constexpr (requires { links.previews; }) links.previews = fakes.model;
    if constexpr (requires { links.runJob; }) {
        if (fakes.core != nullptr) links.runJob = fakes.core->poolRunner();
    }
    if constexpr (requires { links.backUp; }) {
        if (fakes.params != nullptr) links.backUp = [params = fakes.params] { return params->paramBackUp(); };
    }
    if constexpr (requires { links.params; }) links.params = fakes.params;
    if constexpr (requires { links.processJobs; }) links.processJobs = fakes.processJobs;
    // The tests' driver's batch numbers and one image-library turn, shared
    // as the service's workers share app's.
    if constexpr (requires { links.batches; }) links.batches = fpgaDriver().sharedBatchNumbers();
    if constexpr (requires { links.libraryTurn; }) links.libraryTurn = imageLibTurn();
    if constexpr (requires { links.protocolLinks(); }) links.protocol = fakes.protocol;
    return links;
}

// The same links on the model the caller hands (a case's own), with the
// backup import bound to it.
template <typename Links>
Links withHandedLinksOnModel(const HandedFakes& fakes, CDeviceSimulatorHelper& model, Links links = {}) {
    links = withHandedLinks<Links>(fakes, std::move(links));
    if constexpr (requires { links.model; }) links.model = &model;
    if constexpr (requires { links.reactions; }) links.reactions = &model;
    if constexpr (requires { links.backupImport; }) links.backupImport = backupImportOn(model);
    return links;
}

// The same links on the model and the loop door the caller hands.
template <typename Links>
Links withHandedLinksOnModel(const HandedFakes& fakes, CDeviceSimulatorHelper& model, ILoopDoor& loop) {
    Links links = withHandedLinksOnModel<Links>(fakes, model);
    links.loop = &loop;
    return links;
}

}  // namespace testsupport
