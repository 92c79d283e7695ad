#include "model/ModelServices.h"

namespace {

class CUnwiredModelServices : public IModelServices {
public:
    void requestUpload(const std::vector<uint16_t>&) override { note("requestUpload"); }
    void requestSave() override { note("requestSave"); }
    void setParamToFpga(const std::set<uint8_t>&) override { note("setParamToFpga"); }
    std::string saveParamTmpDir() override {
        note("saveParamTmpDir");
        return {};
    }
    void loadInputBoardParam(const std::string&, uint16_t, uint8_t) override { note("loadInputBoardParam"); }
    void loadOutputBoardParam(const std::string&, uint16_t, uint8_t) override { note("loadOutputBoardParam"); }
    void loadPreviewBoardParam(const std::string&) override { note("loadPreviewBoardParam"); }
    void publishBoardChange(uint8_t, uint8_t, uint8_t) override { note("publishBoardChange"); }
    void pausePresetCycling() override { note("pausePresetCycling"); }
    void resumePresetCycling() override { note("resumePresetCycling"); }
    void releaseQuickFile(uint8_t) override { note("releaseQuickFile"); }
    void uploadBoardData(uint16_t, uint8_t) override { note("uploadBoardData"); }
    void uploadBoardProtocolBlocks(uint16_t, uint8_t, uint16_t) override { note("uploadBoardProtocolBlocks"); }
    void setBoardVideoInfo(uint16_t, uint8_t) override { note("setBoardVideoInfo"); }
    void setParamToFpgaForGroups(const std::set<uint8_t>&, const std::vector<uint8_t>&) override {
        note("setParamToFpgaForGroups");
    }
    void uploadOutputGroupContent(uint8_t) override { note("uploadOutputGroupContent"); }
    void uploadOutputGroupBlocks(uint8_t, const std::vector<uint16_t>&) override { note("uploadOutputGroupBlocks"); }
    void uploadPresetSceneBlock(uint8_t, uint16_t, uint16_t) override { note("uploadPresetSceneBlock"); }
    void uploadOutputGroupScenes(uint8_t) override { note("uploadOutputGroupScenes"); }
    void sendAutoBright() override { note("sendAutoBright"); }
    void setFanPwm() override { note("setFanPwm"); }
    void sendPreviewList(EPreviewList) override { note("sendPreviewList"); }

private:
    static void note(const char* operation) { unwiredModelServices().note(operation); }
};

service::CSlot<IModelServices>& slot() {
    static auto* s = new service::CSlot<IModelServices>(unwiredModelServiceDefaults());  // never destroyed: used until exit
    return *s;
}

}  // namespace

void IModelServices::sendPresetPictures(const std::set<uint8_t>&, uint8_t) {
    unwiredModelServices().note("sendPresetPictures");
}

void IModelServices::writePresetLoadParams(uint8_t, bool) { unwiredModelServices().note("writePresetLoadParams"); }

void IModelServices::uploadOutputGroupItemIds(uint8_t, uint8_t, const std::vector<uint32_t>&, uint16_t) {
    unwiredModelServices().note("uploadOutputGroupItemIds");
}

void IModelServices::uploadBlockWithIds(uint16_t, const std::vector<uint32_t>&) {
    unwiredModelServices().note("uploadBlockWithIds");
}

service::CUnwired& unwiredModelServices() {
    static auto* log = new service::CUnwired("model");
    return *log;
}

IModelServices& unwiredModelServiceDefaults() {
    static auto* services = new CUnwiredModelServices();  // never destroyed: used until exit
    return *services;
}

IModelServices& modelServices() { return slot().get(); }

IModelServices* installModelServices(IModelServices* services) { return slot().install(services); }
