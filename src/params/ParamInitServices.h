#pragma once
// What the start-up initialisation asks of other layers: network settings,
// the FPGA start-up write and screen enable, the OSD redraw, background
// pictures, receiving-card files, the periodic services, the preview-board
// blocks, the microcontroller answers, the save of everything and the
// monitoring HTTP API. The composition root installs the wired set; each
// call not wired yet logs and returns, so the sequence always goes on.
// Called on the start-up worker's pool thread.

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

class COutputGroup;
class CEventCreator;

class IParamInitServices {
public:
    virtual ~IParamInitServices() = default;

    virtual void initNetwork() = 0;
    // The start-up parameter blocks (outputs blanked first), then a pause,
    // then screens enabled and output ports set.
    virtual void sendAllParamToFpga(const std::vector<COutputGroup*>& groups) = 0;
    virtual void sendEnableScreen(const std::vector<COutputGroup*>& groups) = 0;
    // Posts the OSD redraw job with creator told when it ends; false when
    // nothing was posted (then nobody will report).
    virtual bool postOsdRedraw(CEventCreator* creator) = 0;
    virtual void sendBackgroundImages(const std::vector<COutputGroup*>& groups) = 0;
    virtual void loadRcvFileInDevice() = 0;
    virtual void startTimer1s() = 0;
    virtual void startUDiskWatcher() = 0;
    virtual void answerSTM32(int port, uint8_t value) = 0;
    virtual void saveAllParam() = 0;
    virtual void setParamToFpga(const std::set<uint8_t>& ids) = 0;
    virtual void updateStorageUsage() = 0;
    virtual void addHttpApiInterface() = 0;
    virtual void onInitDone() = 0;
    // Pause of the start-up write between parameter blocks and screen enable.
    virtual void pause(int ms) = 0;
};

// The set the start-up worker uses: the installed one, or the default that
// reaches what lower layers offer and logs the rest.
std::shared_ptr<IParamInitServices> getParamInitServices();
void setParamInitServices(std::shared_ptr<IParamInitServices> services);
