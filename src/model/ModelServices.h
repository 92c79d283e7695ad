#pragma once
// What the device model needs from the modules above it: data-block uploads
// to the hosts, saves, FPGA parameter writes, the parameter loaders of
// hot-plugged boards, board-change notices to monitoring, pausing the
// cyclic preset loader and releasing quick files. The composition root
// (src/app) implements them and hands its implementation to every object
// that carries out the model's effects (a links value's member, a
// constructor argument, the command context); an object handed none takes
// the unwired default, which logs one "not wired" warning per operation and
// counts the calls. Thread-safe to call (see util/Service.h). The model
// itself never calls them: it returns its effects (model/ModelEffects.h),
// and the caller above it hands them with the services it holds to
// carryOutModelEffects below, on the loop thread except where an operation
// says otherwise.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "core/FpgaParamWrite.h"
#include "core/UploadRequest.h"
#include "model/ModelEffects.h"
#include "util/Service.h"

// The preview board's lists, pushed to the preview board's controller.
enum class EPreviewList : uint8_t { Layers, Inputs, Outputs, Sources };

class IModelServices : public IFpgaParamWrites {
public:
    virtual ~IModelServices() = default;

    // Pushes data blocks to the hosts (any thread; the board kinds look the
    // board up in the board tree, so they are asked on the loop thread).
    virtual void requestUpload(const SUploadRequest& request) = 0;
    // writeFpgaParams (IFpgaParamWrites): FPGA parameter blocks, any thread
    // (a write for every group names them when it is taken).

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

    // The main board's automatic brightness, passed on to cascaded devices.
    virtual void sendAutoBright() = 0;
    // Writes the fan duty of the device record's fan speed to the fans.
    virtual void setFanPwm() = 0;
    // Pushes one of the preview board's lists to its controller (loop thread:
    // the list is read from the model).
    virtual void sendPreviewList(EPreviewList list) = 0;
};

service::CUnwired& unwiredModelServices();

// The one executor of the model's effects: carries each out through the
// services handed in, in their order, on the calling thread. Called by the
// modules above the model with what a model reaction returned and the
// services they were handed; the model itself never calls it
// (scripts/check_layers.py).
void carryOutModelEffects(IModelServices& services, const SModelEffects& effects);

// The unwired default: logs "model service not wired: <op>" once per
// operation and counts every call. Test doubles derive from it and override
// what they record.
class CUnwiredModelServices : public IModelServices {
public:
    void requestUpload(const SUploadRequest&) override { note("requestUpload"); }
    void writeFpgaParams(const SFpgaParamWrite&) override { note("writeFpgaParams"); }
    std::string saveParamTmpDir() override {
        note("saveParamTmpDir");
        return {};
    }
    void loadInputBoardParam(const std::string&, uint16_t, uint8_t) override { note("loadInputBoardParam"); }
    void loadOutputBoardParam(const std::string&, uint16_t, uint8_t) override { note("loadOutputBoardParam"); }
    void loadPreviewBoardParam(const std::string&) override { note("loadPreviewBoardParam"); }
    void publishBoardChange(uint8_t, uint8_t, uint8_t) override { note("publishBoardChange"); }
    void pausePresetCycling() override { note("pausePresetCycling"); }
    void resumePresetCycling() override { note("resumePresetCycling"); }
    void releaseQuickFile(uint8_t) override { note("releaseQuickFile"); }
    void sendAutoBright() override { note("sendAutoBright"); }
    void setFanPwm() override { note("setFanPwm"); }
    void sendPreviewList(EPreviewList) override { note("sendPreviewList"); }

protected:
    static void note(const char* operation) { unwiredModelServices().note(operation); }
};

// The one unwired default, for an implementation that forwards an operation
// whose owner is not built yet.
CUnwiredModelServices& unwiredModelServiceDefaults();

// The services an object was handed, or the unwired default when it was
// handed none (null).
IModelServices& handedModelServices(IModelServices* handed);
