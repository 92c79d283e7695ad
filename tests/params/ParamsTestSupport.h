#pragma once
// Helpers of the parameter tests: a data root whose path holds the texts the
// name parsers look for, a model with a preview board, package readers.

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "model/DeviceModel.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "model/board/BoardEnvironment.h"
#include "model/board/BoardPlug.h"
#include "model/board/DeviceSimulator.h"
#include "model/board_TestSupport.h"
#include "model/state/BasicData.h"
#include "model/board/IpcLists.h"
#include "params/mapping/StoreBasicParam.h"
#include "support/TempDataRoot.h"
#include "util/ZipReader.h"

namespace paramtest {

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Every file entry of a zip archive: name -> content.
inline std::map<std::string, std::string> zipContents(const std::string& path) {
    std::map<std::string, std::string> out;
    SZipHandle* h = zipReaderOpen(path.c_str(), nullptr);
    if (h == nullptr) return out;
    SZipEntry e{};
    zipReaderGetEntry(h, -1, &e);
    const int n = e.index;
    for (int i = 0; i < n; ++i) {
        zipReaderGetEntry(h, i, &e);
        std::string name = e.name;
        if (name.empty() || name.back() == '/' || S_ISDIR(e.attr)) continue;
        std::string content;
        zipReaderExtractToMemory(h, i, content, 1u << 30);
        out[name] = content;
    }
    zipReaderClose(h);
    return out;
}

// The device name a package's basic-parameter file holds, read with the
// file's own mapping; "" when the package has no such file.
inline std::string deviceNameIn(const std::string& package) {
    for (const auto& [name, content] : zipContents(package)) {
        if (name.rfind("basicParam_crc", 0) != 0) continue;
        nlohmann::json doc = nlohmann::json::parse(content, nullptr, false);
        CBasicData live, staged;
        CStoreBasicParam(false).loadInto(doc, live, staged);
        return staged.getDeviceNameText();
    }
    return {};
}

// Fills the model's IP-source list with sources 1..count, source i at
// "rtsp://10.0.0.<i % 250>/stream": enough of them make the basic file large.
inline void fillIpcSources(CDeviceSimulatorHelper& model, uint16_t count) {
    CIpcListData& list = model.getDeviceParam().getIpcList();
    list.clear();
    for (uint16_t id = 1; id <= count; ++id) {
        SIpcInfo info;
        info.IpcInfoID = id;
        std::snprintf(info.IpcInfoUrl, sizeof(info.IpcInfoUrl), "rtsp://10.0.0.%u/stream", id % 250);
        list.addIpcInfo(info);
    }
}

// The size of a package's basic-parameter file; 0 when it has none.
inline size_t basicFileSizeIn(const std::string& package) {
    for (const auto& [name, content] : zipContents(package)) {
        if (name.rfind("basicParam", 0) == 0) return content.size();
    }
    return 0;
}

inline void setDeviceName(CDeviceSimulatorHelper& model, const std::string& text) {
    char name[64] = {};
    text.copy(name, sizeof(name) - 1);
    model.getDeviceParam().setDeviceName(name);
}

// The board tree with a main board (and so the preview board).
inline void ensurePreviewBoard(CDeviceSimulator& tree) {
    SBoardPlugInfo plug;
    tree.updateSubBoardSimulator(boardtest::mainRecord(16, 4, 24, 4), plug);
}

}  // namespace paramtest
