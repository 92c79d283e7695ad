#pragma once
// The output-group file: one output group of the model to the document
// {"outputGroupInfo": {...}} and back. A store reads the live group (model
// thread); the picture families name resource directories to copy into the
// group's directory of the parameter directory, which the writer copies on
// its own thread (deferResourceCopies) or the store copies at once. A load
// fills a temporary group and copies it over the live one only when every
// family read cleanly. The files a load needs (thumbnails, the quick file)
// are restored before that, off the model's thread (restoreResources): the
// model's thread only links values. Objects live on the stack for one load
// (restored on the loader's thread, applied on the model's); not thread-safe.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "params/mapping/BaseStoreParam.h"

class CDeviceSimulatorHelper;
class COutputGroup;
class COutputGroupOsd;
class COutputGroupIdentity;
class IParamsServices;

// One resource directory a stored group needs beside its file. A copy that
// cannot be made drops the item it belongs to from the document.
struct SGroupResourceCopy {
    enum EKind : uint8_t { Background, Osd, Logo, QuickFile };
    EKind kind = Background;
    uint8_t id = 0;  // image or OSD item id; the group index for the quick file
    std::string source;  // a directory; for the quick file the file itself
    std::string target;
};

class CStoreOutputGroupParam : public CBaseStoreParam {
public:
    // model: the one whose live group a store reads and a load replaces;
    // services: where a store looks up the group's quick file and a load
    // registers the restored one and drops the ids a host held for the
    // group (the loader's; null: the unwired default, logged once).
    CStoreOutputGroupParam(CDeviceSimulatorHelper& model, uint8_t groupIdx, std::string groupDir,
                           IParamsServices* services = nullptr);

    // Fills doc["outputGroupInfo"]; an index without a live group leaves doc
    // untouched (logged at err).
    void storeParam(nlohmann::json& doc) override;
    // Applies doc["outputGroupInfo"] to the live group of the index, creating
    // it when missing; false when there is nothing to load or a value has the
    // wrong JSON type (the live group is then untouched).
    bool loadParam(nlohmann::json& doc) override;
    // The file work a load of doc needs, done before loadParam on a thread
    // that may wait (never the main loop): the group's OSD directory made
    // anew with the thumbnails its items name copied back and synced, and
    // the quick file copied into the temporary picture directory. Their log
    // lines are kept and written by loadParam where the families are read,
    // which then links what was restored. Without this step loadParam does
    // the work itself, on its own thread.
    void restoreResources(const nlohmann::json& doc);
    // The same mapping on a given group (a copy taken on the model's thread
    // may be stored on another) with the quick file's path as it was looked
    // up there (none: the group has no quick file).
    void storeFrom(const COutputGroup& group, const std::optional<std::string>& quickFile, nlohmann::json& doc);
    // The quick file's path of a group as services know it (model thread).
    static std::optional<std::string> lookUpQuickFile(IParamsServices& services, uint8_t groupIdx);

    // With a list set, storeParam records the resource copies instead of
    // making them; runResourceCopies makes them later and drops from the
    // document what could not be copied.
    void deferResourceCopies(std::vector<SGroupResourceCopy>* copies) { m_copies = copies; }
    static void runResourceCopies(const std::vector<SGroupResourceCopy>& copies, nlohmann::json& doc);

    std::string getOsdResourceDir(uint8_t id) const;
    std::string getLogoResourceDir(uint8_t id) const;
    std::string getQuickFileResourceDir(uint8_t id) const;
    std::string getBkgResourceDir(uint8_t id) const;

    uint8_t groupIdx() const { return m_groupIdx; }
    const std::string& groupDir() const { return m_groupDir; }

private:
    // Writers of the families (live group).
    void saveFamilies(nlohmann::json& info, const COutputGroup& group);
    void SaveImageInfo(nlohmann::json& family, const COutputGroupOsd& group);
    void SaveOGOsdInfo(nlohmann::json& family, const COutputGroupOsd& group);
    void SaveOGLogoInfo(nlohmann::json& family, const COutputGroupOsd& group);
    void SaveOGQuickFile(const COutputGroupIdentity& group);

    // Readers of the families (temporary group).
    void loadFamilies(const nlohmann::json& info, COutputGroup& group);
    void LoadImageInfo(const nlohmann::json& family, COutputGroupOsd& group);
    void LoadOGOsdInfo(const nlohmann::json& family, COutputGroupOsd& group);
    void LoadOGLogoInfo(const nlohmann::json& family, COutputGroupOsd& group);
    void LoadOGQuickFile(const COutputGroupIdentity& group);

    void addCopy(SGroupResourceCopy::EKind kind, uint8_t id, const std::string& source, const std::string& target);
    // Where a thumbnail may be restored: a canonical directory under the
    // group's OSD directory.
    bool isRestorableThumbnailDir(const std::string& dir) const;

    CDeviceSimulatorHelper& m_model;
    IParamsServices& m_params;
    uint8_t m_groupIdx;
    std::string m_groupDir;
    std::vector<SGroupResourceCopy>* m_copies = nullptr;
    std::optional<std::string> m_quickFile;

    // What restoreResources did, for loadParam to link and report.
    struct SLine {
        int level;  // logging::Level
        std::string text;
    };
    struct SRestored {
        bool done = false;
        std::vector<SLine> osdLines;
        std::vector<bool> osdKept;  // per item of the OSD family, in its order
        std::vector<SLine> quickLines;
        std::optional<std::string> quickFile;  // restored, to register
    };
    SRestored m_restored;
    void restoreOsd(const nlohmann::json& family, uint8_t canvasType);
    void restoreQuickFile();
};
