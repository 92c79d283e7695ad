#pragma once
// The compare-and-set of one field that every output group setter uses.

#include <type_traits>

#include "core/loop/LoopThread.h"

// Compare-and-set of one field: true, and the value stored, only on a change.
// Fields of packed records are read and written by value, never bound to a
// reference, so that no misaligned access happens.
#define OG_COMPARE_AND_SET(field, value)                                                   \
    ([&]() -> bool {                                                                       \
        TAMRIK_ASSERT_LOOP_THREAD();                                                       \
        const auto newValue_ = static_cast<std::remove_cvref_t<decltype(field)>>(value);  \
        if ((field) == newValue_) return false;                                            \
        (field) = newValue_;                                                               \
        return true;                                                                       \
    }())
