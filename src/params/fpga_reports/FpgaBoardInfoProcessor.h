#pragma once
// Turns the board records of one FPGA status report into the eight fixed
// board-info records the device model knows the chassis by (main board,
// the main board's own input and output parts, the input boards and the
// two-chip LED output board), applies them to the board tree and pushes
// what changed to the hosts and the preview board.
// The status report's frame object owns one: it gathers the changes and plug
// events across the parts of one report. No lock: used only by that frame's
// processing on the main loop thread.

#include <array>
#include <cstdint>
#include <list>
#include <map>

#include "core/frames/FrameWrapper.h"
#include "model/board/BoardPlug.h"
#include "model/board/FpgaBoardInfo.h"

class CDeviceSimulator;
class IModelServices;
class IParamsServices;
class IProtocolServices;
class IFrameOutput;

class CFpgaBoardInfoProcessor {
public:
    static constexpr const char* kClassName = "CFpgaBoardInfoProcessor";
    static constexpr size_t kRecordCount = 8;
    using Records = std::array<SFpgaBoardInfo, kRecordCount>;

    // Changes the board tree: applies every part of a report in order to it
    // (a board's own notices carried out through `effects`), pushes the
    // changes through the services (the preview ones only when paramsReady,
    // the model's parameters being ready for them; the preview lists to the
    // client of `clients` through `output`, the router's send side) and
    // returns the report's plug events (the accumulator is cleared).
    SBoardPlugInfo process(CDeviceSimulator& tree, bool paramsReady, const std::list<FrameWrapperPtr>& parts,
                           IModelServices& effects, IParamsServices& services, IProtocolServices& clients,
                           IFrameOutput& output);
    // Changes the board tree: applies one part's eight records to it
    // (nothing on a blank tree), a board's own notices carried out through
    // `effects`; true when any of them changed.
    bool processPart(CDeviceSimulator& tree, IModelServices& effects, const _stFrameWrapper& part);
    // The eight records of one part (records length at 22, records from 24).
    static Records splitBoardRecords(const uint8_t* frame, size_t size);
    // ORs non-zero change bits into the board's entry; whether there were any.
    bool recordChange(uint16_t slot, uint8_t boardType, uint16_t bits);
    // Pushes the change map through the services and clears it; the preview
    // lists and sources only when paramsReady (the model's parameters are).
    // Reads the tree's main board.
    void dispatchChanges(const CDeviceSimulator& tree, bool paramsReady, IParamsServices& services,
                         IProtocolServices& clients, IFrameOutput& output);

    // For tests: the pending change map; reset drops it and the plug
    // events gathered.
    const std::map<SBoardKey, uint16_t>& changes() const { return m_changes; }
    void reset();

private:
    std::map<SBoardKey, uint16_t> m_changes;
    SBoardPlugInfo m_plug;
};

// Declared beside the FPGA processor; the IP-board reports are handled by
// the 0x08 frame.
class CIpBoardInfoProcessor {
public:
    static constexpr const char* kClassName = "CIpBoardInfoProcessor";
};
