#pragma once
// What the start-up initialisation asks of other layers: network settings,
// the FPGA start-up write and screen enable, the OSD redraw, background
// pictures, receiving-card files, the periodic services, the preview-board
// blocks, the microcontroller answers, the save of everything and the
// monitoring HTTP API. The composition root hands its one implementation to
// the start-up worker and to the whole-state loads (through their links); a
// user handed none takes the unwired default, which logs one "not wired"
// warning per operation and counts the calls, and the sequence goes on.
// Called on the start-up worker's pool thread (see util/Service.h).

#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "core/FpgaParamWrite.h"
#include "core/workers/Worker.h"
#include "util/Service.h"

class COutputGroup;

// writeFpgaParams (IFpgaParamWrites): the blocks the start-up writes past
// its start-up write (the preview board's lists, a load's blocks).
class IParamInitServices : public IFpgaParamWrites {
public:
    virtual ~IParamInitServices() = default;

    virtual void initNetwork() = 0;
    // The start-up parameter blocks (outputs blanked first), then a pause,
    // then screens enabled and output ports set.
    virtual void sendAllParamToFpga(const std::vector<COutputGroup*>& groups) = 0;
    virtual void sendEnableScreen(const std::vector<COutputGroup*>& groups) = 0;
    // Posts the OSD redraw job with creator told when it ends; false when
    // nothing was posted (then nobody will report).
    virtual bool postOsdRedraw(CJobCreator creator) = 0;
    virtual void sendBackgroundImages(const std::vector<COutputGroup*>& groups) = 0;
    virtual void loadRcvFileInDevice() = 0;
    virtual void startTimer1s() = 0;
    virtual void startUDiskWatcher() = 0;
    virtual void answerSTM32(int port, uint8_t value) = 0;
    virtual void saveAllParam() = 0;
    virtual void updateStorageUsage() = 0;
    virtual void addHttpApiInterface() = 0;
    virtual void onInitDone() = 0;
    // Pause of the start-up write between parameter blocks and screen enable.
    virtual void pause(int ms) = 0;
};

service::CUnwired& unwiredParamInitServices();

// Posts the OSD redraw and waits for its end at most `limit`; true when it
// ended in time. The wait is the redraw's creator, held by shared
// ownership: a redraw that ends after the wait gave up is not reported.
bool redrawOsdAndWait(IParamInitServices& services, std::chrono::milliseconds limit);

// The unwired default: logs "param-init service not wired: <op>" once per
// operation and counts every call. Test doubles derive from it and override
// what they record.
class CUnwiredParamInitServices : public IParamInitServices {
public:
    void initNetwork() override { note("initNetwork"); }
    void sendAllParamToFpga(const std::vector<COutputGroup*>&) override { note("sendAllParamToFpga"); }
    void sendEnableScreen(const std::vector<COutputGroup*>&) override { note("sendEnableScreen"); }
    bool postOsdRedraw(CJobCreator) override {
        note("postOsdRedraw");
        return false;
    }
    void sendBackgroundImages(const std::vector<COutputGroup*>&) override { note("sendBackgroundImages"); }
    void loadRcvFileInDevice() override { note("loadRcvFileInDevice"); }
    void startTimer1s() override { note("startTimer1s"); }
    void startUDiskWatcher() override { note("startUDiskWatcher"); }
    void answerSTM32(int, uint8_t) override { note("answerSTM32"); }
    void saveAllParam() override { note("saveAllParam"); }
    void writeFpgaParams(const SFpgaParamWrite&) override { note("writeFpgaParams"); }
    void updateStorageUsage() override { note("updateStorageUsage"); }
    void addHttpApiInterface() override { note("addHttpApiInterface"); }
    void onInitDone() override { note("onInitDone"); }
    void pause(int) override { note("pause"); }

protected:
    static void note(const char* operation) { unwiredParamInitServices().note(operation); }
};

// The one unwired default, for an implementation that forwards an operation
// whose owner is not built yet.
CUnwiredParamInitServices& unwiredParamInitServiceDefaults();

// The services an object was handed, or the unwired default when it was
// handed none.
IParamInitServices& handedParamInitServices(IParamInitServices* handed);
