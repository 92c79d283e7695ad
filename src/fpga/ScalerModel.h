#pragma once
// The parts of the model the scaler frames read, together: the board tree
// (which inputs are there, their clips), the device record (working mode,
// hot-backup pairs), the output-group list (layers, clips) and the
// layer-backup map (which layers hot backup switched). The layer scaler
// builders and the picture senders that send their frames take it whole;
// the caller fills it from the parts of its model. References only: it lives
// no longer than the model it refers to, and is read on the loop thread.

#include "model/output_group/OutputGroupListView.h"

class CBasicData;
class CDeviceSimulator;
class CLayerBackupMap;

struct SScalerModel {
    const CDeviceSimulator& tree;
    const CBasicData& device;
    COutputGroupListView groupList;
    const CLayerBackupMap& layerBackups;
};
