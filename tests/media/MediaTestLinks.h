#pragma once
// The links a media worker is handed in the media tests: the fakes the case
// hands (testsupport::withHandedLinksOnModel: its pool, its image-library
// peer's connection) around the model of the case's own, the send side the
// case records with, the loop door the case hands (none: the unwired one,
// no loop running) and the recorder of its saves and uploads, when it hands
// one.

#include "core/FrameOutput.h"
#include "media/MediaLinks.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "support/FakePostChangeServices.h"
#include "support/HandedLinks.h"

namespace mediatest {

inline SMediaLinks linksFor(const testsupport::HandedFakes& fakes, CDeviceSimulatorHelper& model,
                            IFrameOutput& output) {
    SMediaLinks links = testsupport::withHandedLinksOnModel<SMediaLinks>(fakes, model);
    links.output = &output;
    return links;
}

// The same on the loop door the case hands.
inline SMediaLinks linksFor(const testsupport::HandedFakes& fakes, CDeviceSimulatorHelper& model, ILoopDoor& loop,
                            IFrameOutput& output) {
    SMediaLinks links = testsupport::withHandedLinksOnModel<SMediaLinks>(fakes, model, loop);
    links.output = &output;
    return links;
}

// The same, its saves and uploads recorded by the case's recorder.
inline SMediaLinks linksFor(const testsupport::HandedFakes& fakes, CDeviceSimulatorHelper& model, ILoopDoor& loop,
                            IFrameOutput& output, testsupport::FakePostChangeServices& post) {
    return post.handedTo(linksFor(fakes, model, loop, output));
}

}  // namespace mediatest
