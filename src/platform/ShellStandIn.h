#pragma once
// The development-mode shell: what runShellCommand and runShellCapture do
// when a data root is set. Device paths in a command line map under the data
// root the way resolvePath maps them; nothing outside the root is touched.
//
// Understood (the rest only gets its test-set exit code, see Platform.h):
// - lines of segments joined by "&&", run in order until one fails;
// - "cd DIR" (fails when DIR is missing), "tar zxvf ARCHIVE [-C DIR]",
//   "busybox unzip -o ARCHIVE" (into the current directory), "source FILE"
//   (fails when FILE is missing, else its test-set code), "cp -f FROM TO"
//   (its test-set code, then a real copy);
// - "file PATH | awk ..." as a capture answers the second word the tool
//   would print: "gzip", "Zip", "empty", "cannot" or "data".
// Thread-safe.

#include <string>

namespace platform {

// The archive readers the stand-in unpacks with. They live above this layer:
// the composition root builds them and hands them, through what it builds, to
// the one run of a line that unpacks (runShellCommand(command, tools)); a
// test hands its own the same way.
class IShellArchiveTools {
public:
    virtual ~IShellArchiveTools() = default;
    // Local paths (under the data root). Return the tool's exit code: 0 when
    // every entry was unpacked; unsafe entries are never written.
    virtual int extractTarGz(const std::string& archive, const std::string& targetDir) = 0;
    virtual int extractZip(const std::string& archive, const std::string& targetDir) = 0;
};

// The exit code the test set for a command text: lines "<code> <text>" of
// "<root>/shell-exit-codes.txt", the first whose text occurs in the command
// wins; 0 when none does.
int testSetExitCode(const std::string& command);

// Runs a command line in the stand-in, unpacking with the readers handed
// (null: none, and an unpacking segment fails with 127); returns its exit code.
int standInExitCode(const std::string& command, IShellArchiveTools* archiveTools);
// What a captured command prints in the stand-in.
std::string standInOutput(const std::string& command);

}  // namespace platform
