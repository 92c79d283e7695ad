#pragma once
// The unbudgeted write of the log: for the logging layer only (platform/Log,
// core/logging), which budgets in its own way what it writes through it (a
// site's "N more like this", a CLogBudget's summary, the log's own notices).
// Every other line goes through platform/Log.h, where each site has a
// budget; scripts/check_layers.py refuses this header and these calls
// elsewhere.

#include <fmt/core.h>

#include <string_view>

#include "platform/Log.h"

namespace logging {

// A message without arguments is written as it stands (it is not a format
// string); with arguments, the format is checked when compiled.
void write(Level level, std::string_view message);
void vwrite(Level level, fmt::string_view format, fmt::format_args args);

}  // namespace logging
