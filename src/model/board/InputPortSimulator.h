/*
 * Ties a video index, port index and video type, all set at construction, to the one video source
 * that holds the port's signal state.
 */
#pragma once
// One input video of an input board; owns its CVideoSource. Thread: as its
// board (main event-loop thread for FPGA records, command threads).

#include <cstdint>
#include <memory>

#include "model/board/AbstractSimulator.h"
#include "model/board/VideoSource.h"

// Declared only, because InputBoardSimulator.h includes this header.
class CInputBoardSimulator;

class CInputPortSimulator : public CAbstractSimulator {
public:
    CInputPortSimulator(uint8_t videoType, uint8_t videoIdx, uint8_t portIndex, CInputBoardSimulator* board);
    ~CInputPortSimulator() override = default;
    CInputPortSimulator(const CInputPortSimulator&) = delete;
    CInputPortSimulator& operator=(const CInputPortSimulator&) = delete;

    std::string getName() const override { return "INPUT_PORT_SIMULATOR"; }
    JsonValuePtr toJson() const override;

    uint8_t getVideoIdx() const { return m_videoIdx; }
    uint8_t getPortIndex() const { return m_portIndex; }
    uint8_t getVideoType() const { return m_videoType; }
    // The port keeps ownership; the pointer is good only while the port lives.
    CVideoSource* getVideoSource() const { return m_videoSource.get(); }
    CInputBoardSimulator* getBoard() const { return m_board; }

private:
    uint8_t m_videoIdx;
    uint8_t m_portIndex;
    uint8_t m_videoType;
    std::unique_ptr<CVideoSource> m_videoSource;
    // Not owned: addInputPort passes the board that owns this port.
    CInputBoardSimulator* m_board;
};
