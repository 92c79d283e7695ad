#pragma once
// Row 0x010100: the image-library peer's answers (JSON in the payload).
// Only the connection registered as object 15 is heard; the answers fill the
// image-library record on the loop thread, count awaited answers, or start
// a refresh. Nothing is answered.

#include <span>

#include "commands/base/HostCommand.h"

std::span<const SCommandRow> imageLibPeerAnswerRows();
