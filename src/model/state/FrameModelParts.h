#pragma once
// The parts of the run-time state the picture and frame builders read
// (fpga/ScalerModel.h), as the views that hand them share them (the FPGA
// driver's, the media jobs' and the device jobs'): the board tree, the
// device record, the output-group list and the layer-backup map. Each call
// reads the state as it is then. Main loop thread.

#include "model/output_group/OutputGroupListView.h"

class CBasicData;
class CDeviceSimulator;
class CLayerBackupMap;

class IFrameModelParts {
public:
    virtual const CDeviceSimulator& tree() const = 0;
    virtual const CBasicData& device() const = 0;
    virtual COutputGroupListView groupList() const = 0;
    virtual const CLayerBackupMap& layerBackups() const = 0;

protected:
    ~IFrameModelParts() = default;
};
