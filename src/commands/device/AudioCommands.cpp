// The audio the processor passes to its outputs. Main loop thread.
// Row 0x004c01: the audio source (type and input video); a change sends the
// audio-choice frames, then is saved and uploaded (DB_Audio).
// Row 0x004c02: speaker and headphone; a change is saved and uploaded
// first, then the volume frame is sent. No answer.

#include "commands/device/DeviceTables.h"

#include "platform/Log.h"

#include "model/state/BasicData.h"
#include "protocol/datablocks/DataBlockTypes.h"

namespace {

void setAudioSource(CCommandCall& c) {
    wire::ByteReader r = c.reader();
    const uint8_t type = r.get8(0);
    const SVideoId video{.boardSlot = r.get16(1),
                         .boardType = r.get8(3),
                         .boardIdx = r.get8(4),
                         .videoType = r.get8(5),
                         .videoIdx = r.get8(6)};
    logging::info("type={},input slot = {},bType = {},vType = {},vIdx= {}", type, video.boardSlot, video.boardType,
                  video.videoType, video.videoIdx);
    if (!c.deviceRecord().setAudioSource(type, video.toU64())) return;
    c.context.sendDeviceFrames(EDeviceFrames::AudioChoice);
    c.basicParamChanged({DB_Audio});
}

void setAudioOutput(CCommandCall& c) {
    const uint8_t speaker = c.p[0];
    const uint8_t headphone = c.p[2];
    logging::info("speaker = {},headphone = {}", speaker, headphone);
    if (!c.deviceRecord().setAudioOutput(speaker, headphone)) return;
    c.basicParamChanged({DB_Audio});
    c.context.sendDeviceFrames(EDeviceFrames::AudioVolume);
}

}  // namespace

std::span<const SCommandRow> audioRows() {
    static const SCommandRow kRows[] = {
        {.number = 0x004c01, .payloadLen = 7, .refusals = kStoredHeldRefusals, .handler = setAudioSource},
        {.number = 0x004c02, .payloadLen = 20, .refusals = kStoredHeldRefusals, .handler = setAudioOutput},
    };
    return kRows;
}
