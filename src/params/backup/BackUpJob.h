#pragma once
// One job of the backup thread: manual and automatic backups of the device
// parameters, delete, rename, restore and export. Progress and results go to
// the hosts as data-block uploads tagged with the reply target; a manual
// backup or a restore runs a short progress thread beside its work.
//
// Backups live in three directories: automatic ("backup_idx<N>.zip"),
// manual ("<name>_idx<N>.zip") and the image-library packages of manual
// backups ("<name>_imageLibrary_idx<N>.zip"); the idx is a backup's
// identity. A new backup is put in place and checked before the oldest are
// removed (at most 10 stay). Every look into these directories reads them
// as util/BackUpFolder does, so restore and delete act on the file the
// hosts' list shows.
//
// Runs on the backup thread (one job at a time); the progress thread reads
// only what is set before it starts.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "params/backup/BackUpEnv.h"
#include "params/backup/ParamBackUp.h"

struct SBackUpJobContext {
    // Backups kept per directory.
    static constexpr size_t kMaxBackUps = 10;
    // Progress status of a failed backup or restore.
    static constexpr uint16_t kFailedStatus = 14;
    // Progress status of a backup or restore refused because other work on
    // the whole stored state runs (the busy status of the host answers).
    static constexpr uint16_t kBusyStatus = 13;

    SBackUpJobContext(const SReplyTarget& reply, SBackUpEnv env, CParamBackUp* owner);

    // Removes what interrupted jobs left under the backup side's temporary
    // names: packages in the temporary directory, copies under way in the
    // three backup directories, the working directory, and a stale copy
    // into the image library's storage. Run at the start of every job.
    void sweepTemporaryNames();
    // The idx of the next backup of that directory (highest + 1, 0 when
    // empty; none once the highest is at the bound); removes nothing.
    std::optional<uint32_t> nextBackUpIdx(int32_t type) const;
    // Removes the lowest idx files of the directory until at most 10 remain;
    // a manual package takes its image-library package with it.
    void rotateBackUpFiles(int32_t type);
    uint32_t calculateBackUpPossessTime(int32_t type, uint64_t value);
    // The progress thread's body.
    void sendProgressToHost(int32_t type);
    void waitImbLibPackZipFlish(int32_t type);
    // The image library's pack state (1: the peer exported it), read on the model.
    int32_t readPackZipState() const;
    // A backup package (temporary directory), or "".
    std::string generateBackUpPackage();
    // Puts source in place as the parameter (fileType 0) or image-library
    // (1) package of manual backup name/idx.
    bool manualGenerate(const std::string& source, const std::string& name, int32_t fileType, uint32_t idx);
    bool autoGenerate(const std::string& source, uint32_t idx);
    std::string findBackUpFile(uint64_t value) const;
    std::string findImageLibBackUpFile(uint64_t value) const;
    void deleteBackUpFiles(uint64_t value);
    bool renameBackUp(uint64_t value, const std::string& newName);
    bool restoreBackUp(uint64_t value);
    // peerAsked: the peer was handed the backup's library to pack again;
    // without it the package keeps whatever library it holds.
    std::string generateExportFile(const std::string& packagePath, const std::string& fileName, bool peerAsked);

    std::string m_autoBackUpDir;
    std::string m_manualBackUpDir;
    std::string m_backUpTmpDir;
    std::string m_backUpImageLibraryDir;
    std::string m_exportTmpDir;
    SReplyTarget m_reply{};
    uint32_t m_backupTime = 0;
    std::atomic<uint32_t> m_imageLibWaiting{0};
    SBackUpEnv m_env;
    CParamBackUp* m_owner = nullptr;

private:
    std::string findIn(const std::string& dir, uint32_t fileId) const;
};

// The estimates in seconds (at most 32): a restore of a package of that size
// (-1: its size could not be read, counted as the largest), a manual backup
// of an image library with that much used.
uint32_t restoreEstimateSeconds(int64_t packageSize);
uint32_t manualBackUpEstimateSeconds(uint64_t usedBytes);

// Runs one job; results go to the hosts.
void executeBackUpJob(SBackUpJobContext& context, const std::string& name, int32_t type, uint64_t value);
