#pragma once
// What the device model needs from the modules above it: data-block uploads
// to the hosts, saves, FPGA parameter writes, the parameter loaders of
// hot-plugged boards, board-change notices to monitoring, pausing the
// cyclic preset loader and releasing quick files. The composition root
// (src/app) installs the one implementation before the loop runs; until then
// the unwired default logs one "not wired" warning per operation and counts
// the calls. Thread-safe to call (see util/Service.h); the model calls them
// on the loop thread except where an operation says otherwise.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "util/Service.h"

// The preview board's lists, pushed to the preview board's controller.
enum class EPreviewList : uint8_t { Layers, Inputs, Outputs, Sources };

class IModelServices {
public:
    virtual ~IModelServices() = default;

    // Pushes data blocks to every host with request id 0 and no reply route
    // (any thread).
    virtual void requestUpload(const std::vector<uint16_t>& blockCodes) = 0;
    // Asks the save thread to write the parameters out.
    virtual void requestSave() = 0;
    // Writes the FPGA parameter blocks of every output group (flags 0).
    virtual void setParamToFpga(const std::set<uint8_t>& blockIds) = 0;

    // Parameter loaders of hot-plugged boards, from the saved-parameter
    // directory.
    virtual std::string saveParamTmpDir() = 0;
    virtual void loadInputBoardParam(const std::string& dir, uint16_t slot, uint8_t boardType) = 0;
    virtual void loadOutputBoardParam(const std::string& dir, uint16_t slot, uint8_t boardType) = 0;
    virtual void loadPreviewBoardParam(const std::string& dir) = 0;

    // Monitoring: a board change with its three bytes.
    virtual void publishBoardChange(uint8_t a, uint8_t b, uint8_t c) = 0;
    // The cyclic preset loader stops between the two calls.
    virtual void pausePresetCycling() = 0;
    virtual void resumePresetCycling() = 0;
    // Releases the quick file of an output group (the picture jobs own it).
    virtual void releaseQuickFile(uint8_t groupIdx) = 0;

    // Pushes to every host (request id 0, no reply route): a whole board,
    // data blocks of one board, a board's video information.
    virtual void uploadBoardData(uint16_t slot, uint8_t boardType) = 0;
    virtual void uploadBoardProtocolBlocks(uint16_t slot, uint8_t boardType, uint16_t blockCode) = 0;
    virtual void setBoardVideoInfo(uint16_t slot, uint8_t boardType) = 0;

    // Preset scenes applied to one group (loop thread). Unwired: logged and
    // counted. Sends the pictures behind the changed parameter blocks (70,
    // 37, 71, 38) to the FPGA in their own batches; writes the parameter
    // blocks of a preset load (loadFlag: the group's load result) for that
    // group alone.
    virtual void sendPresetPictures(const std::set<uint8_t>& blockIds, uint8_t groupIdx);
    virtual void writePresetLoadParams(uint8_t groupIdx, bool loadFlag);
    // Pushes to every host (request id 0, no reply route): one block for
    // some item ids of a group (itemKind 1: background images); one block
    // for some ids.
    virtual void uploadOutputGroupItemIds(uint8_t groupIdx, uint8_t itemKind, const std::vector<uint32_t>& ids,
                                          uint16_t blockCode);
    virtual void uploadBlockWithIds(uint16_t blockCode, const std::vector<uint32_t>& ids);
    // The FPGA parameter blocks of these output groups only (flags 0).
    virtual void setParamToFpgaForGroups(const std::set<uint8_t>& blockIds, const std::vector<uint8_t>& groupIdx) = 0;
    // Pushes to every host (request id 0, no reply route): one group's
    // content batch, data blocks of one group, one block of one preset scene
    // (or of one item a preset-scene block is keyed by).
    virtual void uploadOutputGroupContent(uint8_t groupIdx) = 0;
    virtual void uploadOutputGroupBlocks(uint8_t groupIdx, const std::vector<uint16_t>& blockCodes) = 0;
    virtual void uploadPresetSceneBlock(uint8_t groupIdx, uint16_t blockCode, uint16_t presetId) = 0;
    // Pushes one group's preset scenes and scene groups (batch kind 10) to
    // every host (request id 0, no reply route).
    virtual void uploadOutputGroupScenes(uint8_t groupIdx) = 0;
    // The main board's automatic brightness, passed on to cascaded devices.
    virtual void sendAutoBright() = 0;
    // Writes the fan duty of the device record's fan speed to the fans.
    virtual void setFanPwm() = 0;
    // Pushes one of the preview board's lists to its controller (loop thread:
    // the list is read from the model).
    virtual void sendPreviewList(EPreviewList list) = 0;
};

IModelServices& modelServices();
// Installs the implementation (null: the unwired default); returns the previous one.
IModelServices* installModelServices(IModelServices* services);
service::CUnwired& unwiredModelServices();
// The unwired default itself, for an implementation that forwards an
// operation it has nothing for yet.
IModelServices& unwiredModelServiceDefaults();
using ScopedModelServices = service::CScopedService<IModelServices, &installModelServices>;
