// The OSD job's drawing and sending: the thumbnail, the subtitle mask and
// its frames, the logo, and the start-up redraw of every stored item.
// Drawing and encoding run on the job's thread; the model and the frame
// builders are reached on the loop.

#include <net/if.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include "platform/Thread.h"

#include "platform/Log.h"
#include "platform/NetworkTools.h"

#include "core/output/OutputFrame.h"
#include "fpga/BatchFrames.h"
#include "fpga/FrameSender.h"
#include "fpga/OutputPortFrames.h"
#include "fpga/PictureFrames.h"
#include "media/GraphicProcessor.h"
#include "media/JobTarget.h"
#include "media/OsdHandle.h"
#include "media/OsdTextCanvas.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/MediaModelView.h"
#include "util/Configure.h"
#include "util/FileUtils.h"

namespace {

// Groups come back in ascending index order, and an index the model does not know is skipped. The
// pointers lead into the model, so they are used only within the loop step that looked them up.
std::vector<COutputGroup*> existingGroups(const IMediaModelView& model, const std::set<uint8_t>& indices) {
    std::vector<COutputGroup*> groups;
    for (uint8_t idx : indices) {
        if (COutputGroup* g = model.groupList().find(idx)) groups.push_back(g);
    }
    return groups;
}

// Splicing moves the list nodes out of the by-value argument, so no frame pointer is copied and
// the order within each list is kept.
void appendOsdFrames(std::list<FrameWrapperPtr>& to, std::list<FrameWrapperPtr> from) { to.splice(to.end(), from); }

void postOsdFastFrame(IFrameOutput& output, const std::list<FrameWrapperPtr>& frames) {
    if (frames.empty()) return;
    auto fast = std::make_shared<COutputFastFrame>(frames);
    fast->setCompositeId(0);
    postOutputFrame(output, fast);
}

// The six bytes of eth0's hardware address, first byte most significant; 0
// when it cannot be read.
uint64_t eth0HardwareAddress() {
    const int fd = platform::openInterfaceSocket();
    if (fd < 0) return 0;
    ifreq req{};
    // The request is zeroed and at most IFNAMSIZ - 1 characters are copied, so the name stays
    // terminated.
    std::strncpy(req.ifr_name, "eth0", IFNAMSIZ - 1);
    // The result is kept until the socket is closed, so the failing path does not leak the
    // descriptor.
    const bool ok = platform::queryInterface(fd, SIOCGIFHWADDR, req);
    platform::closeInterfaceSocket(fd);
    if (!ok) return 0;
    uint64_t address = 0;
    // sa_data holds plain chars, which may be signed: without the cast a byte of 0x80 or more
    // would sign-extend and overwrite the bytes already shifted up.
    for (int i = 0; i < 6; ++i) address = address << 8 | static_cast<uint8_t>(req.ifr_hwaddr.sa_data[i]);
    return address;
}

}  // namespace

namespace osd {

// Digits come out lowest first and are put at the front. 125 gives 125 % 62 = 1, then 2, so "21".
// The loop body runs before the test, so 0 gives "0" and not an empty string.
std::string base62(uint64_t value) {
    static constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::string out;
    do {
        out.insert(out.begin(), kDigits[value % 62]);
        value /= 62;
    } while (value != 0);
    return out;
}

// The name joins a reordered time stamp and a number made of the hardware address and process id,
// both in base 62 to keep it short and free of characters a path could not take.
std::string makeThumbnailFileName() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto t = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() / 100);
    // Two names in one 100 ns still differ: the counter moves on by one.
    thread_local uint64_t counter = 0;
    // When the clock has not passed the last value, be it the same tick or a clock set back, the
    // counter steps on by one, so it never repeats within a thread.
    counter = counter < t ? t : counter + 1;
    const uint64_t c = counter;
    // The fast-changing low 32 bits go to the top, bits 32 to 47 below them and bits 48 to 59 to
    // the bottom; the top four bits are dropped. 0x0123456789ABCDEF becomes 0x89ABCDEF45670123.
    const uint64_t e = (c & 0xFFFFFFFFull) << 32 | ((c >> 32) & 0xFFFF) << 16 | ((c >> 48) & 0xFFF);
    // The address fills the lower 48 bits and the low 16 bits of the process id sit above it. When
    // eth0 cannot be read, the process id alone is left.
    const uint64_t d = eth0HardwareAddress() | static_cast<uint64_t>(static_cast<uint16_t>(::getpid())) << 48;
    return "thumb_" + base62(e) + "-" + base62(d) + ".png";
}

}  // namespace osd

// Builds, in sending order, one batch for each group that has the item enabled, then one batch
// shared by all the groups with the enable frames, the mask data and the parameters. It reads
// model groups, so it has to run on the loop. Without a group or a mask the list is empty, and
// postOsdFastFrame then sends nothing.
std::list<FrameWrapperPtr> COsdHandle::buildSubtitleFrames(CFpgaBatchNumbers& numbers, const IMediaModelView& model,
                                                           const std::set<uint8_t>& groupIndices, uint8_t osdId,
                                                           const uint8_t* mask, size_t length, uint32_t width) {
    std::list<FrameWrapperPtr> frames;
    const std::vector<COutputGroup*> groups = existingGroups(model, groupIndices);
    if (groups.empty() || mask == nullptr || length == 0) return frames;
    for (COutputGroup* g : groups) {
        if (!g->osd().isOsdEnabled(osdId)) continue;
        appendOsdFrames(frames,
                        wrapInBatch(numbers, model.groupList(), {g}, false, buildSubtitleParam_ex({g}, 0, 1)));
    }
    std::list<FrameWrapperPtr> body = buildSubtitleParamEnable_ex(groups);
    for (COutputGroup* g : groups) {
        // A single group always gets the mask data. Of a linked pair only a group of canvas type 1
        // gets it, while the enable and parameter frames cover both.
        if (groups.size() == 1 || g->identity().getCanvasType() == 1) appendOsdFrames(body, buildSubtitleData_ex({g}, mask, length, width));
    }
    appendOsdFrames(body, buildSubtitleParam_ex(groups, 0, 0));
    appendOsdFrames(frames, wrapInBatch(numbers, model.groupList(), groups, false, std::move(body)));
    return frames;
}

// Copies the canvas size on the loop, then scales, draws and writes the file on the job's thread,
// so the loop is not held up by the rendering. The picture is first written to a drawing
// directory, and storeThumbnail copies it to the item's own one.
void COsdHandle::drawThumbnail() {
    CConfigure configure;
    const std::string drawDir = configure.getOsdDrawDir(m_groupIdx);
    recreateDir(drawDir);
    const std::string path = appendPath(drawDir, "thumb.png");
    bool exists = false;
    SOGCanvas canvas;
    m_links.loopDoor().runAndWait([&] {
        if (const COutputGroup* g = m_links.mediaModel().groupList().find(m_groupIdx)) {
            exists = true;
            canvas = g->ports().getCanvas();
        }
    });
    // A group that has gone leaves nothing to draw for, so the job also asks for no save.
    if (!exists) return;
    const SOGOsdInfo scaled = osd::scaleOsdInfoForThumbnail(m_item, canvas.width, canvas.height);
    CSkia renderer;
    osd::configSkiaByOsdInfo(scaled, &renderer);
    int32_t width = 0;
    int32_t height = 0;
    renderer.getBitmapSize(width, height);
    // Sized before anything is drawn, as the mask is.
    if (!osd::bitmapWithinLimit(width, height)) {
        logging::error("{}: resouce exceed max limit!", "drawThumbnail");
    } else {
        renderer.enablePngOutput();
        if (renderer.savePicture(path)) storeThumbnail(path);
    }
    // The save is requested even when the picture was too large or could not be written; only the
    // storing of a new path depends on those.
    saveGroups();
    logging::info("{}", "drawThumbnail");
}

// The copy is made before the loop step that stores its path, so the model does not name a file
// whose copying has yet to start. Each redraw makes a new file name, and the group and its linked
// group share the one file.
void COsdHandle::storeThumbnail(const std::string& path) {
    CConfigure configure;
    const std::string itemDir = configure.getOsdItemDir(m_groupIdx, m_osdId);
    recreateDir(itemDir);
    const std::string destination = appendPath(itemDir, osd::makeThumbnailFileName());
    copyFile(path, destination);
    m_links.loopDoor().runAndWait([&] {
        const COutputGroupListView list = m_links.mediaModel().groupList();
        for (uint8_t idx : m_groups) {
            COutputGroup* g = list.find(idx);
            if (g == nullptr) break;
            g->osd().setOsdPicturePath(m_osdId, destination);
        }
    });
    grantReadExecute(configure.getOsdDir());
}

// Measures the text first, checks that the group exists and that the size is within the limit, and
// only then draws the mask on the job's thread. A single loop step afterwards stores the sizes and
// sends the frames. initAllOsd also uses this for stored subtitles, after retarget has set the
// item.
void COsdHandle::drawAndSendToFpga() {
    CSkia renderer;
    osd::configSkiaByOsdInfo(m_item, &renderer);
    int32_t width = 0;
    int32_t height = 0;
    renderer.getBitmapSize(width, height);
    bool exists = false;
    m_links.loopDoor().runAndWait([&] { exists = m_links.mediaModel().groupList().find(m_groupIdx) != nullptr; });
    if (!exists) {
        logging::error("{}: can't find output group {}", "drawAndSendToFpga", m_groupIdx);
        return;
    }
    // Tested before the bitmap is allocated: an oversize stored item must
    // not take gigabytes at every start.
    if (!osd::bitmapWithinLimit(width, height)) {
        logging::error("{}: resouce exceed max limit!", "drawAndSendToFpga");
        return;
    }
    uint8_t* raw = nullptr;
    uint32_t length = 0;
    renderer.drawToMonoBitmap(&raw, &length);
    // Takes over the buffer the renderer handed out, so it is freed however this method ends; it
    // must outlive the loop step below, which reads the mask through it.
    const std::unique_ptr<uint8_t[]> mask(raw);
    m_item.pictureWidth = static_cast<uint16_t>(width);
    m_item.pictureHeight = static_cast<uint16_t>(height);
    // With a custom display size the stored display size is left alone, and only the picture size
    // is updated.
    const bool customSize = (m_item.textParam.textPictureEffectFlag & osd::kLayoutCustomDisplaySize) != 0;
    // Sizes, current id and frames belong to one loop step, so no other work on the loop can
    // change the groups between the update and the frames built from them. The captures by
    // reference hold because the call waits for the step to end.
    m_links.loopDoor().runAndWait([&] {
        const IMediaModelView& model = m_links.mediaModel();
        const std::vector<COutputGroup*> groups = existingGroups(model, m_groups);
        for (COutputGroup* g : groups) g->osd().setOsdPictureSize(m_osdId, m_item.pictureWidth, m_item.pictureHeight);
        const COutputGroup* own = model.groupList().find(m_groupIdx);
        if (!customSize && own != nullptr) {
            const SOGCanvas canvas = own->ports().getCanvas();
            int32_t shownWidth = width;
            int32_t shownHeight = height;
            // Each side is cut to the canvas by itself, without keeping the proportions: a 2500 x
            // 200 bitmap on a 1920 x 1080 canvas is shown as 1920 x 200. The canvas is the job's
            // own group's, and the result is stored for the linked group too.
            if (canvas.width < width) {
                logging::warn("{}: picuture x{}+width{} > canvas width{}", "drawAndSendToFpga", m_item.displayX, width,
                              canvas.width);
                shownWidth = canvas.width;
            }
            if (canvas.height < height) {
                logging::warn("{}: picuture y{}+height{} > canvas height{}", "drawAndSendToFpga", m_item.displayY,
                              height, canvas.height);
                shownHeight = canvas.height;
            }
            for (COutputGroup* g : groups) {
                g->osd().setOsdDisplaySize(m_osdId, static_cast<uint16_t>(shownWidth), static_cast<uint16_t>(shownHeight));
            }
        }
        for (COutputGroup* g : groups) g->osd().setCurSubtitleId(m_osdId);
        // An empty mask sends no frames, though the sizes and the current subtitle have been
        // stored by then.
        if (mask != nullptr && length != 0) {
            postOsdFastFrame(m_links.frameSender(),
                             buildSubtitleFrames(m_links.batchNumbers(), model, m_groups, m_osdId,
                                                 mask.get(), length, static_cast<uint32_t>(width)));
        }
    });
}

namespace {

// The item as a logo load leaves it in group g (loop thread).
void citeLogo(SOGOsdInfo& item, const COsdHandle::SLogoCitation& citation, const COutputGroupPorts& g) {
    item.citeLibraryPicture(citation.citedId);
    // Without a known picture size only the cited id changes, and the item keeps its sizes.
    if (!citation.pictureSize) return;
    // A logo is shown inside its group's canvas, never larger.
    const SOGCanvas canvas = g.getCanvas();
    // A canvas side of 0 or less sets no bound. The cast cannot overflow, since a limit that
    // applies is smaller than the 16-bit side: 3000 against 1920 gives 1920, 800 stays 800.
    const auto bound = [](uint16_t side, int32_t limit) {
        return limit > 0 && side > limit ? static_cast<uint16_t>(limit) : side;
    };
    item.pictureWidth = citation.pictureSize->first;
    item.pictureHeight = citation.pictureSize->second;
    item.displayWidth = bound(citation.pictureSize->first, canvas.width);
    item.displayHeight = bound(citation.pictureSize->second, canvas.height);
}

}  // namespace

// Works through two callbacks handed to sendPicturesFromJob: cuts says which pictures to load and
// send posts the frames once they are there. Both read the model afresh, because the groups may
// have changed while the pictures were being decoded. A load of 0 asks for no pictures but still
// sends the parameters.
void COsdHandle::sendLogo(int load) {
    // The current logo of each group that takes picture data is copied on
    // the loop, decoded here, and linked by the loop with the logo's
    // parameters; a new citation is stored in that same loop step.
    bool missing = false;
    SPictureJob job;
    // A new citation must succeed for all its pictures or not be stored at all; a logo already
    // stored has no such condition.
    job.allOrNothing = m_citation.has_value();
    job.cuts = [&]() -> std::optional<std::vector<SPictureCut>> {
        // Cleared on entry, so that a repeated call would not carry over an earlier result.
        missing = false;
        const std::vector<COutputGroup*> groups = existingGroups(m_links.mediaModel(), m_groups);
        // No value means that the groups are gone; an empty list means that they exist but have no
        // picture to load.
        if (groups.empty()) return std::nullopt;
        std::vector<SPictureCut> cuts;
        if (load == 0) return cuts;
        for (COutputGroup* g : groups) {
            SOGOsdInfo item;
            if (groups.size() != 1 && g->identity().getCanvasType() != 1) continue;
            if (!g->osd().getOsdInfo(m_osdId, item)) continue;
            // The citation is applied to a local copy, so the picture can be located and decoded
            // before the model is touched.
            if (m_citation) citeLogo(item, *m_citation, g->ports());
            const std::optional<SPictureCut> cut = logoPictureCut(m_links.mediaModel().deviceRecord(), *g, item);
            // A library picture the library does not hold cannot be read.
            if (cut) cuts.push_back(*cut);
            else if (m_citation) missing = true;
        }
        return cuts;
    };
    job.send = [&](CPictureFrames& frames) {
        // With a cited picture missing, the step leaves before the first change to the model,
        // which keeps the old logo whole.
        if (missing) return;
        IMediaModelView& model = m_links.mediaModel();
        const std::vector<COutputGroup*> groups = existingGroups(model, m_groups);
        for (COutputGroup* g : groups) {
            SOGOsdInfo item;
            // The sizes are worked out again here, so they are bounded by the canvas each group
            // has in this step, not by the one seen when the cuts were made.
            if (m_citation && g->osd().getOsdInfo(m_osdId, item)) {
                citeLogo(item, *m_citation, g->ports());
                g->osd().setOsdCitedId(m_osdId, m_citation->citedId);
                g->osd().setOsdDisplaySize(m_osdId, item.displayWidth, item.displayHeight);
                g->osd().setOsdPictureSize(m_osdId, item.pictureWidth, item.pictureHeight);
            }
            g->osd().setCurLogoId(m_osdId);
        }
        // Groups that show the item get a parameter batch of their own, posted before the logo
        // frames that follow.
        for (COutputGroup* g : groups) {
            if (g->osd().isOsdEnabled(m_osdId))
                postOsdFastFrame(m_links.frameSender(),
                                 wrapInBatch(m_links.batchNumbers(), model.groupList(), {g}, false,
                                             osdLogoParam_ex({g}, 0, 1)));
        }
        sendOsdLogo(m_links.frameSender(), m_links.batchNumbers(), model.deviceRecord(), model.groupList(), groups,
                    load, 0, &frames);
    };
    EPictureLoad failure = EPictureLoad::Loaded;
    const EPictureSend sent = sendPicturesFromJob(m_links.loopDoor(), job, &failure);
    // Groups that vanished count as no failure. Otherwise the reason is set before the work
    // returns, so the progress thread finds it when it builds its closing record.
    if (m_citation && sent != EPictureSend::Gone && (missing || sent != EPictureSend::Sent)) {
        // Nothing changed and nothing is saved; the progress tells why.
        m_failure = failure == EPictureLoad::TooLarge ? kResultPictureTooLarge : kResultPictureUnreadable;
        return;
    }
    if (sent == EPictureSend::Sent && m_operation != kOpInitAll) saveGroups();
}

// Runs in three steps: note what is shown and disable it all, send the data of every stored item
// while nothing is enabled, then enable the noted items again. Other loop work can run between the
// steps, so indices are kept instead of group pointers.
void COsdHandle::initAllOsd() {
    struct SShown {
        uint8_t group;
        uint8_t id;
    };
    struct SStored {
        uint8_t group;
        uint8_t id;
        bool picture;
    };
    std::vector<SShown> subtitles;
    std::vector<SShown> logos;
    std::vector<SStored> stored;
    m_links.loopDoor().runAndWait([&] {
        const COutputGroupListView list = m_links.mediaModel().groupList();
        for (COutputGroup* g : list.all()) {
            const std::set<uint8_t> enabledSubtitles = g->osd().getEnabledOsdIds(EOGOsdType_Subtitle);
            const std::set<uint8_t> enabledLogos = g->osd().getEnabledOsdIds(EOGOsdType_Logo);
            // The sets are ordered, so rbegin is the highest id. With subtitles 2 and 5 enabled
            // both are disabled below, and only 5 comes back at the end.
            if (!enabledSubtitles.empty()) subtitles.push_back({g->identity().getGroupIdx(), *enabledSubtitles.rbegin()});
            if (!enabledLogos.empty()) logos.push_back({g->identity().getGroupIdx(), *enabledLogos.rbegin()});
            for (uint8_t id : enabledSubtitles) g->osd().setOsdEnable(id, 0);
            for (uint8_t id : enabledLogos) g->osd().setOsdEnable(id, 0);
        }
        for (COutputGroup* g : list.all()) {
            // Only groups of canvas type 1 are listed; a linked group is reached through the group
            // set that retarget builds for each item.
            if (g->identity().getCanvasType() != 1) continue;
            for (const SOGOsdInfo& item : g->osd().getOsdInfos(false)) {
                if (item.hasResource()) stored.push_back({g->identity().getGroupIdx(), item.id, item.type != EOGOsdType_Subtitle});
            }
        }
    });
    // Items are disabled now, so only their data frames go out.
    for (const SStored& s : stored) {
        // Must come first: the drawing and sending methods take their group, item and linked
        // groups from the job's fields.
        retarget(s.group, s.id);
        if (s.picture) {
            sendLogo(1);
        } else {
            drawAndSendToFpga();
        }
    }
    // The pause is on the job's thread and outside any loop step, so the loop keeps running
    // meanwhile.
    platform::sleepUnscaled(std::chrono::milliseconds(20));
    m_links.loopDoor().runAndWait([&] {
        IMediaModelView& model = m_links.mediaModel();
        for (const SShown& s : subtitles) {
            COutputGroup* g = model.groupList().find(s.group);
            if (g == nullptr) continue;
            g->osd().setOsdEnable(s.id, 1);
            // Sending the stored items left the last one sent as the current subtitle, so the
            // shown one has to be set again.
            g->osd().setCurSubtitleId(s.id);
            m_links.fpgaWrites().writeFpgaParams(SFpgaParamWrite{{EFpgaParamBlock::SubtitleParam}, {s.group}, 0});
        }
        for (const SShown& s : logos) {
            COutputGroup* g = model.groupList().find(s.group);
            if (g == nullptr) continue;
            g->osd().setOsdEnable(s.id, 1);
            g->osd().setCurLogoId(s.id);
            // A load of 0 without picture frames: the logo's data went out in the step before, and
            // here it is only shown again.
            sendOsdLogo(m_links.frameSender(), m_links.batchNumbers(), model.deviceRecord(), model.groupList(), {g},
                        0, 0);
        }
    });
}
