#pragma once
// What the picture, OSD, image-library and quick-file jobs (src/media) read
// of the run-time state and what they change there, and nothing else: the
// output groups (through the list: the jobs change the groups they find,
// their OSD items, background pictures, layers and scenes), the parts the
// picture frame builders read with them (the board tree and the layer-backup
// map), whether the parameters are ready, and the device record (the jobs'
// progress records and the image library); they change the busy flags, the
// preset scenes' resource usage and the monitoring record's image-library
// storage figures. The run-time state implements it; the composition root
// hands the media jobs that state as this view (SMediaLinks::model), and the
// commands that build a job hand it their model; a test hands its own. Each
// call reads the state as it is then, so the view never goes stale while the
// state lives.
//
// Threads: main loop thread (a job reaches the view through the loop's
// door), but paramsReady (atomic), and deviceRecord for the image library's
// atomic answer counters, which a job polls off the loop.

#include <cstdint>

#include "model/ModelEffects.h"
#include "model/state/DeviceWorkState.h"
#include "model/state/FrameModelParts.h"

class CBasicData;
struct SPresetResourceItems;

// The frame builders' parts (model/state/FrameModelParts.h), and the
// readiness and the busy flags the jobs set (model/state/DeviceWorkState.h).
class IMediaModelView : public IFrameModelParts, public IDeviceWorkState {
public:
    // ---- changes ----
    virtual CBasicData& deviceRecord() = 0;
    // Recomputes which pictures, logos and subtitles the displayed groups'
    // presets use and marks them in use (model/state/ResourceUsage.h); the
    // pushes of what changed when `push`.
    virtual SModelEffects updatePresetResourceUsage(const SPresetResourceItems& items, bool push) = 0;
    // The monitoring record's image-library storage figures, from the library.
    virtual void updateImageLibStorageUsage() = 0;

protected:
    ~IMediaModelView() = default;
};
