#pragma once
// Packed record fields are read by value, never bound to a reference (a
// reference to a misaligned field is undefined): EXPECT_EQ(val(r.field), 1).

namespace testsupport {

template <typename T>
T val(T x) {
    return x;
}

}  // namespace testsupport
