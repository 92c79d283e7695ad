#pragma once
// Scratch folders of jobs. Every job that unpacks, stages or copies works in
// a folder of its own, <parent>/<name>.<unique>, made here and removed by
// its owner when done; no two jobs ever share one. A kill leaves at most
// such folders behind, which the owner's sweep at start removes. Local
// paths (under the data root). Thread-safe.

#include <string>

namespace scratch {

// Removes a job's scratch folder when the scope that made it is left by an
// exception (an allocation that failed deep in the job): a failed job
// leaves nothing that the next one lists, walks or counts. The ordinary
// ways out keep their own removal (or keep the folder, as a load that
// makes it its working directory does). The path is read at the exit, so a
// folder named after the guard was made is covered too; empty: nothing.
// A removal that cannot be made here is left to the start's sweep.
class CRemovedIfThrown {
public:
    explicit CRemovedIfThrown(const std::string& path) noexcept;
    ~CRemovedIfThrown();
    CRemovedIfThrown(const CRemovedIfThrown&) = delete;
    CRemovedIfThrown& operator=(const CRemovedIfThrown&) = delete;

private:
    const std::string& m_path;
    int m_uncaught;
};

// A new, empty folder <parent>/<name>.XXXXXX (the parent made first);
// empty on failure, with errno set.
std::string makeDir(const std::string& parent, const std::string& name);

// Removes every folder <parent>/<name>.* and a folder <parent>/<name> (the
// fixed name of earlier versions); what cannot be removed is logged and
// tried again at the next start.
void sweep(const std::string& parent, const std::string& name);

}  // namespace scratch
