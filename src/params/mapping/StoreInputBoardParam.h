#pragma once
// The file of one input board: per port the video source's settings (name,
// EDID, colour, control bytes, single clip, network block, mosaic) and, for
// an IP input board, its netport decode method and joint configurations.
// The header inside the file names the board it is applied to.
//
// A load reads the whole document into staged video sources first and
// changes the board only when every value had its type, so a bad file
// leaves the board as it was. Model thread (see CBaseStoreParam).

#include <cstdint>

#include "params/mapping/BaseStoreParam.h"

class CDeviceSimulator;

class CStoreInputBoardParam : public CBaseStoreParam {
public:
    // tree: the board tree that holds the board.
    CStoreInputBoardParam(CDeviceSimulator& tree, uint16_t slot, uint8_t boardType)
        : m_tree(tree), m_slot(slot), m_boardType(boardType) {}

    // Leaves doc untouched when the tree has no such board (any state).
    void storeParam(nlohmann::json& doc) override;
    // True when the header's board was found and its port array was read,
    // whatever happened to single ports.
    bool loadParam(nlohmann::json& doc) override;

private:
    CDeviceSimulator& m_tree;
    uint16_t m_slot;
    uint8_t m_boardType;
};
