#pragma once
// LED output boards: the abstract view of a board's netports, the netport
// board (0x81-0x84) and the fibre board (0x80, 0x85-0x87). Ports are made
// and their link states updated from FPGA records on the main event-loop
// thread; the port lists take no lock.

#include <cstdint>
#include <memory>
#include <vector>

#include "model/board/OutputPortSimulator.h"
#include "model/board/SubBoardSimulator.h"

class COutputGroup;

class COutputBoardSimulator : public CSubBoardSimulator {
public:
    // The slot range is measured against the tree's main board as the board
    // is made; a board on its own (tree null) is in range.
    COutputBoardSimulator(CDeviceSimulator* tree, uint16_t slot, uint16_t fpgaSlot, uint8_t boardType,
                          uint8_t fpgaBoardType, uint8_t boardSet, int32_t online, uint8_t extendedFlag,
                          uint16_t extendedIndex);
    ~COutputBoardSimulator() override = default;

    std::string getName() const override { return "OUTPUT_BOARD_SIMULATOR"; }
    JsonValuePtr toJson() const override;
    bool dealFpgaBoardInfo(const SFpgaBoardInfo& info) override = 0;

    virtual size_t getNetportCount() const = 0;
    virtual CNetportSimulator* findNetportByIndex(uint8_t index) const = 0;
    virtual CNetportSimulator* findNetportById(uint16_t id) const = 0;
    virtual std::vector<CNetportSimulator*> getNetportList() const = 0;
    virtual std::vector<CNetportSimulator*> getOutputNetportList() const = 0;
    virtual size_t getFiberPortCount() const { return 0; }
    virtual size_t getNetportCountPerFiberPort() const { return 0; }

    virtual std::vector<COutputPortSimulator*> getPorts() const = 0;
    COutputPortSimulator* findPortByIndex(uint8_t index) const;
    COutputGroup* getOutputGroup() const;

protected:
    JsonValuePtr portsJson(const char* name) const;
    // The board's index in its tree's output slot range, read from the
    // record's slot.
    int32_t outputBoardIndex(const SFpgaBoardInfo& info) const;
};

class CNetportBoardSimulator : public COutputBoardSimulator {
public:
    using COutputBoardSimulator::COutputBoardSimulator;

    std::string getName() const override { return "NETPORT_BOARD_SIMULATOR"; }
    JsonValuePtr toJson() const override { return portsJson("Netport Boards"); }
    bool dealFpgaBoardInfo(const SFpgaBoardInfo& info) override;

    size_t getNetportCount() const override { return m_ports.size(); }
    CNetportSimulator* findNetportByIndex(uint8_t index) const override;
    CNetportSimulator* findNetportById(uint16_t id) const override;
    std::vector<CNetportSimulator*> getNetportList() const override;
    std::vector<CNetportSimulator*> getOutputNetportList() const override { return getNetportList(); }
    std::vector<COutputPortSimulator*> getPorts() const override;

    CNetportSimulator* addNetport(uint8_t portType, uint8_t portIndex, uint16_t fobIndex, uint16_t portId);

private:
    bool applyGroup(const SFpgaBoardInfo& info, size_t countOff, size_t wordOff, size_t maskOff, uint16_t first);

    std::vector<std::unique_ptr<CNetportSimulator>> m_ports;
};

class CFiberBoardSimulator : public COutputBoardSimulator {
public:
    static constexpr uint8_t kMaxFiberPorts = 4;

    using COutputBoardSimulator::COutputBoardSimulator;

    std::string getName() const override { return "FIBER_BOARD_SIMULATOR"; }
    JsonValuePtr toJson() const override { return portsJson("Fiber Boards"); }
    bool isFiberBoard() const override { return true; }
    bool dealFpgaBoardInfo(const SFpgaBoardInfo& info) override;

    size_t getNetportCount() const override;
    CNetportSimulator* findNetportByIndex(uint8_t index) const override;
    CNetportSimulator* findNetportById(uint16_t id) const override;
    std::vector<CNetportSimulator*> getNetportList() const override;
    std::vector<CNetportSimulator*> getOutputNetportList() const override;
    size_t getFiberPortCount() const override { return m_ports.size(); }
    size_t getNetportCountPerFiberPort() const override;
    std::vector<COutputPortSimulator*> getPorts() const override;

    CFiberPortSimulator* addFiberPort(uint8_t portIndex, uint16_t portId, uint16_t firstNetportIndex,
                                      uint16_t firstNetportId, uint16_t netportCount);
    std::vector<CFiberPortSimulator*> getFiberPorts() const;

private:
    CFiberPortSimulator* findFiberPortById(uint16_t id) const;

    std::vector<std::unique_ptr<CFiberPortSimulator>> m_ports;
};
