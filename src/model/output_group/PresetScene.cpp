// The preset scene record: accessors, capture from a group, writing its
// layers back, and the image-reference clean-up.

#include "model/output_group/PresetScene.h"

#include "platform/Log.h"

#include <algorithm>
#include <cstring>

#include "model/output_group/OutputGroup.h"

namespace {

// Bit 7 must be clear and bit 3 set. The hidden bit is not tested, so 0x48 passes while 0x88
// fails, and a layer that is merely hidden still counts as using its image.
bool isShownLayer(const SOGLayerInfo& l) {
    return (l.flag & 0x88) == kLayerFlagSourcePresent;
}

bool idListed(const std::vector<int32_t>& ids, int32_t id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

bool SPresetSceneInfo::setId(uint16_t id) {
    if (m_id == id) return false;
    m_id = id;
    return true;
}

bool SPresetSceneInfo::setVersion(uint8_t version) {
    if (m_version == version) return false;
    m_version = version;
    return true;
}

// The id, the valid flag and the saved colours, logo and background survive the switch to null.
// Switching back only clears the bit; nothing that was dropped returns.
bool SPresetSceneInfo::setResourceNull(bool empty) {
    if (isResourceNull() == empty) return false;
    m_flags = empty ? (m_flags | kFlagResourceNull) : (m_flags & ~kFlagResourceNull);
    if (empty) {
        m_loadColorAndBright = 0;
        m_name.fill(0);
        m_ogInfo.layers.clear();
        m_videoSettings.clear();
    }
    return true;
}

bool SPresetSceneInfo::setLoadColorAndBright(uint8_t flag) {
    if (m_loadColorAndBright == flag) return false;
    m_loadColorAndBright = flag;
    return true;
}

bool SPresetSceneInfo::setAttributeColor(int32_t color) {
    if (m_attributeColor == color) return false;
    m_attributeColor = color;
    return true;
}

// The zero-filled buffer makes the 64-byte comparison exact, whatever followed the text. Null text
// gives an empty name, and a name of 64 or more characters fills the field without a terminator.
bool SPresetSceneInfo::setName(const char* text, size_t maxLen) {
    PresetSceneName buf{};
    if (text != nullptr) std::memcpy(buf.data(), text, strnlen(text, std::min(maxLen, buf.size())));
    if (buf == m_name) return false;
    m_name = buf;
    return true;
}

// A view need not end in a zero, so its size serves as the read limit.
bool SPresetSceneInfo::setName(std::string_view text) {
    return setName(text.data(), text.size());
}

// Stamping version 2 makes a later applyLayers replace the group's whole layer list. The name, the
// load flag and the attribute colour are left as they were.
void SPresetSceneInfo::capture(uint16_t id, const COutputGroup& group) {
    m_id = id;
    m_valid = 1;
    m_version = 2;
    m_flags &= ~(kFlagResourceNull | kFlagResourceExceeded);

    m_ogInfo.bright = group.colour().getBright();
    m_ogInfo.colorTemp = group.colour().getColorTemperature();
    m_ogInfo.pictureAdjust = group.colour().getPictureAdjust();
    m_ogInfo.preciseColor = group.colour().getPreciseColor();
    m_ogInfo.vsync = group.ports().getVsyncInfo();
    m_ogInfo.layers = group.layers().getLayers();
    // Logo and background start from defaults, so those of an earlier capture do not linger when
    // the group now shows none.
    m_ogInfo.logo = SOGOsdInfo{};
    m_ogInfo.backgroundImage = SOGImageInfo{};

    // Here a hidden layer is skipped too, as mask 0xC8 includes bit 6. The low byte of the layer's
    // resource number selects the logo or background; with several such layers the last one read
    // wins.
    for (const auto& l : m_ogInfo.layers) {
        if ((l.flag & 0xC8) == kLayerFlagSourcePresent) {
            const uint8_t rid = static_cast<uint8_t>(l.resoureID & 0xFF);
            if (l.sourceType == EOGLayerSourceType_Logo) group.osd().getOsdInfo(rid, m_ogInfo.logo);
            if (l.sourceType == EOGLayerSourceType_BackgroundImage) group.osd().getBackgroundImage(rid, m_ogInfo.backgroundImage);
        }
        // Checked for closed and hidden layers as well, so one exceeded layer marks the whole
        // preset.
        if (l.status & 1) m_flags |= kFlagResourceExceeded;
    }
    captureVideoSettings(group.linkedModel());
}

void SPresetSceneInfo::applyLayers(COutputGroupLayers& group) const {
    if (m_ogInfo.layers.empty()) {
        logging::error("OGLayerInfoData empty");
        return;
    }
    // With five saved layers and three in the group, the first three are overwritten and the group
    // keeps its length.
    if (m_version == 1) {
        // Only the positions that both lists hold are written.
        const size_t n = std::min(m_ogInfo.layers.size(), group.getLayers().size());
        for (size_t i = 0; i < n; ++i) group.setLayerAt(i, m_ogInfo.layers[i]);
        return;
    }
    group.setLayers(m_ogInfo.layers);
}

// An invalid or null preset reports nothing. Kinds accumulate: a library logo plus a subtitle
// gives 0x0C.
SPresetResourceIds SPresetSceneInfo::getResourceIds() const {
    SPresetResourceIds r;
    if (m_valid == 0 || isResourceNull()) return r;
    const SOGOsdInfo& logo = m_ogInfo.logo;
    const SOGImageInfo& bg = m_ogInfo.backgroundImage;
    for (const auto& l : m_ogInfo.layers) {
        if (!isShownLayer(l)) continue;
        if (l.sourceType == EOGLayerSourceType_Logo && logo.fromImageLib) {
            r.kind |= 0x04;
            r.logoImageId = logo.citedId;
        } else if (l.sourceType == EOGLayerSourceType_Subtitle) {
            r.kind |= 0x08;
            r.subtitleId = l.resoureID;
        } else if (l.sourceType == EOGLayerSourceType_BackgroundImage) {
            // A background that is not a picture is reported by its colour and has no image id to
            // keep alive.
            if (bg.type != EOGImageType_Picture) {
                r.kind |= 0x02;
                r.r = bg.r;
                r.g = bg.g;
                r.b = bg.b;
            } else if (bg.fromImageLib) {
                r.kind |= 0x01;
                r.backgroundImageId = bg.citedId;
            }
        }
    }
    return r;
}

// A cited image is cleared when its presence in ids equals inList. With ids {3, 7} and cited image
// 5, inList true keeps it and false clears it; an empty list with false matches every library
// image.
bool SPresetSceneInfo::clearImages(const std::vector<int32_t>& ids, bool inList) {
    if (m_valid == 0 || isResourceNull()) return false;
    bool changed = false;
    SOGOsdInfo& logo = m_ogInfo.logo;
    SOGImageInfo& bg = m_ogInfo.backgroundImage;
    for (auto& l : m_ogInfo.layers) {
        if (!isShownLayer(l)) continue;
        if (l.sourceType == EOGLayerSourceType_Logo && logo.fromImageLib && idListed(ids, logo.citedId) == inList) {
            logo.enable = 0;
            logo.fromImageLib = 0;
            logo.flag = (logo.flag & 0xFC) | 1;
            logo.citedId = 0;
        } else if (l.sourceType == EOGLayerSourceType_BackgroundImage && bg.type == EOGImageType_Picture &&
                   bg.fromImageLib && idListed(ids, bg.citedId) == inList) {
            bg.shown = 0;
            bg.fromImageLib = 0;
            bg.citedId = 0;
            bg.flag = (bg.flag & 0xFC) | 1;
        } else {
            continue;
        }
        // Closing the layer makes isShownLayer reject it, so getResourceIds no longer counts it.
        l.resoureID = kLayerNoResource;
        l.flag |= kLayerFlagClosed;
        changed = true;
    }
    return changed;
}

bool SPresetSceneInfo::clearImagesInList(const std::vector<int32_t>& ids) {
    return clearImages(ids, true);
}

bool SPresetSceneInfo::clearImagesNotInList(const std::vector<int32_t>& ids) {
    return clearImages(ids, false);
}
