// Builds the background loop threads, which belong to several modules.

#include "app/BackgroundThreads.h"

#include "core/LoadPresetSceneCyclicallyThread.h"
#include "params/ParamBackUp.h"
#include "params/SaveProcessorParamThread.h"
#include "protocol/ActiveUploadDataThread.h"

void CBackgroundThreads::start() {
    if (m_saveProcessorParam == nullptr) {
        m_saveProcessorParam = new CSaveProcessorParamThread();
        m_saveProcessorParam->start();
    }
    if (m_loadPresetScene == nullptr) {
        m_loadPresetScene = new CLoadPresetSceneCyclicallyThread();
        m_loadPresetScene->start();
    }
    if (m_activeUploadData == nullptr) {
        m_activeUploadData = new CActiveUploadDataThread();
        m_activeUploadData->start();
    }
    if (m_paramBackUp == nullptr) {
        m_paramBackUp = new CParamBackUp();
        m_paramBackUp->start();
    }
}

void CBackgroundThreads::stop() {
    if (m_loadPresetScene != nullptr) m_loadPresetScene->stop();
    if (m_saveProcessorParam != nullptr) m_saveProcessorParam->stop();
    if (m_activeUploadData != nullptr) m_activeUploadData->stop();
    if (m_paramBackUp != nullptr) m_paramBackUp->stop();
}

CBackgroundThreads::~CBackgroundThreads() {
    delete m_loadPresetScene;
    m_loadPresetScene = nullptr;
    delete m_saveProcessorParam;
    m_saveProcessorParam = nullptr;
    delete m_activeUploadData;
    m_activeUploadData = nullptr;
    delete m_paramBackUp;
    m_paramBackUp = nullptr;
}
