#include "media/MediaWorkers.h"

#include "platform/Log.h"

#include "media/BackgroundImageHandle.h"
#include "media/OsdHandle.h"
#include "model/DeviceModel.h"
#include "model/state/BasicData.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "media/ImageLibOpHandle.h"
#include "media/QuickFileOpHandle.h"

void CBackgroundImageWorker::process(std::shared_ptr<CBaseEvent> event) {
    if (auto* job = dynamic_cast<CBackgroundImageHandle*>(event.get())) job->run();
}

void COsdWorker::process(std::shared_ptr<CBaseEvent> event) {
    auto* job = dynamic_cast<COsdHandle*>(event.get());
    if (job == nullptr) return;
    logging::info("osd {} start", "process");
    job->run();
}

void CImageLibWork::process(std::shared_ptr<CBaseEvent> event) {
    auto* job = dynamic_cast<CImageLibOpHandle*>(event.get());
    if (job == nullptr) return;
    switch (job->operation()) {
        case CImageLibOpHandle::kReadFile: job->readFile(); return;
        case CImageLibOpHandle::kOpUpdateCapacity: job->updateImageLibStorageCapacity(); return;
        case CImageLibOpHandle::kOpUpdate: job->updateImageLib(); return;
        case CImageLibOpHandle::kOpImportFile: job->importFile(); return;
        case CImageLibOpHandle::kOpAddImage: job->addImage(); return;
        default: break;
    }
    logging::warn("image library operation {} for image {} is not attached; nothing is sent", job->operation(),
                 job->imageId());
    SImageLibInfo& library = getDeviceSimulatorHelper()->getDeviceParam().getImageLibInfo();
    if (library.isImageInUse(static_cast<int32_t>(job->imageId()))) {
        library.setImageInUse(0, static_cast<int32_t>(job->imageId()));
    }
}

void CQuickFileWork::process(std::shared_ptr<CBaseEvent> event) {
    auto* job = dynamic_cast<CQuickFileOpHandle*>(event.get());
    if (job != nullptr) job->run();
}
