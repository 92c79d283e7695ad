#pragma once
// A plugged video input board and its input ports. Ports are created from
// FPGA board-info records on the main event-loop thread and live as long as
// the board; command threads find and change them.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "model/board/InputPortSimulator.h"
#include "model/board/SubBoardSimulator.h"
#include "model/board/IpcLists.h"

class CInputBoardSimulator : public CSubBoardSimulator {
public:
    static constexpr uint8_t kMaxPorts = 11;
    static constexpr uint8_t kMaxVideoIdx = 10;

    // The slot range is measured against the tree's main board as the board
    // is made; a board on its own (tree null) is in range.
    CInputBoardSimulator(CDeviceSimulator* tree, uint16_t slot, uint16_t fpgaSlot, uint8_t boardType, uint8_t fpgaBoardType,
                         uint8_t boardSet, int32_t online, uint8_t extendedFlag, uint16_t extendedIndex);
    ~CInputBoardSimulator() override = default;

    std::string getName() const override { return "INPUT_BOARD_SIMULATOR"; }
    JsonValuePtr toJson() const override;
    bool dealFpgaBoardInfo(const SFpgaBoardInfo& info) override;

    CInputPortSimulator* addInputPort(uint8_t videoType, uint8_t videoIdx, uint8_t portIndex);
    CInputPortSimulator* getInputPort(uint8_t videoIdx) const;
    std::vector<CInputPortSimulator*> getInputPorts() const;

    std::array<uint8_t, 10> getHdcpInfo() const { return m_hdcpInfo; }
    uint8_t getNetPortDecodeMethod() const { return m_netPortDecodeMethod; }
    bool setNetPortDecodeMethod(uint8_t method);
    uint8_t getIpMiscFlags() const { return m_ipMiscFlags; }
    std::array<uint8_t, 36> getSipServerInfo() const { return m_sipServerInfo; }
    void resetIpBoardParams();
    CIpcJointListData& getIpcJointList() { return m_ipcJointList; }

    static uint8_t mapAnalogModeCode(uint8_t mode, uint8_t boardType, uint8_t flag);

private:
    bool applyLayout1(const SFpgaBoardInfo& info, uint8_t count);
    bool applyLayout2(const SFpgaBoardInfo& info);
    bool applyLayout3(const SFpgaBoardInfo& info, uint8_t count);
    CInputPortSimulator* portFor(uint8_t videoType, uint8_t videoIdx);

    std::vector<std::unique_ptr<CInputPortSimulator>> m_ports;
    uint8_t m_boardRecords[8][14] = {};
    std::array<uint8_t, 10> m_hdcpInfo{};
    uint8_t m_netPortDecodeMethod = 0;
    CIpcJointListData m_ipcJointList;
    uint8_t m_ipMiscFlags = 0;
    std::array<uint8_t, 36> m_sipServerInfo{};
};
