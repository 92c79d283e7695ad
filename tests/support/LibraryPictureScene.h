#pragma once
// A preset scene that brings its pictures from the image library: library
// pictures 12 (a background, one colour of the given size) and 13 (a logo)
// as PNG files, and a group whose preset shows them as its background and
// logo while the group itself holds neither, so that loading the preset
// makes both from the library and sends them (parameter blocks 71 and 38).
// Loop thread (the model's).

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "model/DeviceModel.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/BasicData.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "model/state/ImageLibInfo.h"
#include "support/SolidPng.h"

namespace testsupport {

// The image library of the given model in dir holding the pictures (id,
// file name); the files are the caller's.
inline void libraryHolds(CDeviceSimulatorHelper& model, const std::string& dir,
                         const std::vector<std::pair<int32_t, std::string>>& pictures) {
    SImageLibInfo& library = model.getDeviceParam().getImageLibInfo();
    SImageLibState state;
    state.originImageDirPath = dir;
    state.originImageCount = static_cast<uint16_t>(pictures.size());
    library.setLibInfo(state);
    for (const auto& [id, name] : pictures) {
        SImageLibImageInfo info;
        info.imageFileName = name;
        library.addImageInfo(id, info);
    }
}

constexpr int32_t kSceneBackgroundPicture = 12;
constexpr int32_t kSceneLogoPicture = 13;

// The model's library in dir with the two pictures; false when a file is
// not written.
inline bool addLibraryScenePictures(CDeviceSimulatorHelper& model, const std::string& dir, uint32_t width,
                                    uint32_t height) {
    const std::vector<std::pair<int32_t, std::string>> pictures = {{kSceneBackgroundPicture, "wall.png"},
                                                                   {kSceneLogoPicture, "logo.png"}};
    libraryHolds(model, dir, pictures);
    std::filesystem::create_directories(dir);
    for (const auto& [id, name] : pictures) {
        if (!writeSolidPng(dir + "/" + name, width, height, 200, 40, 40)) return false;
    }
    return true;
}

inline void removeLibraryScenePictures(CDeviceSimulatorHelper& model) {
    SImageLibInfo& library = model.getDeviceParam().getImageLibInfo();
    library.deleteImage(kSceneBackgroundPicture);
    library.deleteImage(kSceneLogoPicture);
    library.setLibInfo(SImageLibState{});
}

// The group lets the scene's pictures go: its next load of the scene makes
// them again from the library.
inline void dropScenePictures(COutputGroup& group) {
    group.osd().setBackgroundImages(1, {});
    group.osd().setOsdInfos({});
}

// The group's preset presetId shows library picture 12 as its background and
// 13 as a 256 x 128 logo; the group holds neither afterwards.
inline void captureLibraryScene(COutputGroup& group, uint16_t presetId) {
    group.initDefaultLayout();
    SOGImageInfo image;
    image.id = 2;
    image.flag = 0;
    image.shown = 1;
    image.fromImageLib = 1;
    image.citedId = kSceneBackgroundPicture;
    group.osd().setBackgroundImages(1, {image});
    SOGOsdInfo logo;
    logo.id = 6;
    logo.type = EOGOsdType_Logo;
    logo.flag = 0;
    logo.enable = 1;
    logo.fromImageLib = 1;
    logo.citedId = kSceneLogoPicture;
    logo.displayWidth = 256;
    logo.displayHeight = 128;
    group.osd().setOsdInfos({logo});
    for (SOGLayerInfo l : group.layers().getLayers()) {
        const bool background = l.sourceType == EOGLayerSourceType_BackgroundImage;
        if (!background && l.sourceType != EOGLayerSourceType_Logo) continue;
        l.resoureID = background ? image.id : logo.id;
        l.flag = kLayerFlagSourcePresent;  // open and shown
        group.layers().setOGLayer(l.layerId, l, false);
    }
    group.replacePresetScene(presetId);
    dropScenePictures(group);
}

}  // namespace testsupport
