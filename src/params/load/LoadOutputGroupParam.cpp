// The output-group loader: the group files and preset-scene files of the
// og{index}_pos{position} directories of a parameter directory, written by
// params/save/StoreOutputGroupFiles.cpp.

#include <nlohmann/json.hpp>
#include "platform/Log.h"

#include "core/loop/LoopDoor.h"
#include "params/ParamsServices.h"
#include "model/ModelServices.h"
#include "model/DeviceModel.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "params/directory/ParamFileOps.h"
#include "params/json/ParamDom.h"
#include "params/load/LoadParam.h"
#include "params/load/ParamPrefetch.h"
#include "params/mapping/StoreOutputGroupParam.h"
#include "params/mapping/StorePresetSceneParam.h"
#include "util/FileUtils.h"
#include "util/JsonTeardown.h"

CLoadOutputGroupParam::CLoadOutputGroupParam(CDeviceSimulatorHelper& model, ILoopDoor* loop, const std::string& dir,
                                             IParamsServices* services, IModelServices* effects)
    : CBaseLoadParam(loop, "", dir), m_model(model), m_params(handedParamsServices(services)),
      m_effects(handedModelServices(effects)) {}

bool CLoadOutputGroupParam::loadParam() {
    // A package without the category (one made before groups were stored)
    // leaves the model's groups as they are.
    if (!isDirectory(m_loadDirPath + "/outputGroup")) {
        logging::warn("{}: no output groups in {}", "loadOutputGroupParam", m_loadDirPath);
        return false;
    }
    // The model ends with exactly the groups whose files load.
    loopDoor().runAndWait([this] {
        carryOutModelEffects(m_effects, m_model.clearOutputGroups());
        // Batches a host held open go with the groups they were for.
        m_params.dropHeldFpgaParams(std::nullopt);
    });
    bool result = true;
    for (const auto& [idx, path] : listOgParamFiles(m_loadDirPath)) {
        nlohmann::json doc;
        const CJsonRelease docGoes(doc);
        if (!readJsonAhead(path, doc)) {
            if (isRegularFile(path)) {
                result = false;  // there, but not JSON (logged)
                noteFailedFile(path);
            }
            continue;
        }
        CStoreOutputGroupParam store(m_model, idx, getParentPath(path), &m_params);
        // The copies and syncs here; the model's thread only links values.
        store.restoreResources(doc);
        if (!applyOnModel(store, doc)) {
            logging::error("{}: {} not loaded", "loadOutputGroupParam", path);
            result = false;
            noteFailedFile(path);
        }
    }
    for (const auto& [idx, path] : listPresetParamFiles(m_loadDirPath)) {
        CParamDoc doc;
        std::unique_ptr<CParamStaged> staged;
        if (!readDocument(path, doc, &staged)) {
            if (isRegularFile(path)) {
                result = false;
                noteFailedFile(path);
            }
            continue;
        }
        if (doc.root().is_null()) continue;  // a group without preset scenes
        CStorePresetSceneParam store(m_model.outputGroupList(), m_model.getDeviceParam().getImageLibInfo(), idx);
        bool applied = false;
        const auto apply = [&] {
            applied = staged != nullptr ? store.applyStaged(*staged, doc.root()) : store.loadDocument(doc.root());
        };
        if (!loopDoor().runAndWait(apply) || !applied) {
            logging::error("{}: {} not loaded", "loadOutputGroupParam", path);
            result = false;
            noteFailedFile(path);
        }
    }
    logging::info("load output group finish");
    return result;
}
