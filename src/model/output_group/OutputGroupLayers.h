#pragma once
// The layers family of an output group: the layer list and its default
// sets, lookups, the stacking move, resource checks, clip data and custom
// layer split lines. It reads the canvas and the split line of the ports
// family and whether an OSD item or background image has its resource,
// through the references it is built with. Loop thread, like the group.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "model/output_group/CompareAndSet.h"
#include "model/output_group/OutputGroupTypes.h"

class COutputGroupOsd;
class COutputGroupPorts;

class COutputGroupLayers {
public:
    static constexpr size_t kMinLayerCount = 9;
    static constexpr int32_t kFirstLayerId = 4567;

    std::vector<SOGLayerInfo> getOGLayers() const { return m_layers; }
    std::vector<SOGLayerInfo> getLayers() const { return m_layers; }
    std::vector<SOGLayerInfo> getSpecialLayers() const { return m_specialLayers; }
    bool setOGLayers(const std::vector<SOGLayerInfo>& layers);
    bool setLayers(const std::vector<SOGLayerInfo>& layers) { return setOGLayers(layers); }
    bool clearOGLayers();
    bool resetOGLayers(uint8_t layoutMode);
    void buildDefaultLayers(uint8_t layoutMode);
    bool ensureMinLayerCount();
    bool setOGLayer(int32_t layerId, const SOGLayerInfo& layer, bool isLoadParam);
    bool getOGLayer(int32_t layerId, SOGLayerInfo& out) const;
    // Out-of-range positions are ignored (returns false).
    bool setOGLayerByIndex(size_t index, const SOGLayerInfo& layer);
    bool setLayerAt(size_t index, const SOGLayerInfo& layer) { return setOGLayerByIndex(index, layer); }
    int32_t getLayerIdByIndex(size_t index) const;
    bool closeOGLayer(int32_t layerId);
    bool moveOGLayer(int32_t srcLayerId, int32_t dstLayerId, bool keepHidden, bool backward);
    std::vector<SOGLayerInfo> getOGLayersBySourceType(uint8_t sourceType, bool strict) const;
    bool getOGLayerInfo(size_t index, SOGLayerInfo& out, uint8_t sourceType) const;
    bool isResourceUsedByLayer(uint8_t sourceType, int32_t resourceId) const;
    bool clearInvalidLayerResources();

    bool getVideoClipInfo(uint8_t index, SOGVideoClipRecord& out) const;
    uint8_t getClipMode() const { return m_clipMode; }

    bool addCustomLayerSplitLine(uint8_t id);
    bool setCustomLayerSplitLineEnable(uint8_t id, uint8_t show);
    bool setCustomLayerSplitLinePos(uint8_t id, uint8_t count, uint8_t direction, const uint8_t* positions,
                                    size_t length);
    bool saveSplitLineAsCustom();
    bool deleteCustomLayerSplitLine(uint8_t id);
    bool loadCustomLayerSplitLine(uint8_t id);
    std::vector<SOGCustomLayerSplitLine> getCustomLayerSplitLines() const { return m_customSplitLines; }
    // Built, reset, copied and assigned only by the group that holds it.
    friend class COutputGroup;

protected:
    // Only as a part of COutputGroup, which resets, copies and assigns the
    // records below as a whole; the two families outlive this one there.
    COutputGroupLayers(COutputGroupPorts& ports, const COutputGroupOsd& osd) : m_ports(ports), m_osd(osd) {}
    ~COutputGroupLayers() = default;
    COutputGroupLayers(const COutputGroupLayers&) = delete;
    COutputGroupLayers& operator=(const COutputGroupLayers&) = delete;

    std::vector<SOGLayerInfo> m_layers;
    std::vector<SOGCustomLayerSplitLine> m_customSplitLines;
    uint8_t m_clipMode = 0;
    uint8_t m_clipReserved[4] = {};
    std::vector<SOGLayerInfo> m_specialLayers;
    std::vector<SOGVideoClipRecord> m_videoClips;

private:
    int32_t newLayerId() const;
    SOGLayerInfo makeDefaultLayer(uint8_t sourceType, uint8_t flag, int32_t x, int32_t y, int32_t w, int32_t h) const;
    void layoutCanvasSize(int32_t& w, int32_t& h) const;

    COutputGroupPorts& m_ports;
    const COutputGroupOsd& m_osd;
};
