// Layers of an output group: default sets, lookups, replacement, the
// stacking move, resource checks, clip data and custom layer split lines.

#include "platform/Log.h"

#include <algorithm>
#include <cstring>
#include "core/loop/LoopThread.h"

#include "model/output_group/OutputGroupLayers.h"
#include "model/output_group/OutputGroupOsd.h"
#include "model/output_group/OutputGroupPorts.h"

namespace {

// Takes a share of a length in thousandths, dropping the remainder: 3840 at 175 gives 672. The
// product is formed in 64 bits because at 900 thousandths a 32-bit one would overflow for lengths
// above about 2.38 million.
int32_t fraction(int32_t value, int32_t thousandths) {
    return static_cast<int32_t>(int64_t(value) * thousandths / 1000);
}

// Looks at flag bits 0x80, 0x40 and 0x08 together: the result must be exactly the source-present
// flag, so one more of these bits rules the layer out. Other flag bits do not matter, but the
// lowest status bit must be clear.
bool isDisplayable(const SOGLayerInfo& l) {
    return (l.flag & 0xC8) == kLayerFlagSourcePresent && (l.status & 1) == 0;
}

void logOrder(const char* prefix, const std::vector<SOGLayerInfo>& layers) {
    for (const auto& l : layers) logging::info("{}{}", prefix, int32_t(l.layerId));
}

}  // namespace

// Replaces the whole list without checking ids or count, and returns true even when the new list
// equals the old one.
bool COutputGroupLayers::setOGLayers(const std::vector<SOGLayerInfo>& layers) {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (&layers != &m_layers) m_layers = layers;
    return true;
}

bool COutputGroupLayers::clearOGLayers() {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (m_layers.empty()) return false;
    m_layers.clear();
    return true;
}

bool COutputGroupLayers::resetOGLayers(uint8_t layoutMode) {
    TAMRIK_ASSERT_LOOP_THREAD();
    buildDefaultLayers(layoutMode);
    return true;
}

// One above the largest id in the list: 4567 and 4570 give 4571. Nothing is reserved, so two calls
// without an insertion between them return the same id, and the id of a removed topmost layer can
// come back.
int32_t COutputGroupLayers::newLayerId() const {
    if (m_layers.empty()) return kFirstLayerId;
    uint32_t largest = 0;
    for (const auto& l : m_layers) largest = std::max(largest, static_cast<uint32_t>(l.layerId));
    return static_cast<int32_t>(largest + 1);
}

void COutputGroupLayers::layoutCanvasSize(int32_t& w, int32_t& h) const {
    const SOGCanvas canvas = m_ports.getCanvas();
    w = canvas.width;
    h = canvas.height;
    // The fallback size applies only when both sides are zero; a canvas with a single zero side is
    // used as it is.
    if (w == 0 && h == 0) {
        w = 3840;
        h = 2160;
    }
}

// Builds a layer but does not add it. Its id comes from the current list, so each layer must be
// pushed before the next one is made, or both would share an id. The restore rectangle starts
// equal to the current one.
SOGLayerInfo COutputGroupLayers::makeDefaultLayer(uint8_t sourceType, uint8_t flag, int32_t x, int32_t y, int32_t w,
                                            int32_t h) const {
    SOGLayerInfo l;
    l.layerId = newLayerId();
    l.sourceType = sourceType;
    l.resoureID = kLayerNoResource;
    l.layerCapacity = 1;
    l.flag = flag;
    l.x = l.restoreX = x;
    l.y = l.restoreY = y;
    l.width = l.restoreWidth = w;
    l.height = l.restoreHeight = h;
    return l;
}

// Both layouts give nine layers, which is kMinLayerCount: a background, six video layers, a
// subtitle and a logo. As the list is cleared first, their ids run from 4567 to 4575 in stacking
// order. The canvas size is read before anything is dropped.
void COutputGroupLayers::buildDefaultLayers(uint8_t layoutMode) {
    TAMRIK_ASSERT_LOOP_THREAD();
    int32_t W = 0;
    int32_t H = 0;
    layoutCanvasSize(W, H);
    m_layers.clear();
    m_layers.push_back(makeDefaultLayer(EOGLayerSourceType_BackgroundImage, 0x88, 0, 0, W, H));
    if (layoutMode == 1) {
        SOGLayerInfo full = makeDefaultLayer(EOGLayerSourceType_Video, 0x88, 0, 0, W, H);
        full.layerCapacity = 2;
        m_layers.push_back(full);
        // Five half-size windows in a cascade. On a 3840x2160 canvas the first starts at 672,378
        // and the last at 1440,810; with 1920x1080 each, the last ends at 3360,1890, still inside
        // the canvas.
        for (int32_t f : {175, 225, 275, 325, 375}) {
            m_layers.push_back(
                makeDefaultLayer(EOGLayerSourceType_Video, 0xC0, fraction(W, f), fraction(H, f), W / 2, H / 2));
        }
    } else {
        int i = 0;
        for (int32_t f : {125, 175, 225, 275, 325, 375}) {
            // The first three windows (125, 175, 225) get 0x88, the other three 0xC8, which adds
            // bit 0x40. The counter moves on once per pass, inside the comparison.
            const uint8_t flag = i++ < 3 ? 0x88 : 0xC8;
            m_layers.push_back(
                makeDefaultLayer(EOGLayerSourceType_Video, flag, fraction(W, f), fraction(H, f), W / 2, H / 2));
        }
    }
    // A strip along the lower edge: at 3840x2160 it starts at 384,1944 and measures 3072x216, so
    // it ends exactly at 2160.
    m_layers.push_back(makeDefaultLayer(EOGLayerSourceType_Subtitle, 0x88, fraction(W, 100), fraction(H, 900),
                                        fraction(W, 800), fraction(H, 100)));
    // The logo is a square scaled by canvas height alone: 256 at a height of 2160, 128 at 1080.
    const int32_t s = static_cast<int32_t>(int64_t(H) * 256 / 2160);
    m_layers.push_back(makeDefaultLayer(EOGLayerSourceType_Logo, 0x88, 0, 0, s, s));
}

bool COutputGroupLayers::ensureMinLayerCount() {
    TAMRIK_ASSERT_LOOP_THREAD();
    bool added = false;
    const SOGCanvas canvas = m_ports.getCanvas();
    while (m_layers.size() < kMinLayerCount) {
        SOGLayerInfo l =
            makeDefaultLayer(EOGLayerSourceType_Video, 0xC8, 0, 0, canvas.width / 2, canvas.height / 2);
        // Fillers go in front of the first subtitle or logo so that these keep their place above
        // the video layers; with neither present, the filler goes to the end. The search is
        // repeated on every pass because insert invalidates the iterator.
        auto osd = std::find_if(m_layers.begin(), m_layers.end(), [](const SOGLayerInfo& x) {
            return x.sourceType == EOGLayerSourceType_Subtitle || x.sourceType == EOGLayerSourceType_Logo;
        });
        m_layers.insert(osd, l);
        added = true;
    }
    return added;
}

// Returns true only when an existing layer was changed. An unknown id is appended when loading
// parameters, yet the result is still false, so a caller cannot learn of the addition from it. The
// appended layer keeps its own layerId, not the one searched for.
bool COutputGroupLayers::setOGLayer(int32_t layerId, const SOGLayerInfo& layer, bool isLoadParam) {
    TAMRIK_ASSERT_LOOP_THREAD();
    auto first = std::find_if(m_layers.begin(), m_layers.end(), [&](auto& l) { return l.layerId == layerId; });
    if (first == m_layers.end()) {
        if (isLoadParam) {
            logging::info("{} isLoadParam layerId:{}", "setOGLayer", int32_t(layer.layerId));
            m_layers.push_back(layer);
        }
        return false;
    }
    if (*first == layer) return false;
    // Only the first match was compared above, but each layer carrying this id is overwritten.
    for (auto& l : m_layers) {
        if (l.layerId == layerId) l = layer;
    }
    return true;
}

bool COutputGroupLayers::getOGLayer(int32_t layerId, SOGLayerInfo& out) const {
    for (const auto& l : m_layers) {
        if (l.layerId == layerId) {
            out = l;
            return true;
        }
    }
    return false;
}

bool COutputGroupLayers::setOGLayerByIndex(size_t index, const SOGLayerInfo& layer) {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (index >= m_layers.size()) return false;
    m_layers[index] = layer;
    return true;
}

// Zero means there is no such position; ids made for an empty list start at 4567.
int32_t COutputGroupLayers::getLayerIdByIndex(size_t index) const {
    return index < m_layers.size() ? m_layers[index].layerId : 0;
}

// Cuts the layer off from its source but leaves it in the list, with its id, position, size and
// place in the stack, so the entry can be filled again. Only the first layer with the id is
// touched.
bool COutputGroupLayers::closeOGLayer(int32_t layerId) {
    TAMRIK_ASSERT_LOOP_THREAD();
    for (auto& l : m_layers) {
        if (l.layerId != layerId) continue;
        l.boardSlot = 0;
        l.boardType = l.boardIdx = l.videoType = l.videoIdx = 0;
        l.clipId = l.inputId = l.bindId = 0;
        l.ipcId = l.ipcConfigId = 0;
        l.resoureID = kLayerNoResource;
        l.sameTypeLayerId = 0;
        l.flag |= kLayerFlagClosed;
        // Clears the three lowest status bits and keeps the rest: 0x0F becomes 0x08.
        l.status &= ~uint8_t(0x07);
        return true;
    }
    return false;
}

// Moves one layer next to another: after it when backward is true, before it otherwise. From A B C
// D, moving A to C gives B C A D with backward and B A C D without. The new order is built in a
// second vector, so the iterators into m_layers stay valid until the final assignment, and a
// refused move changes nothing.
bool COutputGroupLayers::moveOGLayer(int32_t srcLayerId, int32_t dstLayerId, bool keepHidden, bool backward) {
    TAMRIK_ASSERT_LOOP_THREAD();
    logOrder("moveOGLayer:layerId = ", m_layers);
    auto findId = [&](int32_t id) {
        return std::find_if(m_layers.begin(), m_layers.end(), [&](auto& l) { return l.layerId == id; });
    };
    auto srcIt = findId(srcLayerId);
    auto dstIt = findId(dstLayerId);
    if (srcIt == m_layers.end() || dstIt == m_layers.end()) return false;
    // A self-move, or a hidden end of a move that keeps hidden layers in
    // place, has no sound result: the order stays as it is.
    if (srcLayerId == dstLayerId) return false;
    if (keepHidden && ((srcIt->flag & kLayerFlagHidden) || (dstIt->flag & kLayerFlagHidden))) return false;

    std::vector<SOGLayerInfo> next;
    next.reserve(m_layers.size());
    if (!keepHidden) {
        SOGLayerInfo src = *srcIt;
        next = m_layers;
        next.erase(next.begin() + (srcIt - m_layers.begin()));
        // The destination is searched again because the erase may have shifted it and dstIt points
        // into the other vector. It is sure to be found, since the two ids differ.
        auto d = std::find_if(next.begin(), next.end(), [&](auto& l) { return l.layerId == dstLayerId; });
        next.insert(backward ? d + 1 : d, src);
    } else {
        const SOGLayerInfo src = *srcIt;
        std::vector<std::pair<size_t, SOGLayerInfo>> hidden;
        for (size_t p = 0; p < m_layers.size(); ++p) {
            const SOGLayerInfo& l = m_layers[p];
            // Compares addresses, not ids, so that just the one source entry is left out even if
            // another layer has the same id.
            if (&l == &*srcIt) continue;
            if (l.flag & kLayerFlagHidden) {
                logging::info("{} hideLayerIdx {} ", "moveOGLayer", p);
                hidden.emplace_back(p, l);
                continue;
            }
            next.push_back(l);
            if (l.layerId == dstLayerId && &l == &*dstIt) {
                logging::info("{} layerId {} backward {}", "moveOGLayer", srcLayerId, backward);
                // Directly before or after the destination among the layers
                // that move; hidden layers go back to their places below.
                next.insert(backward ? next.end() : next.end() - 1, src);
            }
        }
        // Hidden layers return in ascending order of their old index; each insertion relies on the
        // places before it being filled already. With A h B C and A moved backward to C, the
        // visible ones become B C A, and h goes back to index 1: B h C A.
        for (const auto& [p, l] : hidden) next.insert(next.begin() + std::min(p, next.size()), l);
    }
    m_layers = std::move(next);
    logOrder("moveOGLayer change:layerId = ", m_layers);
    return true;
}

// Without strict, a layer needs only the right type and the source-present flag. Strict also drops
// flags of 64 or more, so a layer flagged 0x88 is left out, and those with the lowest status bit
// set.
std::vector<SOGLayerInfo> COutputGroupLayers::getOGLayersBySourceType(uint8_t sourceType, bool strict) const {
    std::vector<SOGLayerInfo> out;
    for (const auto& l : m_layers) {
        if (l.sourceType != sourceType || !(l.flag & kLayerFlagSourcePresent)) continue;
        if (strict && (l.flag >= 64 || (l.status & 1))) continue;
        out.push_back(l);
    }
    return out;
}

// The index counts only displayable layers of this type, not positions in the list: index 1 is the
// second such layer. `out` is left untouched when there are too few.
bool COutputGroupLayers::getOGLayerInfo(size_t index, SOGLayerInfo& out, uint8_t sourceType) const {
    size_t n = 0;
    for (const auto& l : m_layers) {
        if (l.sourceType != sourceType || !isDisplayable(l)) continue;
        if (n++ == index) {
            out = l;
            return true;
        }
    }
    return false;
}

bool COutputGroupLayers::isResourceUsedByLayer(uint8_t sourceType, int32_t resourceId) const {
    return std::any_of(m_layers.begin(), m_layers.end(), [&](const SOGLayerInfo& l) {
        return l.sourceType == sourceType && !(l.flag & kLayerFlagClosed) && l.resoureID == resourceId;
    });
}

// Closes open subtitle, logo and background layers whose resource is gone; video layers are not
// checked. Layers closed here are skipped next time, so a repeated call reports a change only if
// another resource has vanished. Unlike closeOGLayer, it leaves the source fields and status
// alone.
bool COutputGroupLayers::clearInvalidLayerResources() {
    TAMRIK_ASSERT_LOOP_THREAD();
    bool changed = false;
    for (auto& l : m_layers) {
        if (l.flag & kLayerFlagClosed) continue;
        // Only the low byte of the resource id is looked up: 259 is checked as 3.
        const uint8_t rid = static_cast<uint8_t>(l.resoureID & 0xFF);
        bool invalid = false;
        if (l.sourceType == EOGLayerSourceType_Subtitle || l.sourceType == EOGLayerSourceType_Logo) {
            invalid = !m_osd.hasOsdResource(rid);
        } else if (l.sourceType == EOGLayerSourceType_BackgroundImage) {
            invalid = !m_osd.hasBackgroundImageResource(rid);
        }
        if (invalid) {
            l.flag |= kLayerFlagClosed;
            l.resoureID = kLayerNoResource;
            changed = true;
        }
    }
    return changed;
}

bool COutputGroupLayers::getVideoClipInfo(uint8_t index, SOGVideoClipRecord& out) const {
    if (index >= m_videoClips.size()) return false;
    out = m_videoClips[index];
    return true;
}

// Takes the id as given, without drawing it from the device's counter. A later
// saveSplitLineAsCustom still avoids it, because its check reads this same list.
bool COutputGroupLayers::addCustomLayerSplitLine(uint8_t id) {
    TAMRIK_ASSERT_LOOP_THREAD();
    for (const auto& r : m_customSplitLines) {
        if (r.id == id) return false;
    }
    SOGCustomLayerSplitLine record;
    record.id = id;
    m_customSplitLines.push_back(record);
    return true;
}

bool COutputGroupLayers::setCustomLayerSplitLineEnable(uint8_t id, uint8_t show) {
    for (auto& r : m_customSplitLines) {
        if (r.id == id) return OG_COMPARE_AND_SET(r.line.show, show);
    }
    return false;
}

bool COutputGroupLayers::setCustomLayerSplitLinePos(uint8_t id, uint8_t count, uint8_t direction,
                                              const uint8_t* positions, size_t length) {
    TAMRIK_ASSERT_LOOP_THREAD();
    for (auto& r : m_customSplitLines) {
        if (r.id == id) return COutputGroupPorts::setSplitLinePosIn(r.line, count, direction, positions, length);
    }
    return false;
}

bool COutputGroupLayers::saveSplitLineAsCustom() {
    TAMRIK_ASSERT_LOOP_THREAD();
    // Custom layer split line ids come from the device's ids, shared by all
    // its groups; with every id used the oldest record gives up its own.
    auto used = [&](uint8_t id) {
        return std::any_of(m_customSplitLines.begin(), m_customSplitLines.end(),
                           [&](auto& r) { return r.id == id; });
    };
    // Records are appended, so the front one is the oldest. Its id is handed over as the answer
    // for the case that all 255 are taken.
    const uint8_t oldest = m_customSplitLines.empty() ? 0 : m_customSplitLines.front().id;
    const uint8_t id = m_ports.groupIds().takeSplitLineId(used, oldest);
    // An id still in the list comes back only when none is free, so equality means the oldest
    // record must go. It has to be erased before the push, or two records would carry the same id.
    if (!m_customSplitLines.empty() && id == oldest) m_customSplitLines.erase(m_customSplitLines.begin());
    SOGCustomLayerSplitLine record;
    record.id = id;
    record.line = m_ports.getSplitLine();
    m_customSplitLines.push_back(record);
    return true;
}

// The id is not handed back: the next save continues after the last one given and reaches this id
// again only when the count comes round.
bool COutputGroupLayers::deleteCustomLayerSplitLine(uint8_t id) {
    TAMRIK_ASSERT_LOOP_THREAD();
    auto it = std::find_if(m_customSplitLines.begin(), m_customSplitLines.end(), [&](auto& r) { return r.id == id; });
    if (it == m_customSplitLines.end()) return false;
    m_customSplitLines.erase(it);
    return true;
}

// Puts the saved line into the ports family as the group's current split line; the record stays in
// the list and can be loaded again.
bool COutputGroupLayers::loadCustomLayerSplitLine(uint8_t id) {
    TAMRIK_ASSERT_LOOP_THREAD();
    for (const auto& r : m_customSplitLines) {
        if (r.id == id) {
            m_ports.setSplitLine(r.line);
            return true;
        }
    }
    return false;
}
