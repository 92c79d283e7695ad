#pragma once
// The file of one output board: a video-output board lists its ports (type,
// brightness, area), an LED output board its netports (identity, area,
// backup flag, receiving-card layout). The header inside the file names the
// board it is applied to; elements are matched to ports by position.
//
// A load reads the whole document first and changes the board only when
// every value had its type, so a bad file leaves the board as it was.
// Model thread (see CBaseStoreParam).

#include <cstdint>

#include "params/mapping/BaseStoreParam.h"

class CDeviceSimulator;

class CStoreOutputBoardParam : public CBaseStoreParam {
public:
    // tree: the board tree that holds the board.
    CStoreOutputBoardParam(CDeviceSimulator& tree, uint16_t slot, uint8_t boardType)
        : m_tree(tree), m_slot(slot), m_boardType(boardType) {}

    // A board of neither list leaves doc untouched; a board in the tree in
    // any state (pulled out too) is written with the values it holds.
    void storeParam(nlohmann::json& doc) override;
    // True whenever the file has a header and every value had its type.
    bool loadParam(nlohmann::json& doc) override;

private:
    CDeviceSimulator& m_tree;
    uint16_t m_slot;
    uint8_t m_boardType;
};
