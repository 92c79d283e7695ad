// Output-group file: the frame of the document, the screen and canvas
// types, the name, the output-port joint and entries, the EDID record, and
// the store and load sequences that call every family.

#include "params/mapping/StoreOutputGroupParam.h"

#include <memory>

#include "platform/Log.h"

#include "model/output_group/OutputGroup.h"
#include "model/state/BasicData.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "params/ParamsServices.h"
#include "params/mapping/StoreOutputGroupJson.h"
#include "util/JsonTeardown.h"
#include "util/JsonObject.h"

using paramjson::copyOf;
using paramjson::json;
using namespace ogjson;

namespace ogjson {

bool trustedImageLibraryIds(const SImageLibInfo& lib, std::vector<int32_t>& ids) {
    if (!lib.isCapacityValid()) return false;
    // ids is filled before the count is compared, so it holds the list even when the result is
    // false. Callers may use it only after true.
    ids = lib.getImageIdList();
    // A library holding 3 ids but reporting 5 images is taken as incomplete: pruning by it could
    // drop references to the 2 it does not list.
    if (ids.size() != lib.getOriginImageCount()) {
        logging::warn("{}: image library holds {} images but reports {}: references kept", "LoadOGInfo", ids.size(),
                     lib.getOriginImageCount());
        return false;
    }
    return true;
}

}  // namespace ogjson

namespace {

// Puts the canvas with its box grid and the port joint into one family; LoadOGOutportJoint takes
// them apart again.
json SaveOGOutportJoint(const COutputGroupPorts& g) {
    const SOGCanvas c = g.getCanvas();
    const SOGOutputPortJoint p = g.getOutputPortJoint();
    json j = json::object();
    CJsonRelease jGoes(j);
    j["portJoint_canvasWidth"] = copyOf(c.width);
    j["portJoint_canvasHeight"] = copyOf(c.height);
    // Only the lowest bit is stored, so a flag of 3 is written as 1.
    j["portJoint_canvasCalcFlag"] = c.autoCalc & 1;
    j["portJoint_boxRowCnt"] = copyOf(c.boxRows);
    j["portJoint_boxColumnCnt"] = copyOf(c.boxColumns);
    // Signed in the group, unsigned in the file. The loader reads 32 unsigned bits and casts back,
    // so the bit pattern survives: -1 is written as 4294967295 and becomes -1 again.
    j["portJoint_boxWidth"] = static_cast<uint32_t>(copyOf(c.boxWidth));
    j["portJoint_boxHeight"] = static_cast<uint32_t>(copyOf(c.boxHeight));
    j["portJoint_flag"] = p.jointFlag;
    j["portJoint_portCnt"] = p.portCount;
    j["portJoint_lineCnt"] = p.lineCount;
    j["portJoint_columnCnt"] = p.columnCount;
    jGoes.keep();  // returned whole
    return j;
}

// Writes the flat record of one output port: which board and connector it is, and where it lies on
// the canvas. LoadOGOutportArea reads the same keys.
json SaveOGOutportArea(const SOGOutputPortInfo& e) {
    json j = json::object();
    CJsonRelease jGoes(j);
    j["portInfo_id"] = static_cast<uint32_t>(copyOf(e.id));
    j["portInfo_boardslot"] = copyOf(e.slot);
    j["portInfo_boardType"] = e.boardType;
    j["portInfo_boardIdx"] = e.boardIdx;
    j["portInfo_videoType"] = e.videoType;
    j["portInfo_videoIdx"] = e.videoIdx;
    j["portPosition_x"] = copyOf(e.x);
    j["portPosition_y"] = copyOf(e.y);
    j["portPosition_width"] = static_cast<uint32_t>(copyOf(e.width));
    j["portPosition_height"] = static_cast<uint32_t>(copyOf(e.height));
    jGoes.keep();  // returned whole
    return j;
}

json SaveOGOutportInfo(const COutputGroupPorts& g) {
    json family;  // null without entries
    CJsonRelease familyGoes(family);
    // Each entry is written from the copy: two entries sharing an id stay two.
    for (const SOGOutputPortInfo& e : g.getOutputPorts()) {
        // Each record is wrapped in an object of its own under "portInfoHeader"; the loader looks
        // for that wrapper and skips elements without it.
        family.push_back(jsonteardown::object("portInfoHeader", SaveOGOutportArea(e)));
    }
    familyGoes.keep();  // returned whole
    return family;
}

json SaveOGEDID(const COutputGroupPorts& g) {
    const SOGEdidInfo e = g.getEdidInfo();
    json j = json::object();
    CJsonRelease jGoes(j);
    j["OGEDIDInfo_freq"] = copyOf(e.OGEDIDInfo_freq);
    j["OGEDIDInfo_width"] = copyOf(e.OGEDIDInfo_width);
    j["OGEDIDInfo_height"] = copyOf(e.OGEDIDInfo_height);
    j["OGEDIDInfo_flag"] = copyOf(e.OGEDIDInfo_flag);
    // The whole buffer goes out as byte text, whatever the flag beside it says.
    j["OGEDIDInfo_data"] = byteText(e.OGEDIDInfo_data, sizeof(e.OGEDIDInfo_data));
    jGoes.keep();  // returned whole
    return j;
}

void LoadOGOutportJoint(const json& family, COutputGroupPorts& g) {
    if (family.is_null()) return;
    // Read as unsigned and cast to the signed type the group takes, the reverse of the casts made
    // when saving. The same holds for the box sizes below.
    g.setCanvasSize(static_cast<int32_t>(num<uint32_t>(family, "portJoint_canvasWidth")),
                    static_cast<int32_t>(num<uint32_t>(family, "portJoint_canvasHeight")));
    g.setCanvasCalcFlag(num<uint8_t>(family, "portJoint_canvasCalcFlag"));
    g.setBoxDistribution(num<uint16_t>(family, "portJoint_boxRowCnt"), num<uint16_t>(family, "portJoint_boxColumnCnt"),
                         static_cast<int32_t>(num<uint32_t>(family, "portJoint_boxWidth")),
                         static_cast<int32_t>(num<uint32_t>(family, "portJoint_boxHeight")));
    // Collected into one record and set with a single call, so the entries are emptied once, after
    // all the joint's numbers have been read.
    SOGOutputPortJoint joint;
    joint.portCount = num<uint8_t>(family, "portJoint_portCnt");
    joint.jointFlag = num<uint8_t>(family, "portJoint_flag");
    joint.lineCount = num<uint8_t>(family, "portJoint_lineCnt");
    joint.columnCount = num<uint8_t>(family, "portJoint_columnCnt");
    g.setOutputPortJoint(joint);  // empties the entries: read before "portInfo"
    logging::debug("LoadOGOutportJoint");
}

void LoadOGOutportArea(const json& header, COutputGroupPorts& g) {
    // An element without its header is skipped and the other entries still load.
    if (header.is_null()) return;
    SOGOutputPortInfo e;
    e.id = static_cast<int32_t>(num<uint32_t>(header, "portInfo_id"));
    e.slot = num<uint16_t>(header, "portInfo_boardslot");
    e.boardType = enumNum<uint8_t>(header, "portInfo_boardType");
    e.boardIdx = num<uint8_t>(header, "portInfo_boardIdx");
    e.videoType = enumNum<uint8_t>(header, "portInfo_videoType");
    e.videoIdx = num<uint8_t>(header, "portInfo_videoIdx");
    e.x = static_cast<int32_t>(num<uint32_t>(header, "portPosition_x"));
    e.y = static_cast<int32_t>(num<uint32_t>(header, "portPosition_y"));
    e.width = static_cast<int32_t>(num<uint32_t>(header, "portPosition_width"));
    e.height = static_cast<int32_t>(num<uint32_t>(header, "portPosition_height"));
    // The entry is complete before it is added, so a type error in any of its fields leaves no
    // half-filled port behind.
    g.addOutputPortInfo(e, true);
    logging::debug("LoadOGOutportArea");
}

void LoadOGOutportInfo(const json& family, COutputGroupPorts& g) {
    // A group saved without entries has null here. Clearing makes the loaded group match that.
    if (!family.is_array()) {
        g.clearOutputPorts();
        return;
    }
    for (const json& element : family) LoadOGOutportArea(member(element, "portInfoHeader"), g);
    logging::debug("LoadOGOutportInfo");
}

void LoadOGName(const json& family, COutputGroup& g) {
    if (family.is_null()) return;
    // Starts as zeros, so bytes the text does not supply stay 0. If the family is there but the
    // key is not, the name becomes empty; without the family the group keeps the name it was
    // constructed with.
    char name[64] = {};
    fromByteText(member(family, "OGName_name"), name, sizeof(name));
    g.setName(name, sizeof(name));
    logging::debug("LoadOGName");
}

void LoadOGEDID(const json& family, COutputGroupPorts& g) {
    if (family.is_null()) return;
    // The numbers are all overwritten, missing ones with 0. The data buffer is changed only as far
    // as the text reaches.
    SOGEdidInfo e;
    e.OGEDIDInfo_freq = num<uint16_t>(family, "OGEDIDInfo_freq");
    e.OGEDIDInfo_width = num<uint16_t>(family, "OGEDIDInfo_width");
    e.OGEDIDInfo_height = num<uint16_t>(family, "OGEDIDInfo_height");
    e.OGEDIDInfo_flag = num<uint16_t>(family, "OGEDIDInfo_flag");
    fromByteText(member(family, "OGEDIDInfo_data"), e.OGEDIDInfo_data, sizeof(e.OGEDIDInfo_data));
    g.setEdidInfo(e);
    logging::debug("LoadOGEDID");
}

}  // namespace

CStoreOutputGroupParam::CStoreOutputGroupParam(CDeviceSimulatorHelper& model, uint8_t groupIdx, std::string groupDir,
                                               IParamsServices* services)
    : m_model(model),
      m_params(handedParamsServices(services)),
      m_groupIdx(groupIdx),
      m_groupDir(std::move(groupDir)) {}

// Writes each family under its fixed key. The keys are the file format, odd spellings such as
// "OGPrciseColor" and "og_msic_info" included, and loadFamilies looks up the same strings:
// changing one here alone would make that family read as absent.
void CStoreOutputGroupParam::saveFamilies(json& info, const COutputGroup& g) {
    info["OGScreenType"] = jsonteardown::object("OGScreenType_screenType", g.identity().getScreenType());
    info["OGCanvasType"] = jsonteardown::object("OGCanvasType_canvasType", g.identity().getCanvasType());
    const OGName name = g.getName();
    info["OGName"] = jsonteardown::object("OGName_name", byteText(name.data(), name.size()));
    info["portJoint"] = SaveOGOutportJoint(g.ports());
    info["portInfo"] = SaveOGOutportInfo(g.ports());
    info["OGEDIDInfo"] = SaveOGEDID(g.ports());
    info["OGLayerInfo"] = SaveOGLayerInfo(g.layers());
    info["OGBrightColor"] = SaveOGBrightColor(g.colour());
    info["OGSplitLine"] = SaveOGSplitLine(g.ports().getSplitLine(), "OGSplitLine");
    info["OGOutputPortSplitLine"] = SaveOGSplitLine(g.ports().getOutputPortSplitLine(), "OGOutputPortSplitLine");
    info["OGCustomLayerSplitLine"] = SaveOGCustomLayerSplitLines(g.layers());
    info["OGPrciseColor"] = SaveOGPreciseColor(g.colour());
    info["OGHdrInfo"] = SaveOGHdrInfo(g.colour());
    info["OGPresetSceneCyclically"] = SaveOGPresetSceneCyclically(g.presets());
    info["OG3DInfo"] = SaveOG3DInfo(g.colour());
    info["og_scene_group"] = SaveOGSceneGroup(g.presets());
    info["og_bit_width"] = SaveOGBitWidth(g.colour());
    info["og_fade_in_out"] = SaveOGFadeInOut(g.colour());
    info["og_black_fade_time"] = SaveOGBlackFadeTime(g.colour());
    info["og_added_delay_cnt"] = SaveOGAddedDelayCnt(g.colour());
    info["og_msic_info"] = SaveOGMiscInfo(g);
    info["og_sync"] = SaveOGVSync(g.ports());
    info["og_frame_muti"] = SaveOGMutiInfo(g.ports());
    info["og_double_canvas"] = SaveOGDoubleCanvasInfo(g.ports());
    // The null creates the key first, so the function below gets a reference to an existing entry,
    // and the key is in the file even if nothing is written to it. The OSD and logo families are
    // done the same way.
    info["og_imageInfo"] = nullptr;
    SaveImageInfo(info["og_imageInfo"], g.osd());
    info["og_osd"] = nullptr;
    SaveOGOsdInfo(info["og_osd"], g.osd());
    info["og_logo_info"] = nullptr;
    SaveOGLogoInfo(info["og_logo_info"], g.osd());
    info["quickfile"] = nullptr;  // the quick file travels as a directory
    // Takes no JSON entry, unlike its neighbours. storeFrom has already set m_quickFile when this
    // runs.
    SaveOGQuickFile(g.identity());
    info["ogInputSignalBackup"] = SaveOGInputSignalBackupWay(g.ports());
}

// Finds the live group and its quick file, then leaves the writing to storeFrom. For an unknown
// group doc stays untouched.
void CStoreOutputGroupParam::storeParam(json& doc) {
    COutputGroup* group = m_model.getOutputGroup(m_groupIdx);
    if (group == nullptr) {
        logging::error("can't find output group! groupIdx={}", m_groupIdx);
        return;
    }
    storeFrom(*group, lookUpQuickFile(m_params, m_groupIdx), doc);
}

// An empty optional means the services reported no quick file; it is kept apart from a path that
// was reported but happens to be empty.
std::optional<std::string> CStoreOutputGroupParam::lookUpQuickFile(IParamsServices& services, uint8_t groupIdx) {
    std::string path;
    if (!services.quickFilePath(groupIdx, path)) return std::nullopt;
    return path;
}

void CStoreOutputGroupParam::storeFrom(const COutputGroup& group, const std::optional<std::string>& quickFile,
                                       json& doc) {
    // Set before saveFamilies runs, and replaced on every store, so a path from an earlier store
    // cannot linger.
    m_quickFile = quickFile;
    // Without a deferred list the resource copies are made here, at once.
    std::vector<SGroupResourceCopy> now;
    // A list already set in m_copies means that its owner will run the copies later. Otherwise the
    // member points at the local list for the length of this call.
    const bool deferred = m_copies != nullptr;
    if (!deferred) m_copies = &now;
    json info = json::object();
    // Memory run short while the families are written leaves a tree the
    // library's own teardown would allocate for, inside a destructor.
    CJsonRelease<json> releaseInfo(info);
    // Everything is built in info first, so doc is not changed until the families are complete.
    saveFamilies(info, group);
    // An earlier store's group in the document goes emptied, never torn down.
    if (!doc.is_object()) jsonteardown::replace(doc, json::object());
    // Replaces this one key; other members of an object document stay.
    jsonteardown::replace(doc["outputGroupInfo"], std::move(info));
    if (!deferred) {
        // The list is a local of this call. If the member kept pointing at it, the next store
        // would take it for a deferred list and write to memory that is gone.
        m_copies = nullptr;
        runResourceCopies(now, doc);
    }
}

// Hands each family to its loader, or null when the key is missing. Many loaders then keep what
// the new group started with, while those for the port entries and layers clear theirs. Screen and
// canvas type are absent here because loadParam needs them earlier, to construct the group.
void CStoreOutputGroupParam::loadFamilies(const json& info, COutputGroup& g) {
    // Must stay ahead of the port entries: setting the joint empties them, so the reverse order
    // would lose every port just loaded.
    LoadOGOutportJoint(member(info, "portJoint"), g.ports());
    LoadOGOutportInfo(member(info, "portInfo"), g.ports());
    LoadOGName(member(info, "OGName"), g);
    LoadOGEDID(member(info, "OGEDIDInfo"), g.ports());
    LoadOGLayerInfo(member(info, "OGLayerInfo"), g.layers());
    LoadOGBrightColor(member(info, "OGBrightColor"), g.colour());
    LoadOGSplitLine(member(info, "OGSplitLine"), g.ports());
    LoadOGCustomLayerSplitLines(member(info, "OGCustomLayerSplitLine"), g.layers());
    LoadOGPreciseColor(member(info, "OGPrciseColor"), g.colour());
    LoadOGHdrInfo(member(info, "OGHdrInfo"), g.colour());
    LoadOGPresetSceneCyclically(member(info, "OGPresetSceneCyclically"), g.presets());
    LoadOG3DInfo(member(info, "OG3DInfo"), g.colour());
    LoadOGSceneGroup(member(info, "og_scene_group"), g.presets());
    LoadOGBitWidth(member(info, "og_bit_width"), g.colour());
    LoadOGFadeInOut(member(info, "og_fade_in_out"), g.colour());
    LoadOGBlackFadeTime(member(info, "og_black_fade_time"), g.colour());
    LoadOGAddedDelayCnt(member(info, "og_added_delay_cnt"), g.colour());
    LoadOGMiscInfo(member(info, "og_msic_info"), g);
    LoadOGVSync(member(info, "og_sync"), g.ports());
    LoadOGMutiInfo(member(info, "og_frame_muti"), g.ports());
    LoadOGDoubleCanvasInfo(member(info, "og_double_canvas"), g.ports());
    LoadImageInfo(member(info, "og_imageInfo"), g.osd());
    LoadOGOsdInfo(member(info, "og_osd"), g.osd());
    LoadOGLogoInfo(member(info, "og_logo_info"), g.osd());
    // Gets no part of the document, because the quick file is not stored in the JSON.
    LoadOGQuickFile(g.identity());
    LoadOGInputSignalBackupWay(member(info, "ogInputSignalBackup"), g.ports());
}

bool CStoreOutputGroupParam::loadParam(json& doc) {
    if (doc.is_null()) return false;
    // The loaders restore the files before the apply, on their own thread.
    if (!m_restored.done) restoreResources(doc);
    // Declared outside the try block because the filled group is copied to the live one after it.
    // On an early return the pointer frees it.
    std::unique_ptr<COutputGroup> temp;
    try {
        const json& info = member(doc, "outputGroupInfo");
        if (info.is_null()) return false;
        // Both types stay 0 when the file does not give them, and the group is then constructed
        // with 0.
        uint8_t screenType = 0;
        uint8_t canvasType = 0;
        const json& screen = member(info, "OGScreenType");
        if (!screen.is_null()) {
            if (has(screen, "OGScreenType_screenType")) screenType = enumNum<uint8_t>(screen, "OGScreenType_screenType");
            logging::debug("LoadOGScreenType");
        }
        const json& canvas = member(info, "OGCanvasType");
        if (!canvas.is_null()) {
            if (has(canvas, "OGCanvasType_canvasType")) canvasType = enumNum<uint8_t>(canvas, "OGCanvasType_canvasType");
            logging::debug("LoadOGCanvasType");
        }
        // All families load into this separate group. A type error in the last of them therefore
        // costs nothing: the live group has not been touched yet.
        temp = std::make_unique<COutputGroup>(m_groupIdx, screenType, canvasType, &m_model, &m_model.outputGroupIds());
        loadFamilies(info, *temp);
    } catch (const json::exception& e) {
        // The live group is untouched: the temporary one goes.
        logging::error("{}: output group {} not loaded: {}", "LoadOGInfo", m_groupIdx, e.what());
        return false;
    }
    COutputGroup* live = m_model.getOutputGroup(m_groupIdx);
    // A missing group is added only now, after the file has been read in full, so a bad file
    // cannot leave an empty group in the model. Its types come from the file.
    if (live == nullptr) live = m_model.addOutputGroup(m_groupIdx, temp->identity().getScreenType(), temp->identity().getCanvasType());
    if (live == nullptr) {
        logging::error("{}: output group {} cannot be created", "LoadOGInfo", m_groupIdx);
        return false;
    }
    *live = *temp;
    // The loaded group has no batch open (its flag came from the file's
    // defaults): ids a host held for it before must not be written later.
    m_params.dropHeldFpgaParams(m_groupIdx);
    // These steps work on the live group and so must follow the assignment, which would overwrite
    // their results.
    live->layers().ensureMinLayerCount();
    live->boards().updateLayerSourceState();
    live->boards().judgeResourceCapacity();
    std::vector<int32_t> libraryIds;
    // With a library that cannot be relied on, the image references are left exactly as loaded.
    // Pruning by an incomplete list would delete good ones.
    if (trustedImageLibraryIds(m_model.getDeviceParam().getImageLibInfo(), libraryIds)) {
        // Remapping comes before clearing. In the other order an id about to be remapped could be
        // missing from libraryIds and be cleared first.
        live->osd().remapBackgroundImageIds(m_model);
        live->osd().remapOsdImageIds(m_model);
        live->osd().clearBackgroundImagesNotInLibrary(libraryIds);
        live->osd().clearOsdImagesNotInLibrary(libraryIds);
        // Comes last in this block, after the library's ids have been settled for backgrounds and
        // OSD items.
        live->layers().clearInvalidLayerResources();
    }
    // Outside the condition above: the ports are bound whether or not the image library could be
    // used.
    live->boards().bindOutputPorts();
    logging::info("LoadOGInfo outputGroupIdx={}", live->identity().getGroupIdx());
    logging::debug("LoadOGInfo");
    // Reached once the live group has taken the file's values. A null document, a missing
    // outputGroupInfo, a type error and a group that cannot be created have all returned false
    // before this.
    return true;
}
