#include "fpga/PictureFrames.h"

#include "platform/Log.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include "core/output/OutputFrame.h"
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
// The parameter blocks behind a preset's pictures.
constexpr uint8_t kBlockBackgroundParam = 70;
constexpr uint8_t kBlockBackgroundImage = 71;
constexpr uint8_t kBlockLogoParam = 37;
constexpr uint8_t kBlockLogoImage = 38;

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

const char* pictureFramesName(const SPictureCut& cut) {
    return cut.kind == kPictureKindLogo ? "osdLogoData_ex" : "backgroundImageData_ex";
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

std::optional<SPictureCut> backgroundPictureCut(const COutputGroup& group, uint8_t imageId) {
    SOGImageInfo image;
    if (!group.getBackgroundImage(imageId, image) || !image.hasResource()) return std::nullopt;
    SPictureCut cut;
    if (image.fromImageLib != 0) {
        cut.path = imageLibraryPicturePath(image.citedId);
        if (cut.path.empty()) return std::nullopt;
    } else {
        cut.path = (std::filesystem::path(CConfigure().getTmpDir()) / "videoProcessor/bkg" /
                    ("imageId" + std::to_string(image.id)) / "src" / "srcImage.jpg")
                       .string();
    }
    const SOGCanvas canvas = group.getCanvas();
    if (canvas.width <= 0 || canvas.height <= 0) return std::nullopt;
    cut.width = static_cast<uint32_t>(canvas.width);
    cut.height = static_cast<uint32_t>(canvas.height);
    cut.groupIdx = group.getGroupIdx();
    cut.kind = kPictureKindBackground;
    cut.pictureId = image.id;
    return cut;
}

std::optional<SPictureCut> logoPictureCut(const COutputGroup& group) {
    SOGOsdInfo item;
    if (!group.getOsdInfo(group.getCurLogoId(), item) || !item.hasResource()) return std::nullopt;
    SPictureCut cut;
    cut.path = item.fromImageLib != 0 ? imageLibraryPicturePath(item.citedId) : item.thumbnailPath;
    cut.width = item.displayWidth;
    cut.height = item.displayHeight;
    cut.groupIdx = group.getGroupIdx();
    cut.kind = kPictureKindLogo;
    cut.pictureId = static_cast<uint8_t>(item.id - group.getOsdIds(EOGOsdType_Subtitle, false).size());
    return cut;
}

std::list<FrameWrapperPtr> cutPicture(const SPictureCut& cut, EPictureLoad* outcome) {
    const bool logo = cut.kind == kPictureKindLogo;
    const char* name = pictureFramesName(cut);
    auto picture = CSkiaImageProcessor::create();
    // The header is read once, by the decode, which also bounds the size.
    const EPictureLoad loaded =
        cut.path.empty() ? EPictureLoad::Unreadable : picture->loadPicture(cut.path, cut.width, cut.height);
    if (outcome != nullptr) *outcome = loaded;
    if (loaded == EPictureLoad::TooLarge) {
        uint32_t width = 0;
        uint32_t height = 0;
        picture->declaredSize(width, height);
        logging::error("{}: resouce exceed max limit! {}x{} {}", name, width, height, cut.path);
        return {};
    }
    if (loaded != EPictureLoad::Loaded) {
        if (logo) {
            logging::error("{} read picture failed path:{}!", name, cut.path);
        } else {
            logging::error("read picture failed!");
        }
        return {};
    }
    const bool withAlpha = logo && !picture->isOpaque();
    auto scaled = picture->scaleImage(cut.width, cut.height, 0);
    picture.reset();  // the decoded picture goes before the frames are made
    if (!scaled) {
        if (outcome != nullptr) *outcome = EPictureLoad::TooLarge;
        return {};
    }
    return pictureDataFrames(*scaled, cut.width, cut.height, cut.groupIdx, cut.kind, cut.pictureId, withAlpha, name);
}

std::list<OutputFramePtr> cutPictureElements(const SPictureCut& cut, EPictureLoad* outcome) {
    std::list<OutputFramePtr> elements;
    for (FrameWrapperPtr& frame : cutPicture(cut, outcome))
        elements.push_back(std::make_shared<COutputRawFrame>(std::move(frame)));
    return elements;
}

std::list<OutputFramePtr> CPictureFrames::take(const SPictureCut& cut) {
    for (auto it = m_ready.begin(); it != m_ready.end(); ++it) {
        if (it->first != cut) continue;
        std::list<OutputFramePtr> elements = std::move(it->second);
        m_ready.erase(it);
        return elements;
    }
    return cutPictureElements(cut);
}

std::list<FrameWrapperPtr> backgroundImageData_ex(COutputGroup* group) {
    if (group == nullptr) return {};
    const auto cut = backgroundPictureCut(*group, group->getCurrentBackgroundImageId());
    return cut ? cutPicture(*cut) : std::list<FrameWrapperPtr>{};
}

std::list<FrameWrapperPtr> osdLogoData_ex(COutputGroup* group) {
    if (group == nullptr) return {};
    const auto cut = logoPictureCut(*group);
    return cut ? cutPicture(*cut) : std::list<FrameWrapperPtr>{};
}

namespace {

// The data of each group that takes it, as output elements: those cut
// ahead when given, else cut now.
template <typename CutOf>
std::list<OutputFramePtr> pictureElements(const std::vector<COutputGroup*>& groups, CPictureFrames* ahead,
                                          CutOf&& cutOf) {
    std::list<OutputFramePtr> elements;
    for (COutputGroup* group : groups) {
        if (!takesPictureData(groups, group)) continue;
        const std::optional<SPictureCut> cut = cutOf(*group);
        if (cut) elements.splice(elements.end(), ahead != nullptr ? ahead->take(*cut) : cutPictureElements(*cut));
    }
    return elements;
}

// One fast frame of batch start, before, the picture elements, after, batch
// end; the loop makes elements only of the few frames around the pictures.
void postPictureBatch(const std::vector<COutputGroup*>& groups, std::list<FrameWrapperPtr> before,
                      std::list<OutputFramePtr> pictures, std::list<FrameWrapperPtr> after) {
    SBatchEnds ends = batchEnds(groups, false);
    std::list<OutputFramePtr> elements;
    const auto add = [&elements](std::list<FrameWrapperPtr>& frames) {
        for (FrameWrapperPtr& frame : frames) elements.push_back(std::make_shared<COutputRawFrame>(std::move(frame)));
    };
    add(ends.start);
    add(before);
    elements.splice(elements.end(), pictures);
    add(after);
    add(ends.end);
    auto fast = std::make_shared<COutputFastFrame>(elements);
    fast->setCompositeId(0);
    postOutputFrame(fast);
}

}  // namespace

std::vector<SPictureCut> backgroundImageCuts(const std::vector<COutputGroup*>& groups, std::optional<uint8_t> imageId) {
    std::vector<SPictureCut> cuts;
    for (COutputGroup* group : groups) {
        if (!takesPictureData(groups, group)) continue;
        if (auto cut = backgroundPictureCut(*group, imageId.value_or(group->getCurrentBackgroundImageId())))
            cuts.push_back(*cut);
    }
    return cuts;
}

std::vector<SPictureCut> osdLogoCuts(const std::vector<COutputGroup*>& groups) {
    std::vector<SPictureCut> cuts;
    for (COutputGroup* group : groups) {
        if (!takesPictureData(groups, group)) continue;
        if (auto cut = logoPictureCut(*group)) cuts.push_back(*cut);
    }
    return cuts;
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

void sendBackgroundImage(const std::vector<COutputGroup*>& groups, int keepCurrent, CPictureFrames* ahead) {
    std::list<FrameWrapperPtr> before = backgroundImageParam_ex(groups, 1, keepCurrent);
    std::list<OutputFramePtr> pictures = pictureElements(groups, ahead, [](const COutputGroup& g) {
        return backgroundPictureCut(g, g.getCurrentBackgroundImageId());
    });
    std::list<FrameWrapperPtr> after = backgroundImageParam_ex(groups, 0, keepCurrent);
    if (keepCurrent == 0) appendAll(after, setLayerScalerFrames_ex(groups));
    postPictureBatch(groups, std::move(before), std::move(pictures), std::move(after));
}

void sendStoredBackgroundImages(const LoopRunner& onLoop) {
    const auto modelGroups = [] { return getDeviceSimulatorHelper()->getOutputGroups(); };
    std::vector<uint8_t> pictures;
    onLoop([&] {
        const std::vector<COutputGroup*> groups = modelGroups();
        if (groups.empty() || groups.front() == nullptr) return;
        sendBackgroundImageParam(groups, 0, 1);
        for (const SOGImageInfo& image : groups.front()->getBackgroundImages(false)) {
            if (image.hasResource() && image.type == EOGImageType_Picture) pictures.push_back(image.id);
        }
    });
    // One picture at a time: only its frames are held.
    for (uint8_t id : pictures) {
        std::vector<SPictureCut> cuts;
        onLoop([&] { cuts = backgroundImageCuts(modelGroups(), id); });
        CPictureFrames ahead;
        ahead.cutAll(cuts);
        onLoop([&] {
            const std::vector<COutputGroup*> groups = modelGroups();
            if (groups.empty()) return;
            for (COutputGroup* group : groups) {
                if (group != nullptr) group->setCurrentBackgroundImageId(id);
            }
            sendBackgroundImage(groups, 1, &ahead);
        });
    }
    onLoop([&] {
        for (COutputGroup* group : modelGroups()) {
            uint8_t shown = 0;
            if (group == nullptr || group->getBackgroundMasterSwitch() == 0 ||
                !group->getShownBackgroundImageId(shown)) {
                continue;
            }
            group->setCurrentBackgroundImageId(shown);
            sendBackgroundImageParam({group}, 0, 0);
        }
    });
}

void sendOsdLogo(const std::vector<COutputGroup*>& groups, int load, int keepCurrent, CPictureFrames* ahead) {
    if (load == 0) {
        postFast(wrapInBatch(groups, false, osdLogoParam_ex(groups, 0, keepCurrent)));
        return;
    }
    std::list<FrameWrapperPtr> before = osdLogoParam_ex(groups, load, keepCurrent);
    std::list<OutputFramePtr> pictures = pictureElements(groups, ahead, logoPictureCut);
    postPictureBatch(groups, std::move(before), std::move(pictures), osdLogoParam_ex(groups, 0, 0));
}

void sendPresetPictures(const std::set<uint8_t>& blockIds, COutputGroup& group, CPictureFrames* ahead) {
    const std::vector<COutputGroup*> groups{&group};
    if (blockIds.count(kBlockBackgroundParam) != 0) sendBackgroundImageParam(groups, 0, 1);
    if (blockIds.count(kBlockLogoParam) != 0) sendOsdLogo(groups, 0, 1);
    if (blockIds.count(kBlockBackgroundImage) != 0) sendBackgroundImage(groups, 0, ahead);
    if (blockIds.count(kBlockLogoImage) != 0) sendOsdLogo(groups, 1, 0, ahead);
}

std::vector<SPictureCut> presetPictureCuts(const std::set<uint8_t>& blockIds, COutputGroup& group) {
    std::vector<SPictureCut> cuts;
    if (blockIds.count(kBlockBackgroundImage) != 0) cuts = backgroundImageCuts({&group});
    if (blockIds.count(kBlockLogoImage) != 0) {
        for (SPictureCut& cut : osdLogoCuts({&group})) cuts.push_back(std::move(cut));
    }
    return cuts;
}
