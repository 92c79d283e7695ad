#pragma once
// The OSD item and background-image records an output group keeps. Values;
// thread-safe as values.

#include <cstdint>
#include <string>

struct SOGOsdColor {
    uint8_t bitWidth = 0;
    uint8_t flag = 0;
    uint16_t r = 0;
    uint16_t g = 0;
    uint16_t b = 0;
    bool operator==(const SOGOsdColor&) const = default;
};

// Text parameters of a subtitle item, compared and copied whole.
struct SOGOsdTextParam {
    uint8_t textEffectFlag = 0;
    std::string faceName;
    uint16_t fontSize = 0;
    SOGOsdColor fontColor{0, 0, 255, 255, 255};
    SOGOsdColor backColor;
    uint16_t textPictureEffectFlag = 0;
    uint8_t textPictureEffectExtra = 0;
    uint16_t customPictureWidth = 0;
    uint16_t customPictureHeight = 0;
    uint16_t spacing = 0;
    std::string content;
    bool operator==(const SOGOsdTextParam&) const = default;
};

enum EOGOsdType : uint8_t {
    EOGOsdType_Subtitle = 0,
    EOGOsdType_Logo = 1,
};

constexpr uint8_t kOsdFlagNoResource = 0x01;
constexpr uint8_t kOsdFlagCited = 0x02;

// One OSD item: a subtitle (text) or a logo (picture). flag bit 0: no
// resource; bit 1: cited by a preset scene.
struct SOGOsdInfo {
    uint8_t id = 0;
    uint8_t flag = kOsdFlagNoResource;
    int32_t enable = 0;
    uint8_t hiddenInList = 0;
    uint8_t type = EOGOsdType_Subtitle;
    uint8_t fromImageLib = 0;
    int32_t citedId = 0;
    std::string name;
    SOGOsdTextParam textParam;
    uint8_t posLock = 0;
    int16_t displayX = 0;
    int16_t displayY = 0;
    uint16_t displayWidth = 0;
    uint16_t displayHeight = 0;
    uint8_t scrollEnable = 0;
    uint8_t textDirection = 0;
    int32_t scrollSpeed = 0;
    uint8_t opacity = 0;
    uint16_t pictureWidth = 0;
    uint16_t pictureHeight = 0;
    std::string picturePath;
    std::string thumbnailPath;
    std::string importPath;

    bool hasResource() const { return (flag & kOsdFlagNoResource) == 0; }
    // Whether citeLibraryPicture(citedId) would change the item.
    bool wouldCite(int32_t id) const { return !(hasResource() && fromImageLib != 0 && citedId == id); }
    // The item shows library picture id.
    void citeLibraryPicture(int32_t id) {
        citedId = id;
        fromImageLib = 1;
        flag &= static_cast<uint8_t>(~kOsdFlagNoResource);
    }
    bool operator==(const SOGOsdInfo&) const = default;
};

enum EOGImageType : uint8_t {
    EOGImageType_Picture = 0,
    EOGImageType_Color = 1,
};

// One background image: a picture or a solid colour.
struct SOGImageInfo {
    uint8_t id = 0;
    uint8_t flag = kOsdFlagNoResource;
    uint8_t shown = 0;
    uint8_t hiddenInList = 0;
    std::string name;
    uint8_t type = EOGImageType_Picture;
    uint8_t fromImageLib = 0;
    int32_t citedId = 0;
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    std::string thumbnailPath;

    bool hasResource() const { return (flag & kOsdFlagNoResource) == 0; }
    // Whether citeLibraryPicture(citedId) would change the entry.
    bool wouldCite(int32_t id) const { return !(hasResource() && fromImageLib != 0 && citedId == id); }
    // The entry is a picture of the image library.
    void citeLibraryPicture(int32_t id) {
        citedId = id;
        type = EOGImageType_Picture;
        fromImageLib = 1;
        flag &= static_cast<uint8_t>(~kOsdFlagNoResource);
    }
    bool operator==(const SOGImageInfo&) const = default;
};
