// The board loaders: all board files of a parameter directory (the package
// load) or the one file of a board (the hot-plug load).

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>
#include "platform/Log.h"

#include "core/loop/LoopDoor.h"
#include "model/DeviceModel.h"
#include "model/board/DeviceSimulator.h"
#include "params/load/LoadParam.h"
#include "params/mapping/StoreInputBoardParam.h"
#include "params/mapping/StoreOutputBoardParam.h"
#include "params/save/SaveProcessorParamThread.h"
#include "util/FileUtils.h"
#include "util/JsonTeardown.h"

namespace {

// Applies every file with a fresh mapping of the tree built for slot 0 and
// board type 0: the file's header names the board.
// A file that is gone is skipped; one that does not parse fails the load.
// failed() hears of each file that is there and did not load, and says
// whether that is a failure (a file of a board the chassis does not hold is
// not: it is kept for the board's return).
template <typename Store>
bool applyBoardFiles(CDeviceSimulator& tree, const std::vector<std::string>& files,
                     const std::function<bool(const std::string&, nlohmann::json&)>& read,
                     const std::function<bool(CBaseStoreParam&, nlohmann::json&)>& apply,
                     const std::function<bool(const std::string&)>& failed) {
    bool result = true;
    for (const std::string& file : files) {
        nlohmann::json doc;
        const CJsonRelease docGoes(doc);
        if (!read(file, doc)) {
            if (isRegularFile(file) && failed(file)) result = false;
            continue;
        }
        Store store(tree, 0, 0);
        if (!apply(store, doc) && failed(file)) result = false;
    }
    return result;
}

// The board a board file is named for ("s{slot}b{type}param..."), when the
// name says.
bool boardOfFile(const std::string& file, uint16_t& slot, uint8_t& boardType) {
    const std::string name = file.substr(file.rfind('/') + 1);
    unsigned s = 0;
    unsigned t = 0;
    if (std::sscanf(name.c_str(), "s%ub%uparam", &s, &t) != 2 || s > 0xFFFF || t > 0xFF) return false;
    slot = static_cast<uint16_t>(s);
    boardType = static_cast<uint8_t>(t);
    return true;
}

}  // namespace

bool CBaseLoadBoardParam::boardFiles(const char* subdir, const char* what, std::vector<std::string>& files) const {
    // Read only: the working directory is the save thread's, and a board
    // directory made here could stop it swapping in a new directory.
    const std::string dir = m_loadDirPath + "/" + subdir;
    if (m_given) {
        files.push_back(m_givenPath);
        return true;
    }
    if (m_loadAll) {
        files = listJsonFiles(dir);
        return true;
    }
    const std::string file = findJsonFile(boardName(m_slot, m_boardType), dir);
    if (file.empty()) {
        logging::warn("{}: no {} board param in file, slot={}, boardType={}", "loadParam", what, m_slot, m_boardType);
        return false;
    }
    files.push_back(file);
    return true;
}

bool CLoadInputBoardParam::loadParam() {
    std::vector<std::string> files;
    if (!boardFiles("inputBoard", "input", files)) return false;
    // A file of a board the chassis does not hold is refused whole, and
    // comes back when the board does: it is no failed load.
    const auto failed = [this](const std::string& file) {
        uint16_t slot = 0;
        uint8_t boardType = 0;
        bool present = true;
        if (boardOfFile(file, slot, boardType)) {
            loopDoor().runAndWait([&] {
                present = m_tree.getInputBoardSimulator(slot, boardType, true) != nullptr;
            });
        }
        if (present) noteFailedFile(file);
        return present;
    };
    const bool result = applyBoardFiles<CStoreInputBoardParam>(
        m_tree, files, [this](const std::string& file, nlohmann::json& doc) { return readStoredJson(file, doc); },
        [this](CBaseStoreParam& store, nlohmann::json& doc) { return applyOnModel(store, doc); }, failed);
    logging::info("load input board finish");
    return result;
}

bool CLoadOutputBoardParam::loadParam() {
    std::vector<std::string> files;
    if (!boardFiles("outputBoard", "output", files)) return false;
    const bool result = applyBoardFiles<CStoreOutputBoardParam>(
        m_tree, files, [this](const std::string& file, nlohmann::json& doc) { return readStoredJson(file, doc); },
        [this](CBaseStoreParam& store, nlohmann::json& doc) { return applyOnModel(store, doc); },
        [this](const std::string& file) {
            noteFailedFile(file);
            return true;
        });
    logging::info("load output board finish");
    return result;
}

namespace {

std::unique_ptr<CBaseLoadParam> pluggedBoardLoader(CDeviceSimulator& tree, ILoopDoor* loop,
                                                   const SSaveRequest& board, const std::string& dir) {
    switch (board.kind) {
        case ESaveKind::InputBoard:
            return std::make_unique<CLoadInputBoardParam>(tree, loop, dir, board.slot, board.boardType);
        case ESaveKind::OutputBoard:
            return std::make_unique<CLoadOutputBoardParam>(tree, loop, dir, board.slot, board.boardType);
        case ESaveKind::PreviewBoard: return std::make_unique<CLoadPreviewBoardParam>(tree, loop, dir);
        default: return nullptr;
    }
}

const char* pluggedBoardKind(const SSaveRequest& board) {
    switch (board.kind) {
        case ESaveKind::InputBoard: return "input";
        case ESaveKind::OutputBoard: return "output";
        default: return "preview";
    }
}

}  // namespace

void loadPluggedBoardParam(CDeviceSimulator& tree, ILoopDoor* loop, CSaveProcessorParamThread* thread,
                           const SSaveRequest& board, const std::string& dir) {
    std::unique_ptr<CBaseLoadParam> loader = pluggedBoardLoader(tree, loop, board, dir);
    if (!loader) return;
    if (thread == nullptr) {
        loader->loadParam();
        return;
    }
    // The loop never waits for a save's writes: a read that finds them under
    // way is done again once they are.
    const SStoredBoardFile file =
        thread->readStoredBoardFile(board, [&tree, loop, thread, board, dir] {
            loadPluggedBoardParam(tree, loop, thread, board, dir);
        });
    const char* what = pluggedBoardKind(board);
    switch (file.state) {
        case SStoredBoardFile::EState::Deferred:
            logging::info("{}: {} board slot={}, boardType={}: a save is writing the stored files, the load follows it",
                          "hotPlugLoadParam", what, board.slot, board.boardType);
            return;
        case SStoredBoardFile::EState::Pending:
            // Its file is older than the model: the save about to be written holds what the hosts were shown.
            logging::info("{}: {} board slot={}, boardType={}: its save is pending, the values the hosts were shown "
                          "are kept",
                          "hotPlugLoadParam", what, board.slot, board.boardType);
            return;
        case SStoredBoardFile::EState::Missing:
            logging::warn("{}: no {} board param in file, slot={}, boardType={}", "loadParam", what, board.slot,
                          board.boardType);
            return;
        case SStoredBoardFile::EState::Unreadable:
            logging::error("{}: {} board slot={}, boardType={}: its stored file could not be read; the board keeps "
                           "what it holds and its saves keep the file",
                           "hotPlugLoadParam", what, board.slot, board.boardType);
            return;
        case SStoredBoardFile::EState::Read: break;
    }
    loader->setStoredFile(file.path, file.text);
    loader->loadParam();
}
