#pragma once
// The work boundary lives in the platform layer, beside the thread home that
// runs every thread's body through it (platform/WorkBoundary.h); the modules
// above reach it by this name too.

#include "platform/WorkBoundary.h"
