// Subtitle text items: a parameter check, a new-subtitle check, the display
// size, storing a subtitle's parameters after measuring the text it would
// draw, and measuring alone with the share of the drawing limit the text
// would use. Storing commands post the OSD job, which draws and sends the
// item. Statuses: 10 group or item missing, 12 a size limit exceeded, 13 an
// OSD text job running, 15 a display size below the minimum.
// Rows 0x103001, 0x103002, 0x103005, 0x10300c, 0x10300d.

#include "commands/output_group/OutputGroupTables.h"
#include "commands/output_group/OutputGroupCommand.h"

#include <algorithm>
#include <limits>
#include <memory>

#include "platform/Log.h"

#include "commands/output_group/OsdItemSupport.h"
#include "media/OsdHandle.h"
#include "model/output_group/OutputGroup.h"

namespace {

// The drawing limit of a text item: each side, and the pixels it covers.
constexpr uint32_t kMaxTextSide = 65500;
constexpr uint64_t kMaxTextPixels = 10'000'000;
// The font is scaled on a display side of at least this many pixels.
constexpr uint16_t kMinFontSide = 64;
// Measuring answers a side beyond the limit as this.
constexpr uint16_t kSideBeyondLimit = 0xFFFF;

// Offsets of the 1188-byte text item.
constexpr size_t kFaceNameAt = 6;
constexpr size_t kFaceNameLen = 64;
constexpr size_t kContentAt = 100;
constexpr size_t kContentLen = 1024;
constexpr size_t kItemNameAt = 1156;
constexpr size_t kItemNameLen = 32;
constexpr uint8_t kBackColorFlagBits = 0x03;  // original gray, transparent

// The text item as the host sent it, in a fresh item of type 0.
SOGOsdInfo textItemFromPayload(const std::vector<uint8_t>& p) {
    wire::ByteReader r(p.data(), p.size());
    const std::span<const uint8_t> bytes(p);
    SOGOsdInfo item;
    item.id = r.get8(1);
    item.flag &= static_cast<uint8_t>(~kOsdFlagNoResource);
    item.enable = r.get8(4);
    item.type = EOGOsdType_Subtitle;
    SOGOsdTextParam& t = item.textParam;
    t.textEffectFlag = r.get8(5);
    t.faceName = fixedText(bytes.subspan(kFaceNameAt), kFaceNameLen);
    t.fontSize = r.get16(70);
    t.fontColor = {r.get8(72), r.get8(73), r.get16(74), r.get16(76), r.get16(78)};
    t.backColor = {r.get8(80), static_cast<uint8_t>(r.get8(81) & kBackColorFlagBits), r.get16(82), r.get16(84),
                   r.get16(86)};
    t.textPictureEffectFlag = r.get16(88);
    t.customPictureWidth = r.get16(90);
    t.customPictureHeight = r.get16(92);
    t.spacing = r.get16(98);
    t.content = fixedText(bytes.subspan(kContentAt), kContentLen);
    if (p.size() > kItemNameAt) {
        item.scrollEnable = r.get8(1130);
        item.textDirection = r.get8(1131) != 0 ? 1 : 0;
        item.scrollSpeed = static_cast<int32_t>(r.get32(1132));
        item.posLock = r.get8(1139);
        item.displayX = static_cast<int16_t>(r.get16(1140));
        item.displayY = static_cast<int16_t>(r.get16(1142));
        item.displayWidth = r.get16(1144);
        item.displayHeight = r.get16(1146);
        item.opacity = r.get8(1148);
        item.name = fixedText(bytes.subspan(kItemNameAt), kItemNameLen);
    }
    return item;
}

bool verticalText(const SOGOsdInfo& item) { return (item.textParam.textPictureEffectFlag & 0x01) != 0; }

// The display side the font is scaled on.
uint16_t fontSide(const SOGOsdInfo& item) { return verticalText(item) ? item.displayWidth : item.displayHeight; }

bool breaksDrawingLimit(uint32_t width, uint32_t height) {
    return width > kMaxTextSide || height > kMaxTextSide || uint64_t{width} * height > kMaxTextPixels;
}

// What the host sets of a subtitle; enable, position and the picture and
// library fields stay the target's own.
void takeTextFields(SOGOsdInfo& target, const SOGOsdInfo& from) {
    target.flag &= static_cast<uint8_t>(~kOsdFlagNoResource);
    target.type = EOGOsdType_Subtitle;
    target.textParam = from.textParam;
    target.scrollEnable = from.scrollEnable;
    target.textDirection = from.textDirection;
    target.scrollSpeed = from.scrollSpeed;
    target.posLock = from.posLock;
    target.displayWidth = from.displayWidth;
    target.displayHeight = from.displayHeight;
    target.opacity = from.opacity;
    target.name = from.name;
}

// How a text command writes its colour and picture-size lines after its
// prefix. The commands differ where the hosts' tools read the lines as they
// are: the blanks before the transparent flag, what ends the colour line,
// and the name the picture height is logged under.
struct STextLogForm {
    const char* prefix = "";
    logging::Level level = logging::Level::info;
    const char* transparentGap = "  ";
    std::string colourEnd = ",";
    const char* heightName = "height";
};

void logTextColors(const SOGOsdInfo& item, const STextLogForm& form) {
    if (!logging::shouldLog(form.level)) return;
    const SOGOsdTextParam& t = item.textParam;
    // Host frames' lines, always budgeted: each command's prefix a budget of its own.
    const logging::Site colours{__FILE__, __LINE__, form.prefix};
    logging::writeBudgeted(
        form.level, colours,
        fmt::format("{}fontSize={},\t\tfontColor.bitWidth = {}, fontColor.flag.member.originalGray = {}, "
                    "fontColor.r = {}, fontColor.g = {}, fontColor.b = {},\t\tbackColor.bitWidth = {}, "
                    "backColor.flag.member.originalGray = {},{}backColor.flag.member.transparent = {}, "
                    "backColor.r = {}, backColor.g = {}, backColor.b = {}{}",
                    form.prefix, t.fontSize, t.fontColor.bitWidth, t.fontColor.flag & 1, t.fontColor.r, t.fontColor.g,
                    t.fontColor.b, t.backColor.bitWidth, t.backColor.flag & 1, form.transparentGap,
                    (t.backColor.flag >> 1) & 1, t.backColor.r, t.backColor.g, t.backColor.b, form.colourEnd));
    const logging::Site size{__FILE__, __LINE__, form.prefix};
    logging::writeBudgeted(
        form.level, size,
        fmt::format("{}customPictureSize.width = {}, customPictureSize.{} = {}, spacing = {}, content = {}",
                    form.prefix, t.customPictureWidth, form.heightName, t.customPictureHeight, t.spacing, t.content));
}

void logScrollAndPlace(const char* prefix, const SOGOsdInfo& item, logging::Level level) {
    if (!logging::shouldLog(level)) return;
    const logging::Site where{__FILE__, __LINE__, prefix};
    logging::writeBudgeted(level, where,
                           fmt::format("{}enableScroll = {}, scrollDirection = {}, scrollSpeed = {}, posLock={}, "
                                       "displayPos.x = {}, displayPos.y = {},\t\tdisplayPos.width = {}, "
                                       "displayPos.height = {}, name = {}",
                                       prefix, item.scrollEnable, item.textDirection, item.scrollSpeed, item.posLock,
                                       item.displayX, item.displayY, item.displayWidth, item.displayHeight, item.name));
}

const SRefusal k103001Refusals[] = {
    {osdcmd::groupMissing, kStatusInvalid, "CHostToArmFrame103001 SSetOGOsdTextParam: invalid param!"},
    {osdcmd::subtitleJobBusy, kStatusBusy, "CHostToArmFrame103001 SSetOGOsdTextParam: busy!"},
};

// A check only: the item is not changed and nothing is answered. Its
// picture-size line names the height "width" as well.
void logSubtitleTextParam(CCommandCall& c) {
    const SOGOsdInfo item = textItemFromPayload(c.p);
    logging::info("CHostToArmFrame103001 SSetOGSubtitleTextParam: groupIdx={},id={},fontEffect={},faceName={}", c.p[0],
                  item.id, item.textParam.textEffectFlag, item.textParam.faceName);
    logTextColors(item, {.prefix = "CHostToArmFrame103001 SSetOGSubtitleTextParam: ",
                         .transparentGap = " ",
                         .heightName = "width"});
}

void checkNewSubtitle(CCommandCall& c) {
    const SOGOsdInfo item = textItemFromPayload(c.p);
    const uint8_t effect = item.textParam.textEffectFlag;
    logging::info("CHostToArmFrame103002 SNewOSubtitle: groupIdx={},bold={},italic={},underline={},faceName={}", c.p[0],
                  effect & 1, (effect >> 1) & 1, (effect >> 2) & 1, item.textParam.faceName);
    logTextColors(item, {.prefix = "CHostToArmFrame103002 SNewOSubtitle: "});
    logScrollAndPlace("CHostToArmFrame103002 SNewOSubtitle: ", item, logging::Level::info);
    if (osdcmd::groupMissing(c)) {
        logging::error("CHostToArmFrame103002 SNewOOsd: invalid param!");
        c.status(kStatusInvalid);
    } else if (osdcmd::subtitleJobBusy(c)) {
        logging::error("CHostToArmFrame103002 SNewOOsd: busy!");
        c.status(kStatusBusy);
    } else if (fontSide(item) < kMinFontSide) {
        logging::error("CHostToArmFrame103002 SNewOOsd: resource exceed min limit!");
        c.status(kStatusTooSmall);
    }
}

void logResizeOsdItem(CCommandCall& c) {
    wire::ByteReader r = c.reader();
    logging::info("CHostToArmFrame103005 SSetOGSubtitleDisplaySize: groupIdx={}, id={}, width={}, height={}", c.p[0],
                  c.p[1], r.get16(5), r.get16(7));
}

// The stored item the new size is for; false when it is not there.
bool storedOsdItem(CCommandCall& c, SOGOsdInfo& stored) {
    const COutputGroup* group = c.group(c.p[0]);
    return group != nullptr && group->osd().getOsdInfo(c.p[1], stored);
}

bool resizedItemMissing(CCommandCall& c) {
    SOGOsdInfo stored;
    return !storedOsdItem(c, stored);
}

// The side the text's font runs along (the width of a vertical text).
bool resizedBelowFont(CCommandCall& c) {
    SOGOsdInfo stored;
    if (!storedOsdItem(c, stored)) return false;
    wire::ByteReader r = c.reader();
    return (verticalText(stored) ? r.get16(5) : r.get16(7)) < kMinFontSide;
}

bool resizedBeyondLimit(CCommandCall& c) {
    wire::ByteReader r = c.reader();
    return r.get16(5) > kMaxTextSide || r.get16(7) > kMaxTextSide;
}

constexpr const char* kResizeInvalid = "CHostToArmFrame103005 SSetOGOsdDisplaySize: invalid param!";
const SRefusal k103005Refusals[] = {
    kRefuseWhileStoredHeld,
    {osdcmd::groupMissing, kStatusInvalid, kResizeInvalid},
    {osdcmd::subtitleJobBusy, kStatusBusy, "CHostToArmFrame103005 SSetOGOsdDisplaySize: busy!"},
    {resizedItemMissing, kStatusInvalid, kResizeInvalid},
    {resizedBelowFont, kStatusTooSmall, "CHostToArmFrame103005 SSetOGOsdDisplaySize: resource exceed min limit!"},
    {resizedBeyondLimit, kStatusLimit, "CHostToArmFrame103005 SSetOGOsdDisplaySize: resource exceed!"},
};

// Answered only when refused: the redraw job reports through the blocks.
void resizeOsdItem(CCommandCall& c) {
    wire::ByteReader r = c.reader();
    const uint8_t groupIdx = c.p[0];
    const uint8_t id = c.p[1];
    const uint16_t width = r.get16(5);
    const uint16_t height = r.get16(7);
    COutputGroup* group = c.group(groupIdx);
    if (!group->osd().setOsdDisplaySize(id, width, height)) return;
    if (COutputGroup* partner = doubleCanvasPartner(c.groups(), group->ports())) {
        partner->osd().setOsdDisplaySize(id, width, height);
    }
    auto job = std::make_shared<COsdHandle>(c.modelView().mediaView(), COsdHandle::kOpRedraw, groupIdx, id,
                                            std::set<uint8_t>{}, c.requestId(), &c.request(), nullptr);
    osdcmd::postPictureJob(c, job, job->busyKind());
}

void logSubtitleItem(const SOGOsdInfo& item, uint8_t groupIdx) {
    const SOGOsdTextParam& t = item.textParam;
    const uint8_t effect = t.textEffectFlag;
    const uint16_t layout = t.textPictureEffectFlag;
    logging::info("CHostToArmFrame10300c SSetOGSubtitle: groupIdx={}, id={}, enable={}, bold={}, italic={}, "
                  "underline={}, opacity={}",
                  groupIdx, item.id, item.enable, effect & 1, (effect >> 1) & 1, (effect >> 2) & 1, item.opacity);
    logging::info("CHostToArmFrame10300c SSetOGSubtitle: faceName={}", t.faceName);
    // The layout flags end the colour line.
    logTextColors(item, {.prefix = "CHostToArmFrame10300c SSetOGSubtitle: ",
                         .colourEnd = fmt::format("\t\tverticalTextDirection = {}, customDisplaySize = {}, "
                                                  "align = {}, fontSizeFlag = {},",
                                                  layout & 1, (layout >> 1) & 1, (layout >> 2) & 7, (layout >> 5) & 1)});
    logScrollAndPlace("CHostToArmFrame10300c SSetOGSubtitle: ", item, logging::Level::info);
}

// Answers the refusal a set or measure makes of a text item before the
// model is touched; true when one was made.
bool refuseSmallFont(CCommandCall& c, const SOGOsdInfo& item, const char* log) {
    if (fontSide(item) >= kMinFontSide) return false;
    logging::error("{}", log);
    c.status(kStatusTooSmall);
    return true;
}

void setSubtitle(CCommandCall& c) {
    const uint8_t groupIdx = c.p[0];
    const SOGOsdInfo sent = textItemFromPayload(c.p);
    const uint8_t id = sent.id;
    logSubtitleItem(sent, groupIdx);
    COutputGroup* group = c.group(groupIdx);
    if (group == nullptr) {
        logging::error("CHostToArmFrame10300c SSetOGSubtitle: invalid param!");
        return c.status(kStatusInvalid);
    }
    if (osdcmd::subtitleJobBusy(c)) {
        logging::error("CHostToArmFrame10300c SSetOGSubtitle: busy!");
        return c.status(kStatusBusy);
    }
    if (refuseSmallFont(c, sent, "CHostToArmFrame10300c SSetOGSubtitle: resouce exceed min limit!")) return;
    const SOsdTextSize size = c.context.measureOsdText(sent);
    logging::info("CHostToArmFrame10300c SSetOGSubtitle-getCanvasSize: width={}, height={}", size.bitmapWidth,
                  size.bitmapHeight);
    if (breaksDrawingLimit(size.bitmapWidth, size.bitmapHeight)) {
        logging::error("CHostToArmFrame10300c SSetOGSubtitle: resouce exceed max limit!");
        return c.status(kStatusLimit);
    }
    SOGOsdInfo item;
    if (!group->osd().getOsdInfo(id, item)) {
        logging::error("{}: invalid param!", c.name());
        return c.status(kStatusInvalid);
    }
    if (sent.displayHeight > kMaxTextSide || sent.displayWidth > kMaxTextSide) {
        logging::error("{}: resource exceed!", c.name());
        return c.status(kStatusLimit);
    }
    COutputGroup* partner = doubleCanvasPartner(c.groups(), group->ports());
    SOGOsdInfo partnerItem;
    if (partner != nullptr && !partner->osd().getOsdInfo(id, partnerItem)) partner = nullptr;

    takeTextFields(item, sent);
    if (!group->osd().setOsdInfo(id, item)) return;
    std::vector<uint8_t> written = {groupIdx};
    if (partner != nullptr) {
        takeTextFields(partnerItem, item);
        partner->osd().setOsdInfo(id, partnerItem);
        written.push_back(partner->identity().getGroupIdx());
    }
    auto job = std::make_shared<COsdHandle>(c.modelView().mediaView(), COsdHandle::kOpRedraw, groupIdx, id,
                                            std::set<uint8_t>{}, c.requestId(), &c.request(), nullptr);
    osdcmd::postPictureJob(c, job, job->busyKind());
    c.context.writeFpgaParams(SFpgaParamWrite{{EFpgaParamBlock::LayerAlpha}, written, 0});
}

// Hundredths of a percent of the drawing limit the canvas takes: the larger
// of its share of the pixels and of the side (w x h x 10000 / 10,000,000 is
// w x h / 1000); a text far beyond the limit saturates.
uint32_t loadRate(uint32_t width, uint32_t height) {
    const uint64_t byPixels = uint64_t{width} * height / 1000;
    const uint64_t bySide = uint64_t{std::max(width, height)} * 10000 / kMaxTextSide;
    return static_cast<uint32_t>(std::min<uint64_t>(std::max(byPixels, bySide), std::numeric_limits<uint32_t>::max()));
}

void measureSubtitle(CCommandCall& c) {
    const SOGOsdInfo item = textItemFromPayload(c.p);
    const SOGOsdTextParam& t = item.textParam;
    const uint8_t effect = t.textEffectFlag;
    const uint16_t layout = t.textPictureEffectFlag;
    logging::debug("CHostToArmFrame10300d SRealTimeCalOGSubtitle: groupIdx={},fontEffect.member.bold={},"
                   "fontEffect.member.italic={},fontEffect.member.underline={},\t\tfaceName={}",
                   c.p[0], effect & 1, (effect >> 1) & 1, (effect >> 2) & 1, t.faceName);
    logTextColors(item, {.prefix = "CHostToArmFrame10300d SRealTimeCalOGSubtitle: ", .level = logging::Level::debug});
    logging::debug("CHostToArmFrame10300d SRealTimeCalOGSubtitle: align = {}, customDisplaySize = {}, fontSizeFlag = "
                   "{}, verticalTextDirection = {}",
                   (layout >> 2) & 7, (layout >> 1) & 1, (layout >> 5) & 1, layout & 1);
    logScrollAndPlace("CHostToArmFrame10300d SRealTimeCalOGSubtitle: ", item, logging::Level::debug);
    if (refuseSmallFont(c, item, "CHostToArmFrame10300d SSetOGSubtitle: resouce exceed min limit!")) return;

    const SOsdTextSize size = c.context.measureOsdText(item);
    const uint32_t width = size.canvasWidth;
    const uint32_t height = size.canvasHeight;
    uint16_t status = kStatusDone;
    if (breaksDrawingLimit(width, height)) {
        logging::warn("CHostToArmFrame10300d SRealTimeCalOGSubtitle: resouce exceed max limit!");
        status = kStatusLimit;
    }
    const uint32_t rate = loadRate(width, height);
    logging::info("SRealTimeCalOGSubtitle: width={}, height={}, loadingRate={}", width, height, rate);
    uint8_t data[12] = {};
    wire::ByteWriter w(data, sizeof(data));
    w.put16(0, width > kMaxTextSide ? kSideBeyondLimit : static_cast<uint16_t>(width));
    w.put16(2, height > kMaxTextSide ? kSideBeyondLimit : static_cast<uint16_t>(height));
    w.put32(4, rate);
    c.status(status);
    c.statusData(data, sizeof(data));
}

}  // namespace

std::span<const SCommandRow> subtitleRows() {
    static const SCommandRow kRows[] = {
        {.number = 0x103001,
         .payloadLen = 1124,
         .actionLog = logSubtitleTextParam,
         .refusals = k103001Refusals,
         .dump = EDump::None},
        {.number = 0x103002,
         .payloadLen = 1188,
         .answer = EAnswer::Immediate,
         .handler = checkNewSubtitle,
         .dump = EDump::None},
        {.number = 0x103005, .payloadLen = 9, .actionLog = logResizeOsdItem, .refusals = k103005Refusals, .handler = resizeOsdItem, .dump = EDump::None},
        {.number = 0x10300c,
         .payloadLen = 1188,
         .answer = EAnswer::Immediate,
         .refusals = kStoredHeldRefusals, .handler = setSubtitle,
         .dump = EDump::None},
        {.number = 0x10300d,
         .payloadLen = 1188,
         .answer = EAnswer::Immediate,
         .handler = measureSubtitle,
         .dump = EDump::None},
    };
    return kRows;
}
