#pragma once
// Staging folders of the upgrades: a package is copied, and an archive
// unpacked, into a fresh folder of its own beside the tree it replaces; the
// folder takes the tree's place by a rename only once it is whole and
// checked, so no file of a half-done step ever sits under its final name. A
// kill leaves at most a staging folder behind, which the sweep at start
// removes. Local paths (under the data root). No state; thread-safe.

#include <string>

namespace staging {

// The prefix every staging folder's name begins with; the sweep removes
// what carries it.
constexpr const char* kPrefix = ".staging-";

// A new, empty folder in `parent` named kPrefix + tag + a unique suffix;
// empty on failure (logged).
std::string makeStagingDir(const std::string& parent, const std::string& tag);

// Puts the staging folder in the place of `target` (exchanged in one rename
// where the file system can, else two), removes the old tree and syncs the
// parent. False (logged) when the staging folder could not take the place;
// the old tree then stays.
bool replaceTree(const std::string& stagingDir, const std::string& target);

// Removes every staging folder and every file left under a ".part" name in
// `parent` (not below it).
void removeLeftovers(const std::string& parent);

// The temporary name a file is written under until it is whole.
std::string partName(const std::string& path);

}  // namespace staging
