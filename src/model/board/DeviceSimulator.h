#pragma once
// The chassis model: owns every board, keeps the LED and video-output lists,
// and answers every lookup of a board or port. The composition root builds it
// and links it to its run-time state (linkModel). The tree belongs to the
// main event-loop thread and takes no lock: every walk of the board list
// asserts that thread in debug builds, since a board may be added or erased
// between two steps of a walk made elsewhere.
// Another thread takes a copy made on the loop, or posts its question there.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/board/AbstractSimulator.h"
#include "model/board/FpgaBoardInfo.h"

class CSubBoardSimulator;
class CFrontPanelSimulator;
class CMainBoardSimulator;
class CPreviewBoardSimulator;
class CInputBoardSimulator;
class CInputPortSimulator;
class COutputBoardSimulator;
class COutputPortSimulator;
class COutputGroup;
class CDeviceSimulatorHelper;
class CFiberBoardSimulator;
class CNetportSimulator;
struct SBoardPlugInfo;

class CDeviceSimulator : public CAbstractSimulator {
public:
    static constexpr uint8_t kAnyType = 0xFF;
    static constexpr uint16_t kAnySlot = 0xFFFF;

    CDeviceSimulator();
    ~CDeviceSimulator() override;
    // A tree with no boards at all, not even the fixed ones: what a run-time
    // state reads while no real tree is linked to it. Every lookup finds no
    // board, no board can be added to it, and no state is ever linked to it.
    static std::unique_ptr<CDeviceSimulator> makeBlank();
    bool isBlank() const { return m_blank; }
    CDeviceSimulator(const CDeviceSimulator&) = delete;
    CDeviceSimulator& operator=(const CDeviceSimulator&) = delete;

    std::string getName() const override { return "DEVICE_SIMULATOR"; }
    JsonValuePtr toJson() const override;
    // The JSON text of toJson (for callers that keep nlohmann out).
    std::string toJsonText() const;

    CSubBoardSimulator* addSubBoard(uint8_t slot, uint8_t fpgaSlot, uint8_t boardType, uint8_t fpgaBoardType,
                                    uint8_t boardSet, uint8_t online, uint8_t extendedFlag, uint16_t extendedIndex);
    bool removeSubBoard(uint8_t slot, uint8_t boardType);
    // True for the front panel, main board and preview board, which stay for
    // the tree's life.
    bool isFixedBoard(const CSubBoardSimulator* board) const;

    uint32_t updateSubBoardSimulator(const SFpgaBoardInfo& info, SBoardPlugInfo& plug);

    // Unbinds every port of every board (valid or not) from the group, which
    // is about to go; returns how many ports were bound to it.
    size_t unbindOutputGroup(const COutputGroup* group);

    CMainBoardSimulator* getMainBoard(bool onlyValid) const;
    CFrontPanelSimulator* getFrontPanel(bool onlyValid) const;
    CPreviewBoardSimulator* getPreviewBoard(bool onlyValid) const;
    CSubBoardSimulator* findSubBoard(uint16_t slot, uint8_t type, bool onlyValid) const;
    // The run-time state beside the tree (device record, output groups), which
    // the tree's boards reach through their tree; linked by the composer
    // (linkModel), null while unlinked, when the boards' links do nothing.
    // Not checked for the loop: the state lets go of the tree in its
    // teardown, after the loop has ended. A blank tree stays unlinked.
    CDeviceSimulatorHelper* runTimeState() const { return m_state; }
    void linkRunTimeState(CDeviceSimulatorHelper* state) { m_state = m_blank ? nullptr : state; }

    std::vector<CSubBoardSimulator*> getSubBoardList(bool onlyValid) const;
    std::vector<CSubBoardSimulator*> getSubBoardListByType(uint8_t type, bool onlyValid) const;
    std::vector<CInputBoardSimulator*> getInputBoardList(bool onlyValid) const;
    std::vector<COutputBoardSimulator*> getOutputBoardList(bool onlyValid) const;
    std::vector<CSubBoardSimulator*> getVideoOutputBoardList(bool onlyValid) const;
    std::vector<CSubBoardSimulator*> getNetportBoardList(bool onlyValid) const;
    std::vector<CFiberBoardSimulator*> getFiberBoardList(bool onlyValid) const;
    CInputBoardSimulator* getInputBoardSimulator(uint16_t slot, uint8_t type, bool onlyValid) const;
    CInputBoardSimulator* getInputBoardByFpgaSlot(uint16_t fpgaSlot, uint8_t fpgaType, bool onlyValid) const;
    COutputBoardSimulator* getOutputBoardSimulator(uint16_t slot, uint8_t type, bool onlyValid) const;
    CSubBoardSimulator* getVideoOutputBoard(uint16_t slot, uint8_t type, bool onlyValid) const;
    CSubBoardSimulator* getNetportBoardSimulator(uint16_t slot, uint8_t type, bool onlyValid) const;
    CFiberBoardSimulator* getFiberBoardSimulator(uint16_t slot, uint8_t type, bool onlyValid) const;
    CInputPortSimulator* getInputPortSimulator(uint16_t slot, uint8_t type, uint8_t videoIdx, bool onlyValid) const;
    CInputPortSimulator* getInputPortByFpgaSlot(uint16_t fpgaSlot, uint8_t fpgaType, uint8_t videoIdx,
                                                bool onlyValid) const;
    COutputPortSimulator* getVideoOutputPort(uint16_t slot, uint8_t type, uint8_t portIdx, bool onlyValid) const;
    CNetportSimulator* getNetportSimulator(uint16_t slot, uint8_t type, uint8_t portIdx, bool onlyValid) const;
    CNetportSimulator* findNetportById(uint16_t portId, bool onlyValid) const;
    COutputBoardSimulator* findNetportBoardById(uint16_t portId, bool onlyValid) const;
    CNetportSimulator* findBackupNetportById(uint16_t portId, bool onlyValid) const;
    CNetportSimulator* findFiberNetportById(uint16_t portId) const;

private:
    struct BlankTag {};
    explicit CDeviceSimulator(BlankTag);

    // The LED board and netport of the port id on boards of the active
    // (backup == false) or the backup type of the current fibre mode.
    COutputBoardSimulator* findModeBoard(uint16_t portId, bool onlyValid, bool backup,
                                         CNetportSimulator** netport) const;

    CFrontPanelSimulator* m_frontPanel = nullptr;
    CMainBoardSimulator* m_mainBoard = nullptr;
    CPreviewBoardSimulator* m_previewBoard = nullptr;
    std::vector<std::unique_ptr<CSubBoardSimulator>> m_boards;
    std::vector<CSubBoardSimulator*> m_videoOutputBoards;
    std::vector<CSubBoardSimulator*> m_ledOutputBoards;
    std::string m_name = "CDeviceSimulator";
    CDeviceSimulatorHelper* m_state = nullptr;       // linked by the composer, not owned
    const bool m_blank = false;
};
