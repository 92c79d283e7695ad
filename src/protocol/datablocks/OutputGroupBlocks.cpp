// Output groups: item counts, port joint and canvas, port positions,
// layers, names, EDID, text and picture OSD items, background pictures and
// colour settings.

#include <algorithm>
#include <filesystem>

#include "platform/Log.h"

#include "model/DeviceModel.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/ProtocolModelView.h"
#include "protocol/datablocks/ArmToHostAnswer.h"
#include "protocol/datablocks/BlockRequest.h"
#include "protocol/datablocks/BlockWriter.h"
#include "util/Charset.h"

namespace {

// Turns the settings of output groups into binary blocks, copying fields from the model's records
// to fixed byte offsets. Blocks with one entry per group share writeGroupEntries and supply a
// lambda for the fields after the group index; the others walk a selection taken from the request
// and keep their own offset and count. Entries are added while they fit, and length and count are
// filled in at the end, when they are known. The parameter id block is the exception, since it is
// dropped entirely if one group does not fit. The table at the end is the way to reach the
// builders from outside.
constexpr uint32_t kParamCountHead = 20;
constexpr uint32_t kJointEntry = 76;
constexpr uint32_t kPortPosEntry = 36;
constexpr uint32_t kLayerEntry = 132;
constexpr uint32_t kNameEntry = 68;
constexpr uint32_t kEdidEntry = 269;
constexpr uint32_t kOsdEntry = 1316;
constexpr uint32_t kImageEntry = 304;
constexpr uint32_t kColorEntry = 56;
constexpr uint32_t kPreciseColorEntry = 144;
constexpr uint32_t kHdrEntry = 3;
constexpr uint32_t kLogoEntry = 427;
constexpr uint32_t kDirField = 128;
constexpr uint32_t kFileField = 32;

// Copies at most the field's width and adds no terminator, so a 40-byte name in a 32-byte field
// keeps its first 32 bytes and fills the field completely. For shorter text the rest of the field
// is not touched. The cut is made by bytes and can fall inside a multi-byte character.
void putString(CBlockWriter& w, size_t at, const std::string& text, size_t width) {
    w.putBytes(at, text.data(), std::min(text.size(), width));
}

// The directory and file-name parts of a path in the generic format.
std::pair<std::string, std::string> splitPath(const std::string& path) {
    // Going through the generic format first gives forward slashes on platforms whose native
    // separator differs. "a/b/c.png" splits into "a/b" and "c.png"; a bare file name gives an
    // empty directory.
    const std::filesystem::path p = std::filesystem::path(path).generic_string();
    return {p.parent_path().generic_string(), p.filename().generic_string()};
}

// Writes one entry per selected group. The callback gets the offset of the entry's start, where
// byte 0 already holds the group index, so it must write from byte 1 on and stay within entrySize.
template <typename WriteEntry>
uint32_t writeGroupEntries(CBlockWriter& w, const CBlockRequest& request, uint16_t code, uint32_t entrySize,
                           WriteEntry writeEntry) {
    if (!w.fits(0, kDataBlockHeaderLen)) return 0;
    w.header(code, entrySize);
    uint32_t offset = kDataBlockHeaderLen;
    uint8_t count = 0;
    for (COutputGroup* group : request.getOutputGroups()) {
        if (group == nullptr) continue;
        // The first group that does not fit ends the block; the groups before it are still sent
        // and counted.
        if (!w.fits(offset, entrySize)) break;
        w.put8(offset, group->identity().getGroupIdx());
        writeEntry(offset, *group);
        offset += entrySize;
        ++count;
    }
    w.put16(6, static_cast<uint16_t>(offset));
    w.put8(12, count);
    return offset;
}

// Whole or nothing: hosts take a short list of ids for the whole list.
uint32_t buildOGParamCntBlock(CBlockWriter& w, const CBlockRequest& request) {
    if (!w.fits(0, kDataBlockHeaderLen)) return 0;
    const SOGParamIdSelection selection = request.getOutputGroupParamIds();
    w.header(DB_OGParamCnt, 4);
    w.put8(20, selection.itemKind);
    uint32_t offset = kDataBlockHeaderLen;
    uint8_t count = 0;
    for (const auto& [groupIdx, ids] : selection.ids) {
        // Entries vary in length here: a 20-byte head plus 4 bytes per id, so 3 ids take 32 bytes.
        // A group without ids still gets its head, with a count of 0.
        const size_t unit = kParamCountHead + 4 * ids.size();
        // Returning 0 discards the groups already placed in the buffer, because length and count
        // have not been set at this point.
        if (!w.fits(offset, unit)) return 0;
        w.put8(offset, groupIdx);
        w.put32(offset + 8, static_cast<uint32_t>(ids.size()));
        for (size_t k = 0; k < ids.size(); ++k) w.put32(offset + kParamCountHead + 4 * k, ids[k]);
        offset += static_cast<uint32_t>(unit);
        ++count;
    }
    w.put16(6, static_cast<uint16_t>(offset));
    w.put8(12, count);
    return offset;
}

uint32_t buildOGOutputPortJointBlock(CBlockWriter& w, const CBlockRequest& request) {
    return writeGroupEntries(w, request, DB_OGOutputPortJoint, kJointEntry, [&w](uint32_t at, const COutputGroup& g) {
        const SOGOutputPortJoint joint = g.ports().getOutputPortJoint();
        const SOGCanvas canvas = g.ports().getCanvas();
        const SOGDoubleCanvasInfo doubleCanvas = g.ports().getDoubleCanvasInfo();
        w.put32(at + 4, joint.portCount);
        w.put32(at + 12, joint.lineCount);
        w.put32(at + 16, joint.columnCount);
        w.put32(at + 24, static_cast<uint32_t>(canvas.width));
        w.put32(at + 28, static_cast<uint32_t>(canvas.height));
        // Two flags share the byte, the joint flag in bit 0 and automatic calculation in bit 1.
        // Both inputs are masked to one bit so that neither can spill into the other: both set
        // gives 3.
        w.put8(at + 36, static_cast<uint8_t>((joint.jointFlag & 1) | ((canvas.autoCalc & 1) << 1)));
        w.put8(at + 44, g.identity().getScreenType());
        w.put8(at + 45, g.identity().getCanvasType());
        w.put8(at + 46, doubleCanvas.mapCanvas);
        w.put8(at + 47, doubleCanvas.canvasMode);
        w.put8(at + 48, doubleCanvas.switchMode);
        w.put16(at + 56, canvas.boxRows);
        w.put16(at + 58, canvas.boxColumns);
        w.put32(at + 60, static_cast<uint32_t>(canvas.boxWidth));
        w.put32(at + 64, static_cast<uint32_t>(canvas.boxHeight));
    });
}

uint32_t buildOGOutputPortPosBlock(CBlockWriter& w, const CBlockRequest& request) {
    if (!w.fits(0, kDataBlockHeaderLen)) return 0;
    w.header(DB_OGOutputPortPos, kPortPosEntry);
    OutputPortSelection selection;
    request.getOutputPortInfos(selection);
    uint32_t offset = kDataBlockHeaderLen;
    uint32_t count = 0;
    // A break inside the port loop leaves only that loop; this flag carries the stop out to the
    // loop over groups.
    bool full = false;
    for (const auto& [groupIdx, ports] : selection) {
        for (const auto& [id, port] : ports) {
            if (!w.fits(offset, kPortPosEntry)) {
                full = true;
                break;
            }
            w.put8(offset, groupIdx);
            w.put32(offset + 4, id);
            w.put16(offset + 8, port.slot);
            w.put8(offset + 10, port.boardType);
            w.put8(offset + 12, port.videoType);
            w.put8(offset + 13, port.videoIdx);
            // Copies record bytes 10-25 unchanged into entry bytes 20-35, which end exactly at the
            // 36-byte entry size. The copy relies on the record's memory layout, so moving a field
            // in that record changes the block without a compile error.
            w.putBytes(offset + 20, recordBytes(port) + 10, 16);
            offset += kPortPosEntry;
            ++count;
        }
        // Rewritten for each group, so it ends as the index of the last group reached, also when
        // that group's ports were cut short.
        w.put8(15, groupIdx);
        // The count logged is the running total over the groups so far, not the ports of this
        // group alone.
        logging::info("{}: groudIdx={}, portCnt={}", "detect35", groupIdx, count);
        if (full) break;
    }
    w.put16(6, static_cast<uint16_t>(offset));
    // The total is stored as 32 bits at byte 20, unlike the group blocks, which keep an 8-bit
    // count in byte 12.
    w.put32(20, count);
    return offset;
}

uint32_t buildOGLayerInfoBlock(CBlockWriter& w, const CBlockRequest& request) {
    if (!w.fits(0, kDataBlockHeaderLen)) return 0;
    w.header(DB_OGLayerInfo, kLayerEntry);
    LayerSelection selection;
    request.getLayerInfos(selection);
    uint32_t offset = kDataBlockHeaderLen;
    uint32_t count = 0;
    bool full = false;
    for (const auto& [groupIdx, layers] : selection) {
        for (const auto& [id, layer] : layers) {
            if (!w.fits(offset, kLayerEntry)) {
                full = true;
                break;
            }
            // From here on the layer is read as raw bytes. The offsets into r are tied to the
            // record's layout and must be changed together with it.
            const uint8_t* r = recordBytes(layer);
            w.put8(offset, groupIdx);
            w.putBytes(offset + 4, r, 4);
            w.put8(offset + 16, r[17]);
            w.put8(offset + 17, r[28]);
            // This value and the next are 16 bits wide in the record and 32 bits in the entry.
            // They are loaded and widened, since copying four bytes would pull in the neighbouring
            // field.
            w.put32(offset + 20, wire::load16(r + 13));
            w.put32(offset + 24, wire::load16(r + 15));
            w.putBytes(offset + 28, r + 18, 8);
            w.putBytes(offset + 44, r + 4, 2);
            w.putBytes(offset + 46, r + 6, 4);
            w.put32(offset + 52, r[10]);
            w.putBytes(offset + 60, r + 26, 2);
            w.put8(offset + 68, r[29]);
            w.putBytes(offset + 72, r + 33, 16);
            w.putBytes(offset + 96, r + 49, 16);
            w.putBytes(offset + 116, r + 31, 2);
            w.putBytes(offset + 120, r + 65, 8);
            offset += kLayerEntry;
            ++count;
        }
        if (full) break;
        // Comes after the check for a full buffer, so byte 15 names the last group whose layers
        // all went in.
        w.put8(15, groupIdx);
    }
    w.put16(6, static_cast<uint16_t>(offset));
    w.put32(20, count);
    return offset;
}

uint32_t buildOGNameBlock(CBlockWriter& w, const CBlockRequest& request) {
    return writeGroupEntries(w, request, DB_OGName, kNameEntry, [&w](uint32_t at, const COutputGroup& g) {
        const OGName name = g.getName();
        // The name follows the group index directly, which leaves it 67 bytes of the 68-byte
        // entry; a longer name would run into the next entry.
        w.putBytes(at + 1, name.data(), name.size());
    });
}

uint32_t buildOGEDIDBlock(CBlockWriter& w, const CBlockRequest& request) {
    // The EDID record starts at byte 3 and has to fit into the remaining 266 bytes of the entry.
    return writeGroupEntries(w, request, DB_OGEDID, kEdidEntry,
                             [&w](uint32_t at, const COutputGroup& g) { w.putRecord(at + 3, g.ports().getEdidInfo()); });
}

uint32_t buildOGOsdBlock(CBlockWriter& w, const CBlockRequest& request) {
    if (!w.fits(0, kDataBlockHeaderLen)) return 0;
    w.header(DB_OGOsd, kOsdEntry);
    uint32_t offset = kDataBlockHeaderLen;
    uint8_t count = 0;
    for (const SOsdSelection& item : request.getOsdInfos()) {
        const SOGOsdInfo& osd = item.info;
        // Logo items belong to the logo block, which in turn leaves out subtitles. An item of any
        // other type appears in both blocks.
        if (osd.type == EOGOsdType_Logo) continue;
        if (!w.fits(offset, kOsdEntry)) break;
        const SOGOsdTextParam& text = osd.textParam;
        w.put8(offset, item.groupIdx);
        w.put8(offset + 1, osd.id);
        w.put8(offset + 2, osd.flag);
        w.put8(offset + 4, static_cast<uint8_t>(osd.enable));
        w.put8(offset + 5, osd.type);
        // Name and import path go out as stored here, whereas the logo block converts the name to
        // GB2312 and splits the path into directory and file.
        putString(w, offset + 8, osd.name, 32);
        w.put8(offset + 40, osd.hiddenInList);
        w.put8(offset + 45, text.textEffectFlag);
        putString(w, offset + 46, text.faceName, 64);
        w.put16(offset + 110, text.fontSize);
        // Font and background colour use the same 8-byte layout at bytes 112 and 120: bit width,
        // flag, then three 16-bit components. The second therefore starts right where the first
        // ends.
        for (const auto& [at, color] : {std::pair<uint32_t, SOGOsdColor>{112, text.fontColor}, {120, text.backColor}}) {
            w.put8(offset + at, color.bitWidth);
            w.put8(offset + at + 1, color.flag);
            w.put16(offset + at + 2, color.r);
            w.put16(offset + at + 4, color.g);
            w.put16(offset + at + 6, color.b);
        }
        w.put16(offset + 128, text.textPictureEffectFlag);
        w.put16(offset + 130, text.customPictureWidth);
        w.put16(offset + 132, text.customPictureHeight);
        w.put16(offset + 134, osd.pictureWidth);
        w.put16(offset + 136, osd.pictureHeight);
        w.put16(offset + 138, text.spacing);
        w.put8(offset + 143, osd.posLock);
        w.put16(offset + 144, static_cast<uint16_t>(osd.displayX));
        w.put16(offset + 146, static_cast<uint16_t>(osd.displayY));
        w.put16(offset + 148, osd.displayWidth);
        w.put16(offset + 150, osd.displayHeight);
        w.put8(offset + 154, osd.scrollEnable);
        w.put8(offset + 155, osd.textDirection);
        w.put32(offset + 156, static_cast<uint32_t>(osd.scrollSpeed));
        w.put8(offset + 160, osd.opacity);
        putString(w, offset + 164, osd.importPath, 128);
        // The text is the last field: 292 + 1024 = 1316, the full entry size. Making it wider
        // means raising kOsdEntry as well.
        putString(w, offset + 292, text.content, 1024);
        w.put8(15, item.groupIdx);
        offset += kOsdEntry;
        ++count;
    }
    w.put16(6, static_cast<uint16_t>(offset));
    w.put8(12, count);
    return offset;
}

uint32_t buildOGImageBlock(CBlockWriter& w, const CBlockRequest& request) {
    if (!w.fits(0, kDataBlockHeaderLen)) return 0;
    w.header(DB_OGImage, kImageEntry);
    std::vector<uint32_t> ids;
    // Fills ids with the requested ids and returns the group they refer to. With a null group no
    // entries are written, yet the ids are still counted below.
    const COutputGroup* group = request.getOutputGroupItemIds(ids);
    // Hosts read the number of ids they asked for here, found or not.
    uint32_t offset = kDataBlockHeaderLen;
    if (group != nullptr) {
        w.put8(15, group->identity().getGroupIdx());
        w.put8(16, group->osd().getBackgroundMasterSwitch());
        for (uint32_t id : ids) {
            SOGImageInfo image;
            // An id the group has no image for is passed over without leaving a gap, so entries
            // must be matched by the image id in byte 1, not by their position.
            if (!group->osd().getBackgroundImage(static_cast<uint8_t>(id), image)) continue;
            if (!w.fits(offset, kImageEntry)) break;
            w.put8(offset, group->identity().getGroupIdx());
            w.put8(offset + 1, image.id);
            w.put8(offset + 2, image.type);
            w.put8(offset + 5, image.flag);
            w.put8(offset + 8, image.shown);
            w.put8(offset + 10, static_cast<uint8_t>((image.hiddenInList & 1) | ((image.fromImageLib & 1) << 1)));
            w.put32(offset + 12, static_cast<uint32_t>(image.citedId));
            putString(w, offset + 28, image.name, 32);
            // A picture sends its thumbnail path, directory in bytes 72-199 and file name in
            // 200-231. Other types send a colour in the last three bytes of the entry, and the
            // fields of the other variant stay unwritten.
            if (image.type == EOGImageType_Picture) {
                const auto [dir, file] = splitPath(image.thumbnailPath);
                putString(w, offset + 72, dir, kDirField);
                putString(w, offset + 200, file, kFileField);
            } else {
                w.put8(offset + 301, image.r);
                w.put8(offset + 302, image.g);
                w.put8(offset + 303, image.b);
            }
            offset += kImageEntry;
        }
    }
    // Five ids asked for with three images found gives a count of 5 and an offset that covers
    // three entries.
    return w.finish(offset, static_cast<uint16_t>(std::min<size_t>(ids.size(), 0xFFFF)));
}

uint32_t buildOGColorAndBrightInfoBlock(CBlockWriter& w, const CBlockRequest& request) {
    return writeGroupEntries(w, request, DB_OGColorAndBrightInfo, kColorEntry, [&w](uint32_t at, const COutputGroup& g) {
        w.put16(at + 1, static_cast<uint16_t>(g.colour().getBright()));
        // The copy needs a name because tr points into it and is read over several statements. The
        // image quality modes below can use a temporary, as their one byte is read within the same
        // expression.
        const SOGColorTemperature t = g.colour().getColorTemperature();
        const uint8_t* tr = recordBytes(t);
        w.put8(at + 3, tr[0]);
        w.putBytes(at + 4, tr + 1, 8);
        w.put16(at + 12, g.colour().getBrightExtra());
        const SOGPictureAdjust p = g.colour().getPictureAdjust();
        const uint8_t* r = recordBytes(p);
        w.putBytes(at + 16, r, 10);
        w.put8(at + 26, recordBytes(g.colour().getImageQualityModes())[0]);
        w.put8(at + 29, r[10]);
        // From record offset 14 to 38 the source advances by 4 while 2 bytes are copied each time,
        // so the two bytes between are not sent. The targets are not evenly spaced: there are gaps
        // before 36 and before 46.
        w.putBytes(at + 30, r + 14, 2);
        w.putBytes(at + 36, r + 18, 2);
        w.putBytes(at + 38, r + 22, 2);
        w.putBytes(at + 40, r + 26, 2);
        w.putBytes(at + 46, r + 30, 2);
        w.putBytes(at + 48, r + 34, 2);
        w.putBytes(at + 50, r + 38, 2);
    });
}

uint32_t buildOGPreciseColorManagementBlock(CBlockWriter& w, const CBlockRequest& request) {
    return writeGroupEntries(w, request, DB_OGPreciseColorManagement, kPreciseColorEntry,
                             [&w](uint32_t at, const COutputGroup& g) {
                                 const SOGPreciseColor c = g.colour().getPreciseColor();
                                 const uint8_t* r = recordBytes(c);
                                 w.put8(at + 1, r[0]);
                                 w.put8(at + 4, r[1]);
                                 // Record byte 2 is left out. The rest goes over in three runs,
                                 // 3-34, 35-83 and 84-135, with unwritten gaps in the entry
                                 // between them; the last run ends at 92 + 52 = 144, the entry
                                 // size.
                                 w.putBytes(at + 5, r + 3, 32);
                                 w.putBytes(at + 40, r + 35, 49);
                                 w.putBytes(at + 92, r + 84, 52);
                             });
}

uint32_t buildOGHDRInfoBlock(CBlockWriter& w, const CBlockRequest& request) {
    // The smallest entry: the group index and a 16-bit value, together exactly 3 bytes.
    return writeGroupEntries(w, request, DB_OGHDRInfo, kHdrEntry,
                             [&w](uint32_t at, const COutputGroup& g) { w.put16(at + 1, g.colour().getHdrInfo()); });
}

uint32_t buildOGLOGOInfoBlock(CBlockWriter& w, const CBlockRequest& request) {
    if (!w.fits(0, kDataBlockHeaderLen)) return 0;
    w.header(DB_OGLOGOInfo, kLogoEntry);
    uint32_t offset = kDataBlockHeaderLen;
    uint8_t count = 0;
    for (const SOsdSelection& item : request.getOsdInfos()) {
        const SOGOsdInfo& osd = item.info;
        if (osd.type == EOGOsdType_Subtitle) continue;
        if (!w.fits(offset, kLogoEntry)) break;
        w.put8(offset, item.groupIdx);
        w.put8(offset + 1, osd.id);
        w.put8(offset + 2, osd.flag);
        w.put8(offset + 4, static_cast<uint8_t>(osd.enable));
        w.put8(offset + 5, osd.type);
        // Conversion comes before the cut to 32 bytes, so the limit applies to the bytes sent. A
        // common Chinese character takes 2 bytes in GB2312 and 3 in UTF-8, so 16 of them fit
        // instead of 10.
        putString(w, offset + 8, utf8StringToGb2312(osd.name), 32);
        // Hidden state in bit 0 and image library origin in bit 1, packed as in the image block:
        // hidden and from the library gives 3.
        w.put8(offset + 40, static_cast<uint8_t>((osd.hiddenInList & 1) | ((osd.fromImageLib & 1) << 1)));
        w.put32(offset + 41, static_cast<uint32_t>(osd.citedId));
        w.put16(offset + 45, osd.pictureWidth);
        w.put16(offset + 47, osd.pictureHeight);
        const auto [dir, file] = splitPath(osd.importPath);
        // The same path is written twice, each time as a 128-byte directory followed by a 32-byte
        // file name: bytes 61-220 and 241-400.
        for (uint32_t at : {61u, 241u}) {
            putString(w, offset + at, dir, kDirField);
            putString(w, offset + at + kDirField, file, kFileField);
        }
        // The picture size is repeated for the second path, 16 bytes ahead of it, just as the
        // first size at byte 45 stands 16 bytes ahead of byte 61.
        w.put16(offset + 225, osd.pictureWidth);
        w.put16(offset + 227, osd.pictureHeight);
        w.put16(offset + 406, static_cast<uint16_t>(osd.displayX));
        w.put16(offset + 408, static_cast<uint16_t>(osd.displayY));
        w.put16(offset + 410, osd.displayWidth);
        w.put16(offset + 412, osd.displayHeight);
        w.put8(offset + 422, osd.posLock);
        w.put8(offset + 423, osd.opacity);
        w.put8(15, item.groupIdx);
        offset += kLogoEntry;
        ++count;
    }
    w.put16(6, static_cast<uint16_t>(offset));
    w.put8(12, count);
    return offset;
}

}  // namespace

std::span<const SBlockBuilderEntry> outputGroupBlockBuilders() {
    // Each row must pair a code with the builder that writes that same code into its header. The
    // array is static because the span returned refers to it without owning it.
    static constexpr SBlockBuilderEntry kTable[] = {
        {DB_OGParamCnt, buildOGParamCntBlock},
        {DB_OGOutputPortJoint, buildOGOutputPortJointBlock},
        {DB_OGOutputPortPos, buildOGOutputPortPosBlock},
        {DB_OGLayerInfo, buildOGLayerInfoBlock},
        {DB_OGName, buildOGNameBlock},
        {DB_OGEDID, buildOGEDIDBlock},
        {DB_OGOsd, buildOGOsdBlock},
        {DB_OGImage, buildOGImageBlock},
        {DB_OGColorAndBrightInfo, buildOGColorAndBrightInfoBlock},
        {DB_OGPreciseColorManagement, buildOGPreciseColorManagementBlock},
        {DB_OGHDRInfo, buildOGHDRInfoBlock},
        {DB_OGLOGOInfo, buildOGLOGOInfoBlock},
    };
    return kTable;
}
