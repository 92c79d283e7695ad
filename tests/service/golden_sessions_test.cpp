// Golden host sessions against the running service: one table test per
// command family, each replaying its file under tests/golden/.

#include <gtest/gtest.h>

#include "support/GoldenSession.h"

TEST(GoldenSessions, HostLink) { testsupport::replayGoldenFamily("hostlink"); }

TEST(GoldenSessions, Reads) { testsupport::replayGoldenFamily("reads"); }
