// The board loaders: all board files of a parameter directory (the package
// load) or the one file of a board (the hot-plug load).

#include <functional>
#include <vector>

#include <nlohmann/json.hpp>
#include "platform/Log.h"

#include "params/LoadParam.h"
#include "params/StoreInputBoardParam.h"
#include "params/StoreOutputBoardParam.h"
#include "util/FileUtils.h"

namespace {

// Applies every file with a fresh mapping built for slot 0 and board type 0:
// the file's header names the board.
// A file that is gone is skipped; one that does not parse fails the load.
template <typename Store>
bool applyBoardFiles(const std::vector<std::string>& files,
                     const std::function<bool(CBaseStoreParam&, nlohmann::json&)>& apply) {
    bool result = true;
    for (const std::string& file : files) {
        nlohmann::json doc;
        if (!CBaseLoadParam::readJsonFile(file, doc)) {
            if (isRegularFile(file)) result = false;
            continue;
        }
        Store store(0, 0);
        result = apply(store, doc) && result;
    }
    return result;
}

}  // namespace

bool CBaseLoadBoardParam::boardFiles(const char* subdir, const char* what, std::vector<std::string>& files) const {
    // Read only: the working directory is the save thread's, and a board
    // directory made here could stop it swapping in a new directory.
    const std::string dir = m_loadDirPath + "/" + subdir;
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
    const bool result = applyBoardFiles<CStoreInputBoardParam>(
        files, [this](CBaseStoreParam& store, nlohmann::json& doc) { return applyOnModel(store, doc); });
    logging::info("load input board finish");
    return result;
}

bool CLoadOutputBoardParam::loadParam() {
    std::vector<std::string> files;
    if (!boardFiles("outputBoard", "output", files)) return false;
    const bool result = applyBoardFiles<CStoreOutputBoardParam>(
        files, [this](CBaseStoreParam& store, nlohmann::json& doc) { return applyOnModel(store, doc); });
    logging::info("load output board finish");
    return result;
}
