#pragma once
// Helpers of the preset application tests: groups with background images,
// logos and layers that show them, presets saved from them, and an image
// library with a few pictures. The fixture's model is the case's own, with
// no groups and an empty library.

#include <gtest/gtest.h>

#include "group_TestSupport.h"
#include "support/FakeModelServices.h"

namespace presettest {

constexpr int32_t kBackgroundLayerId = 100;
constexpr int32_t kLogoLayerId = 101;
constexpr int32_t kSubtitleLayerId = 102;

inline SOGLayerInfo layer(int32_t id, uint8_t sourceType, int32_t resourceId, uint8_t flag = kLayerFlagSourcePresent) {
    SOGLayerInfo l;
    l.layerId = id;
    l.sourceType = sourceType;
    l.resoureID = resourceId;
    l.flag = flag;
    l.width = 64;
    l.height = 32;
    return l;
}

inline SOGImageInfo libraryPicture(uint8_t id, int32_t pictureId, uint8_t shown = 1) {
    SOGImageInfo image;
    image.id = id;
    image.flag = 0;
    image.type = EOGImageType_Picture;
    image.fromImageLib = 1;
    image.citedId = pictureId;
    image.shown = shown;
    return image;
}

inline SOGImageInfo colourImage(uint8_t id, uint8_t r, uint8_t g, uint8_t b, uint8_t shown = 0) {
    SOGImageInfo image;
    image.id = id;
    image.flag = 0;
    image.type = EOGImageType_Color;
    image.r = r;
    image.g = g;
    image.b = b;
    image.shown = shown;
    return image;
}

inline SOGOsdInfo libraryLogo(uint8_t id, int32_t pictureId, int32_t enable = 1) {
    SOGOsdInfo item;
    item.id = id;
    item.flag = 0;
    item.type = EOGOsdType_Logo;
    item.fromImageLib = 1;
    item.citedId = pictureId;
    item.enable = enable;
    return item;
}

inline SOGOsdInfo subtitle(uint8_t id, uint16_t width, uint16_t height, int32_t enable = 0) {
    SOGOsdInfo item;
    item.id = id;
    item.flag = 0;
    item.type = EOGOsdType_Subtitle;
    item.enable = enable;
    item.displayWidth = width;
    item.displayHeight = height;
    return item;
}

class PresetFixture : public ::testing::Test {
protected:
    void SetUp() override {
        carryOutModelEffects(m_services, h().clearOutputGroups());
        library().clear();
    }

    CDeviceSimulatorHelper& h() { return own.state; }
    SImageLibInfo& library() { return h().getDeviceParam().getImageLibInfo(); }
    void addPictures(std::initializer_list<int32_t> ids) {
        for (int32_t id : ids) library().addImageInfo(id, SImageLibImageInfo{});
    }
    // A displayed group.
    COutputGroup& group(uint8_t idx) {
        COutputGroup* g = h().getOutputGroup(idx);
        return g != nullptr ? *g : *h().addOutputGroup(idx, 1, 0);
    }
    // Adds the item, or replaces the group's default one of that id.
    static void putImage(COutputGroup& g, const SOGImageInfo& image) {
        SOGImageInfo existing;
        if (g.osd().getBackgroundImage(image.id, existing)) {
            g.osd().setBackgroundImage(image.id, image);
        } else {
            g.osd().addBackgroundImage(image);
        }
    }
    static void putOsd(COutputGroup& g, const SOGOsdInfo& item) {
        if (!g.osd().addOsdInfo(item, item.id)) g.osd().setOsdInfo(item.id, item);
    }
    // Saves the group's current layers and pictures as the preset.
    static void savePreset(COutputGroup& g, uint16_t presetId, const std::vector<SOGLayerInfo>& layers) {
        g.layers().setOGLayers(layers);
        ASSERT_TRUE(g.replacePresetScene(presetId));
    }
    static SOGLayerInfo layerOf(const COutputGroup& g, int32_t layerId) {
        SOGLayerInfo l;
        EXPECT_TRUE(g.layers().getOGLayer(layerId, l)) << layerId;
        return l;
    }

    testsupport::OwnModel own;
    testsupport::FakeModelServices m_services;
};

}  // namespace presettest
