#pragma once
// The device's output-group list as a frame builder reads it: every group
// the run-time state holds, displayed or not, in list order, with the
// lookups builders make on it. A view: it refers to the state's list
// (CDeviceSimulatorHelper::outputGroupList()) and lives no longer than that
// state; copying it copies the reference.
//
// Threads: the list belongs to the main loop; all() and find() assert that
// thread in debug builds, as the state's own list accessors do.

#include <cstdint>
#include <vector>

class CDeviceSimulator;
class COutputGroup;
struct SOGLayerInfo;
struct SVideoClipBlock;
struct SVideoId;

// The layers of a group that show input videos (the special layers in 3D
// mode), optionally preceded by its background layers.
std::vector<SOGLayerInfo> groupLayerList(const COutputGroup& group, bool withBackground);

class COutputGroupListView {
public:
    explicit COutputGroupListView(const std::vector<COutputGroup*>& groups) : m_groups(&groups) {}

    const std::vector<COutputGroup*>& all() const;
    // The index of every group held, displayed or not, in list order.
    std::vector<uint8_t> indices() const;
    // The group with this index; null when the list holds none.
    COutputGroup* find(uint8_t index) const;
    // The groups shown on a canvas of their own (canvas type 0 or 1), in list order.
    std::vector<COutputGroup*> displayed() const;
    // groupLayerList of the group with this index; empty when none.
    std::vector<SOGLayerInfo> layerList(uint8_t index, bool withBackground) const;
    // The clip the FPGA is told for a video layer of the group with this
    // index: the group's own clip at that position in 3D clip mode, else the
    // clip of the video's input port in the tree; false when there is none.
    bool videoClipBlock(const CDeviceSimulator& tree, uint8_t groupIdx, uint8_t clipPosition, const SVideoId& video,
                        SVideoClipBlock& out) const;

private:
    const std::vector<COutputGroup*>* m_groups;
};
