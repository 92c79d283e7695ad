// OSD items and background images of an output group.

#include "platform/Log.h"

#include <algorithm>

#include "core/loop/LoopThread.h"
#include "model/output_group/OutputGroupOsd.h"

namespace {

// Both ends of each range are included: ids 0 to 5 are subtitles and 6 to 17 are logos. The ranges
// and the counts below must change together, since resetOsdInfos takes one id per item and a
// failed allocation would leave that id at 0.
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
    // Asking to cite an entry without a resource yields 0, so the call then clears a flag left
    // from earlier. A true result therefore means that the flag flipped, not that the entry is now
    // cited.
    const uint8_t bit = (cited && entry.hasResource()) ? kOsdFlagCited : 0;
    if ((entry.flag & kOsdFlagCited) == bit) return false;
    // Only the cited bit is replaced; the other bits of flag carry separate facts and must
    // survive.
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

// The pointer leads into the vector, so it is good only until something adds to, clears or
// replaces m_osdInfos. Callers use it at once and do not keep it. If two items shared an id, the
// first in list order would be the one found.
SOGOsdInfo* COutputGroupOsd::findOsd(uint8_t id) {
    TAMRIK_ASSERT_LOOP_THREAD();
    for (auto& o : m_osdInfos) {
        if (o.id == id) return &o;
    }
    return nullptr;
}

const SOGOsdInfo* COutputGroupOsd::findOsd(uint8_t id) const {
    // The cast lets both overloads share one scan. It holds as long as the non-const overload
    // changes nothing itself; the result goes back to being const here.
    return const_cast<COutputGroupOsd*>(this)->findOsd(id);
}

// Works like findOsd, with the same limit on how long the pointer may be used, here tied to
// m_backgroundImages.
SOGImageInfo* COutputGroupOsd::findImage(uint8_t id) {
    TAMRIK_ASSERT_LOOP_THREAD();
    for (auto& i : m_backgroundImages) {
        if (i.id == id) return &i;
    }
    return nullptr;
}

const SOGImageInfo* COutputGroupOsd::findImage(uint8_t id) const {
    return const_cast<COutputGroupOsd*>(this)->findImage(id);
}

// Each item is stored before the next id is requested, because allocateOsdId finds a free id by
// looking at the stored items. Starting from the emptied list, rounds 0 to 5 give subtitles with
// ids 0 to 5, and rounds 6 to 17 give logos with ids 6 to 17.
bool COutputGroupOsd::resetOsdInfos() {
    TAMRIK_ASSERT_LOOP_THREAD();
    m_osdInfos.clear();
    for (int i = 0; i < kSubtitleCount + kLogoCount; ++i) {
        SOGOsdInfo item;
        item.type = i < kSubtitleCount ? EOGOsdType_Subtitle : EOGOsdType_Logo;
        uint8_t id = 0;
        allocateOsdId(item.type, id);
        item.id = id;
        // There are 18 items, so the condition holds for i = 16 and 17: the last two logos are
        // hidden and are left out by the getters when onlyListed is set.
        item.hiddenInList = i >= kSubtitleCount + kLogoCount - 2 ? 1 : 0;
        m_osdInfos.push_back(item);
    }
    return true;
}

// Returns the lowest free id in the range of the type but does not reserve it: a second call gives
// the same id until an item carrying it is stored. With an unknown type or a full range the result
// is false and id keeps its old value.
bool COutputGroupOsd::allocateOsdId(uint8_t type, uint8_t& id) const {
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
    // The loop ends because last is at most 17; a range reaching 255 would make the uint8_t
    // counter wrap and never pass it.
    for (uint8_t candidate = first; candidate <= last; ++candidate) {
        if (findOsd(candidate) == nullptr) {
            id = candidate;
            return true;
        }
    }
    return false;
}

// The id argument overrides the one inside item. An id already in use is refused, which keeps ids
// unique, as findOsd relies on.
bool COutputGroupOsd::addOsdInfo(const SOGOsdInfo& item, uint8_t id) {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (findOsd(id) != nullptr) return false;
    SOGOsdInfo copy = item;
    copy.id = id;
    m_osdInfos.push_back(std::move(copy));
    return true;
}

bool COutputGroupOsd::resetOsdInfo(uint8_t id) {
    TAMRIK_ASSERT_LOOP_THREAD();
    SOGOsdInfo* item = findOsd(id);
    if (item == nullptr) return false;
    // The type is carried over along with the id, because the id was allocated from the range of
    // that type. It has to be read before the stored item is overwritten.
    SOGOsdInfo fresh;
    fresh.id = id;
    fresh.type = item->type;
    *item = std::move(fresh);
    return true;
}

// Replaces the whole record, its id included, so item.id has to equal id for the entry to stay
// reachable under it. False means either that there is no such item or that nothing differs; the
// field setters below use the same convention, so a caller can take true as a real change.
bool COutputGroupOsd::setOsdInfo(uint8_t id, const SOGOsdInfo& item) {
    TAMRIK_ASSERT_LOOP_THREAD();
    SOGOsdInfo* stored = findOsd(id);
    if (stored == nullptr || *stored == item) return false;
    *stored = item;
    return true;
}

bool COutputGroupOsd::setOsdCitedId(uint8_t id, int32_t citedId) {
    TAMRIK_ASSERT_LOOP_THREAD();
    SOGOsdInfo* item = findOsd(id);
    if (item == nullptr) return false;
    // The item itself decides whether the new id makes a difference; if not, citeLibraryPicture is
    // not called and the caller sees no change.
    if (!item->wouldCite(citedId)) return false;
    item->citeLibraryPicture(citedId);
    return true;
}

bool COutputGroupOsd::setOsdEnable(uint8_t id, int32_t enable) {
    TAMRIK_ASSERT_LOOP_THREAD();
    SOGOsdInfo* item = findOsd(id);
    return item != nullptr && OG_COMPARE_AND_SET(item->enable, enable);
}

bool COutputGroupOsd::setOsdPosLock(uint8_t id, uint8_t lock) {
    TAMRIK_ASSERT_LOOP_THREAD();
    SOGOsdInfo* item = findOsd(id);
    return item != nullptr && OG_COMPARE_AND_SET(item->posLock, lock);
}

bool COutputGroupOsd::setOsdName(uint8_t id, const std::string& name) {
    TAMRIK_ASSERT_LOOP_THREAD();
    SOGOsdInfo* item = findOsd(id);
    return item != nullptr && OG_COMPARE_AND_SET(item->name, name);
}

bool COutputGroupOsd::setOsdPicturePath(uint8_t id, const std::string& path) {
    TAMRIK_ASSERT_LOOP_THREAD();
    SOGOsdInfo* item = findOsd(id);
    // The thumbnail the hosts open, the save copies and the load restores.
    return item != nullptr && OG_COMPARE_AND_SET(item->thumbnailPath, path);
}

bool COutputGroupOsd::setOsdDisplaySize(uint8_t id, uint16_t width, uint16_t height) {
    TAMRIK_ASSERT_LOOP_THREAD();
    SOGOsdInfo* item = findOsd(id);
    if (item == nullptr || (item->displayWidth == width && item->displayHeight == height)) return false;
    item->displayWidth = width;
    item->displayHeight = height;
    return true;
}

bool COutputGroupOsd::setOsdPictureSize(uint8_t id, uint16_t width, uint16_t height) {
    TAMRIK_ASSERT_LOOP_THREAD();
    SOGOsdInfo* item = findOsd(id);
    if (item == nullptr || (item->pictureWidth == width && item->pictureHeight == height)) return false;
    item->pictureWidth = width;
    item->pictureHeight = height;
    return true;
}

// The three values form one setting: a difference in any of them writes them all and is reported
// as a single change.
bool COutputGroupOsd::setOsdScroll(uint8_t id, uint8_t enable, uint8_t direction, int32_t speed) {
    TAMRIK_ASSERT_LOOP_THREAD();
    SOGOsdInfo* item = findOsd(id);
    if (item == nullptr) return false;
    if (item->scrollEnable == enable && item->textDirection == direction && item->scrollSpeed == speed) return false;
    item->scrollEnable = enable;
    item->textDirection = direction;
    item->scrollSpeed = speed;
    return true;
}

// The type must match as well as the id. In the layout made by resetOsdInfos, id 7 is a logo, so a
// call with id 7 and the subtitle type changes nothing and returns false.
bool COutputGroupOsd::setOsdOpacity(uint8_t id, uint8_t type, uint8_t opacity) {
    for (auto& item : m_osdInfos) {
        if (item.id == id && item.type == type) return OG_COMPARE_AND_SET(item.opacity, opacity);
    }
    return false;
}

bool COutputGroupOsd::setOsdCited(uint8_t id, bool cited) {
    TAMRIK_ASSERT_LOOP_THREAD();
    SOGOsdInfo* item = findOsd(id);
    return item != nullptr && setCitedFlag(*item, cited);
}

bool COutputGroupOsd::isOsdEnabled(uint8_t id) const {
    const SOGOsdInfo* item = findOsd(id);
    return item != nullptr && item->enable != 0;
}

// Hands out a copy, so later changes to the item do not reach the caller. When the id is unknown,
// out is left as it was.
bool COutputGroupOsd::getOsdInfo(uint8_t id, SOGOsdInfo& out) const {
    const SOGOsdInfo* item = findOsd(id);
    if (item == nullptr) return false;
    out = *item;
    return true;
}

// Items come back in list order; with onlyListed false the hidden ones are included.
std::vector<SOGOsdInfo> COutputGroupOsd::getOsdInfos(bool onlyListed) const {
    std::vector<SOGOsdInfo> out;
    for (const auto& item : m_osdInfos) {
        if (!onlyListed || !item.hiddenInList) out.push_back(item);
    }
    return out;
}

std::vector<int32_t> COutputGroupOsd::getOsdIds(uint8_t type, bool onlyListed) const {
    std::vector<int32_t> out;
    for (const auto& item : m_osdInfos) {
        if (item.type == type && (!onlyListed || !item.hiddenInList)) out.push_back(item.id);
    }
    return out;
}

std::set<uint8_t> COutputGroupOsd::getEnabledOsdIds(uint8_t type) const {
    std::set<uint8_t> out;
    for (const auto& item : m_osdInfos) {
        if (item.type == type && item.enable != 0) out.insert(item.id);
    }
    return out;
}

// Narrower than getEnabledOsdIds: an item that is switched on but has no resource is left out.
std::set<uint8_t> COutputGroupOsd::getEnabledLoadedOsdIds(uint8_t type) const {
    std::set<uint8_t> out;
    for (const auto& item : m_osdInfos) {
        if (item.type == type && item.enable != 0 && item.hasResource()) out.insert(item.id);
    }
    return out;
}

// Only reports. It counts the enabled items by type and logs an error when more than one subtitle
// or more than one logo is on, but switches none of them off. One subtitle together with one logo
// is within the limits, since the types are counted apart.
void COutputGroupOsd::osdValidyAdjustment() const {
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

// Looks for a stored item that can stand for the given one. Among items with a resource, a
// subtitle matches on type alone, while a logo must also agree in library flag and cited id. The
// first match in list order is taken unless a later one has the item's own id. If item has id 8
// and the logos 6 and 8 both cite picture 40 from the library, 6 is picked first and then gives
// way to 8.
bool COutputGroupOsd::findMatchingOsd(const SOGOsdInfo& item, uint8_t& id, bool onlyListed) const {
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
        // Nothing later in the list can be preferred over a match with the item's own id, so the
        // search stops.
        if (match->id == item.id) break;
    }
    if (match == nullptr) return false;
    id = match->id;
    return true;
}

bool COutputGroupOsd::hasOsdResource(uint8_t osdId) const {
    const SOGOsdInfo* item = findOsd(osdId);
    return item != nullptr && item->hasResource();
}

// Rebuilds the eight images in the same way as resetOsdInfos, storing each before the next id is
// requested, so they get ids 0 to 7 and the last two, 6 and 7, are hidden. The current id returns
// to 0, which names the first of them, and the master switch returns to 1.
bool COutputGroupOsd::resetBackgroundImages() {
    TAMRIK_ASSERT_LOOP_THREAD();
    m_curBackgroundId = 0;
    m_backgroundImages.clear();
    for (int i = 0; i < kBackgroundImageCount; ++i) {
        SOGImageInfo image;
        // The narrowing is harmless only because the list was just emptied and the loop requests
        // no more ids than exist; a result of -1 would turn into 255.
        image.id = static_cast<uint8_t>(allocateBackgroundImageId());
        image.hiddenInList = i >= kBackgroundImageCount - 2 ? 1 : 0;
        m_backgroundImages.push_back(image);
    }
    m_backgroundMasterSwitch = 1;
    return true;
}

// The lowest free id from 0 to 7, or -1 when all are taken. The caller must test for -1 before
// narrowing to uint8_t, and must store an image with the id before asking for another.
int COutputGroupOsd::allocateBackgroundImageId() const {
    for (int id = 0; id < kBackgroundImageCount; ++id) {
        if (findImage(static_cast<uint8_t>(id)) == nullptr) return id;
    }
    return -1;
}

bool COutputGroupOsd::resetBackgroundImage(uint8_t id) {
    TAMRIK_ASSERT_LOOP_THREAD();
    SOGImageInfo* image = findImage(id);
    if (image == nullptr) return false;
    // Only the id is kept. Image ids are not divided by type as OSD ids are, so the type goes back
    // to its default with the rest.
    SOGImageInfo fresh;
    fresh.id = id;
    *image = std::move(fresh);
    return true;
}

bool COutputGroupOsd::setBackgroundImage(uint8_t id, const SOGImageInfo& image) {
    TAMRIK_ASSERT_LOOP_THREAD();
    SOGImageInfo* stored = findImage(id);
    if (stored == nullptr || *stored == image) return false;
    *stored = image;
    return true;
}

// Takes the list as given, without comparing it or looking at the ids. The caller must supply
// unique ids, since findImage stops at the first match. The current background id is not touched.
void COutputGroupOsd::setBackgroundImages(uint8_t masterSwitch, const std::vector<SOGImageInfo>& images) {
    TAMRIK_ASSERT_LOOP_THREAD();
    m_backgroundMasterSwitch = masterSwitch;
    m_backgroundImages = images;
}

// Changes this one image and does not hide another that is already shown. A caller that wants a
// single shown image has to hide the earlier one itself, for instance through
// hideShownBackgroundImage.
bool COutputGroupOsd::setBackgroundImageShown(uint8_t id, uint8_t shown) {
    TAMRIK_ASSERT_LOOP_THREAD();
    SOGImageInfo* image = findImage(id);
    return image != nullptr && OG_COMPARE_AND_SET(image->shown, shown);
}

bool COutputGroupOsd::setBackgroundImageCitedId(uint8_t id, int32_t citedId) {
    TAMRIK_ASSERT_LOOP_THREAD();
    SOGImageInfo* image = findImage(id);
    if (image == nullptr) return false;
    if (!image->wouldCite(citedId)) return false;
    image->citeLibraryPicture(citedId);
    return true;
}

bool COutputGroupOsd::setBackgroundImageCited(uint8_t id, bool cited) {
    TAMRIK_ASSERT_LOOP_THREAD();
    SOGImageInfo* image = findImage(id);
    return image != nullptr && setCitedFlag(*image, cited);
}

bool COutputGroupOsd::getBackgroundImage(uint8_t id, SOGImageInfo& out) const {
    const SOGImageInfo* image = findImage(id);
    if (image == nullptr) return false;
    out = *image;
    return true;
}

std::vector<SOGImageInfo> COutputGroupOsd::getBackgroundImages(bool onlyListed) const {
    std::vector<SOGImageInfo> out;
    for (const auto& image : m_backgroundImages) {
        if (!onlyListed || !image.hiddenInList) out.push_back(image);
    }
    return out;
}

std::vector<int32_t> COutputGroupOsd::getBackgroundImageIds(bool onlyListed) const {
    std::vector<int32_t> out;
    for (const auto& image : m_backgroundImages) {
        if (!onlyListed || !image.hiddenInList) out.push_back(image.id);
    }
    return out;
}

bool COutputGroupOsd::getBackgroundImageColor(uint8_t id, uint8_t& r, uint8_t& g, uint8_t& b) const {
    const SOGImageInfo* image = findImage(id);
    if (image == nullptr) return false;
    r = image->r;
    g = image->g;
    b = image->b;
    return true;
}

// Gives the stored flag without asking for a resource; an unknown id reads as hidden.
uint8_t COutputGroupOsd::isBackgroundImageShown(uint8_t id) const {
    const SOGImageInfo* image = findImage(id);
    return image != nullptr ? image->shown : 0;
}

// Stricter than isBackgroundImageShown: an image marked as shown counts only if it also has its
// resource.
bool COutputGroupOsd::isBackgroundImageShowable(uint8_t id) const {
    const SOGImageInfo* image = findImage(id);
    return image != nullptr && image->hasResource() && image->shown != 0;
}

bool COutputGroupOsd::hasBackgroundImageResource(uint8_t id) const {
    const SOGImageInfo* image = findImage(id);
    return image != nullptr && image->hasResource();
}

// The first shown image in list order decides, whether or not it has its resource. When none is
// shown, id is left unchanged.
bool COutputGroupOsd::getShownBackgroundImageId(uint8_t& id) const {
    for (const auto& image : m_backgroundImages) {
        if (image.shown) {
            id = image.id;
            return true;
        }
    }
    return false;
}

// Hides the same image that getShownBackgroundImageId would report and passes its id back, so the
// caller knows which one changed. It stops after one image.
bool COutputGroupOsd::hideShownBackgroundImage(uint8_t& id) {
    TAMRIK_ASSERT_LOOP_THREAD();
    for (auto& image : m_backgroundImages) {
        if (image.shown) {
            image.shown = 0;
            id = image.id;
            return true;
        }
    }
    return false;
}

bool COutputGroupOsd::getCurrentBackgroundImage(SOGImageInfo& out) const {
    if (m_backgroundImages.empty()) return false;
    if (const SOGImageInfo* image = findImage(m_curBackgroundId)) out = *image;
    return true;
}

// The counterpart of findMatchingOsd, with the same preference for the image's own id. Pictures
// are compared by library flag and cited id, while other types are compared by colour: a fill of
// 10, 20, 30 matches only a stored image of the same type with those three values.
bool COutputGroupOsd::findMatchingBackgroundImage(const SOGImageInfo& image, uint8_t& id, bool onlyListed) const {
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

// The inList flag chooses which side is cleared: true means logos whose cited id is in ids, false
// means those whose id is absent from it. With ids 4 and 9 and two library logos citing 4 and 7,
// true clears the first and false the second. An empty ids clears nothing when inList is true, and
// all loaded library logos when it is false. The result holds the ids of the cleared items.
std::vector<uint8_t> COutputGroupOsd::clearOsdImages(const std::vector<int32_t>& ids, bool inList) {
    TAMRIK_ASSERT_LOOP_THREAD();
    std::vector<uint8_t> changed;
    for (auto& item : m_osdInfos) {
        // Subtitles and logos that do not come from the library are passed over, so their citedId
        // is not compared with library ids.
        if (item.type != EOGOsdType_Logo || !item.hasResource() || !item.fromImageLib) continue;
        if (contains(ids, item.citedId) != inList) continue;
        // The item is switched off together with losing its picture, so it does not stay enabled
        // with nothing to show. With fromImageLib at 0, a repeated call skips it and does not
        // report it again.
        item.enable = 0;
        item.fromImageLib = 0;
        item.citedId = 0;
        item.flag = (item.flag & ~kOsdFlagCited) | kOsdFlagNoResource;
        changed.push_back(item.id);
    }
    return changed;
}

std::vector<uint8_t> COutputGroupOsd::clearOsdImagesInList(const std::vector<int32_t>& ids) {
    TAMRIK_ASSERT_LOOP_THREAD();
    return clearOsdImages(ids, true);
}

// The caller must pass the ids of all pictures the library still holds; a partial list would clear
// logos whose pictures are present.
std::vector<uint8_t> COutputGroupOsd::clearOsdImagesNotInLibrary(const std::vector<int32_t>& ids) {
    TAMRIK_ASSERT_LOOP_THREAD();
    return clearOsdImages(ids, false);
}

// Follows clearOsdImages, but for images of the picture type, so plain colour backgrounds keep
// their state. Here it is the shown flag that is dropped along with the reference.
std::vector<uint8_t> COutputGroupOsd::clearBackgroundImages(const std::vector<int32_t>& ids, bool inList) {
    TAMRIK_ASSERT_LOOP_THREAD();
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

std::vector<uint8_t> COutputGroupOsd::clearBackgroundImagesInList(const std::vector<int32_t>& ids) {
    TAMRIK_ASSERT_LOOP_THREAD();
    return clearBackgroundImages(ids, true);
}

// As for the logos, ids has to be the complete set of library pictures.
std::vector<uint8_t> COutputGroupOsd::clearBackgroundImagesNotInLibrary(const std::vector<int32_t>& ids) {
    TAMRIK_ASSERT_LOOP_THREAD();
    return clearBackgroundImages(ids, false);
}

// Any state other than 0 or 2 leaves the items untouched and returns false. True says that the
// pairs were applied, even if no item cited one of the old ids, so it is not a sign of change as
// it is in the setters.
bool COutputGroupOsd::remapOsdImageIds(const std::vector<std::pair<int32_t, int32_t>>& pairs, uint32_t state) {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (state != 0 && state != 2) return false;
    for (auto& item : m_osdInfos) remapCitedId(item, pairs);
    return true;
}

bool COutputGroupOsd::remapBackgroundImageIds(const std::vector<std::pair<int32_t, int32_t>>& pairs, uint32_t state) {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (state != 0 && state != 2) return false;
    // Hidden images are remapped together with the listed ones, so their references stay in step
    // with the library too.
    for (auto& image : m_backgroundImages) remapCitedId(image, pairs);
    return true;
}
