// Output-group file: text OSD items, logo items, background images and the
// quick file, with the resource directories that travel beside the file.

#include <filesystem>

#include "platform/Log.h"
#include "platform/LoopThreadMark.h"

#include "model/output_group/OutputGroup.h"
#include "model/output_group/QuickFileLimits.h"
#include "params/ParamsServices.h"
#include "params/mapping/StoreOutputGroupJson.h"
#include "params/mapping/StoreOutputGroupParam.h"
#include "util/Configure.h"
#include "util/FileUtils.h"
#include "util/JsonTeardown.h"
#include "util/JsonObject.h"

namespace fs = std::filesystem;
using paramjson::json;
using namespace ogjson;

namespace {

// Saving takes background pictures from under this root, loading puts the quick file back under
// it, and isCopyableSource accepts sources inside it, so the three must agree on the path.
std::string tmpPictureRoot() { return CConfigure().getTmpDir() + "/videoProcessor"; }

// Group 3 gives ".../quickFile/ogComplexLayout/og3". The directory belongs to one group alone,
// which is why restoreQuickFile may remove it whole without touching another group's file.
std::string liveQuickFileDir(uint8_t groupIdx) {
    return tmpPictureRoot() + "/quickFile/ogComplexLayout/og" + std::to_string(groupIdx);
}

// True when path, resolved through links, lies strictly inside root.
bool isInside(const std::string& path, const std::string& root) {
    // The error_code overloads keep a path that cannot be resolved from throwing; such a path
    // counts as outside. weakly_canonical also accepts a path whose last parts do not exist yet,
    // which a restore target needs.
    std::error_code ec;
    const fs::path p = fs::weakly_canonical(fs::path(path), ec);
    if (ec) return false;
    const fs::path r = fs::weakly_canonical(fs::path(root), ec);
    if (ec) return false;
    const std::string ps = p.string();
    // The added slash makes the prefix test stop at a directory boundary. With root "/a/osd",
    // "/a/osd2/x" does not begin with "/a/osd/", and "/a/osd" itself is too short to pass, so only
    // entries below the root are accepted.
    const std::string rs = r.string() + "/";
    return ps.size() > rs.size() && ps.compare(0, rs.size(), rs) == 0;
}

// Stored copies come only from the OSD directory or the temporary picture
// directories; anything else (a path a host set, a link leaving them) is
// treated as missing.
bool isCopyableSource(const std::string& dir) {
    return isDirectory(dir) && (isInside(dir, CConfigure().getOsdDir()) || isInside(dir, tmpPictureRoot()));
}

// A quick file is saved or restored only while it is a regular file no
// larger than a quick file can be; it is copied by its extent, so holes stay
// holes. False, with the line `op` writes in why, when it is too large or
// the copy failed.
bool copyQuickFile(const char* op, const std::string& file, const std::string& targetDir, std::string& why) {
    // The limit is cast to the signed type of the size so that both sides compare as int64_t. A
    // file of exactly kQuickFileMaxSize bytes still passes.
    const int64_t size = getFileSize(file);
    if (size > static_cast<int64_t>(kQuickFileMaxSize)) {
        why = fmt::format("{}: {} holds {} bytes, more than a quick file can hold, not copied", op, file, size);
        return false;
    }
    // The size test comes first, so an oversized file leaves the target directory as it was. From
    // here on the old content of targetDir is gone even if the copy then fails. The copy keeps the
    // source's file name, which restoreQuickFile relies on when it registers live +
    // "/complexLayout.bin".
    if (!recreateDir(targetDir) || !copyFile(file, appendPath(targetDir, fs::path(file).filename().string()))) {
        why = fmt::format("{}: copying {} to {} failed", op, file, targetDir);
        return false;
    }
    return true;
}

json osdColor(const SOGOsdColor& c) {
    return jsonteardown::object("bitWidth", c.bitWidth, "flag", c.flag, "r", c.r, "g", c.g, "b", c.b);
}

// A channel or flag missing from the document keeps the value c already has, so a partial colour
// changes just the members it names.
void osdColorFrom(const json& v, SOGOsdColor& c) {
    if (has(v, "bitWidth")) c.bitWidth = num<uint8_t>(v, "bitWidth");
    if (has(v, "flag")) c.flag = num<uint8_t>(v, "flag");
    if (has(v, "r")) c.r = num<uint16_t>(v, "r");
    if (has(v, "g")) c.g = num<uint16_t>(v, "g");
    if (has(v, "b")) c.b = num<uint16_t>(v, "b");
}

// Writes the member names that osdFromJson reads; a name or nesting changed here has to change
// there too, or the value falls back to its default on load. Names and content go through
// stringToText, while the face name and thumbnail path are stored as they are.
json osdToJson(const SOGOsdInfo& item) {
    const SOGOsdTextParam& t = item.textParam;
    json text = json::object();
    // The guard covers text until it is moved into j below, so an exception thrown while the
    // members are being filled still releases what was built.
    const CJsonRelease textGoes(text);
    text["textEffectFlag"] = t.textEffectFlag;
    text["faceName"] = t.faceName;
    text["fontSize"] = t.fontSize;
    text["fontColor"] = osdColor(t.fontColor);
    text["backColor"] = osdColor(t.backColor);
    text["textPictureEffectFlag"] = t.textPictureEffectFlag;
    text["customPictureSize"] = jsonteardown::object("width", t.customPictureWidth, "height", t.customPictureHeight);
    text["spacing"] = t.spacing;
    text["content"] = CBaseStoreParam::stringToText(t.content);
    json j = json::object();
    CJsonRelease jGoes(j);
    j["id"] = item.id;
    j["flag"] = item.flag;
    j["enable"] = item.enable;
    j["type"] = static_cast<int8_t>(item.type);
    j["name"] = CBaseStoreParam::stringToText(item.name);
    j["bListHidden"] = item.hiddenInList;
    j["opacity"] = item.opacity;
    j["thumbnailPathToWeb"] = item.thumbnailPath;
    j["textParam"] = std::move(text);
    j["posLock"] = item.posLock;
    j["osd_picture_width"] = item.pictureWidth;
    j["osd_picture_height"] = item.pictureHeight;
    j["display"] = jsonteardown::object("x", item.displayX,
                                        "y", item.displayY,
                                        "width", item.displayWidth,
                                        "height", item.displayHeight);
    j["scroll"] = jsonteardown::object("enable", item.scrollEnable,
                                       "direction", static_cast<int8_t>(item.textDirection),
                                       "speed", static_cast<uint32_t>(item.scrollSpeed));
    // The guard has to be disarmed before the return: j may be the caller's result object itself,
    // and an armed guard would then empty it on leaving the function.
    jGoes.keep();  // returned whole
    return j;
}

// Reads what osdToJson wrote. Each scalar is guarded by has(), so a missing member leaves the
// default of the freshly made item in place, and a document lacking some members still loads.
void osdFromJson(const json& v, SOGOsdInfo& item) {
    if (has(v, "id")) item.id = num<uint8_t>(v, "id");
    if (has(v, "flag")) item.flag = num<uint8_t>(v, "flag");
    // The value is read as unsigned 32 bits and cast back to the signed field, so a negative
    // number keeps its bit pattern: 4294967295 becomes -1.
    if (has(v, "enable")) item.enable = static_cast<int32_t>(num<uint32_t>(v, "enable"));
    if (has(v, "type")) item.type = enumNum<uint8_t>(v, "type");
    if (has(v, "name")) item.name = CBaseStoreParam::textToString(paramjson::text(member(v, "name")));
    if (has(v, "bListHidden")) item.hiddenInList = num<uint8_t>(v, "bListHidden");
    if (has(v, "opacity")) item.opacity = num<uint8_t>(v, "opacity");
    if (has(v, "thumbnailPathToWeb")) item.thumbnailPath = paramjson::text(member(v, "thumbnailPathToWeb"));
    const json& text = member(v, "textParam");
    SOGOsdTextParam& t = item.textParam;
    if (has(text, "textEffectFlag")) t.textEffectFlag = num<uint8_t>(text, "textEffectFlag");
    if (has(text, "faceName")) t.faceName = paramjson::text(member(text, "faceName"));
    if (has(text, "fontSize")) t.fontSize = num<uint16_t>(text, "fontSize");
    osdColorFrom(member(text, "fontColor"), t.fontColor);
    osdColorFrom(member(text, "backColor"), t.backColor);
    if (has(text, "textPictureEffectFlag")) t.textPictureEffectFlag = num<uint16_t>(text, "textPictureEffectFlag");
    const json& size = member(text, "customPictureSize");
    if (has(size, "width")) t.customPictureWidth = num<uint16_t>(size, "width");
    if (has(size, "height")) t.customPictureHeight = num<uint16_t>(size, "height");
    if (has(text, "spacing")) t.spacing = num<uint16_t>(text, "spacing");
    if (has(text, "content")) t.content = CBaseStoreParam::textToString(paramjson::text(member(text, "content")));
    if (has(v, "posLock")) item.posLock = num<uint8_t>(v, "posLock");
    if (has(v, "osd_picture_width")) item.pictureWidth = num<uint16_t>(v, "osd_picture_width");
    if (has(v, "osd_picture_height")) item.pictureHeight = num<uint16_t>(v, "osd_picture_height");
    const json& display = member(v, "display");
    // Positions are signed but read through uint16_t; the cast restores the sign, so 65531 becomes
    // -5. Width and height stay unsigned and need no cast.
    if (has(display, "x")) item.displayX = static_cast<int16_t>(num<uint16_t>(display, "x"));
    if (has(display, "y")) item.displayY = static_cast<int16_t>(num<uint16_t>(display, "y"));
    if (has(display, "width")) item.displayWidth = num<uint16_t>(display, "width");
    if (has(display, "height")) item.displayHeight = num<uint16_t>(display, "height");
    const json& scroll = member(v, "scroll");
    if (has(scroll, "enable")) item.scrollEnable = num<uint8_t>(scroll, "enable");
    if (has(scroll, "direction")) item.textDirection = enumNum<uint8_t>(scroll, "direction");
    if (has(scroll, "speed")) item.scrollSpeed = static_cast<int32_t>(num<uint32_t>(scroll, "speed"));
}

// Removes the elements of an array member whose key holds id; an array left
// empty becomes null, as if no element had qualified.
void dropById(json& list, const char* key, uint8_t id) {
    if (!list.is_array()) return;
    for (auto it = list.begin(); it != list.end();) {
        const auto found = it->find(key);
        // An element that is not an object has no such key and is stepped over. The comparison is
        // made in 64 bits, so a stored 257 does not wrap round and match id 1.
        if (found != it->end() && found->is_number() && found->get<int64_t>() == id) {
            // Emptied first: the erase moves each later item onto the one
            // before, and a move onto a non-empty value tears it down
            // allocating, inside a function that may not throw.
            jsonteardown::release(*it);
            // erase returns the iterator to the element that followed, so the loop advances only
            // in the other branch; advancing here as well would skip an element.
            it = list.erase(it);
        } else {
            ++it;
        }
    }
    if (list.empty()) list = nullptr;
}

}  // namespace

// The resource directories are keyed by kind and then by id, so OSD item 4 ("/osd/id4") and logo 4
// ("/logo/id4") do not collide. restoreOsd reads from this same path, so changing the layout would
// cut off groups already stored.
std::string CStoreOutputGroupParam::getOsdResourceDir(uint8_t id) const {
    return m_groupDir + "/osd/id" + std::to_string(id);
}
std::string CStoreOutputGroupParam::getLogoResourceDir(uint8_t id) const {
    return m_groupDir + "/logo/id" + std::to_string(id);
}
// Called with the group index both when saving and when restoring, so the "id" in this path is the
// group's and not an item's.
std::string CStoreOutputGroupParam::getQuickFileResourceDir(uint8_t id) const {
    return m_groupDir + "/quickfile/id" + std::to_string(id);
}
std::string CStoreOutputGroupParam::getBkgResourceDir(uint8_t id) const {
    return m_groupDir + "/bkg/imageId" + std::to_string(id);
}

// The copy is only noted down here, with its strings taken by value, so the list stays valid after
// the group it was read from has changed. Without a list nothing is recorded.
void CStoreOutputGroupParam::addCopy(SGroupResourceCopy::EKind kind, uint8_t id, const std::string& source,
                                     const std::string& target) {
    if (m_copies != nullptr) m_copies->push_back({kind, id, source, target});
}

// Works on the list and the document alone, without a store object or a live group, which is what
// allows it to run on another thread. Copies are made in the order they were recorded.
void CStoreOutputGroupParam::runResourceCopies(const std::vector<SGroupResourceCopy>& copies, json& doc) {
    json* info = nullptr;
    // With no usable "outputGroupInfo" object the copies are still made; info stays null and only
    // the dropping of items is skipped.
    if (doc.is_object() && doc.contains("outputGroupInfo") && doc["outputGroupInfo"].is_object()) {
        info = &doc["outputGroupInfo"];
    }
    for (const SGroupResourceCopy& c : copies) {
        switch (c.kind) {
            case SGroupResourceCopy::Background:
                // The source was built by SaveImageInfo from the picture root and the id rather
                // than taken from a path held by an item, so the result of the copy is the only
                // test. A failed copy removes the image with that id.
                if (!copyDirTree(c.source, c.target) && info != nullptr && (*info)["og_imageInfo"].is_object()) {
                    json& list = (*info)["og_imageInfo"]["imageInfo"];
                    dropById(list, "image_id", c.id);
                    // SaveImageInfo always writes "imageInfo" as an array, but dropById turns an
                    // emptied one into null. Putting an empty array back keeps the family's shape,
                    // with its master switch still stored.
                    if (list.is_null()) jsonteardown::replace(list, json::array());
                }
                break;
            case SGroupResourceCopy::Osd:
            case SGroupResourceCopy::Logo: {
                const bool osd = c.kind == SGroupResourceCopy::Osd;
                // This source is the parent of a path held by the item, so its location is tested
                // before anything is read from it.
                if (isCopyableSource(c.source)) {
                    copyDirTree(c.source, c.target);
                } else {
                    logging::error("{}: {} not exist, delete osd {} param!", osd ? "SaveOGOsdInfo" : "SaveOGLogoInfo",
                                  c.source, c.id);
                    if (info != nullptr) {
                        // The two families name their id differently: "id" in "og_osd",
                        // "og_logo_id" in "og_logo_info". If the last item goes, the family itself
                        // becomes null, which the loaders pass over.
                        dropById((*info)[osd ? "og_osd" : "og_logo_info"], osd ? "id" : "og_logo_id", c.id);
                    }
                }
                break;
            }
            case SGroupResourceCopy::QuickFile:
                // For the quick file the source is the file itself, so the location test is
                // applied to its parent directory and the file is then tested on its own. Nothing
                // is taken out of doc on failure, since SaveOGQuickFile writes no family there.
                if (isCopyableSource(getParentPath(c.source)) && isRegularFile(c.source)) {
                    std::string why;
                    if (!copyQuickFile("SaveOGQuickFile", c.source, c.target, why)) logging::error("{}", why);
                } else {
                    logging::error("{}: {} not exist, delete quickfile {} param!", "SaveOGQuickFile",
                                   getParentPath(c.source), c.id);
                }
                break;
        }
    }
}

void CStoreOutputGroupParam::SaveImageInfo(json& family, const COutputGroupOsd& group) {
    const std::vector<SOGImageInfo> images = group.getBackgroundImages(false);
    // Without images the family stays as it was handed in, and the master switch is not stored
    // either.
    if (images.empty()) return;
    json local = json::object();
    const CJsonRelease localGoes(local);
    local["image_master_switch"] = static_cast<int8_t>(group.getBackgroundMasterSwitch());
    local["imageInfo"] = json::array();
    for (const SOGImageInfo& image : images) {
        // Only a picture that has a resource and does not come from the image library needs its
        // directory copied. The other images are still written to the document, just without a
        // copy.
        if (image.type == EOGImageType_Picture && image.hasResource() && image.fromImageLib == 0) {
            addCopy(SGroupResourceCopy::Background, image.id,
                    tmpPictureRoot() + "/bkg/imageId" + std::to_string(image.id), getBkgResourceDir(image.id));
        }
        local["imageInfo"].push_back(imageToJson(image));
    }
    family = std::move(local);
}

// Logo items are left to SaveOGLogoInfo, which reads the same item list. push_back turns a null
// family into an array on the first item, so a group without such items leaves it null.
void CStoreOutputGroupParam::SaveOGOsdInfo(json& family, const COutputGroupOsd& group) {
    for (const SOGOsdInfo& item : group.getOsdInfos(false)) {
        if (item.type == EOGOsdType_Logo) continue;
        if (item.hasResource()) {
            addCopy(SGroupResourceCopy::Osd, item.id, getParentPath(item.thumbnailPath), getOsdResourceDir(item.id));
        }
        family.push_back(osdToJson(item));
    }
}

void CStoreOutputGroupParam::SaveOGLogoInfo(json& family, const COutputGroupOsd& group) {
    for (const SOGOsdInfo& item : group.getOsdInfos(false)) {
        if (item.type == EOGOsdType_Subtitle) continue;
        // Unlike the text items above, a logo taken from the image library gets no copy. The
        // source directory comes from importPath here, not from thumbnailPath.
        if (item.hasResource() && item.fromImageLib == 0) {
            addCopy(SGroupResourceCopy::Logo, item.id, getParentPath(item.importPath), getLogoResourceDir(item.id));
        }
        family.push_back(logoToJson(item));
    }
}

void CStoreOutputGroupParam::SaveOGQuickFile(const COutputGroupIdentity& group) {
    logging::info("{} start...", "SaveOGQuickFile");
    // The path was looked up beforehand, so no service is asked here and the group may be a copy
    // stored on another thread. Having no quick file is an ordinary case and is logged at info.
    if (!m_quickFile) {
        logging::info("{}: ogId={}: quickFile not exist!", "SaveOGQuickFile", group.getGroupIdx());
        return;
    }
    addCopy(SGroupResourceCopy::QuickFile, group.getGroupIdx(), *m_quickFile,
            getQuickFileResourceDir(group.getGroupIdx()));
}

void CStoreOutputGroupParam::LoadImageInfo(const json& family, COutputGroupOsd& group) {
    // A missing family leaves the group's images untouched, whereas a family with an empty list
    // reaches setBackgroundImages and sets an empty list.
    if (family.is_null()) return;
    const uint8_t masterSwitch = num<uint8_t>(family, "image_master_switch");
    std::vector<SOGImageInfo> images;
    const json& list = member(family, "imageInfo");
    if (isArrayOrThrow(list)) {
        for (const json& e : list) {
            SOGImageInfo image;
            // An element that imageFromJson turns down is skipped without giving up the rest of
            // the list.
            if (!imageFromJson(e, image)) continue;
            logging::info("{} id {} citedId {}", "LoadImageInfo", image.id, image.citedId);
            images.push_back(image);
        }
    }
    group.setBackgroundImages(masterSwitch, images);
}

bool CStoreOutputGroupParam::isRestorableThumbnailDir(const std::string& dir) const {
    const fs::path p(dir);
    // The path comes from the stored document, so it has to be absolute and already in normal
    // form: "/a/b/../c" normalises to "/a/c", differs from what was given and is refused. isInside
    // then resolves links, which this purely textual test cannot see.
    if (dir.empty() || !p.is_absolute() || p.lexically_normal().string() != dir) return false;
    return isInside(dir, CConfigure().getOsdGroupDir(m_groupIdx));
}

void CStoreOutputGroupParam::restoreResources(const json& doc) {
    // Copies and syncs: they would hold every host on the model's thread.
    TAMRIK_ASSERT_OFF_LOOP_THREAD("CStoreOutputGroupParam::restoreResources");
    // Starting from a fresh record keeps log lines and kept flags of an earlier call from mixing
    // with this one. done is set ahead of the early returns, so a document with nothing to restore
    // still counts as handled.
    m_restored = SRestored{};
    m_restored.done = true;
    try {
        const json& info = member(doc, "outputGroupInfo");
        if (info.is_null()) return;
        // A document without a canvas type is treated as type 0, for which thumbnails are
        // restored.
        uint8_t canvasType = 0;
        const json& canvas = member(info, "OGCanvasType");
        if (has(canvas, "OGCanvasType_canvasType")) canvasType = enumNum<uint8_t>(canvas, "OGCanvasType_canvasType");
        restoreOsd(member(info, "og_osd"), canvasType);
    } catch (const json::exception&) {
        // The apply meets the same value and refuses the file (logged there).
        return;
    }
    // The quick file is looked for on disk and not named in the document, so this runs even when
    // "og_osd" is missing. It is not reached when the canvas type or the OSD family could not be
    // read.
    restoreQuickFile();
}

void CStoreOutputGroupParam::restoreOsd(const json& family, uint8_t canvasType) {
    if (family.is_null()) return;
    const auto say = [this](logging::Level level, std::string text) {
        m_restored.osdLines.push_back({static_cast<int>(level), std::move(text)});
    };
    CConfigure configure;
    // The directory is emptied before the loop, so thumbnails of items no longer in the document
    // do not linger. Doing it later would delete what the loop has just copied.
    recreateDir(configure.getOsdGroupDir(m_groupIdx));
    // An object is read member by member, like an array of its values.
    for (const json& e : family) {
        SOGOsdInfo item;
        osdFromJson(e, item);
        bool kept = true;
        // An item without a resource, and any item when the canvas type is 2, is kept without
        // looking for a thumbnail.
        if (item.hasResource() && canvasType != 2) {
            // The stored copy is found by item id, while the target is the directory of the
            // thumbnail path in the document, so the restored item can keep its path unchanged.
            const std::string copy = getOsdResourceDir(item.id);
            const std::string target = getParentPath(item.thumbnailPath);
            if (!hasMatchingFile(copy, "thumb")) {
                say(logging::Level::error, fmt::format("{}: can't find thumbnail", "LoadOGOsdInfo"));
                kept = false;
            } else if (!isRestorableThumbnailDir(target)) {
                say(logging::Level::error,
                    fmt::format("{}: thumbnail directory {} is outside the group's OSD directory, osd {} dropped",
                                "LoadOGOsdInfo", target, item.id));
                kept = false;
            } else {
                say(logging::Level::debug,
                    fmt::format("{}: copy dir={}, dest dir={}", "LoadOGOsdInfo", copy, item.thumbnailPath));
                copyDirTree(copy, target);
                syncFile(item.thumbnailPath);
            }
        }
        // One flag is pushed for every item, dropped ones included, because LoadOGOsdInfo matches
        // flags to items by position. Three items with the second dropped give true, false, true.
        m_restored.osdKept.push_back(kept);
    }
    // Done once after the loop, so that the directories and files just copied are there when the
    // rights are granted.
    grantReadExecute(configure.getOsdDir());
}

void CStoreOutputGroupParam::restoreQuickFile() {
    const auto say = [this](logging::Level level, std::string text) {
        m_restored.quickLines.push_back({static_cast<int>(level), std::move(text)});
    };
    const std::string live = liveQuickFileDir(m_groupIdx);
    // Removed before the stored copy is even looked for, so a group stored without a quick file
    // does not keep the one that was live before the load.
    removeDirTree(live);
    const std::string copy = getQuickFileResourceDir(m_groupIdx);
    if (!isDirectory(copy)) {
        say(logging::Level::error, fmt::format("{} no exist {} folder!", "LoadOGQuickFile", copy));
        return;
    }
    const std::string file = live + "/complexLayout.bin";
    if (!isRegularFile(copy + "/complexLayout.bin")) {
        say(logging::Level::error, fmt::format("{} no exist {} file", "LoadOGQuickFile", file));
        return;
    }
    std::string why;
    if (!copyQuickFile("LoadOGQuickFile", copy + "/complexLayout.bin", live, why)) {
        say(logging::Level::error, std::move(why));
        return;
    }
    // Set only after the copy succeeded. Each earlier return leaves it empty, and LoadOGQuickFile
    // then registers nothing.
    m_restored.quickFile = file;
}

void CStoreOutputGroupParam::LoadOGOsdInfo(const json& family, COutputGroupOsd& group) {
    if (family.is_null()) return;
    // Lines gathered on the restoring thread are written here, so they appear in the log at the
    // point where the family is applied.
    for (const SLine& line : m_restored.osdLines) logging::log(static_cast<logging::Level>(line.level), line.text);
    // The items whose thumbnails came back (or need none), as restored.
    std::vector<SOGOsdInfo> kept;
    size_t at = 0;
    for (const json& e : family) {
        SOGOsdInfo item;
        osdFromJson(e, item);
        // The family must be walked in the same order as in restoreOsd. The bounds test makes an
        // item without a recorded flag count as not restored, so it is dropped.
        const bool restored = at < m_restored.osdKept.size() && m_restored.osdKept[at];
        ++at;
        if (restored) kept.push_back(std::move(item));
    }
    group.setOsdInfos(kept);
    // Runs after the list has been set, since it works on the items the group now holds.
    group.osdValidyAdjustment();
    logging::debug("LoadOGOsdInfo");
}

void CStoreOutputGroupParam::LoadOGLogoInfo(const json& family, COutputGroupOsd& group) {
    // Stricter than the OSD family: an object or any other value that is not an array is ignored
    // here, not read member by member.
    if (!family.is_array()) return;
    for (const json& e : family) {
        SOGOsdInfo item;
        logoFromJson(e, item);
        group.addOsdInfo(item, item.id);
    }
}

void CStoreOutputGroupParam::LoadOGQuickFile(const COutputGroupIdentity& group) {
    logging::info("LoadOGQuickFile start.. ");
    for (const SLine& line : m_restored.quickLines) logging::log(static_cast<logging::Level>(line.level), line.text);
    // Only the index and the path are passed on; the file was copied by restoreQuickFile, so no
    // file work falls on the model's thread.
    if (m_restored.quickFile) m_params.registerQuickFile(group.getGroupIdx(), *m_restored.quickFile);
}
