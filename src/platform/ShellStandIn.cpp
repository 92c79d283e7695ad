/*
 * Answers shell command lines without a shell. standInExitCode cuts a line it understands at "&&"
 * and lets runSegment act on files found through resolvePath, carrying the current directory along
 * and stopping at the first non-zero code; archives go to the IShellArchiveTools the caller
 * passes. testSetExitCode supplies codes from a text file under the data root, for other lines and
 * ahead of the unpack and copy steps. standInOutput separately answers "file" lines piped into
 * awk, judging a file by its first bytes.
 */
#include "platform/ShellStandIn.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/Log.h"
#include "platform/Platform.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr int kNotFound = 127;  // the shell's code for a tool it cannot run

// Splits at spaces only; quotes and backslashes are ordinary characters, so a path with a blank
// becomes two words.
std::vector<std::string> splitWords(const std::string& text) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') ++i;
        const size_t start = i;
        while (i < text.size() && text[i] != ' ') ++i;
        if (i > start) words.push_back(text.substr(start, i - start));
    }
    return words;
}

// "cd /a && tar zxvf b" gives "cd /a " and " tar zxvf b"; splitWords later drops the outer blanks.
std::vector<std::string> splitSegments(const std::string& command) {
    std::vector<std::string> segments;
    size_t start = 0;
    for (size_t at = command.find("&&"); at != std::string::npos; at = command.find("&&", start)) {
        segments.push_back(command.substr(start, at - start));
        start = at + 2;
    }
    segments.push_back(command.substr(start));
    return segments;
}

// A device path for a word of the line, relative to the current directory.
// ".." never climbs above "/", so the result stays under the data root.
std::string devicePathOf(const std::string& cwd, const std::string& word) {
    // From "/a/b" the word "../c" ends up as "/a/c", while "/c" stays "/c" whatever cwd is.
    fs::path p = !word.empty() && word.front() == '/' ? fs::path(word) : fs::path(cwd) / word;
    std::string normal = p.lexically_normal().generic_string();
    if (normal.empty() || normal.front() != '/') normal = "/" + normal;
    return normal;
}

bool isLocalDirectory(const std::string& devicePath) {
    std::error_code ec;
    // The error_code form turns a missing path into false instead of an exception.
    return fs::is_directory(resolvePath(devicePath), ec);
}

bool isLocalFile(const std::string& devicePath) {
    std::error_code ec;
    return fs::is_regular_file(resolvePath(devicePath), ec);
}

// Looks anywhere in the line, so a lone "cd /a" is not run: its code comes from testSetExitCode.
bool understood(const std::string& command) {
    return command.find("tar zxvf") != std::string::npos || command.find("busybox unzip") != std::string::npos ||
           command.find("source ") != std::string::npos || command.find("cp -f ") != std::string::npos;
}

int unpack(IShellArchiveTools* tools, bool tar, const std::string& archive, const std::string& targetDir) {
    if (tools == nullptr) {
        logging::warn("platform: no archive reader installed for \"{}\"", archive);
        return kNotFound;
    }
    const std::string localArchive = resolvePath(archive);
    const std::string localTarget = resolvePath(targetDir);
    return tar ? tools->extractTarGz(localArchive, localTarget) : tools->extractZip(localArchive, localTarget);
}

int copyFile(const std::string& from, const std::string& to) {
    std::error_code ec;
    fs::path target = resolvePath(to);
    // Like cp, a directory as target receives the file under its own name: "/a/x.bin" to "/b"
    // writes "/b/x.bin".
    if (fs::is_directory(target, ec)) target /= fs::path(from).filename();
    fs::copy_file(resolvePath(from), target, fs::copy_options::overwrite_existing, ec);
    return ec ? 1 : 0;
}

// One segment of a line; cwd is the device path of the current directory.
int runSegment(const std::string& segment, std::string& cwd, IShellArchiveTools* tools) {
    const std::vector<std::string> w = splitWords(segment);
    if (w.empty()) return 0;
    if (w[0] == "cd" && w.size() == 2) {
        const std::string dir = devicePathOf(cwd, w[1]);
        if (!isLocalDirectory(dir)) return 1;
        cwd = dir;
        return 0;
    }
    if (w[0] == "tar" && w.size() >= 3 && w[1] == "zxvf") {
        // Asked before the archive is unpacked, so a listed failure leaves the files as they were.
        if (const int code = testSetExitCode(segment); code != 0) return code;
        if (w.size() != 3 && !(w.size() == 5 && w[3] == "-C")) return 2;
        const std::string target = w.size() == 5 ? devicePathOf(cwd, w[4]) : cwd;
        if (!isLocalDirectory(target)) return 2;
        return unpack(tools, true, devicePathOf(cwd, w[2]), target);
    }
    if (w[0] == "busybox" && w.size() >= 3 && w[1] == "unzip") {
        if (const int code = testSetExitCode(segment); code != 0) return code;
        // The last word is taken as the archive, which skips options: "busybox unzip -o x.zip"
        // unpacks x.zip into cwd.
        return unpack(tools, false, devicePathOf(cwd, w.back()), cwd);
    }
    if (w[0] == "source" && w.size() == 2) {
        // The script must exist, but its contents are not run.
        if (!isLocalFile(devicePathOf(cwd, w[1]))) return 1;
        return testSetExitCode(segment);
    }
    if (w[0] == "cp" && w.size() == 4 && w[1] == "-f") {
        if (const int code = testSetExitCode(segment); code != 0) return code;
        return copyFile(devicePathOf(cwd, w[2]), devicePathOf(cwd, w[3]));
    }
    return testSetExitCode(segment);
}

// The second word `file` prints for a path.
std::string fileDescriptionWord(const std::string& devicePath) {
    const std::string local = resolvePath(devicePath);
    std::error_code ec;
    if (fs::is_directory(local, ec)) return "directory";
    std::ifstream in(local, std::ios::binary);
    if (!in) return "cannot";
    unsigned char magic[4] = {};
    in.read(reinterpret_cast<char*>(magic), sizeof(magic));
    // A file shorter than four bytes fails the read but still gives its count, so two bytes are
    // enough to tell gzip.
    const std::streamsize n = in.gcount();
    if (n == 0) return "empty";
    if (n >= 2 && magic[0] == 0x1F && magic[1] == 0x8B) return "gzip";
    if (n == 4 && magic[0] == 'P' && magic[1] == 'K' &&
        ((magic[2] == 3 && magic[3] == 4) || (magic[2] == 5 && magic[3] == 6)))
        return "Zip";
    return "data";
}

}  // namespace

// A line holds a code, a blank and a text; the first one with a code from 0 to 255 whose text
// occurs in the command wins. "3 unzip" thus makes a command containing "unzip" return 3 unless an
// earlier line matches. The file is read again on each call, and without a match or a file the
// code is 0.
int testSetExitCode(const std::string& command) {
    std::ifstream in(dataRoot() + "/shell-exit-codes.txt");
    std::string line;
    while (std::getline(in, line)) {
        const size_t blank = line.find(' ');
        if (blank == std::string::npos || blank + 1 >= line.size()) continue;
        if (command.find(line.substr(blank + 1)) == std::string::npos) continue;
        char* end = nullptr;
        const long code = std::strtol(line.c_str(), &end, 10);
        // strtol must stop exactly at the blank, so a line such as "12x cp" is skipped.
        if (end != line.c_str() + blank || code < 0 || code > 255) continue;
        return static_cast<int>(code);
    }
    return 0;
}

int standInExitCode(const std::string& command, IShellArchiveTools* archiveTools) {
    if (!understood(command)) return testSetExitCode(command);
    std::string cwd = "/";
    for (const std::string& segment : splitSegments(command)) {
        if (const int code = runSegment(segment, cwd, archiveTools); code != 0) return code;
    }
    return 0;
}

std::string standInOutput(const std::string& command) {
    static const std::string kFile = "file ";
    const size_t pipe = command.find(" | awk");
    // Other commands, and paths with a blank, give empty output.
    if (command.rfind(kFile, 0) != 0 || pipe == std::string::npos) return {};
    const std::string path = command.substr(kFile.size(), pipe - kFile.size());
    if (path.empty() || path.find(' ') != std::string::npos) return {};
    return fileDescriptionWord(devicePathOf("/", path)) + "\n";
}

}  // namespace platform
