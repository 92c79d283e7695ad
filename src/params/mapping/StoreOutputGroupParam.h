#pragma once
// The output-group file: one output group of the model to the document
// {"outputGroupInfo": {...}} and back. A store reads the live group (model
// thread); the picture families name resource directories to copy into the
// group's directory of the parameter directory, which the writer copies on
// its own thread (deferResourceCopies) or the store copies at once. A load
// fills a temporary group and copies it over the live one only when every
// family read cleanly; thumbnails and the quick file are restored on the way.
// Objects live on the stack for one call; not thread-safe.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "params/mapping/BaseStoreParam.h"

class COutputGroup;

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
    CStoreOutputGroupParam(uint8_t groupIdx, std::string groupDir);

    // Fills doc["outputGroupInfo"]; an index without a live group leaves doc
    // untouched (logged at err).
    void storeParam(nlohmann::json& doc) override;
    // Applies doc["outputGroupInfo"] to the live group of the index, creating
    // it when missing; false when there is nothing to load or a value has the
    // wrong JSON type (the live group is then untouched).
    bool loadParam(nlohmann::json& doc) override;
    // The same mapping on a given group (a copy taken on the model's thread
    // may be stored on another) with the quick file's path as it was looked
    // up there (none: the group has no quick file).
    void storeFrom(const COutputGroup& group, const std::optional<std::string>& quickFile, nlohmann::json& doc);
    // The quick file's path of a group (model thread).
    static std::optional<std::string> lookUpQuickFile(uint8_t groupIdx);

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
    void SaveImageInfo(nlohmann::json& family, const COutputGroup& group);
    void SaveOGOsdInfo(nlohmann::json& family, const COutputGroup& group);
    void SaveOGLogoInfo(nlohmann::json& family, const COutputGroup& group);
    void SaveOGQuickFile(const COutputGroup& group);

    // Readers of the families (temporary group).
    void loadFamilies(const nlohmann::json& info, COutputGroup& group);
    void LoadImageInfo(const nlohmann::json& family, COutputGroup& group);
    void LoadOGOsdInfo(const nlohmann::json& family, COutputGroup& group);
    void LoadOGLogoInfo(const nlohmann::json& family, COutputGroup& group);
    void LoadOGQuickFile(COutputGroup& group);

    void addCopy(SGroupResourceCopy::EKind kind, uint8_t id, const std::string& source, const std::string& target);
    // Where a thumbnail may be restored: a canonical directory under the
    // group's OSD directory.
    bool isRestorableThumbnailDir(const std::string& dir) const;

    uint8_t m_groupIdx;
    std::string m_groupDir;
    std::vector<SGroupResourceCopy>* m_copies = nullptr;
    std::optional<std::string> m_quickFile;
};
