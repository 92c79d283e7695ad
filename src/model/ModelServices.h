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
