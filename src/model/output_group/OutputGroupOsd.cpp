// OSD items and background images of an output group.

#include "platform/Log.h"

#include <algorithm>

#include "model/output_group/OutputGroup.h"

namespace {

constexpr uint8_t kSubtitleIdFirst = 0;
constexpr uint8_t kSubtitleIdLast = 5;
constexpr uint8_t kLogoIdFirst = 6;
constexpr uint8_t kLogoIdLast = 17;
constexpr int kSubtitleCount = 6;
constexpr int kLogoCount = 12;
constexpr int kBackgroundImageCount = 8;

bool contains(const std::vector<int32_t>& ids, int32_t id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The cited flag may only be set on an entry that has its resource.
template <typename T>
bool setCitedFlag(T& entry, bool cited) {
    const uint8_t bit = (cited && entry.hasResource()) ? kOsdFlagCited : 0;
    if ((entry.flag & kOsdFlagCited) == bit) return false;
    entry.flag = (entry.flag & ~kOsdFlagCited) | bit;
    return true;
}

template <typename T>
void remapCitedId(T& entry, const std::vector<std::pair<int32_t, int32_t>>& pairs) {
    for (const auto& [oldId, newId] : pairs) {
        if (entry.citedId == oldId) entry.citedId = newId;
    }
}

}  // namespace

SOGOsdInfo* COutputGroup::findOsd(uint8_t id) {
    for (auto& o : m_osdInfos) {
        if (o.id == id) return &o;
    }
    return nullptr;
}

const SOGOsdInfo* COutputGroup::findOsd(uint8_t id) const {
    return const_cast<COutputGroup*>(this)->findOsd(id);
}

SOGImageInfo* COutputGroup::findImage(uint8_t id) {
    for (auto& i : m_backgroundImages) {
        if (i.id == id) return &i;
    }
    return nullptr;
}

const SOGImageInfo* COutputGroup::findImage(uint8_t id) const {
    return const_cast<COutputGroup*>(this)->findImage(id);
}

bool COutputGroup::resetOsdInfos() {
    m_osdInfos.clear();
    for (int i = 0; i < kSubtitleCount + kLogoCount; ++i) {
        SOGOsdInfo item;
        item.type = i < kSubtitleCount ? EOGOsdType_Subtitle : EOGOsdType_Logo;
        uint8_t id = 0;
        allocateOsdId(item.type, id);
        item.id = id;
        item.hiddenInList = i >= kSubtitleCount + kLogoCount - 2 ? 1 : 0;
        m_osdInfos.push_back(item);
    }
    return true;
}

bool COutputGroup::allocateOsdId(uint8_t type, uint8_t& id) const {
    uint8_t first = 0;
    uint8_t last = 0;
    if (type == EOGOsdType_Subtitle) {
        first = kSubtitleIdFirst;
        last = kSubtitleIdLast;
    } else if (type == EOGOsdType_Logo) {
        first = kLogoIdFirst;
        last = kLogoIdLast;
    } else {
        return false;
    }
    for (uint8_t candidate = first; candidate <= last; ++candidate) {
        if (findOsd(candidate) == nullptr) {
            id = candidate;
            return true;
        }
    }
    return false;
}

bool COutputGroup::addOsdInfo(const SOGOsdInfo& item, uint8_t id) {
    if (findOsd(id) != nullptr) return false;
    SOGOsdInfo copy = item;
    copy.id = id;
    m_osdInfos.push_back(std::move(copy));
    return true;
}

bool COutputGroup::resetOsdInfo(uint8_t id) {
    SOGOsdInfo* item = findOsd(id);
    if (item == nullptr) return false;
    SOGOsdInfo fresh;
    fresh.id = id;
    fresh.type = item->type;
    *item = std::move(fresh);
    return true;
}

bool COutputGroup::setOsdInfo(uint8_t id, const SOGOsdInfo& item) {
    SOGOsdInfo* stored = findOsd(id);
    if (stored == nullptr || *stored == item) return false;
    *stored = item;
    return true;
}

bool COutputGroup::setOsdCitedId(uint8_t id, int32_t citedId) {
    SOGOsdInfo* item = findOsd(id);
    if (item == nullptr) return false;
    if (!item->wouldCite(citedId)) return false;
    item->citeLibraryPicture(citedId);
    return true;
}

bool COutputGroup::setOsdEnable(uint8_t id, int32_t enable) {
    SOGOsdInfo* item = findOsd(id);
    return item != nullptr && OG_COMPARE_AND_SET(item->enable, enable);
}

bool COutputGroup::setOsdPosLock(uint8_t id, uint8_t lock) {
    SOGOsdInfo* item = findOsd(id);
    return item != nullptr && OG_COMPARE_AND_SET(item->posLock, lock);
}

bool COutputGroup::setOsdName(uint8_t id, const std::string& name) {
    SOGOsdInfo* item = findOsd(id);
    return item != nullptr && OG_COMPARE_AND_SET(item->name, name);
}

bool COutputGroup::setOsdPicturePath(uint8_t id, const std::string& path) {
    SOGOsdInfo* item = findOsd(id);
    // The thumbnail the hosts open, the save copies and the load restores.
    return item != nullptr && OG_COMPARE_AND_SET(item->thumbnailPath, path);
}

bool COutputGroup::setOsdDisplaySize(uint8_t id, uint16_t width, uint16_t height) {
    SOGOsdInfo* item = findOsd(id);
    if (item == nullptr || (item->displayWidth == width && item->displayHeight == height)) return false;
    item->displayWidth = width;
    item->displayHeight = height;
    return true;
}

bool COutputGroup::setOsdPictureSize(uint8_t id, uint16_t width, uint16_t height) {
    SOGOsdInfo* item = findOsd(id);
    if (item == nullptr || (item->pictureWidth == width && item->pictureHeight == height)) return false;
    item->pictureWidth = width;
    item->pictureHeight = height;
    return true;
}

bool COutputGroup::setOsdScroll(uint8_t id, uint8_t enable, uint8_t direction, int32_t speed) {
    SOGOsdInfo* item = findOsd(id);
    if (item == nullptr) return false;
    if (item->scrollEnable == enable && item->textDirection == direction && item->scrollSpeed == speed) return false;
    item->scrollEnable = enable;
    item->textDirection = direction;
    item->scrollSpeed = speed;
    return true;
}

bool COutputGroup::setOsdOpacity(uint8_t id, uint8_t type, uint8_t opacity) {
    for (auto& item : m_osdInfos) {
        if (item.id == id && item.type == type) return OG_COMPARE_AND_SET(item.opacity, opacity);
    }
    return false;
}

bool COutputGroup::setOsdCited(uint8_t id, bool cited) {
    SOGOsdInfo* item = findOsd(id);
    return item != nullptr && setCitedFlag(*item, cited);
}

bool COutputGroup::isOsdEnabled(uint8_t id) const {
    const SOGOsdInfo* item = findOsd(id);
    return item != nullptr && item->enable != 0;
}

bool COutputGroup::getOsdInfo(uint8_t id, SOGOsdInfo& out) const {
    const SOGOsdInfo* item = findOsd(id);
    if (item == nullptr) return false;
    out = *item;
    return true;
}

std::vector<SOGOsdInfo> COutputGroup::getOsdInfos(bool onlyListed) const {
    std::vector<SOGOsdInfo> out;
    for (const auto& item : m_osdInfos) {
        if (!onlyListed || !item.hiddenInList) out.push_back(item);
    }
    return out;
}

std::vector<int32_t> COutputGroup::getOsdIds(uint8_t type, bool onlyListed) const {
    std::vector<int32_t> out;
    for (const auto& item : m_osdInfos) {
        if (item.type == type && (!onlyListed || !item.hiddenInList)) out.push_back(item.id);
    }
    return out;
}

std::set<uint8_t> COutputGroup::getEnabledOsdIds(uint8_t type) const {
    std::set<uint8_t> out;
    for (const auto& item : m_osdInfos) {
        if (item.type == type && item.enable != 0) out.insert(item.id);
    }
    return out;
}

std::set<uint8_t> COutputGroup::getEnabledLoadedOsdIds(uint8_t type) const {
    std::set<uint8_t> out;
    for (const auto& item : m_osdInfos) {
        if (item.type == type && item.enable != 0 && item.hasResource()) out.insert(item.id);
    }
    return out;
}

void COutputGroup::osdValidyAdjustment() const {
    size_t texts = 0;
    size_t images = 0;
    for (const auto& item : m_osdInfos) {
        if (item.enable == 0) continue;
        if (item.type == EOGOsdType_Subtitle) ++texts;
        if (item.type == EOGOsdType_Logo) ++images;
    }
    if (texts > 1) logging::error("{}: enabled osd text size {} exceed limit {}", "osdValidyAdjustment", texts, 1);
    if (images > 1) logging::error("{}: enabled osd image size {} exceed limit {}", "osdValidyAdjustment", images, 1);
}

bool COutputGroup::findMatchingOsd(const SOGOsdInfo& item, uint8_t& id, bool onlyListed) const {
    if (!item.hasResource()) return false;
    const SOGOsdInfo* match = nullptr;
    for (const auto& c : m_osdInfos) {
        if (!c.hasResource() || c.type != item.type || (onlyListed && c.hiddenInList)) continue;
        const bool same = c.type == EOGOsdType_Subtitle ||
                          (c.type == EOGOsdType_Logo && c.fromImageLib == item.fromImageLib &&
                           c.citedId == item.citedId);
        if (!same) continue;
        if (match == nullptr) {
            match = &c;
        } else if (c.id == item.id) {
            match = &c;
        }
        if (match->id == item.id) break;
    }
    if (match == nullptr) return false;
    id = match->id;
    return true;
}

bool COutputGroup::resetBackgroundImages() {
    m_curBackgroundId = 0;
    m_backgroundImages.clear();
    for (int i = 0; i < kBackgroundImageCount; ++i) {
        SOGImageInfo image;
        image.id = static_cast<uint8_t>(allocateBackgroundImageId());
        image.hiddenInList = i >= kBackgroundImageCount - 2 ? 1 : 0;
        m_backgroundImages.push_back(image);
    }
    m_backgroundMasterSwitch = 1;
    return true;
}

int COutputGroup::allocateBackgroundImageId() const {
    for (int id = 0; id < kBackgroundImageCount; ++id) {
        if (findImage(static_cast<uint8_t>(id)) == nullptr) return id;
    }
    return -1;
}

bool COutputGroup::resetBackgroundImage(uint8_t id) {
    SOGImageInfo* image = findImage(id);
    if (image == nullptr) return false;
    SOGImageInfo fresh;
    fresh.id = id;
    *image = std::move(fresh);
    return true;
}

bool COutputGroup::setBackgroundImage(uint8_t id, const SOGImageInfo& image) {
    SOGImageInfo* stored = findImage(id);
    if (stored == nullptr || *stored == image) return false;
    *stored = image;
    return true;
}

void COutputGroup::setBackgroundImages(uint8_t masterSwitch, const std::vector<SOGImageInfo>& images) {
    m_backgroundMasterSwitch = masterSwitch;
    m_backgroundImages = images;
}

bool COutputGroup::setBackgroundImageShown(uint8_t id, uint8_t shown) {
    SOGImageInfo* image = findImage(id);
    return image != nullptr && OG_COMPARE_AND_SET(image->shown, shown);
}

bool COutputGroup::setBackgroundImageCitedId(uint8_t id, int32_t citedId) {
    SOGImageInfo* image = findImage(id);
    if (image == nullptr) return false;
    if (!image->wouldCite(citedId)) return false;
    image->citeLibraryPicture(citedId);
    return true;
}

bool COutputGroup::setBackgroundImageCited(uint8_t id, bool cited) {
    SOGImageInfo* image = findImage(id);
    return image != nullptr && setCitedFlag(*image, cited);
}

bool COutputGroup::getBackgroundImage(uint8_t id, SOGImageInfo& out) const {
    const SOGImageInfo* image = findImage(id);
    if (image == nullptr) return false;
    out = *image;
    return true;
}

std::vector<SOGImageInfo> COutputGroup::getBackgroundImages(bool onlyListed) const {
    std::vector<SOGImageInfo> out;
    for (const auto& image : m_backgroundImages) {
        if (!onlyListed || !image.hiddenInList) out.push_back(image);
    }
    return out;
}

std::vector<int32_t> COutputGroup::getBackgroundImageIds(bool onlyListed) const {
    std::vector<int32_t> out;
    for (const auto& image : m_backgroundImages) {
        if (!onlyListed || !image.hiddenInList) out.push_back(image.id);
    }
    return out;
}

bool COutputGroup::getBackgroundImageColor(uint8_t id, uint8_t& r, uint8_t& g, uint8_t& b) const {
    const SOGImageInfo* image = findImage(id);
    if (image == nullptr) return false;
    r = image->r;
    g = image->g;
    b = image->b;
    return true;
}

uint8_t COutputGroup::isBackgroundImageShown(uint8_t id) const {
    const SOGImageInfo* image = findImage(id);
    return image != nullptr ? image->shown : 0;
}

bool COutputGroup::isBackgroundImageShowable(uint8_t id) const {
    const SOGImageInfo* image = findImage(id);
    return image != nullptr && image->hasResource() && image->shown != 0;
}

bool COutputGroup::getShownBackgroundImageId(uint8_t& id) const {
    for (const auto& image : m_backgroundImages) {
        if (image.shown) {
            id = image.id;
            return true;
        }
    }
    return false;
}

bool COutputGroup::hideShownBackgroundImage(uint8_t& id) {
    for (auto& image : m_backgroundImages) {
        if (image.shown) {
            image.shown = 0;
            id = image.id;
            return true;
        }
    }
    return false;
}

bool COutputGroup::getCurrentBackgroundImage(SOGImageInfo& out) const {
    if (m_backgroundImages.empty()) return false;
    if (const SOGImageInfo* image = findImage(m_curBackgroundId)) out = *image;
    return true;
}

bool COutputGroup::findMatchingBackgroundImage(const SOGImageInfo& image, uint8_t& id, bool onlyListed) const {
    if (!image.hasResource()) return false;
    const SOGImageInfo* match = nullptr;
    for (const auto& c : m_backgroundImages) {
        if (!c.hasResource() || c.type != image.type || (onlyListed && c.hiddenInList)) continue;
        const bool same = c.type == EOGImageType_Picture
                              ? (c.fromImageLib == image.fromImageLib && c.citedId == image.citedId)
                              : (c.r == image.r && c.g == image.g && c.b == image.b);
        if (!same) continue;
        if (match == nullptr || c.id == image.id) match = &c;
        if (match->id == image.id) break;
    }
    if (match == nullptr) return false;
    id = match->id;
    return true;
}

std::vector<uint8_t> COutputGroup::clearOsdImages(const std::vector<int32_t>& ids, bool inList) {
    std::vector<uint8_t> changed;
    for (auto& item : m_osdInfos) {
        if (item.type != EOGOsdType_Logo || !item.hasResource() || !item.fromImageLib) continue;
        if (contains(ids, item.citedId) != inList) continue;
        item.enable = 0;
        item.fromImageLib = 0;
        item.citedId = 0;
        item.flag = (item.flag & ~kOsdFlagCited) | kOsdFlagNoResource;
        changed.push_back(item.id);
    }
    return changed;
}

std::vector<uint8_t> COutputGroup::clearOsdImagesInList(const std::vector<int32_t>& ids) {
    return clearOsdImages(ids, true);
}

std::vector<uint8_t> COutputGroup::clearOsdImagesNotInLibrary(const std::vector<int32_t>& ids) {
    return clearOsdImages(ids, false);
}

std::vector<uint8_t> COutputGroup::clearBackgroundImages(const std::vector<int32_t>& ids, bool inList) {
    std::vector<uint8_t> changed;
    for (auto& image : m_backgroundImages) {
        if (image.type != EOGImageType_Picture || !image.hasResource() || !image.fromImageLib) continue;
        if (contains(ids, image.citedId) != inList) continue;
        image.shown = 0;
        image.fromImageLib = 0;
        image.citedId = 0;
        image.flag = (image.flag & ~kOsdFlagCited) | kOsdFlagNoResource;
        changed.push_back(image.id);
    }
    return changed;
}

std::vector<uint8_t> COutputGroup::clearBackgroundImagesInList(const std::vector<int32_t>& ids) {
    return clearBackgroundImages(ids, true);
}

std::vector<uint8_t> COutputGroup::clearBackgroundImagesNotInLibrary(const std::vector<int32_t>& ids) {
    return clearBackgroundImages(ids, false);
}

bool COutputGroup::remapOsdImageIds(const std::vector<std::pair<int32_t, int32_t>>& pairs, uint32_t state) {
    if (state != 0 && state != 2) return false;
    for (auto& item : m_osdInfos) remapCitedId(item, pairs);
    return true;
}

bool COutputGroup::remapBackgroundImageIds(const std::vector<std::pair<int32_t, int32_t>>& pairs, uint32_t state) {
    if (state != 0 && state != 2) return false;
    for (auto& image : m_backgroundImages) remapCitedId(image, pairs);
    return true;
}
