#pragma once
// The OSD family of an output group: subtitle and logo items and the
// background images, with their library references. It needs no other
// family; the layers family asks it whether an item or image has its
// resource. Loop thread, like the group.

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "model/output_group/CompareAndSet.h"
#include "model/output_group/OsdTypes.h"
#include "core/loop/LoopAssert.h"

class CDeviceSimulatorHelper;

class COutputGroupOsd {
public:
    // ---- OSD items ----
    bool resetOsdInfos();
    bool allocateOsdId(uint8_t type, uint8_t& id) const;
    bool addOsdInfo(const SOGOsdInfo& item, uint8_t id);
    bool resetOsdInfo(uint8_t id);
    bool setOsdInfo(uint8_t id, const SOGOsdInfo& item);
    void setOsdInfos(const std::vector<SOGOsdInfo>& items) { TAMRIK_ASSERT_LOOP_THREAD(); m_osdInfos = items; }
    bool setOsdCitedId(uint8_t id, int32_t citedId);
    bool setOsdEnable(uint8_t id, int32_t enable);
    bool setOsdPosLock(uint8_t id, uint8_t lock);
    bool setOsdName(uint8_t id, const std::string& name);
    // Sets the item's thumbnail path (the picture that stands for it).
    bool setOsdPicturePath(uint8_t id, const std::string& path);
    bool setOsdDisplaySize(uint8_t id, uint16_t width, uint16_t height);
    bool setOsdPictureSize(uint8_t id, uint16_t width, uint16_t height);
    bool setOsdScroll(uint8_t id, uint8_t enable, uint8_t direction, int32_t speed);
    bool setOsdOpacity(uint8_t id, uint8_t type, uint8_t opacity);
    bool setOsdCited(uint8_t id, bool cited);
    bool isOsdEnabled(uint8_t id) const;
    bool getOsdInfo(uint8_t id, SOGOsdInfo& out) const;
    std::vector<SOGOsdInfo> getOsdInfos(bool onlyListed) const;
    std::vector<int32_t> getOsdIds(uint8_t type, bool onlyListed) const;
    std::set<uint8_t> getEnabledOsdIds(uint8_t type) const;
    std::set<uint8_t> getEnabledLoadedOsdIds(uint8_t type) const;
    void osdValidyAdjustment() const;
    void setCurSubtitleId(uint8_t id) { TAMRIK_ASSERT_LOOP_THREAD(); m_curSubtitleId = id; }
    uint8_t getCurSubtitleId() const { return m_curSubtitleId; }
    void setCurLogoId(uint8_t id) { TAMRIK_ASSERT_LOOP_THREAD(); m_curLogoId = id; }
    uint8_t getCurLogoId() const { return m_curLogoId; }
    bool findMatchingOsd(const SOGOsdInfo& item, uint8_t& id, bool onlyListed) const;
    bool hasOsdResource(uint8_t osdId) const;

    // ---- background images ----
    bool resetBackgroundImages();
    int allocateBackgroundImageId() const;
    void addBackgroundImage(const SOGImageInfo& image) {
        TAMRIK_ASSERT_LOOP_THREAD();
        m_backgroundImages.push_back(image);
    }
    bool resetBackgroundImage(uint8_t id);
    bool setBackgroundImage(uint8_t id, const SOGImageInfo& image);
    void setBackgroundImages(uint8_t masterSwitch, const std::vector<SOGImageInfo>& images);
    bool setBackgroundImageShown(uint8_t id, uint8_t shown);
    bool setBackgroundImageCitedId(uint8_t id, int32_t citedId);
    bool setBackgroundImageCited(uint8_t id, bool cited);
    bool getBackgroundImage(uint8_t id, SOGImageInfo& out) const;
    std::vector<SOGImageInfo> getBackgroundImages(bool onlyListed) const;
    std::vector<int32_t> getBackgroundImageIds(bool onlyListed) const;
    bool getBackgroundImageColor(uint8_t id, uint8_t& r, uint8_t& g, uint8_t& b) const;
    bool getBackgroundImageColour(uint8_t id, uint8_t& r, uint8_t& g, uint8_t& b) const {
        return getBackgroundImageColor(id, r, g, b);
    }
    uint8_t isBackgroundImageShown(uint8_t id) const;
    bool isBackgroundImageShowable(uint8_t id) const;
    bool isBackgroundImageDisplayed(uint8_t id) const { return isBackgroundImageShowable(id); }
    bool hasBackgroundImageResource(uint8_t id) const;
    bool getShownBackgroundImageId(uint8_t& id) const;
    bool hideShownBackgroundImage(uint8_t& id);
    void setCurrentBackgroundImageId(uint8_t id) { TAMRIK_ASSERT_LOOP_THREAD(); m_curBackgroundId = id; }
    uint8_t getCurrentBackgroundImageId() const { return m_curBackgroundId; }
    bool getCurrentBackgroundImage(SOGImageInfo& out) const;
    uint8_t getBackgroundMasterSwitch() const { return m_backgroundMasterSwitch; }
    bool findMatchingBackgroundImage(const SOGImageInfo& image, uint8_t& id, bool onlyListed) const;

    std::vector<uint8_t> clearOsdImagesInList(const std::vector<int32_t>& ids);
    std::vector<uint8_t> clearOsdImagesNotInLibrary(const std::vector<int32_t>& ids);
    std::vector<uint8_t> clearBackgroundImagesInList(const std::vector<int32_t>& ids);
    std::vector<uint8_t> clearBackgroundImagesNotInLibrary(const std::vector<int32_t>& ids);
    // The import result's (old id, new id) pairs are applied when its state
    // is 0 or 2.
    bool remapOsdImageIds(const std::vector<std::pair<int32_t, int32_t>>& pairs, uint32_t state);
    bool remapBackgroundImageIds(const std::vector<std::pair<int32_t, int32_t>>& pairs, uint32_t state);
    // The same with the result of the model's image library's last import.
    bool remapOsdImageIds(const CDeviceSimulatorHelper& model);
    bool remapBackgroundImageIds(const CDeviceSimulatorHelper& model);

    // Built, reset, copied and assigned only by the group that holds it.
    friend class COutputGroup;

protected:
    // Only as a part of COutputGroup, which resets, copies and assigns the
    // records below as a whole.
    COutputGroupOsd() = default;
    ~COutputGroupOsd() = default;
    COutputGroupOsd(const COutputGroupOsd&) = delete;
    COutputGroupOsd& operator=(const COutputGroupOsd&) = delete;

    std::vector<SOGImageInfo> m_backgroundImages;
    uint8_t m_curBackgroundId = 0;
    uint8_t m_backgroundMasterSwitch = 1;
    std::vector<SOGOsdInfo> m_osdInfos;
    uint8_t m_curSubtitleId = 0;
    uint8_t m_curLogoId = 0;

private:
    SOGOsdInfo* findOsd(uint8_t id);
    const SOGOsdInfo* findOsd(uint8_t id) const;
    SOGImageInfo* findImage(uint8_t id);
    const SOGImageInfo* findImage(uint8_t id) const;
    std::vector<uint8_t> clearOsdImages(const std::vector<int32_t>& ids, bool inList);
    std::vector<uint8_t> clearBackgroundImages(const std::vector<int32_t>& ids, bool inList);
};
