#pragma once
// The preview output board (slot 0xC0): its video output ports, two host
// switches and the window and source lists for the preview controller. The
// lists are built fresh on every call and only read the tree, so the command
// and FPGA-report threads may ask for them.

#include <cstdint>
#include <memory>
#include <vector>

#include "model/board/OutputPortSimulator.h"
#include "model/board/SubBoardSimulator.h"

#pragma pack(push, 1)
struct SPreviewWindowEntry {
    uint16_t slot = 0;
    uint8_t boardType = 0;
    uint8_t zero3 = 0;
    uint8_t videoType = 0;
    uint8_t videoIdx = 0;
    uint8_t signal = 0;
    uint8_t position = 0;
    uint16_t x = 0;
    uint16_t y = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t zero16[3] = {};
};

struct SPreviewSourceEntry {
    uint16_t slot = 0;
    uint8_t boardType = 0;
    uint8_t zero3 = 0;
    uint8_t videoType = 0;
    uint8_t videoIdx = 0;
    uint8_t zero6[2] = {};
    uint16_t kind = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint16_t frameRate = 0;
    uint8_t colourFlags = 0;
    uint8_t zero17[3] = {};
    uint8_t hdcp = 0;
    uint8_t zero21 = 0;
    uint32_t groupBits = 0;
    uint8_t zero26[4] = {};
    uint8_t vsync30[7] = {};  // bytes 30-36
    uint8_t zero37[3] = {};
};
#pragma pack(pop)
static_assert(sizeof(SPreviewWindowEntry) == 19, "window entry is 19 bytes");
static_assert(sizeof(SPreviewSourceEntry) == 40, "source entry is 40 bytes");

class CInputPortSimulator;

class CPreviewBoardSimulator : public CSubBoardSimulator {
public:
    CPreviewBoardSimulator(uint16_t slot, uint8_t boardType, uint8_t boardSet, int32_t online);
    ~CPreviewBoardSimulator() override = default;

    std::string getName() const override { return "PREVIEW_OUT_BOARD_SIMULATOR"; }
    virtual int updateVideoInfo();

    CVideoOutputPortSimulator* findOutputPort(uint8_t portIndex) const;
    std::vector<CVideoOutputPortSimulator*> getOutputPorts() const;
    std::vector<COutputPortSimulator*> getPorts() const;
    int resetOutputPorts();
    void resetParams();
    int setEchoEnable(uint8_t v);
    uint8_t getEchoEnable() const { return m_echoEnable; }
    int setWebPlayEnable(uint8_t v);
    uint8_t getWebPlayEnable() const { return m_webPlayEnable; }

    std::vector<SPreviewWindowEntry> getInputList(bool bySignal) const;
    std::vector<SPreviewWindowEntry> getLayerList() const;
    std::vector<SPreviewSourceEntry> getSourceList() const;

    // Rank of a video type in the preview order (lower first); unknown types
    // rank 0. Read-only.
    static int inputPriority(uint8_t videoType);

private:
    CVideoOutputPortSimulator* addOutputPort();
    SPreviewSourceEntry sourceEntry(const CInputPortSimulator* port) const;

    std::vector<std::unique_ptr<CVideoOutputPortSimulator>> m_ports;
    uint8_t m_echoEnable = 0;
    uint8_t m_webPlayEnable = 0;
};
