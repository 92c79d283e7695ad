#pragma once
// The parameter writers: one class per category turns a save job into files
// of a parameter directory, and the writer that closes a batch packs the
// directory into a parameter package.
//
// A writer works in two steps on two threads: takeSnapshot() runs on the
// model's thread (the save batch posts it to the main loop) and builds the
// category's JSON from the live model; saveParam() runs on the writing
// thread and serialises, names by CRC, writes atomically and packs. A board
// that is gone when the snapshot is taken keeps its stored file.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "params/directory/ParamFileOps.h"
#include "params/package/ParamPackage.h"
#include "params/save/SaveParamJob.h"
#include "params/save/SaveRequest.h"
#include "params/save/TextSizeMemory.h"
#include "params/mapping/StoreOutputGroupParam.h"

struct SParamJsonDoc;  // the JSON value of one file (defined where it is used)
class CBasicData;
class CDeviceSimulator;
class CDeviceSimulatorHelper;
class IParamsServices;
class SSecurityInfo;
class COutputGroup;

// One category file of a snapshot: its bare path (the name before "_crc"),
// the text that names the category's files for removal, and the content.
struct SParamFileSnapshot {
    std::string barePath;
    std::string nameText;
    std::string removeDir;
    std::shared_ptr<SParamJsonDoc> doc;  // JSON content, or
    std::string text;                    // ready text (monitoring settings), or
    // the text built on the writing thread from plain records copied
    // when the snapshot was taken.
    std::function<void(std::string&)> buildText;
};

// What the image-library peer's last export left: its pack state (1: done)
// and the zip it wrote. Read on the model's thread.
struct SImageLibExport {
    int32_t packZipState = 0;
    std::string zipPath;
    // False when the peer was not asked for a library (the export of a
    // backup that holds none): the package keeps what it holds, and no
    // failure is told.
    bool asked = true;
};

class CBaseSaveParam : public COpProcessorParamFile {
public:

    // An empty directory means the working save directory; params: where
    // the snapshot of an output group looks up its quick file (null: the
    // unwired default, logged once: none). The part of the model the
    // snapshot reads is each writer's own.
    explicit CBaseSaveParam(const SSaveParamJob& job, const std::string& directory,
                            IParamsServices* params = nullptr);
    ~CBaseSaveParam() override;

    // Model thread: reads the live model into the writer.
    virtual void takeSnapshot() = 0;
    // Writing thread: writes the snapshot; with lastOfBatch (and packing
    // allowed) packs the directory as package saveCount. Returns the path
    // the category's Part names (new file, directory or package), or "".
    virtual std::string saveParam(bool lastOfBatch, uint32_t saveCount) = 0;
    // After the snapshot: false when it found nothing to write (every board
    // of the job gone), so the batch leaves the writer out.
    virtual bool hasWork() const { return true; }
    // After the snapshot: the boards whose files this writer writes from
    // the model (kind InputBoard, OutputBoard or PreviewBoard, with slot and
    // type), so that a plug meanwhile keeps what the model holds.
    virtual void boardsWritten(std::vector<SSaveRequest>& boards) const { (void)boards; }

    // Set false when an earlier writer of the batch failed: no package then.
    void setPackAllowed(bool allowed) { m_packAllowed = allowed; }
    bool failed() const { return m_failed; }
    // The errno of the first failure (0: none, or not a system error).
    int failError() const { return m_failError; }
    // Where finished packages go (the persistent save directory by default).
    void setPackageDir(const std::string& dir) { m_packageDir = dir; }
    // What the prune after packing knows of the packages (the save thread's
    // memory, shared with the power-on load); none: it knows nothing.
    void setPackageMemory(parampackage::CPackageMemory& memory) { m_packageMemory = &memory; }
    // What the texts' sizes were last time (the save thread's); none: each
    // text grows as it is built.
    void setTextSizes(CTextSizeMemory& sizes) { m_textSizes = &sizes; }
    // The package written by the last packParamDir, or "".
    const std::string& lastPackage() const { return m_lastPackage; }
    // The writer's success lines ("save basic param", ...), told by whoever
    // knows the outcome: once the package they went into is written.
    const std::vector<std::string>& doneLines() const { return m_doneLines; }
    void logDoneLines() const;

    // Packs m_saveDirPath: profile, zip under a temporary name in the
    // package directory, size check, fsync, rename, directory fsync, read
    // back and verify, then prune to the new package and the newest older
    // one that verifies. The index is saveCount, raised above every package
    // present. Returns the package path, or "" (nothing pruned) on failure.
    // With isBackup: the image library and the profile are added and the
    // package is built, verified and synced under a temporary name of its
    // own in the temporary directory; its path, or "" on failure.
    std::string packParamDir(uint32_t saveCount, bool isBackup);
    // Packs m_saveDirPath into zipPath with a new profile
    // (parampackage::packDirWithProfile). False (logged, no archive left)
    // on failure.
    bool packDirWithProfile(const std::string& zipPath);
    // The peer's exported library, copied into the directory's imageLib
    // directory when the export succeeded; false (logged) otherwise.
    bool saveImageLibraryZip(const SImageLibExport& imageLib);
    void setImageLibExport(const SImageLibExport& imageLib) { m_imageLib = imageLib; }
    // The export file of a backup package: unpacked into the backup unpack
    // directory, the peer's library put in, profile rewritten, zipped into
    // the export directory as fileName (a plain name). The path, or "" when
    // it was not written or is over kMaxExportSize (no file left then).
    std::string generateExportBackupFile(const std::string& packagePath, const std::string& fileName);
    bool generateExportBackupZipFile(const std::string& fileName, const std::string& dir);
    bool writeTextFile(const std::string& text, const std::string& path);
    // Asked before each file is written: true ends the writer there, failed
    // with ECANCELED, writing and syncing nothing more (a copy of the model
    // that a stopping job no longer needs). None: every file is written, as
    // the saves the stop itself writes must be.
    void setStopCheck(std::function<bool()> stopAsked) { m_stopAsked = std::move(stopAsked); }

protected:
    // Writes each snapshot file under its CRC name and only then removes the
    // category's older files; a failure keeps them and marks the writer failed.
    std::string writeSnapshotFile(const SParamFileSnapshot& file);
    std::string packIfLast(bool lastOfBatch, uint32_t saveCount);
    std::string packBackUpDir();
    // The writer failed; the first failure's errno is kept.
    void markFailed(int error);
    void noteDone(const std::string& line) { m_doneLines.push_back(line); }

    IParamsServices& m_params;
    std::string m_saveDirPath;
    SSaveParamJob m_job;
    std::string m_packageDir;
    parampackage::CPackageMemory* m_packageMemory = nullptr;
    CTextSizeMemory* m_textSizes = nullptr;
    std::string m_lastPackage;
    SImageLibExport m_imageLib;
    bool m_packAllowed = true;
    bool m_failed = false;
    int m_failError = 0;
    std::vector<std::string> m_doneLines;
    std::function<bool()> m_stopAsked;
};

// The device record, copied in the snapshot.
class CSaveBasicParam : public CBaseSaveParam {
public:
    CSaveBasicParam(const SSaveParamJob& job, const std::string& directory, const CBasicData& device)
        : CBaseSaveParam(job, directory), m_device(device) {}
    void setIsBackup(bool backup) { m_isBackup = backup; }
    void takeSnapshot() override;
    std::string saveParam(bool lastOfBatch, uint32_t saveCount) override;

private:
    const CBasicData& m_device;
    bool m_isBackup = false;
    SParamFileSnapshot m_file;
};

// The security record, mapped in the snapshot.
class CSaveSecurityParam : public CBaseSaveParam {
public:
    CSaveSecurityParam(const SSaveParamJob& job, const std::string& directory, SSecurityInfo& security)
        : CBaseSaveParam(job, directory), m_security(security) {}
    void takeSnapshot() override;
    std::string saveParam(bool lastOfBatch, uint32_t saveCount) override;

private:
    SSecurityInfo& m_security;
    SParamFileSnapshot m_file;
};

// The preview board of the board tree handed.
class CSavePreviewBoardParam : public CBaseSaveParam {
public:
    CSavePreviewBoardParam(const SSaveParamJob& job, const std::string& directory, CDeviceSimulator& tree)
        : CBaseSaveParam(job, directory), m_tree(tree) {}
    void takeSnapshot() override;
    std::string saveParam(bool lastOfBatch, uint32_t saveCount) override;
    void boardsWritten(std::vector<SSaveRequest>& boards) const override;

private:
    CDeviceSimulator& m_tree;
    bool m_present = false;
    SParamFileSnapshot m_file;
};

// The monitoring settings the job carries (no part of the model read).
class CSaveMonitorBaseParam : public CBaseSaveParam {
public:
    CSaveMonitorBaseParam(const SSaveParamJob& job, const std::string& directory) : CBaseSaveParam(job, directory) {}
    void takeSnapshot() override {}
    std::string saveParam(bool lastOfBatch, uint32_t saveCount) override;
};

// A writer for a category without a mapping: keeps the stored files as they
// are (logged once) and still closes a batch.
class CSaveUnmappedParam : public CBaseSaveParam {
public:
    CSaveUnmappedParam(const SSaveParamJob& job, const std::string& directory, const char* what);
    void takeSnapshot() override;
    std::string saveParam(bool lastOfBatch, uint32_t saveCount) override;

private:
    const char* m_what;
};

// The files of the job's input or output boards, one per board, each
// replacing only that board's older file. A board gone (or, for an output
// board, not valid) when the snapshot is taken keeps its stored file. A job
// for every output board lists them when the snapshot is taken. tree: the
// board tree holding the boards.
class CSaveBoardParams : public CBaseSaveParam {
public:
    CSaveBoardParams(const SSaveParamJob& job, const std::string& directory, CDeviceSimulator& tree, bool input);
    void takeSnapshot() override;
    std::string saveParam(bool lastOfBatch, uint32_t saveCount) override;
    bool hasWork() const override { return !m_files.empty(); }
    void boardsWritten(std::vector<SSaveRequest>& boards) const override;

private:
    struct SBoardFile {
        SBoardKey key;
        std::shared_ptr<SParamJsonDoc> doc;
    };
    CDeviceSimulator& m_tree;
    bool m_input;
    std::vector<SBoardFile> m_files;
};

class CSaveInputBoardParam : public CSaveBoardParams {
public:
    CSaveInputBoardParam(const SSaveParamJob& job, const std::string& dir, CDeviceSimulator& tree)
        : CSaveBoardParams(job, dir, tree, true) {}
};
class CSaveOutputBoardParam : public CSaveBoardParams {
public:
    CSaveOutputBoardParam(const SSaveParamJob& job, const std::string& dir, CDeviceSimulator& tree)
        : CSaveBoardParams(job, dir, tree, false) {}
};

// One output group of a snapshot: a copy of the group taken on the model's
// thread (with its quick file's path), its two files and the resource
// directories to copy beside them, both made on the writing thread.
struct SOutputGroupSnapshot {
    uint8_t groupIdx = 0;
    int position = 0;
    std::shared_ptr<const COutputGroup> group;
    std::optional<std::string> quickFile;
    SParamFileSnapshot og;
    SParamFileSnapshot preset;
    std::vector<SGroupResourceCopy> copies;
};

// The output groups of the job (their indices): each group's directory
// og{index}_pos{position} is replaced by its group file, its preset-scene
// file and its resource copies. A group gone when the snapshot is taken is
// skipped; a failed write marks the writer failed (no package). Handed the
// whole run-time state: its copies of the groups are linked to the state
// as the live ones are, and the group mapping takes the state.
class CSaveOutputGroupParam : public CBaseSaveParam {
public:
    CSaveOutputGroupParam(const SSaveParamJob& job, const std::string& directory, CDeviceSimulatorHelper& model,
                          IParamsServices* params = nullptr)
        : CBaseSaveParam(job, directory, params), m_model(model) {}
    void takeSnapshot() override;
    std::string saveParam(bool lastOfBatch, uint32_t saveCount) override;

protected:
    void snapshotGroups(const std::vector<uint8_t>& indices);
    std::string writeGroups(bool lastOfBatch, uint32_t saveCount);

    CDeviceSimulatorHelper& m_model;
    std::vector<SOutputGroupSnapshot> m_groups;
};

// Every output group the model holds when the snapshot is taken; the whole
// output-group directory is replaced.
class CSaveOutputGroupParams : public CSaveOutputGroupParam {
public:
    using CSaveOutputGroupParam::CSaveOutputGroupParam;
    void takeSnapshot() override;
    std::string saveParam(bool lastOfBatch, uint32_t saveCount) override;
};

// Every category into a staging directory beside the target, swapped in
// whole once every file is written; a failure leaves the target as it was.
// The stored files of boards that wrote none (the model holds no values for
// them) are carried over from the target; a board pulled out of the chassis
// is written with the values the model keeps for it. Handed the whole
// run-time state: it hands each category's writer its part.
class CSaveAllParam : public CBaseSaveParam {
public:
    CSaveAllParam(const SSaveParamJob& job, const std::string& directory, CDeviceSimulatorHelper& model,
                  IParamsServices* params = nullptr);
    ~CSaveAllParam() override;
    // Backup mode: no security file and no network settings, the web data
    // and the image library instead; packed by packParamDir's backup branch.
    // Cleared at the end of every saveParam.
    void setIsBackup(bool backup) { m_isBackup = backup; }
    void takeSnapshot() override;
    std::string saveParam(bool lastOfBatch, uint32_t saveCount) override;
    std::string stagingDir() const { return m_saveDirPath + "-staging"; }
    // Where the directory being replaced lies during the swap.
    static std::string previousDir(const std::string& dir) { return dir + "-previous"; }
    void boardsWritten(std::vector<SSaveRequest>& boards) const override;

private:
    CDeviceSimulatorHelper& m_model;
    bool m_isBackup = false;
    std::vector<std::unique_ptr<CBaseSaveParam>> m_parts;
};

// The writer of a job type, or null for a type no writer serves; each is
// handed its part of the model.
std::unique_ptr<CBaseSaveParam> makeSaveParamWriter(const SSaveParamJob& job, const std::string& directory,
                                                    CDeviceSimulatorHelper& model, IParamsServices* params = nullptr);
