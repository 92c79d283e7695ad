/*
 * Turns background pictures and logos into FPGA frames and posts them in batches. Parameter frames
 * (0x66) come straight from the model; pixel frames (0x65) come from a picture cut, a value naming
 * file, size, group and picture id. The job path reads the cuts on the loop, decodes off it, then
 * returns to the loop, where the model is read again and the pictures are sent if they still
 * match. Such an element holds the decoded picture and its first frame, and makes the others one
 * at a time while sending. Builders and senders must therefore derive equal cuts from the same
 * model state.
 */
#include "fpga/PictureFrames.h"

#include "platform/Log.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include "core/output/OutputFrame.h"
#include "core/output/OutputThread.h"
#include "fpga/BatchFrames.h"
#include "fpga/FpgaFrameBuilder.h"
#include "fpga/FrameSender.h"
#include "fpga/LayerScalerFrames.h"
#include "fpga/LayerSplitGeometry.h"
#include "fpga/OutputPortFrames.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/BasicData.h"
#include "platform/ImageProcessor.h"
#include "platform/WorkStop.h"
#include "util/Configure.h"

namespace {

// Pixel bytes start right behind the 32-bit length field at offsets 50 to 53, so this value must
// move with that field.
constexpr size_t kPictureHead = 54;

// The order is x, width, y, height, not x, y, width, height. A window takes eight bytes, which is
// why the two windows of a parameter frame sit at 47 and 55. Values are cut to 16 bits, so an x of
// -1 goes out as 0xFFFF.
void putWindow(wire::ByteWriter& w, size_t at, int32_t x, int32_t width, int32_t y, int32_t height) {
    w.put16(at, static_cast<uint16_t>(x));
    w.put16(at + 2, static_cast<uint16_t>(width));
    w.put16(at + 4, static_cast<uint16_t>(y));
    w.put16(at + 6, static_cast<uint16_t>(height));
}

// A stored name is one path component: no separator, no "." or "..".
bool isPlainName(const std::string& name) {
    // The zero byte is refused too, because a C file call would end the path there and open a
    // different name than the one checked.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

void appendAll(std::list<FrameWrapperPtr>& to, std::list<FrameWrapperPtr> from) { to.splice(to.end(), from); }

// The picture data goes to every group of a single-group call, else only to
// the first canvases.
bool takesPictureData(const std::vector<COutputGroup*>& groups, const COutputGroup* group) {
    // The null test comes first, so a single-group call with a null group takes nothing.
    return group != nullptr && (groups.size() == 1 || group->identity().getCanvasType() == 1);
}

const char* pictureFramesName(const SPictureCut& cut) {
    return cut.kind == kPictureKindLogo ? "osdLogoData_ex" : "backgroundImageData_ex";
}

void postFast(IFrameOutput& output, const std::list<FrameWrapperPtr>& list) {
    auto fast = std::make_shared<COutputFastFrame>(list);
    fast->setCompositeId(0);
    postOutputFrame(output, fast);
}

}  // namespace

// An empty result means an unknown image or a refused name, and callers must expect it.
// backgroundPictureCut then gives no cut at all, while logoPictureCut passes the empty path on and
// loadCutPicture reports it as Unreadable.
std::string imageLibraryPicturePath(const CBasicData& device, int32_t imageId) {
    const SImageLibInfo& library = device.getImageLibInfo();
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
    static constexpr const char* kName = "backgroundImageParam_ex";
    std::list<FrameWrapperPtr> out;
    for (COutputGroup* group : groups) {
        if (group == nullptr) continue;
        // The group's current id is the default and goes out with the shown bit clear. The
        // displayed image replaces it just when load and keepCurrent are both 0, the master switch
        // is on and the group has a shown image. Uploads depend on this: they pass load 1 or
        // keepCurrent 1 to address a picture without showing it.
        uint8_t id = group->osd().getCurrentBackgroundImageId();
        bool shown = false;
        uint8_t shownId = 0;
        if (load == 0 && keepCurrent == 0 && group->osd().getBackgroundMasterSwitch() != 0 &&
            group->osd().getShownBackgroundImageId(shownId)) {
            id = shownId;
            shown = group->osd().isBackgroundImageDisplayed(id);
        }
        SOGImageInfo image;
        // An id the group no longer has still yields a frame, as image 0 of type 0, so that each
        // non-null group gets its parameters.
        if (!group->osd().getBackgroundImage(id, image)) {
            image = SOGImageInfo{};
            image.id = 0;
            image.type = 0;
        }
        uint8_t r = 0, g = 0, b = 0;
        // The colour is looked up by image.id, not id, since the fallback above may have replaced
        // the image. Without a colour the fields from 67 to 74 are not written here.
        const bool colour = image.type == EOGImageType_Color && group->osd().getBackgroundImageColour(image.id, r, g, b);
        const SOGCanvas canvas = group->ports().getCanvas();
        CFpgaFrameBuilder f(0x66);
        f.group(group->getActiveCanvasIdx());
        wire::ByteWriter& w = f.w();
        w.put8(17, kPictureKindBackground);
        w.put8(18, static_cast<uint8_t>(load));
        // Bit 0 is the shown flag, bit 1 the low bit of the type, bits 4 to 7 the id. A shown
        // image 3 whose type is 1 gives 1 | 2 | 0x30 = 0x33. Ids above 15 lose their high bits
        // here.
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
        f.appendTo(out, 83, kName);
    }
    return out;
}

std::list<FrameWrapperPtr> osdLogoParam_ex(const std::vector<COutputGroup*>& groups, int load, int keepCurrent) {
    static constexpr const char* kName = "osdLogoParam_ex";
    std::list<FrameWrapperPtr> out;
    for (COutputGroup* group : groups) {
        if (group == nullptr) continue;
        const std::set<uint8_t> enabled = group->osd().getEnabledLoadedOsdIds(EOGOsdType_Logo);
        const size_t subtitles = group->osd().getOsdIds(EOGOsdType_Subtitle, false).size();
        uint8_t id = group->osd().getCurLogoId();
        bool visible = false;
        SRect input, output;
        SOGOsdInfo item;
        // Visible needs exactly one enabled and loaded logo. With none or several, the current
        // logo is described instead and its visible bit stays clear.
        if (load == 0 && keepCurrent == 0 && enabled.size() == 1) {
            id = *enabled.begin();
            visible = true;
            group->osd().getOsdInfo(id, item);
            SOGLayerInfo layer;
            if (group->layers().getOGLayerInfo(0, layer, EOGLayerSourceType_Logo)) {
                const SOGCanvas canvas = group->ports().getCanvas();
                // A visible logo is placed by its layer: the layer's whole source area is mapped
                // through the layer window onto the canvas, giving the input and output windows
                // together.
                mapLayerArea(input, output, {0, 0, layer.width, layer.height}, {0, 0, canvas.width, canvas.height},
                             layerWindow(layer), false);
            }
        } else {
            // No layer is consulted here: the input window is the item's full size at the origin,
            // and the output window puts it unscaled at its stored position.
            group->osd().getOsdInfo(id, item);
            input = {0, 0, item.displayWidth, item.displayHeight};
            output = {item.displayX, item.displayY, item.displayWidth, item.displayHeight};
        }
        // Logo ids are counted behind the subtitle items, and the frame wants an index from zero:
        // with 4 subtitles, id 5 becomes logo 1, and byte 34 is 0x11 when visible, 0x10 when not.
        // logoPictureCut does the same subtraction for the data frames; both must change together
        // or the pixels and parameters name different pictures.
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
        f.appendTo(out, 99, kName);
    }
    return out;
}

namespace {

// One data frame: n pixels of row from column, read into the frame by
// read(column, row, n, pixels); null when the read fails (logged by it).
template <typename Read>
FrameWrapperPtr pictureDataFrame(uint8_t groupIdx, uint8_t kind, uint8_t pictureId, bool withAlpha, uint32_t column,
                                 uint32_t row, uint32_t n, const char* name, Read&& read) {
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
    // The length is three bytes per pixel with or without alpha, so the reader must fit the alpha
    // into the same three bytes.
    w.put32(50, 3 * n);
    // The pixels are written straight into the payload before finish checks the size, so n must
    // already be small enough. forEachPictureFrame keeps it at or below kPicturePixelsPerFrame.
    if (!read(column, row, n, f.frame().payload + kPictureHead)) return nullptr;
    if (!f.finish(kPictureHead + 3 * n)) {
        logging::error("{}: frame does not fit", name);
        return nullptr;
    }
    return wrapFpgaFrame(f.frame(), name);
}

// Calls each(column, row, n) for every frame of a width x height picture in
// order until it returns false.
template <typename Each>
void forEachPictureFrame(uint32_t width, uint32_t height, Each&& each) {
    for (uint32_t row = 0; row < height; ++row) {
        for (uint32_t column = 0; column < width;) {
            // A frame never crosses a row end. With a limit of 400 pixels, a row of 1000 would
            // give frames of 400, 400 and 200 pixels at columns 0, 400 and 800. A width or height
            // of zero gives no frame.
            const uint32_t n = std::min(width - column, kPicturePixelsPerFrame);
            // Returning leaves both loops, so one refused frame ends the whole picture, not just
            // its row.
            if (!each(column, row, n)) return;
            column += n;
        }
    }
}

// The frame at (column, row) of cut, read from picture stretched to the cut's size.
FrameWrapperPtr cutFrame(const CSkiaImageProcessor& picture, const SPictureCut& cut, bool withAlpha, uint32_t column,
                         uint32_t row, uint32_t n) {
    // The coordinates are those of the stretched picture, not of the file. The stretching happens
    // per read, so no scaled copy is kept here.
    return pictureDataFrame(cut.groupIdx, cut.kind, cut.pictureId, withAlpha, column, row, n, pictureFramesName(cut),
                            [&](uint32_t x, uint32_t y, uint32_t count, uint8_t* out) {
                                return picture.getStretchedPixels(cut.width, cut.height, x, y, count, out, withAlpha);
                            });
}

}  // namespace

// Reads the picture at its own size, unlike cutFrame, so width and height must lie within it. A
// failed read stops the walk, and the frames made before it are returned.
std::list<FrameWrapperPtr> pictureDataFrames(const CImageProcessorBase& picture, uint32_t width, uint32_t height,
                                             uint8_t groupIdx, uint8_t kind, uint8_t pictureId, bool withAlpha,
                                             const char* name) {
    std::list<FrameWrapperPtr> out;
    forEachPictureFrame(width, height, [&](uint32_t column, uint32_t row, uint32_t n) {
        FrameWrapperPtr frame = pictureDataFrame(groupIdx, kind, pictureId, withAlpha, column, row, n, name,
                                                 [&](uint32_t x, uint32_t y, uint32_t count, uint8_t* pixels) {
                                                     return withAlpha ? picture.getPicPixelsWithAlpha(x, y, count, pixels)
                                                                      : picture.getPicPixels(x, y, count, pixels);
                                                 });
        if (!frame) return false;
        out.push_back(std::move(frame));
        return true;
    });
    return out;
}

std::optional<SPictureCut> backgroundPictureCut(const CBasicData& device, const COutputGroup& group,
                                                const SOGImageInfo& image) {
    if (!image.hasResource()) return std::nullopt;
    SPictureCut cut;
    if (image.fromImageLib != 0) {
        cut.path = imageLibraryPicturePath(device, image.citedId);
        if (cut.path.empty()) return std::nullopt;
    } else {
        // The path depends on the image id alone: image 3 is read from
        // bkg/imageId3/src/srcImage.jpg whichever group asks. Groups thus differ in the canvas
        // size the picture is stretched to, not in the file.
        cut.path = (std::filesystem::path(CConfigure().getTmpDir()) / "videoProcessor/bkg" /
                    ("imageId" + std::to_string(image.id)) / "src" / "srcImage.jpg")
                       .string();
    }
    const SOGCanvas canvas = group.ports().getCanvas();
    // Checked before the casts, as a width of -1 would turn into 4294967295 once unsigned.
    if (canvas.width <= 0 || canvas.height <= 0) return std::nullopt;
    cut.width = static_cast<uint32_t>(canvas.width);
    cut.height = static_cast<uint32_t>(canvas.height);
    cut.groupIdx = group.identity().getGroupIdx();
    cut.kind = kPictureKindBackground;
    cut.pictureId = image.id;
    return cut;
}

std::optional<SPictureCut> backgroundPictureCut(const CBasicData& device, const COutputGroup& group, uint8_t imageId) {
    SOGImageInfo image;
    if (!group.osd().getBackgroundImage(imageId, image)) return std::nullopt;
    return backgroundPictureCut(device, group, image);
}

std::optional<SPictureCut> logoPictureCut(const CBasicData& device, const COutputGroup& group, const SOGOsdInfo& item) {
    if (!item.hasResource()) return std::nullopt;
    SPictureCut cut;
    // The size below comes from the item's display size, so the pixels are already scaled when
    // they reach the device.
    cut.path = item.fromImageLib != 0 ? imageLibraryPicturePath(device, item.citedId) : item.thumbnailPath;
    cut.width = item.displayWidth;
    cut.height = item.displayHeight;
    cut.groupIdx = group.identity().getGroupIdx();
    cut.kind = kPictureKindLogo;
    // The zero-based logo index, equal to the one osdLogoParam_ex writes for the same item. It
    // relies on the subtitle count being the same when the two are built.
    cut.pictureId = static_cast<uint8_t>(item.id - group.osd().getOsdIds(EOGOsdType_Subtitle, false).size());
    return cut;
}

// Uses the current logo id, so a caller has to set that id before asking for the cut. An id
// without an item gives no cut.
std::optional<SPictureCut> logoPictureCut(const CBasicData& device, const COutputGroup& group) {
    SOGOsdInfo item;
    if (!group.osd().getOsdInfo(group.osd().getCurLogoId(), item)) return std::nullopt;
    return logoPictureCut(device, group, item);
}

namespace {

// Decodes the picture of cut; null (logged) when it does not load. With
// withAlpha the logo's pixels carry their visibility.
std::shared_ptr<CSkiaImageProcessor> loadCutPicture(const SPictureCut& cut, EPictureLoad& outcome, bool& withAlpha) {
    const char* name = pictureFramesName(cut);
    auto picture = CSkiaImageProcessor::create();
    // The header is read once, by the decode, which also bounds the size.
    outcome = cut.path.empty() ? EPictureLoad::Unreadable : picture->loadPicture(cut.path, cut.width, cut.height);
    if (outcome == EPictureLoad::TooLarge) {
        uint32_t width = 0;
        uint32_t height = 0;
        picture->declaredSize(width, height);
        logging::error("{}: resouce exceed max limit! {}x{} {}", name, width, height, cut.path);
        return nullptr;
    }
    if (outcome != EPictureLoad::Loaded) {
        if (cut.kind == kPictureKindLogo) {
            logging::error("{} read picture failed path:{}!", name, cut.path);
        } else {
            logging::error("read picture failed!");
        }
        return nullptr;
    }
    // The frames read the picture stretched to the cut's size.
    if (!CImageProcessorBase::sizeAllowed(cut.width, cut.height)) {
        logging::error("{}: scaled size {}x{} is empty or too large", "scaleImage", cut.width, cut.height);
        outcome = EPictureLoad::TooLarge;
        return nullptr;
    }
    // Backgrounds are sent without alpha even when the file has it. An opaque logo also skips it,
    // so the flag in the frames follows the decoded picture and not the cut.
    withAlpha = cut.kind == kPictureKindLogo && !picture->isOpaque();
    return picture;
}

}  // namespace

std::list<FrameWrapperPtr> cutPicture(const SPictureCut& cut, EPictureLoad* outcome) {
    EPictureLoad loaded = EPictureLoad::Loaded;
    bool withAlpha = false;
    const auto picture = loadCutPicture(cut, loaded, withAlpha);
    // The outcome describes the decode alone and is set before any frame is cut. A read that fails
    // later shows up as a shorter list.
    if (outcome != nullptr) *outcome = loaded;
    if (!picture) return {};
    std::list<FrameWrapperPtr> out;
    forEachPictureFrame(cut.width, cut.height, [&](uint32_t column, uint32_t row, uint32_t n) {
        FrameWrapperPtr frame = cutFrame(*picture, cut, withAlpha, column, row, n);
        if (!frame) return false;
        out.push_back(std::move(frame));
        return true;
    });
    return out;
}

// ---- COutputPictureFrames ----

COutputPictureFrames::COutputPictureFrames(std::shared_ptr<const CSkiaImageProcessor> picture, const SPictureCut& cut,
                                           bool withAlpha, FrameWrapperPtr first)
    : m_picture(std::move(picture)), m_cut(cut), m_withAlpha(withAlpha), m_first(std::move(first)) {
    m_name = "COutputPictureFrames";
}

template <typename Send>
void COutputPictureFrames::forEachFrame(Send&& send) const {
    // The frame at (0, 0) was made by cutAll with the same pixel count, so it is reused and not
    // cut twice. The walk must start at the same place and use the same limit as there, or m_first
    // would stand for the wrong pixels.
    bool first = true;
    forEachPictureFrame(m_cut.width, m_cut.height, [&](uint32_t column, uint32_t row, uint32_t n) {
        if (first) {
            first = false;
            return send(m_first);
        }
        FrameWrapperPtr frame = cutFrame(*m_picture, m_cut, m_withAlpha, column, row, n);
        return frame != nullptr && send(frame);
    });
}

void COutputPictureFrames::send(CBaseOutputThread* thread) {
    // Each frame is made just before it goes and freed after it.
    forEachFrame([thread](const FrameWrapperPtr& frame) {
        // Asked before each frame, so a stop during a large picture takes effect after at most one
        // more frame. The rest of the picture is then not sent.
        if (platform::workStopRequested()) return false;
        thread->send(frame);
        return true;
    });
}

// Holds all frames of the picture at once, whereas send frees them as it goes.
std::list<FrameWrapperPtr> COutputPictureFrames::buildAll() const {
    std::list<FrameWrapperPtr> out;
    forEachFrame([&out](const FrameWrapperPtr& frame) {
        out.push_back(frame);
        return true;
    });
    return out;
}

std::string COutputPictureFrames::toString() {
    return m_name + ": " + std::to_string(m_cut.width) + "x" + std::to_string(m_cut.height) + " " + m_cut.path;
}

// ---- COutputPictureBatch ----

void COutputPictureBatch::send(CBaseOutputThread* thread) {
    for (const OutputFramePtr& element : m_frames) {
        // Picture elements need their own send, which makes the frames on the way. Asking them for
        // ready wrappers like the others would not run that walk.
        if (auto* picture = dynamic_cast<COutputPictureFrames*>(element.get())) {
            picture->send(thread);
            continue;
        }
        for (const FrameWrapperPtr& wrapper : element->getFrameWrappers()) thread->send(wrapper);
    }
}

FrameWrapperList COutputPictureBatch::buildAll() {
    FrameWrapperList all;
    for (const OutputFramePtr& element : m_frames) {
        if (auto* picture = dynamic_cast<COutputPictureFrames*>(element.get())) {
            all.splice(all.end(), picture->buildAll());
        } else {
            all.splice(all.end(), element->getFrameWrappers());
        }
    }
    return all;
}

// ---- CPictureFrames ----

void CPictureFrames::cutAll(const std::vector<SPictureCut>& cuts) {
    for (const SPictureCut& cut : cuts) {
        // An entry is stored even when the decode failed, just without a picture. holds can then
        // match it, so a broken file does not force another round, and take returns no data for
        // it.
        SReady ready;
        ready.cut = cut;
        EPictureLoad outcome = EPictureLoad::Loaded;
        if (auto picture = loadCutPicture(cut, outcome, ready.withAlpha)) {
            // The first frame is made here: the element reads its
            // destination from it, and the loop makes none.
            ready.first = cutFrame(*picture, cut, ready.withAlpha, 0, 0, std::min(cut.width, kPicturePixelsPerFrame));
            // The picture is kept only together with its first frame, so take never builds an
            // element with a null one.
            if (ready.first) ready.picture = std::move(picture);
        }
        // Keeps the first failure; later outcomes, good or bad, do not replace it.
        if (m_failure == EPictureLoad::Loaded) m_failure = outcome;
        m_ready.push_back(std::move(ready));
    }
}

// Tests that the cuts were attempted, not that they succeeded. Extra entries do not matter, and an
// empty list is held, so a job whose pictures are gone still sends its parameters.
bool CPictureFrames::holds(const std::vector<SPictureCut>& cuts) const {
    return std::all_of(cuts.begin(), cuts.end(), [this](const SPictureCut& cut) {
        return std::any_of(m_ready.begin(), m_ready.end(), [&cut](const SReady& r) { return r.cut == cut; });
    });
}

std::list<OutputFramePtr> CPictureFrames::take(const SPictureCut& cut) {
    for (auto it = m_ready.begin(); it != m_ready.end(); ++it) {
        if (it->cut != cut) continue;
        std::list<OutputFramePtr> elements;
        // The picture moves into the element and the entry is erased, so an entry serves one take.
        // A failed entry yields an empty list without a further log line.
        if (it->picture) {
            elements.push_back(std::make_shared<COutputPictureFrames>(std::move(it->picture), it->cut, it->withAlpha,
                                                                      std::move(it->first)));
        }
        m_ready.erase(it);
        return elements;
    }
    logging::error("{}: no picture cut ahead for {}, its data left out", pictureFramesName(cut), cut.path);
    return {};
}

namespace {

// sendPicturesFromJob with the model steps run by onLoop: the door's
// blocking form for a job, its model-work form for the start-up's stored
// pictures.
template <class OnLoop>
EPictureSend sendPicturesThrough(const OnLoop& onLoop, const SPictureJob& job, EPictureLoad* failure) {
    if (failure != nullptr) *failure = EPictureLoad::Loaded;
    std::optional<std::vector<SPictureCut>> wanted;
    // onLoop must not return while the work can still run, because the lambdas write to locals of
    // this function.
    if (!onLoop([&] { wanted = job.cuts(); }) || !wanted) return EPictureSend::Gone;
    for (int attempt = 0; attempt < kMaxPictureCuts; ++attempt) {
        logging::info("{}: cutting {} picture(s) off the loop", "sendPicturesFromJob", wanted->size());
        CPictureFrames frames;
        frames.cutAll(*wanted);
        if (failure != nullptr) *failure = frames.failure();
        // Cutting may have taken long, so a stop is checked before going back to the loop. It
        // overrides whatever outcome the cuts had.
        if (platform::workStopRequested()) {
            if (failure != nullptr) *failure = EPictureLoad::Stopped;
            return EPictureSend::Failed;
        }
        // Without allOrNothing the send goes on: the parameters go out and the pictures that
        // failed are left out.
        if (job.allOrNothing && frames.failure() != EPictureLoad::Loaded) return EPictureSend::Failed;
        bool sent = false;
        std::optional<std::vector<SPictureCut>> now;
        // One loop step: the model as it is now is what gets sent.
        const bool ran = onLoop([&] {
            now = job.cuts();
            // Comparing and sending share one loop step, so no other loop work can change the
            // model between them. If picture A was cut and the model now wants B, nothing is sent,
            // and the next round cuts B.
            if (!now || !frames.holds(*now)) return;
            job.send(frames);
            sent = true;
        });
        if (sent) return EPictureSend::Sent;
        // Either the loop did not run the step or the job's target no longer exists; cutting again
        // would help in neither case.
        if (!ran || !now) return EPictureSend::Gone;
        logging::info("{}: the pictures changed while they were cut, cut again", "sendPicturesFromJob");
        wanted = std::move(now);
    }
    logging::error("{}: the pictures changed at each of {} cuts, not sent", "sendPicturesFromJob", kMaxPictureCuts);
    return EPictureSend::KeptChanging;
}

}  // namespace

EPictureSend sendPicturesFromJob(ILoopDoor& loop, const SPictureJob& job, EPictureLoad* failure) {
    return sendPicturesThrough([&loop](const std::function<void()>& work) { return loop.runAndWait(work); }, job,
                               failure);
}

// Decodes on the calling thread and holds all the frames, unlike the job path.
std::list<FrameWrapperPtr> backgroundImageData_ex(const CBasicData& device, COutputGroup* group) {
    if (group == nullptr) return {};
    const auto cut = backgroundPictureCut(device, *group, group->osd().getCurrentBackgroundImageId());
    return cut ? cutPicture(*cut) : std::list<FrameWrapperPtr>{};
}

std::list<FrameWrapperPtr> osdLogoData_ex(const CBasicData& device, COutputGroup* group) {
    if (group == nullptr) return {};
    const auto cut = logoPictureCut(device, *group);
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
        if (!cut) continue;
        // No decoding happens here. A null ahead is logged and the picture's data is left out,
        // while the parameter frames around it still go.
        if (ahead != nullptr) {
            elements.splice(elements.end(), ahead->take(*cut));
        } else {
            logging::error("{}: no picture cut ahead for {}, its data left out", pictureFramesName(*cut), cut->path);
        }
    }
    return elements;
}

// One fast frame of batch start, before, the picture elements, after, batch
// end; the loop makes elements only of the few frames around the pictures.
void postPictureBatch(IFrameOutput& output, CFpgaBatchNumbers& numbers, const COutputGroupListView& groupList,
                      const std::vector<COutputGroup*>& groups, std::list<FrameWrapperPtr> before,
                      std::list<OutputFramePtr> pictures, std::list<FrameWrapperPtr> after) {
    // Start and end come from one call and belong to the same batch, so they must frame this list
    // and no other. Putting everything into one posted element keeps the order: start, before,
    // pixels, after, end.
    SBatchEnds ends = batchEnds(numbers, groupList, groups, false);
    std::list<OutputFramePtr> elements;
    const auto add = [&elements](std::list<FrameWrapperPtr>& frames) {
        for (FrameWrapperPtr& frame : frames) elements.push_back(std::make_shared<COutputRawFrame>(std::move(frame)));
    };
    add(ends.start);
    add(before);
    elements.splice(elements.end(), pictures);
    add(after);
    add(ends.end);
    auto fast = std::make_shared<COutputPictureBatch>(elements);
    fast->setCompositeId(0);
    postOutputFrame(output, fast);
}

}  // namespace

std::vector<SPictureCut> backgroundImageCuts(const CBasicData& device, const std::vector<COutputGroup*>& groups,
                                             std::optional<uint8_t> imageId) {
    std::vector<SPictureCut> cuts;
    for (COutputGroup* group : groups) {
        if (!takesPictureData(groups, group)) continue;
        // Must give the cut that sendBackgroundImage will ask for. That one uses the current id,
        // so a caller passing another imageId has to make it current before sending.
        if (auto cut =
                backgroundPictureCut(device, *group, imageId.value_or(group->osd().getCurrentBackgroundImageId())))
            cuts.push_back(*cut);
    }
    return cuts;
}

std::vector<SPictureCut> osdLogoCuts(const CBasicData& device, const std::vector<COutputGroup*>& groups) {
    std::vector<SPictureCut> cuts;
    for (COutputGroup* group : groups) {
        if (!takesPictureData(groups, group)) continue;
        if (auto cut = logoPictureCut(device, *group)) cuts.push_back(*cut);
    }
    return cuts;
}

std::list<FrameWrapperPtr> syncPictureLayerParam_ex(const std::vector<COutputGroup*>& groups) {
    constexpr uint8_t kNoLogo = 6;
    std::list<FrameWrapperPtr> out;
    for (COutputGroup* group : groups) {
        if (group == nullptr) continue;
        uint8_t shown = 0;
        // The current ids are set first because the builders below read them. With no shown image,
        // background 0 becomes current.
        group->osd().setCurrentBackgroundImageId(group->osd().getShownBackgroundImageId(shown) ? shown : 0);
        appendAll(out, backgroundImageParam_ex({group}, 0, 0));
        const std::set<uint8_t> subtitles = group->osd().getEnabledOsdIds(EOGOsdType_Subtitle);
        group->osd().setCurSubtitleId(subtitles.size() == 1 ? *subtitles.begin() : 0);
        appendAll(out, buildSubtitleParam_ex({group}, 0, 0));
        const std::set<uint8_t> logos = group->osd().getEnabledOsdIds(EOGOsdType_Logo);
        // Several enabled logos count as none, as in osdLogoParam_ex. That builder asks for the
        // enabled and loaded ones, so a logo can become current here and still go out with its
        // visible bit clear.
        group->osd().setCurLogoId(logos.size() == 1 ? *logos.begin() : kNoLogo);
        appendAll(out, osdLogoParam_ex({group}, 0, 0));
    }
    return out;
}

void sendBackgroundImageParam(IFrameOutput& output, CFpgaBatchNumbers& numbers, const SScalerModel& model,
                              const std::vector<COutputGroup*>& groups, int load, int keepCurrent) {
    std::list<FrameWrapperPtr> params = backgroundImageParam_ex(groups, load, keepCurrent);
    // Leaves before a batch number is used when no group gave a frame.
    if (params.empty()) return;
    appendAll(params, buildLayerScalerFrames_ex(model, groups));
    // Start and end built as one unit: one number, never another batch's.
    postFast(output, wrapInBatch(numbers, model.groupList, groups, false, std::move(params)));
}

void sendBackgroundImage(IFrameOutput& output, CFpgaBatchNumbers& numbers, const SScalerModel& model,
                         const std::vector<COutputGroup*>& groups, int keepCurrent, CPictureFrames* ahead) {
    // Byte 18 is 1 in the parameters before the pixels and 0 in those after them. With keepCurrent
    // 0 the second set may switch to the shown image and set its shown bit, so it must follow the
    // data.
    std::list<FrameWrapperPtr> before = backgroundImageParam_ex(groups, 1, keepCurrent);
    std::list<OutputFramePtr> pictures = pictureElements(groups, ahead, [&model](const COutputGroup& g) {
        return backgroundPictureCut(model.device, g, g.osd().getCurrentBackgroundImageId());
    });
    std::list<FrameWrapperPtr> after = backgroundImageParam_ex(groups, 0, keepCurrent);
    // With keepCurrent 1 nothing new is shown, so the layers are left as they are.
    if (keepCurrent == 0) appendAll(after, buildLayerScalerFrames_ex(model, groups));
    postPictureBatch(output, numbers, model.groupList, groups, std::move(before), std::move(pictures),
                     std::move(after));
}

void sendStoredBackgroundImages(IFrameOutput& output, CFpgaBatchNumbers& numbers, const SScalerModel& model,
                                ILoopDoor& loop) {
    const auto onLoop = [&loop](const std::function<void()>& work) { return loop.runModelWork(work); };
    const auto modelGroups = [&model] { return model.groupList.all(); };
    std::vector<uint8_t> pictures;
    // First step: send parameters that keep the shown bit clear, then list the stored pictures.
    // The first group's list decides the ids for all groups. Colours are skipped, as they have no
    // pixels to send.
    onLoop([&] {
        const std::vector<COutputGroup*> groups = modelGroups();
        if (groups.empty() || groups.front() == nullptr) return;
        sendBackgroundImageParam(output, numbers, model, groups, 0, 1);
        for (const SOGImageInfo& image : groups.front()->osd().getBackgroundImages(false)) {
            if (image.hasResource() && image.type == EOGImageType_Picture) pictures.push_back(image.id);
        }
    });
    // One picture at a time: only it is held.
    for (uint8_t id : pictures) {
        SPictureJob job;
        // The lambdas capture by reference, including id; that holds because the job is finished
        // before the iteration ends. The groups are fetched anew in each step, since they may
        // change while a picture is decoded.
        job.cuts = [&]() -> std::optional<std::vector<SPictureCut>> {
            const std::vector<COutputGroup*> groups = modelGroups();
            if (groups.empty()) return std::nullopt;
            return backgroundImageCuts(model.device, groups, id);
        };
        job.send = [&](CPictureFrames& ahead) {
            const std::vector<COutputGroup*> groups = modelGroups();
            // Makes the picture current so that sendBackgroundImage derives the same cut that
            // backgroundImageCuts gave for id. Without this, take would find no match and the data
            // would be left out.
            for (COutputGroup* group : groups) {
                if (group != nullptr) group->osd().setCurrentBackgroundImageId(id);
            }
            sendBackgroundImage(output, numbers, model, groups, 1, &ahead);
        };
        // The result is not used: a picture that fails does not keep the next ones from being
        // sent.
        sendPicturesThrough(onLoop, job, nullptr);
    }
    // Last step: the uploads moved the current id, so it goes back to the shown image, and load 0
    // with keepCurrent 0 lets the shown bit be set again. Each group gets its own batch.
    onLoop([&] {
        for (COutputGroup* group : modelGroups()) {
            uint8_t shown = 0;
            if (group == nullptr || group->osd().getBackgroundMasterSwitch() == 0 ||
                !group->osd().getShownBackgroundImageId(shown)) {
                continue;
            }
            group->osd().setCurrentBackgroundImageId(shown);
            sendBackgroundImageParam(output, numbers, model, {group}, 0, 0);
        }
    });
}

void sendOsdLogo(IFrameOutput& output, CFpgaBatchNumbers& numbers, const CBasicData& device,
                 const COutputGroupListView& groupList, const std::vector<COutputGroup*>& groups, int load,
                 int keepCurrent, CPictureFrames* ahead) {
    // Parameters alone need no picture, so ahead is not looked at.
    if (load == 0) {
        postFast(output, wrapInBatch(numbers, groupList, groups, false, osdLogoParam_ex(groups, 0, keepCurrent)));
        return;
    }
    std::list<FrameWrapperPtr> before = osdLogoParam_ex(groups, load, keepCurrent);
    std::list<OutputFramePtr> pictures =
        pictureElements(groups, ahead, [&device](const COutputGroup& g) { return logoPictureCut(device, g); });
    // The parameters after the data ignore the caller's keepCurrent and use 0, so a single enabled
    // and loaded logo becomes visible once its pixels are there.
    postPictureBatch(output, numbers, groupList, groups, std::move(before), std::move(pictures),
                     osdLogoParam_ex(groups, 0, 0));
}

void sendPresetPictures(IFrameOutput& output, CFpgaBatchNumbers& numbers, const SScalerModel& model,
                        const FpgaParamBlockSet& blockIds, COutputGroup& group, CPictureFrames* ahead) {
    const std::vector<COutputGroup*> groups{&group};
    const CBasicData& device = model.device;
    const COutputGroupListView groupList = model.groupList;
    // The parameter blocks go first with keepCurrent 1, which leaves the visible bits clear. The
    // image blocks follow with keepCurrent 0 and may set them after their data.
    if (blockIds.count(EFpgaParamBlock::BackgroundParam) != 0)
        sendBackgroundImageParam(output, numbers, model, groups, 0, 1);
    if (blockIds.count(EFpgaParamBlock::LogoParam) != 0) sendOsdLogo(output, numbers, device, groupList, groups, 0, 1);
    if (blockIds.count(EFpgaParamBlock::BackgroundImage) != 0)
        sendBackgroundImage(output, numbers, model, groups, 0, ahead);
    if (blockIds.count(EFpgaParamBlock::LogoImage) != 0)
        sendOsdLogo(output, numbers, device, groupList, groups, 1, 0, ahead);
}

std::vector<SPictureCut> presetPictureCuts(const CBasicData& device, const FpgaParamBlockSet& blockIds,
                                           COutputGroup& group) {
    std::vector<SPictureCut> cuts;
    // Blocks and helpers must match those of sendPresetPictures: a cut missing here is one that
    // take cannot find there.
    if (blockIds.count(EFpgaParamBlock::BackgroundImage) != 0) cuts = backgroundImageCuts(device, {&group});
    if (blockIds.count(EFpgaParamBlock::LogoImage) != 0) {
        for (SPictureCut& cut : osdLogoCuts(device, {&group})) cuts.push_back(std::move(cut));
    }
    return cuts;
}

SPictureJob presetPictureJob(IFrameOutput& output, CFpgaBatchNumbers& numbers, const SScalerModel& model,
                             const FpgaParamBlockSet& blockIds, uint8_t groupIdx) {
    SPictureJob job;
    // Both run on the loop, where the model is read.
    job.cuts = [model, blockIds, groupIdx]() -> std::optional<std::vector<SPictureCut>> {
        COutputGroup* group = model.groupList.find(groupIdx);
        if (group == nullptr) return std::nullopt;
        return presetPictureCuts(model.device, blockIds, *group);
    };
    // output and numbers are held by reference and must outlive the job.
    job.send = [&output, &numbers, model, blockIds, groupIdx](CPictureFrames& frames) {
        if (COutputGroup* group = model.groupList.find(groupIdx)) {
            sendPresetPictures(output, numbers, model, blockIds, *group, &frames);
        }
    };
    return job;
}
