#pragma once
// Lookups of the input hot-backup pairs the device record holds: whether a
// video is in an enabled pair, and its partner. Read only; the caller's
// thread, under the record's own rules.

#include "model/output_group/VideoId.h"

class CBasicData;

// Hot backup globally on and an enabled pair names the video.
bool findHotBackupEnable(const CBasicData& device, const SVideoId& video);
// The partner of the video in the first pair naming it; false when hot
// backup is off or no pair names it.
bool findHotBackupVideoInfo(const CBasicData& device, const SVideoId& video, SVideoId& partner);
// The same without the global enable.
bool findHotBackupVideoInfoIgnoreEnable(const CBasicData& device, const SVideoId& video, SVideoId& partner);
