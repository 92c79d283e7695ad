// The output-group writers: group files and preset-scene files in the
// og{index}_pos{position} directories of a parameter directory (their loader
// is params/load/LoadOutputGroupParam.cpp).

#include <nlohmann/json.hpp>
#include "platform/Log.h"

#include "model/output_group/OutputGroup.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "params/save/BaseSaveParam.h"
#include "params/json/ParamJsonDoc.h"
#include "params/mapping/StoreOutputGroupParam.h"
#include "params/mapping/StorePresetSceneParam.h"
#include "util/FileUtils.h"

// Model thread: a plain copy of each group (its preset scenes with it) and
// its quick file's path; the documents are built on the writing thread.
void CSaveOutputGroupParam::snapshotGroups(const std::vector<uint8_t>& indices) {
    // Drops what an earlier snapshot left, so that a second snapshot taken before the save does
    // not write a group twice.
    m_groups.clear();
    for (uint8_t idx : indices) {
        const COutputGroup* live = m_model.getOutputGroup(idx);
        if (live == nullptr) {
            logging::warn("{}: output group {} is gone, its stored files kept", "saveParam", idx);
            continue;
        }
        SOutputGroupSnapshot snap;
        snap.groupIdx = idx;
        uint8_t position = 0;
        if (!m_model.getOutputGroupPosition(idx, position)) {
            logging::error("{}: can't find output group id {}", "saveParam", idx);
        }
        snap.position = position;
        // The copy is built with the live group's identity and then assigned from it, so the
        // writing thread reads its own object while the model thread goes on changing the live
        // one.
        auto copy = std::make_shared<COutputGroup>(idx, live->identity().getScreenType(), live->identity().getCanvasType(), &m_model,
                                                   &m_model.outputGroupIds());
        *copy = *live;
        snap.group = std::move(copy);
        snap.quickFile = CStoreOutputGroupParam::lookUpQuickFile(m_params, idx);
        snap.og.nameText = "ogParam";
        snap.preset.nameText = "presetParam";
        m_groups.push_back(std::move(snap));
    }
}

void CSaveOutputGroupParam::takeSnapshot() { snapshotGroups(m_job.outputGroups); }

// Writing thread.
std::string CSaveOutputGroupParam::writeGroups(bool lastOfBatch, uint32_t saveCount) {
    // The empty result tells the caller that no group was written:
    // CSaveOutputGroupParams::saveParam then returns an empty path too.
    if (m_groups.empty()) {
        logging::warn("no output group param to save!");
        return {};
    }
    const std::string root = getOutputGroupDir(m_saveDirPath);
    for (SOutputGroupSnapshot& snap : m_groups) {
        // The group's earlier directories go whatever their position: one
        // that stays would give the group two files.
        if (!removeOutputGroupDirs(snap.groupIdx, m_saveDirPath)) {
            // errno is read before the log call, which may change it. The failure is recorded, but
            // the loop goes on and the group's new files are still written.
            const int error = errno;
            logging::error("{}: an earlier directory of output group {} could not be removed: {}", "saveParam",
                           snap.groupIdx, errorText(error));
            markFailed(error);
        }
        const std::string groupDir = getOutputGroupParamDir(snap.position, snap.groupIdx, m_saveDirPath);
        // storeFrom fills this document while the resource copies are put aside in snap.copies.
        // They run before writeSnapshotFile because they are handed the same document.
        snap.og.doc = std::make_shared<SParamJsonDoc>();
        CStoreOutputGroupParam store(m_model, snap.groupIdx, groupDir);
        store.deferResourceCopies(&snap.copies);
        store.storeFrom(*snap.group, snap.quickFile, snap.og.doc->value);
        // The group's copy moves into this function, so snap.group is empty from here on:
        // storeFrom, which reads it, has to come first.
        snap.preset.buildText = [group = std::move(snap.group)](std::string& text) {
            CStorePresetSceneParam::storeText(group->presets(), text);
        };
        CStoreOutputGroupParam::runResourceCopies(snap.copies, snap.og.doc->value);
        snap.og.barePath = getOgParamPath(snap.position, snap.groupIdx, m_saveDirPath);
        snap.og.removeDir = groupDir;
        writeSnapshotFile(snap.og);
        snap.preset.barePath = getPresetParamPath(snap.position, snap.groupIdx, m_saveDirPath);
        snap.preset.removeDir = groupDir;
        writeSnapshotFile(snap.preset);
        snap.preset.buildText = nullptr;  // the group's copy goes with it
    }
    m_groups.clear();
    packIfLast(lastOfBatch, saveCount);
    if (!m_failed) noteDone("save output group param");
    return root;
}

std::string CSaveOutputGroupParam::saveParam(bool lastOfBatch, uint32_t saveCount) {
    return writeGroups(lastOfBatch, saveCount);
}

// Takes the groups the model lists at this moment, where CSaveOutputGroupParam takes the ones its
// job names.
void CSaveOutputGroupParams::takeSnapshot() {
    snapshotGroups(m_model.getOutputGroupIndices());
}

std::string CSaveOutputGroupParams::saveParam(bool lastOfBatch, uint32_t saveCount) {
    // Removing the whole root also clears the directories of groups the model no longer has, which
    // the removal by group index in writeGroups would not reach.
    if (!removeOutputGroupRoot(m_saveDirPath)) {
        const int error = errno;
        logging::error("{}: the output-group directory could not be removed: {}", "saveParam", errorText(error));
        markFailed(error);
    }
    // With no group in the snapshot the save ends here without its done note; the root has been
    // removed by then all the same.
    if (writeGroups(lastOfBatch, saveCount).empty()) return {};
    if (!m_failed) noteDone("save all output group params");
    // The result is the parameter directory itself, not the output-group root that writeGroups
    // returned.
    return m_saveDirPath;
}
