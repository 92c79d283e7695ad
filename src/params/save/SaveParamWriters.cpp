/*
 * Writes the device model's settings to files in two phases. takeSnapshot copies or maps a
 * category while the model's thread is at rest, then saveParam, on the thread that writes, turns
 * that copy into bytes, names the file by their CRC and removes the category's older files. The
 * last writer of a batch also packs the directory, unless a failure came before. A save of
 * everything runs one writer per category into a staging directory and swaps that in by renaming.
 * Errors travel as errno values, the first one kept, so the save thread can report it and queue
 * the jobs again.
 */
#include <atomic>
#include <cerrno>
#include <map>
#include "platform/Locks.h"
#include <set>

#include <nlohmann/json.hpp>
#include "platform/Log.h"

#include "model/DeviceModel.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/InputBoardSimulator.h"
#include "model/board/OutputBoardSimulator.h"
#include "model/state/BasicData.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "params/save/BaseSaveParam.h"
#include "params/ParamsServices.h"
#include "params/json/ParamJsonDoc.h"
#include "params/mapping/StoreBasicParam.h"
#include "params/mapping/StoreInputBoardParam.h"
#include "params/mapping/StoreOutputBoardParam.h"
#include "params/mapping/StoreSmallParams.h"
#include "params/package/WebDatabaseScript.h"
#include "util/Configure.h"
#include "util/Crc32.h"
#include "util/FileUtils.h"

namespace {

// Shared by the whole process, since a writer lives for one batch only: a flag inside the writer
// would repeat the warning with each batch.
std::atomic<bool> g_unmappedWarned{false};

// The CRC runs over the complete text in one go, so it can be taken only once the text is final;
// writeSnapshotFile puts it into the file's name.
uint32_t crcOf(const std::string& bytes) {
    CCrc32 crc;
    return crc.update(bytes.data(), static_cast<uint32_t>(bytes.size()), true);
}

// "/data/param" gives "/data", and a bare "param" gives ".", the directory a relative name lives
// in. CSaveAllParam syncs this directory after its renames.
std::string parentOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// The name a board file has before its CRC.
std::string bareName(const std::string& name) { return name.substr(0, name.find("_crc")); }

// A board the model holds no values for when the snapshot was taken (never
// plugged since the start, in a slot the main board does not count, its
// stored file unreadable) wrote no file into staging: its stored file comes
// along from the directory being replaced, so the board gets its settings
// back when it is plugged in again. False (errno set) when a copy failed.
bool keepUnwrittenBoardFiles(const std::string& from, const std::string& to) {
    // Names are compared without their CRC, which changes with the content: with A_crc1 in staging
    // and A_crc2 and B_crc3 stored, A counts as written and only B_crc3 is copied. Comparing full
    // names would leave A with two files, and readStoredBoardFile takes none when it finds two.
    for (const char* sub : {"inputBoard", "outputBoard", "previewBoard"}) {
        const std::string source = from + "/" + sub;
        const std::string target = to + "/" + sub;
        // Collected anew for each directory, so that an input board's file does not hide an output
        // board's file of the same name.
        std::set<std::string> written;
        for (const std::string& name : listDirectory(target)) written.insert(bareName(name));
        for (const std::string& name : listDirectory(source)) {
            if (COpProcessorParamFile::isTempName(name) || written.count(bareName(name)) != 0) continue;
            if (!copyFile(source + "/" + name, target + "/" + name)) {
                // Taken before the log call, which may itself change errno, and put back after it:
                // the caller's step() reads errno once this returns false.
                const int error = errno;
                logging::error("save all param: stored file {}/{} not kept: {}", source, name,
                               COpProcessorParamFile::errorText(error));
                errno = error;
                return false;
            }
            logging::info("save all param: {}/{} kept as stored: the model holds no values for its board", sub,
                          name);
        }
    }
    return true;
}

}  // namespace

// The last size plus a sixteenth, so text that grew a little still fits without a second
// allocation: 1600 bytes remembered gives 1700. A category not yet written gives 0, which reserves
// nothing.
size_t CTextSizeMemory::hint(const std::string& category) const {
    platform::LockGuard lock(m_mutex);
    const auto it = m_sizes.find(category);
    return it == m_sizes.end() ? 0 : it->second + it->second / 16;
}

// Keeps the latest size, not the largest, so the hint shrinks again after one unusually long text.
void CTextSizeMemory::remember(const std::string& category, size_t size) {
    platform::LockGuard lock(m_mutex);
    m_sizes[category] = size;
}

// The job is copied, so a writer may change its own lists (CSaveBoardParams refills outputBoards)
// without touching the queued job. An empty directory means the configured working directory; a
// given one is created here, which also holds for the staging directory of a save of everything.
CBaseSaveParam::CBaseSaveParam(const SSaveParamJob& job, const std::string& directory, IParamsServices* params)
    : m_params(handedParamsServices(params)), m_job(job) {
    CConfigure configure;
    if (directory.empty()) {
        m_saveDirPath = configure.getSaveParamTmpDir();
    } else {
        m_saveDirPath = directory;
        CConfigure::ensureDir(m_saveDirPath);
    }
}

CBaseSaveParam::~CBaseSaveParam() = default;

// On false, errno still tells why the write failed, whatever the logging did in between;
// writeSnapshotFile hands it straight to markFailed.
bool CBaseSaveParam::writeTextFile(const std::string& text, const std::string& path) {
    if (!writeFileAtomic(path, text)) {
        const int error = errno;
        logging::error("open error: {}: {}", path, errorText(error));
        errno = error;
        return false;
    }
    return true;
}

void CBaseSaveParam::logDoneLines() const {
    for (const std::string& line : m_doneLines) logging::info("{}", line);
}

// The first error wins: if a disk fills up with ENOSPC and later files are then refused with
// ECANCELED, failError() still says ENOSPC. The failed state is not reset here, so one bad file
// fails the whole writer.
void CBaseSaveParam::markFailed(int error) {
    if (!m_failed) m_failError = error;
    m_failed = true;
}

// Builds the bytes, then the name from their CRC, then writes the new file, and only then removes
// the older ones: a failed write leaves the category's stored file in place. An empty path means
// nothing was written; when only the removal failed the path is returned, yet the writer counts as
// failed.
std::string CBaseSaveParam::writeSnapshotFile(const SParamFileSnapshot& file) {
    // Asked before each file, never in the middle of one. A stop counts as a failure, so the batch
    // is not packed and its jobs are queued again.
    if (m_stopAsked && m_stopAsked()) {
        markFailed(ECANCELED);
        return {};
    }
    std::string bytes;
    // buildText goes before doc, and doc before text. Only the buildText way uses the size memory,
    // as there the text grows in a buffer this method owns.
    if (file.buildText) {
        // Room for what the category wrote last time.
        if (m_textSizes != nullptr) bytes.reserve(m_textSizes->hint(file.nameText));
        file.buildText(bytes);
        if (m_textSizes != nullptr) m_textSizes->remember(file.nameText, bytes.size());
    } else {
        bytes = file.doc ? dumpParamJson(file.doc->value) : file.text;
    }
    const std::string target = crcName(file.barePath, crcOf(bytes));
    if (!writeTextFile(bytes, target)) {
        markFailed(errno);
        return {};
    }
    // A category has one file: an older one that stays fails the batch
    // (retried as any failed batch), or a later load might take it.
    if (!removeJsonFiles(file.nameText, file.removeDir, target)) {
        const int error = errno;
        logging::error("{}: an older file of {} in {} could not be removed: {}", "saveParam", file.nameText,
                       file.removeDir, errorText(error));
        markFailed(error);
    }
    return target;
}

// Called by each writer after its own files, since the package is made from the directory as it
// stands then. writeBatch reads the result from lastPackage(), so most callers drop the return
// value.
std::string CBaseSaveParam::packIfLast(bool lastOfBatch, uint32_t saveCount) {
    if (!lastOfBatch) return {};
    // The batch's one outcome, its failure, is told by whoever ran it.
    if (!m_packAllowed || m_failed) return {};
    return packParamDir(saveCount, false);
}

// Basic parameters: a copy of the record, mapped on the writing thread.
void CSaveBasicParam::takeSnapshot() {
    // The record is copied whole on the model's thread, so changes made to the model while the
    // file is being written do not mix into it.
    auto record = std::make_shared<CBasicData>();
    *record = m_device;
    // The closure holds the copy and the backup flag by value and nothing of the writer. The flag
    // is read now, so setIsBackup has to be called before takeSnapshot.
    m_file.buildText = [record, backup = m_isBackup](std::string& text) {
        CStoreBasicParam(backup).storeText(*record, text);
    };
    m_file.barePath = getBasicParamPath(m_saveDirPath);
    m_file.nameText = "basicParam";
    m_file.removeDir = m_saveDirPath;
}

// noteDone only collects the line; writeBatch has it logged once the batch succeeded and its
// package exists.
std::string CSaveBasicParam::saveParam(bool lastOfBatch, uint32_t saveCount) {
    const std::string path = writeSnapshotFile(m_file);
    packIfLast(lastOfBatch, saveCount);
    if (!m_failed) noteDone("save basic param");
    return path;
}

// Security record.
void CSaveSecurityParam::takeSnapshot() {
    // Mapped to JSON at once on the model's thread, unlike the basic record; only turning the
    // document into text is left to the writing thread.
    m_file.doc = std::make_shared<SParamJsonDoc>();
    CStoreSecuityParam(m_security).storeParam(m_file.doc->value);
    m_file.barePath = getSecureParamPath(m_saveDirPath);
    m_file.nameText = "secureParam";
    m_file.removeDir = m_saveDirPath;
}

std::string CSaveSecurityParam::saveParam(bool lastOfBatch, uint32_t saveCount) {
    const std::string path = writeSnapshotFile(m_file);
    packIfLast(lastOfBatch, saveCount);
    if (!m_failed) noteDone("save security param1");
    return path;
}

// Preview board: no valid board keeps the stored file.
void CSavePreviewBoardParam::takeSnapshot() {
    m_file.doc = std::make_shared<SParamJsonDoc>();
    CStorePreviewBoardParam(m_tree).storeParam(m_file.doc->value);
    // The mapping leaves the document null when the tree has no valid preview board. m_present
    // then decides both whether saveParam writes and whether boardsWritten names the board.
    m_present = !m_file.doc->value.is_null();
    // A stored file that could not be read is not saved over.
    if (m_present && m_job.keptPreviewBoard) {
        logging::warn("save preview board param: its stored file could not be read, kept");
        m_present = false;
    }
    m_file.barePath = getPreviewBoardParamPath(m_saveDirPath);
    m_file.nameText = "previewBoardParam";
    m_file.removeDir = m_saveDirPath + "/previewBoard";
}

// Tells the batch which board files it will replace. readStoredBoardFile may read other boards
// beside a running batch, so a board named here is deferred while one left out is not.
void CSavePreviewBoardParam::boardsWritten(std::vector<SSaveRequest>& boards) const {
    if (m_present) boards.push_back({.kind = ESaveKind::PreviewBoard});
}

std::string CSavePreviewBoardParam::saveParam(bool lastOfBatch, uint32_t saveCount) {
    const std::string dir = getPreviewBoardDir(m_saveDirPath);
    // A missing board is no failure: the stored file stays, and the batch still gets its package
    // if this writer is the last.
    if (m_present) writeSnapshotFile(m_file);
    else logging::warn("save preview board param: no preview board, stored file kept");
    packIfLast(lastOfBatch, saveCount);
    if (!m_failed) noteDone("save preview board param");
    return dir;
}

// Monitoring settings: the text as received.
std::string CSaveMonitorBaseParam::saveParam(bool lastOfBatch, uint32_t saveCount) {
    // An empty text would otherwise replace the stored settings with an empty file.
    if (m_job.monitorParams.empty()) return {};
    // Built here and not in a snapshot, as the job already carries the text and the model need not
    // be read.
    SParamFileSnapshot file;
    file.barePath = getMonitorParamPath(m_saveDirPath);
    file.nameText = "monitorParam";
    file.removeDir = m_saveDirPath;
    file.text = m_job.monitorParams;
    const std::string path = writeSnapshotFile(file);
    packIfLast(lastOfBatch, saveCount);
    if (!m_failed) noteDone("save monitor base param");
    return path;
}

// Input and output boards.
CSaveBoardParams::CSaveBoardParams(const SSaveParamJob& job, const std::string& directory,
                                   CDeviceSimulator& tree, bool input)
    : CBaseSaveParam(job, directory), m_tree(tree), m_input(input) {}

// Runs on the model's thread and leaves in m_files only the boards that can be written: of three
// keys, one kept and one gone, a single document remains.
void CSaveBoardParams::takeSnapshot() {
    m_files.clear();
    if (!m_input && m_job.everyOutputBoard) {
        // The names found now replace those in the job, and saveParam later tests this same list
        // for being empty.
        m_job.outputBoards.clear();
        for (COutputBoardSimulator* board : m_tree.getOutputBoardList(true)) {
            m_job.outputBoards.push_back(SBoardKey{board->getSlot(), board->getBoardType()});
        }
    }
    const std::set<SBoardKey>& kept = m_input ? m_job.keptInputBoards : m_job.keptOutputBoards;
    for (const SBoardKey& key : m_input ? m_job.inputBoards : m_job.outputBoards) {
        // A board whose stored file could not be read: its values may be
        // the defaults, never saved over the settings the file holds.
        if (kept.count(key) != 0) {
            logging::warn("save {} board param: board slot={}, boardType={}: its stored file could not be read, kept",
                          m_input ? "input" : "output", key.slot, key.boardType);
            continue;
        }
        auto doc = std::make_shared<SParamJsonDoc>();
        if (m_input) {
            CStoreInputBoardParam(m_tree, key.slot, key.boardType).storeParam(doc->value);
        } else {
            CStoreOutputBoardParam(m_tree, key.slot, key.boardType).storeParam(doc->value);
        }
        // An output board also counts as gone when its document lacks the board's own section. The
        // null test comes first, so a null document is never indexed.
        const bool gone = doc->value.is_null() || (!m_input && doc->value["outputBoardInfo"].is_null());
        if (gone) {
            logging::warn("save {} board param: board slot={}, boardType={} not present, stored file kept",
                         m_input ? "input" : "output", key.slot, key.boardType);
            continue;
        }
        m_files.push_back({key, std::move(doc)});
    }
}

// Valid between takeSnapshot and saveParam, which empties m_files; writeBatch therefore asks all
// writers before it lets the first one write.
void CSaveBoardParams::boardsWritten(std::vector<SSaveRequest>& boards) const {
    for (const SBoardFile& f : m_files) {
        boards.push_back({.kind = m_input ? ESaveKind::InputBoard : ESaveKind::OutputBoard,
                          .slot = f.key.slot,
                          .boardType = f.key.boardType});
    }
}

std::string CSaveBoardParams::saveParam(bool lastOfBatch, uint32_t saveCount) {
    if ((m_input ? m_job.inputBoards : m_job.outputBoards).empty()) {
        logging::error(m_input ? "no intput board param to save!" : "no output board param to save!");
        return {};
    }
    const std::string dir = m_input ? getInputBoardDir(m_saveDirPath) : getOutputBoardDir(m_saveDirPath);
    // A failed board does not end the loop: the others are still written, and markFailed keeps the
    // first error.
    for (const SBoardFile& f : m_files) {
        SParamFileSnapshot file;
        file.doc = f.doc;
        // The board's name serves as its category, so removing older files and remembering the
        // text size concern this one board, although all boards share the directory.
        file.nameText = boardName(f.key.slot, f.key.boardType);
        file.barePath = dir + "/" + file.nameText;
        file.removeDir = dir;
        writeSnapshotFile(file);
    }
    // Frees the documents before the directory is packed, so both do not take up memory at once.
    m_files.clear();
    packIfLast(lastOfBatch, saveCount);
    if (!m_failed) noteDone(m_input ? "save input board param" : "save output board param");
    return dir;
}

// Output groups.
CSaveUnmappedParam::CSaveUnmappedParam(const SSaveParamJob& job, const std::string& directory, const char* what)
    : CBaseSaveParam(job, directory), m_what(what) {}

void CSaveUnmappedParam::takeSnapshot() {}

std::string CSaveUnmappedParam::saveParam(bool lastOfBatch, uint32_t saveCount) {
    // exchange sets the flag and returns its old value in one step, so of several callers only one
    // sees false and logs.
    if (!g_unmappedWarned.exchange(true)) {
        logging::warn("save {} param: mapping not attached, stored files kept", m_what);
    }
    packIfLast(lastOfBatch, saveCount);
    return m_saveDirPath;
}

// Save-all.
CSaveAllParam::CSaveAllParam(const SSaveParamJob& job, const std::string& directory, CDeviceSimulatorHelper& model,
                             IParamsServices* params)
    : CBaseSaveParam(job, directory, params), m_model(model) {}

CSaveAllParam::~CSaveAllParam() = default;

// Gathers the whole state in one visit to the model's thread: lists the boards, builds a writer
// per category on the staging directory and has each take its snapshot. saveParam then works from
// these parts.
void CSaveAllParam::takeSnapshot() {
    const std::string staging = stagingDir();
    // A copy, so the kept boards found by the save thread reach the parts while m_job stays as it
    // was asked.
    SSaveParamJob job = m_job;
    const CDeviceSimulator& tree = m_model.boardTree();
    // A request to save everything carries no monitoring text, so it comes from the model; the
    // monitoring part writes only what its job holds.
    job.monitorParams = m_model.getMonitorParams();
    if (m_isBackup) {
        // Copied here because saveParam runs on another thread, where the image library's state
        // may change while it is read.
        const SImageLibInfo& imageLib = m_model.getDeviceParam().getImageLibInfo();
        m_imageLib = SImageLibExport{imageLib.getPackZipState(), imageLib.getExportZipPath()};
    }
    // Every board the model holds values for (a model without boards has
    // none): a board pulled out keeps its values in the model, the ones the
    // hosts were shown, and they are what its file must hold; its older file
    // carried over would bring back what the hosts changed since.
    job.inputBoards.clear();
    job.outputBoards.clear();
    for (CInputBoardSimulator* board : tree.getInputBoardList(false)) {
        // A slot the main board does not count was never loaded.
        if (board->isSlotOutOfRange()) continue;
        if (!board->isOnline()) {
            logging::info("save all param: input board slot={}, boardType={} is out of the chassis, its file "
                          "holds the values the hosts were shown",
                          board->getSlot(), board->getBoardType());
        }
        job.inputBoards.push_back(SBoardKey{board->getSlot(), board->getBoardType()});
    }
    for (COutputBoardSimulator* board : tree.getOutputBoardList(false)) {
        // Left out here, the board gets no file in staging, so keepUnwrittenBoardFiles carries its
        // stored one over.
        if (board->isSlotOutOfRange()) continue;
        if (!board->isOnline()) {
            logging::info("save all param: output board slot={}, boardType={} is out of the chassis, its file "
                          "holds the values the hosts were shown",
                          board->getSlot(), board->getBoardType());
        }
        job.outputBoards.push_back(SBoardKey{board->getSlot(), board->getBoardType()});
    }
    m_parts.clear();
    auto basic = std::make_unique<CSaveBasicParam>(job, staging, m_model.getDeviceParam());
    // Before the snapshot below, which copies the flag into the text builder.
    basic->setIsBackup(m_isBackup);
    m_parts.push_back(std::move(basic));
    // Each category's writer is handed its part of the state.
    if (!m_isBackup) m_parts.push_back(std::make_unique<CSaveSecurityParam>(job, staging, m_model.getSecurityInfo()));
    m_parts.push_back(std::make_unique<CSaveInputBoardParam>(job, staging, m_model.boardTree()));
    m_parts.push_back(std::make_unique<CSaveOutputBoardParam>(job, staging, m_model.boardTree()));
    m_parts.push_back(std::make_unique<CSavePreviewBoardParam>(job, staging, m_model.boardTree()));
    m_parts.push_back(std::make_unique<CSaveOutputGroupParams>(job, staging, m_model, &m_params));
    m_parts.push_back(std::make_unique<CSaveMonitorBaseParam>(job, staging));
    for (auto& part : m_parts) part->takeSnapshot();
}

void CSaveAllParam::boardsWritten(std::vector<SSaveRequest>& boards) const {
    for (const auto& part : m_parts) part->boardsWritten(boards);
}

// Writes everything into staging first, so a failure while the files are written leaves the
// working directory untouched. The order matters: parts, carried-over files, swap, package.
std::string CSaveAllParam::saveParam(bool lastOfBatch, uint32_t saveCount) {
    const std::string staging = stagingDir();
    const std::string previous = previousDir(m_saveDirPath);
    // Clears what an interrupted run left behind, which would otherwise be swapped in with the new
    // files. The parts' constructors have already created staging, so it is made afresh below.
    removeDirTree(staging);
    removeDirTree(previous);
    int error = 0;  // errno of the step that failed
    // Must wrap the failing call directly, as it reads errno right after it; later failures do not
    // replace the first.
    auto step = [&error](bool done) {
        if (!done && error == 0) error = errno;
        return done;
    };
    bool ok = step(CConfigure::ensureDir(staging));
    for (auto& part : m_parts) {
        if (!ok) break;
        // writeBatch sets these on the outer writer only, so they are handed on to each part.
        part->setStopCheck(m_stopAsked);
        if (m_textSizes != nullptr) part->setTextSizes(*m_textSizes);
        // Parts are never the last of the batch: they write into staging, and a package may be
        // made only after the swap.
        part->saveParam(false, saveCount);
        ok = !part->failed();
        if (!ok) error = part->failError();
        for (const std::string& line : part->doneLines()) noteDone(line);
    }
    m_parts.clear();
    // Has to come before the swap, while the stored files are still found under m_saveDirPath.
    if (ok) ok = step(keepUnwrittenBoardFiles(m_saveDirPath, staging));
    // A backup carries the web databases and fonts in place of the security file.
    if (ok && m_isBackup) exportWebDatabase(staging);
    // Two renames: the working directory becomes previousDir, then staging takes its name. A
    // reader beside the batch looks in those places in that order. On a first save there is no
    // directory to move aside, and only the second rename runs.
    if (ok) {
        // Swap the staging directory in whole.
        ok = !isDirectory(m_saveDirPath) || step(renamePath(m_saveDirPath, previous));
        if (ok && !step(renamePath(staging, m_saveDirPath))) {
            renamePath(previous, m_saveDirPath);
            ok = false;
        }
        // Renames change entries of the parent directory, so it is the parent that is synced to
        // make them last through a power loss.
        syncDir(parentOf(m_saveDirPath));
    }
    removeDirTree(staging);
    removeDirTree(previous);
    std::string result;
    if (!ok) {
        markFailed(error);
        logging::error("save all param failed: the parameter directory is kept as it was: {}", errorText(error));
    } else if (lastOfBatch) {
        result = m_isBackup ? packParamDir(saveCount, true) : packIfLast(true, saveCount);
    }
    // The flag holds for one save; it is cleared after packing, which still needs it.
    m_isBackup = false;
    if (!m_failed) noteDone("save all param");
    return result;
}

std::unique_ptr<CBaseSaveParam> makeSaveParamWriter(const SSaveParamJob& job, const std::string& directory,
                                                    CDeviceSimulatorHelper& model, IParamsServices* params) {
    switch (job.type) {
        case ESaveParamType_All: return std::make_unique<CSaveAllParam>(job, directory, model, params);
        case ESaveParamType_Basic: return std::make_unique<CSaveBasicParam>(job, directory, model.getDeviceParam());
        case ESaveParamType_Security:
            return std::make_unique<CSaveSecurityParam>(job, directory, model.getSecurityInfo());
        case ESaveParamType_OutputGroup: return std::make_unique<CSaveOutputGroupParam>(job, directory, model, params);
        case ESaveParamType_OutputGroups: return std::make_unique<CSaveOutputGroupParams>(job, directory, model, params);
        case ESaveParamType_InputBoard:
            return std::make_unique<CSaveInputBoardParam>(job, directory, model.boardTree());
        case ESaveParamType_OutputBoard:
            return std::make_unique<CSaveOutputBoardParam>(job, directory, model.boardTree());
        case ESaveParamType_PreviewBoard:
            return std::make_unique<CSavePreviewBoardParam>(job, directory, model.boardTree());
        case ESaveParamType_MonitorBase: return std::make_unique<CSaveMonitorBaseParam>(job, directory);
        // An unknown type gives no writer; makeWriters logs the job and passes over it, so the
        // rest of the batch goes on.
        default: return nullptr;
    }
}
