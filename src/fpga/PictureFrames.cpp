#include "fpga/PictureFrames.h"

#include "platform/Log.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include "core/OutputFrame.h"
#include "fpga/BatchFrames.h"
#include "fpga/FpgaFrameBuilder.h"
#include "fpga/FrameSender.h"
#include "fpga/LayerScalerFrames.h"
#include "fpga/LayerSplitGeometry.h"
#include "fpga/OutputPortFrames.h"
#include "model/DeviceModel.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "platform/ImageProcessor.h"
#include "util/Configure.h"

namespace {

constexpr size_t kPictureHead = 54;

void append(std::list<FrameWrapperPtr>& out, CFpgaFrameBuilder& b, size_t length, const char* name) {
    if (!b.finish(length)) {
        logging::error("{}: frame does not fit", name);
        return;
    }
    out.push_back(sendSFrameWrapper_ex(b.frame(), name));
}

void putWindow(wire::ByteWriter& w, size_t at, int32_t x, int32_t width, int32_t y, int32_t height) {
    w.put16(at, static_cast<uint16_t>(x));
    w.put16(at + 2, static_cast<uint16_t>(width));
    w.put16(at + 4, static_cast<uint16_t>(y));
    w.put16(at + 6, static_cast<uint16_t>(height));
}

// A stored name is one path component: no separator, no "." or "..".
bool isPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

void appendAll(std::list<FrameWrapperPtr>& to, std::list<FrameWrapperPtr> from) { to.splice(to.end(), from); }

// The picture data goes to every group of a single-group call, else only to
// the first canvases.
bool takesPictureData(const std::vector<COutputGroup*>& groups, const COutputGroup* group) {
    return group != nullptr && (groups.size() == 1 || group->getCanvasType() == 1);
}

void postFast(const std::list<FrameWrapperPtr>& list) {
    auto fast = std::make_shared<COutputFastFrame>(list);
    fast->setCompositeId(0);
    postOutputFrame(fast);
}

}  // namespace

std::string imageLibraryPicturePath(int32_t imageId) {
    const SImageLibInfo& library = getDeviceSimulatorHelper()->getDeviceParam().getImageLibInfo();
    if (!library.hasImage(imageId)) return {};
    const std::string name = library.getImageOriginFileName(imageId);
    if (!isPlainName(name)) {
        logging::error("image library file name of {} refused: {}", imageId, name);
        return {};
    }
    return library.getOriginDirPath() + "/" + name;
}

std::list<FrameWrapperPtr> backgroundImageParam_ex(const std::vector<COutputGroup*>& groups, int load,
                                                   int keepCurrent) {
    static const char* kName = "backgroundImageParam_ex";
    std::list<FrameWrapperPtr> out;
    for (COutputGroup* group : groups) {
        if (group == nullptr) continue;
        uint8_t id = group->getCurrentBackgroundImageId();
        bool shown = false;
        uint8_t shownId = 0;
        if (load == 0 && keepCurrent == 0 && group->getBackgroundMasterSwitch() != 0 &&
            group->getShownBackgroundImageId(shownId)) {
            id = shownId;
            shown = group->isBackgroundImageDisplayed(id);
        }
        SOGImageInfo image;
        if (!group->getBackgroundImage(id, image)) {
            image = SOGImageInfo{};
            image.id = 0;
            image.type = 0;
        }
        uint8_t r = 0, g = 0, b = 0;
        const bool colour = image.type == EOGImageType_Color && group->getBackgroundImageColour(image.id, r, g, b);
        const SOGCanvas canvas = group->getCanvas();
        CFpgaFrameBuilder f(0x66);
        f.group(group->getActiveCanvasIdx());
        wire::ByteWriter& w = f.w();
        w.put8(17, kPictureKindBackground);
        w.put8(18, static_cast<uint8_t>(load));
        w.put8(34, static_cast<uint8_t>((shown ? 1 : 0) | ((image.type & 1) << 1) | ((image.id & 0x0F) << 4)));
        w.put16(39, static_cast<uint16_t>(canvas.width));
        w.put16(41, static_cast<uint16_t>(canvas.height));
        w.put8(43, 8);
        putWindow(w, 47, 0, canvas.width, 0, canvas.height);
        putWindow(w, 55, 0, canvas.width, 0, canvas.height);
        if (colour) {
            w.put16(67, 8);
            w.put16(69, r);
            w.put16(71, g);
            w.put16(73, b);
        }
        append(out, f, 83, kName);
    }
    return out;
}

std::list<FrameWrapperPtr> osdLogoParam_ex(const std::vector<COutputGroup*>& groups, int load, int keepCurrent) {
    static const char* kName = "osdLogoParam_ex";
    std::list<FrameWrapperPtr> out;
    for (COutputGroup* group : groups) {
        if (group == nullptr) continue;
        const std::set<uint8_t> enabled = group->getEnabledLoadedOsdIds(EOGOsdType_Logo);
        const size_t subtitles = group->getOsdIds(EOGOsdType_Subtitle, false).size();
        uint8_t id = group->getCurLogoId();
        bool visible = false;
        SRect input, output;
        SOGOsdInfo item;
        if (load == 0 && keepCurrent == 0 && enabled.size() == 1) {
            id = *enabled.begin();
            visible = true;
            group->getOsdInfo(id, item);
            SOGLayerInfo layer;
            if (group->getOGLayerInfo(0, layer, EOGLayerSourceType_Logo)) {
                const SOGCanvas canvas = group->getCanvas();
                mapLayerArea(input, output, {0, 0, layer.width, layer.height}, {0, 0, canvas.width, canvas.height},
                             layerWindow(layer), false);
            }
        } else {
            group->getOsdInfo(id, item);
            input = {0, 0, item.displayWidth, item.displayHeight};
            output = {item.displayX, item.displayY, item.displayWidth, item.displayHeight};
        }
        const uint8_t logoIndex = static_cast<uint8_t>(id - subtitles);
        CFpgaFrameBuilder f(0x66);
        f.group(group->getActiveCanvasIdx());
        wire::ByteWriter& w = f.w();
        w.put8(17, kPictureKindLogo);
        w.put8(18, static_cast<uint8_t>(load));
        w.put8(34, static_cast<uint8_t>((logoIndex << 4) | (visible ? 1 : 0)));
        w.put8(36, logoIndex & 0x0F);
        w.put16(39, item.displayWidth);
        w.put16(41, item.displayHeight);
        w.put8(43, 8);
        putWindow(w, 47, input.x, input.width, input.y, input.height);
        putWindow(w, 55, output.x, output.width, output.y, output.height);
        append(out, f, 99, kName);
    }
    return out;
}

std::list<FrameWrapperPtr> pictureDataFrames(const CImageProcessorBase& picture, uint32_t width, uint32_t height,
                                             uint8_t groupIdx, uint8_t kind, uint8_t pictureId, bool withAlpha,
                                             const char* name) {
    std::list<FrameWrapperPtr> out;
    for (uint32_t row = 0; row < height; ++row) {
        for (uint32_t column = 0; column < width;) {
            const uint32_t n = std::min(width - column, kPicturePixelsPerFrame);
            CFpgaFrameBuilder f(0x65);
            f.group(groupIdx);
            wire::ByteWriter& w = f.w();
            w.put8(17, kind);
            w.put8(18, pictureId);
            w.put16(42, static_cast<uint16_t>(n));
            w.put8(44, 8);
            w.put8(45, withAlpha ? 1 : 0);
            w.put16(46, static_cast<uint16_t>(column));
            w.put16(48, static_cast<uint16_t>(row));
            w.put32(50, 3 * n);
            uint8_t* pixels = f.frame().payload + kPictureHead;
            const bool read = withAlpha ? picture.getPicPixelsWithAlpha(column, row, n, pixels)
                                        : picture.getPicPixels(column, row, n, pixels);
            if (!read) return out;  // logged by the picture
            append(out, f, kPictureHead + 3 * n, name);
            column += n;
        }
    }
    return out;
}

std::list<FrameWrapperPtr> backgroundImageData_ex(COutputGroup* group) {
    static const char* kName = "backgroundImageData_ex";
    if (group == nullptr) return {};
    SOGImageInfo image;
    if (!group->getBackgroundImage(group->getCurrentBackgroundImageId(), image) || !image.hasResource()) return {};
    std::string path;
    if (image.fromImageLib != 0) {
        path = imageLibraryPicturePath(image.citedId);
        if (path.empty()) return {};
    } else {
        path = (std::filesystem::path(CConfigure().getTmpDir()) / "videoProcessor/bkg" /
                ("imageId" + std::to_string(image.id)) / "src" / "srcImage.jpg")
                   .string();
    }
    const SOGCanvas canvas = group->getCanvas();
    if (canvas.width <= 0 || canvas.height <= 0) return {};
    auto picture = CSkiaImageProcessor::create();
    if (!picture->loadImage(path)) {
        logging::error("read picture failed!");
        return {};
    }
    auto scaled = picture->scaleImage(static_cast<uint32_t>(canvas.width), static_cast<uint32_t>(canvas.height), 0);
    if (!scaled) return {};
    return pictureDataFrames(*scaled, static_cast<uint32_t>(canvas.width), static_cast<uint32_t>(canvas.height),
                             group->getGroupIdx(), kPictureKindBackground, image.id, false, kName);
}

std::list<FrameWrapperPtr> osdLogoData_ex(COutputGroup* group) {
    static const char* kName = "osdLogoData_ex";
    if (group == nullptr) return {};
    SOGOsdInfo item;
    if (!group->getOsdInfo(group->getCurLogoId(), item) || !item.hasResource()) return {};
    const std::string path = item.fromImageLib != 0 ? imageLibraryPicturePath(item.citedId) : item.thumbnailPath;
    bool opaque = true;
    auto picture = CSkiaImageProcessor::create();
    if (path.empty() || !picture->loadImage(path)) {
        logging::error("{} read picture failed path:{}!", kName, path);
        return {};
    }
    opaque = picture->isOpaque();
    auto scaled = picture->scaleImage(item.displayWidth, item.displayHeight, 0);
    if (!scaled) return {};
    const uint8_t logoIndex =
        static_cast<uint8_t>(item.id - group->getOsdIds(EOGOsdType_Subtitle, false).size());
    return pictureDataFrames(*scaled, item.displayWidth, item.displayHeight, group->getGroupIdx(), kPictureKindLogo,
                             logoIndex, !opaque, kName);
}

std::list<FrameWrapperPtr> syncPictureLayerParam_ex(const std::vector<COutputGroup*>& groups) {
    constexpr uint8_t kNoLogo = 6;
    std::list<FrameWrapperPtr> out;
    for (COutputGroup* group : groups) {
        if (group == nullptr) continue;
        uint8_t shown = 0;
        group->setCurrentBackgroundImageId(group->getShownBackgroundImageId(shown) ? shown : 0);
        appendAll(out, backgroundImageParam_ex({group}, 0, 0));
        const std::set<uint8_t> subtitles = group->getEnabledOsdIds(EOGOsdType_Subtitle);
        group->setCurSubtitleId(subtitles.size() == 1 ? *subtitles.begin() : 0);
        appendAll(out, setSubtitleParam_ex({group}, 0, 0));
        const std::set<uint8_t> logos = group->getEnabledOsdIds(EOGOsdType_Logo);
        group->setCurLogoId(logos.size() == 1 ? *logos.begin() : kNoLogo);
        appendAll(out, osdLogoParam_ex({group}, 0, 0));
    }
    return out;
}

void sendBackgroundImageParam(const std::vector<COutputGroup*>& groups, int load, int keepCurrent) {
    std::list<FrameWrapperPtr> params = backgroundImageParam_ex(groups, load, keepCurrent);
    if (params.empty()) return;
    appendAll(params, setLayerScalerFrames_ex(groups));
    // Start and end built as one unit: one number, never another batch's.
    postFast(wrapInBatch(groups, false, std::move(params)));
}

void sendBackgroundImage(const std::vector<COutputGroup*>& groups, int keepCurrent) {
    std::list<FrameWrapperPtr> list;
    appendAll(list, backgroundImageParam_ex(groups, 1, keepCurrent));
    for (COutputGroup* group : groups) {
        if (takesPictureData(groups, group)) appendAll(list, backgroundImageData_ex(group));
    }
    appendAll(list, backgroundImageParam_ex(groups, 0, keepCurrent));
    if (keepCurrent == 0) appendAll(list, setLayerScalerFrames_ex(groups));
    postFast(wrapInBatch(groups, false, std::move(list)));
}

void sendStoredBackgroundImages(const std::vector<COutputGroup*>& groups) {
    if (groups.empty() || groups.front() == nullptr) return;
    sendBackgroundImageParam(groups, 0, 1);
    for (const SOGImageInfo& image : groups.front()->getBackgroundImages(false)) {
        if (!image.hasResource() || image.type != EOGImageType_Picture) continue;
        for (COutputGroup* group : groups) {
            if (group != nullptr) group->setCurrentBackgroundImageId(image.id);
        }
        sendBackgroundImage(groups, 1);
    }
    for (COutputGroup* group : groups) {
        uint8_t shown = 0;
        if (group == nullptr || group->getBackgroundMasterSwitch() == 0 || !group->getShownBackgroundImageId(shown)) {
            continue;
        }
        group->setCurrentBackgroundImageId(shown);
        sendBackgroundImageParam({group}, 0, 0);
    }
}

void sendOsdLogo(const std::vector<COutputGroup*>& groups, int load, int keepCurrent) {
    std::list<FrameWrapperPtr> list;
    if (load != 0) {
        appendAll(list, osdLogoParam_ex(groups, load, keepCurrent));
        for (COutputGroup* group : groups) {
            if (takesPictureData(groups, group)) appendAll(list, osdLogoData_ex(group));
        }
        appendAll(list, osdLogoParam_ex(groups, 0, 0));
    } else {
        appendAll(list, osdLogoParam_ex(groups, 0, keepCurrent));
    }
    postFast(wrapInBatch(groups, false, std::move(list)));
}
