/*
 * Builds a port with a new video source of the given type and a plain pointer back to its board,
 * and gives its short JSON form.
 */
#include "model/board/InputPortSimulator.h"

#include "model/board/JsonValue.h"
#include "util/JsonObject.h"

CInputPortSimulator::CInputPortSimulator(uint8_t videoType, uint8_t videoIdx, uint8_t portIndex,
                                         CInputBoardSimulator* board)
    : m_videoIdx(videoIdx),
      m_portIndex(portIndex),
      m_videoType(videoType),
      m_videoSource(std::make_unique<CVideoSource>(videoType)),
      m_board(board) {}

JsonValuePtr CInputPortSimulator::toJson() const { return makeJson(jsonteardown::object("name", "input port")); }
