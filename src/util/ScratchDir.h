#pragma once
// Scratch folders of jobs. Every job that unpacks, stages or copies works in
// a folder of its own, <parent>/<name>.<unique>, made here and removed by
// its owner when done; no two jobs ever share one. A kill leaves at most
// such folders behind, which the owner's sweep at start removes. Local
// paths (under the data root). Thread-safe.

#include <string>

namespace scratch {

// A new, empty folder <parent>/<name>.XXXXXX (the parent made first);
// empty on failure, with errno set.
std::string makeDir(const std::string& parent, const std::string& name);

// Removes every folder <parent>/<name>.* and a folder <parent>/<name> (the
// fixed name of earlier versions); what cannot be removed is logged and
// tried again at the next start.
void sweep(const std::string& parent, const std::string& name);

}  // namespace scratch
