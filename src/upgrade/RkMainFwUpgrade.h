#pragma once
// Stages a new program set for the main board's processor from a package
// program (a gzip tar with update.sh and program/*.bin), and the staging
// steps the other processor-board, image-library and web upgraders share.
// The main board's archive is unpacked by the service itself, within the
// staging limits and stoppable, into a fresh staging folder; the checked
// tree (with the package linked in) then replaces the update folder.
// An upgrader runs on one pool thread, plus its progress thread while a
// shell step runs.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "upgrade/FwUpgradeBase.h"
#include "util/TarGzReader.h"

namespace rkstaging {

// Where one upgrader writes its program's bytes.
struct SUpgradeFileTarget {
    const char* directory;  // made with its parents first
    const char* file;       // device path of the written file
    size_t chunk;           // copy buffer size
};

// Copies the program's bytes (data offset to end offset of its package file)
// into the target, zeros where the package ends early. The bytes go to a
// ".part" name first and take the target's name once whole (a file there
// before is removed at the start). Returns the target's device path, or
// empty after "Failed to open files". When the file is missing afterwards
// (a write failed, the service stops), onMissing runs and its answer is
// returned.
std::string createUpgradeFile(const SFwChipProgram* program, const SUpgradeFileTarget& target,
                              const std::function<std::string(const std::string& path)>& onMissing);

// What the `file` tool calls the file: gzip data / Zip archive data.
bool isGzipFile(const std::string& devicePath);
bool isZipFile(const std::string& devicePath);

// One upgrader's unpack-and-install step.
struct SUnpackStep {
    std::string command;                         // run through runShellCommand
    bool final = false;                          // its runShellCommand flag
    std::function<bool()> run;                   // in place of the command: the step itself
    std::function<void()> before;                // after the progress thread starts
    std::function<void(bool succeeded)> outcome;
    std::function<void()> after;                 // after the progress thread, before "sync"
    const char* completionLine = nullptr;        // logged on result 0
};

// Runs the step beside the timed progress and ends with the final report.
// Returns true in every case.
bool upgradeGzip(CFwUpgradeBase& upgrader, const std::string& path, const SUnpackStep& step);

}  // namespace rkstaging

// The trailer that ends the main program file.
struct SArmVerInfo {
    uint8_t ArmHead[4];
    uint8_t reserved;
    uint8_t senderType;
    uint8_t pcbCompatibleSetNum;
    uint8_t armProgramType;
    uint8_t chipSerialNumber;
    uint8_t deviceType;
    uint8_t unexamined[53];
    uint8_t checkSum;
};
static_assert(sizeof(SArmVerInfo) == 64);

class CRKMainFwUpgrade : public CFwUpgradeBase {
public:
    static constexpr const char* kWorkDir = "/data/local/videoProcessor";
    static constexpr const char* kArchive = "/data/local/videoProcessor/update.tar.gz";
    static constexpr const char* kUpdateDir = "/data/local/videoProcessor/update";
    static constexpr const char* kScript = "/data/local/videoProcessor/update/update.sh";

    CRKMainFwUpgrade(std::vector<UpgradeChipKey> chips, const SFwChipProgram* program, uint16_t requestId,
        const SFrameRoute& route, CJobCreator creator);

    void upgrade() override;
    void lockIO(bool lock) override;
    // The inflated bytes the unpack lets pass before its ratio bound holds
    // (util/TarGzReader.h; tests lower it). Set before the job runs.
    void setRatioAllowance(uint64_t bytes) { m_ratioAllowance = bytes; }

    // True when the trailer (length: only its low 8 bits count) is one of
    // this device's main programs; logs the first field that is not.
    static bool checkMainBoardProgramValidity(const uint8_t* trailer, uint32_t length);

private:
    enum class EProgramCheck { Valid, Invalid, Unreadable };
    // Unpacks the archive into a fresh staging folder within the staging
    // limits; result 3 when it fails or is stopped.
    bool unpack();
    // The first "program" entry of the staged tree whose path holds ".bin"
    // (none: valid).
    EProgramCheck isBinValid();
    void afterUnpack();
    // The checked tree takes the update folder's place.
    bool install();
    void discardStaging();

    std::string m_staging;  // local path of this run's staging folder; the job's thread only
    uint64_t m_ratioAllowance = kStagingRatioAllowance;
};
