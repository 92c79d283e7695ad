// The output-board file: netports of netport and fibre boards round-trip,
// elements are matched by position and port id, and a file that does not
// load leaves the board as it was.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/DeviceModel.h"
#include "support/OwnModel.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/OutputBoardSimulator.h"
#include "params/BoardsTestSupport.h"
#include "params/mapping/StoreOutputBoardParam.h"
#include "model/state/DeviceSimulatorHelper.h"

using nlohmann::json;
using paramtest::BoardsFixture;
using namespace paramtest;

namespace {

// The pointers lead to the model's own netports, so changes made through them are changes to the
// board. With false the lookup also finds a board that is out of the chassis, which the last test
// needs. The board pointer is not checked, so the slot must hold a board in the model.
std::vector<CNetportSimulator*> netports(CDeviceSimulator& tree, uint16_t slot, uint8_t type) {
    return tree.getOutputBoardSimulator(slot, type, false)->getNetportList();
}

// Gives each netport values of its own, in list order. The first gets area 1, 2, 257, 129, backup
// 1 and a layout of 2 cards; the second gets area 2, 4, 258, 130, backup 0 and 4 cards.
void fillNetports(CDeviceSimulator& tree, uint16_t slot, uint8_t type) {
    uint32_t seed = 1;
    for (CNetportSimulator* n : netports(tree, slot, type)) {
        n->setArea(SOutputPortArea{seed, seed * 2, 256 + seed, 128 + seed, 0});
        n->setBackup(static_cast<uint8_t>(seed & 1));
        uint8_t cards[600] = {};
        // A card takes 10 bytes and the count is twice the seed, so 20 * seed bytes are filled: 20
        // for the first netport's 2 cards. The second bound keeps the loop inside the 600 bytes,
        // room for 60 cards.
        for (size_t i = 0; i < 20 * seed && i < sizeof(cards); ++i) cards[i] = static_cast<uint8_t>(i * seed);
        n->setComplexLayout(static_cast<uint16_t>(2 * seed), cards, sizeof(cards));
        ++seed;
    }
}

// Puts back default areas, no backup and empty layouts, so that a later load has something visible
// to restore.
void clearNetports(CDeviceSimulator& tree, uint16_t slot, uint8_t type) {
    for (CNetportSimulator* n : netports(tree, slot, type)) {
        n->setArea(SOutputPortArea{});
        n->setBackup(0);
        const uint8_t cards[600] = {};
        n->setComplexLayout(0, cards, sizeof(cards));
    }
}

json storedOutputBoard(CDeviceSimulator& tree, uint16_t slot, uint8_t type) {
    json doc;
    CStoreOutputBoardParam(tree, slot, type).storeParam(doc);
    return doc;
}

// The board comes from the document's header, so slot and type are given as 0 here.
bool loadOutputBoard(CDeviceSimulator& tree, json doc) {
    return CStoreOutputBoardParam(tree, 0, 0).loadParam(doc);
}

}  // namespace

// Runs the same save, clear, load and save cycle on a netport board and a fibre board, as both
// keep their outputs as netports.
TEST_F(BoardsFixture, OutputBoardFilesRoundTrip) {
    struct Case {
        uint16_t slot;
        uint8_t type;
    };
    for (const Case c : {Case{kNetSlot, 0x84}, Case{kFiberSlot, 0x87}}) {
        SCOPED_TRACE(c.type);
        // An empty list would make the comparison pass with nothing tested, and element 0 is read
        // below.
        ASSERT_FALSE(netports(own.tree, c.slot, c.type).empty());
        fillNetports(own.tree, c.slot, c.type);
        const json before = storedOutputBoard(own.tree, c.slot, c.type);
        ASSERT_EQ(before["outputBoardInfo"]["portInfo"].size(), netports(own.tree, c.slot, c.type).size());
        // The connection text spans all 600 bytes whatever the card count: two hex digits and a
        // separator for each byte make 1800 characters.
        EXPECT_EQ(before["outputBoardInfo"]["portInfo"][0]["netportComplexLayout"]["netportComplexLayout_connection"]
                      .get<std::string>()
                      .size(),
                  1800u);
        clearNetports(own.tree, c.slot, c.type);
        // Proves that clearing changed the saved form, so the final comparison cannot pass on a
        // load that does nothing.
        ASSERT_NE(storedOutputBoard(own.tree, c.slot, c.type), before);
        ASSERT_TRUE(loadOutputBoard(own.tree, json::parse(before.dump())));
        EXPECT_EQ(storedOutputBoard(own.tree, c.slot, c.type), before);
    }
}

TEST_F(BoardsFixture, OutputBoardFileReadingRules) {
    fillNetports(own.tree, kNetSlot, 0x84);
    const json base = storedOutputBoard(own.tree, kNetSlot, 0x84);
    auto element0 = [](json& d) -> json& { return d["outputBoardInfo"]["portInfo"][0]; };
    // The pointer is used by the checks of all cases, because clearing, filling and loading change
    // the netport in place.
    CNetportSimulator* first = netports(own.tree, kNetSlot, 0x84)[0];
    const SRcvCardLayout original = first->getLayout();
    struct Case {
        const char* what;
        std::function<void(json&)> edit;
        bool result;
        std::function<void()> check;
    };
    // The first netport's area x is 1 after filling, and several edits set it to 77 in the
    // document. Reading 1 after the load therefore means the element was not applied.
    const Case cases[] = {
        {"a port id that differs from the netport's leaves it unchanged",
         [&](json& d) {
             // The element stands at the right position but names another port, so its area is
             // skipped while the load as a whole still returns true.
             element0(d)["port"]["port_portIdx"] = 999;
             element0(d)["netportArea"]["netportArea_x"] = 77;
         },
         true, [&] { EXPECT_EQ(val(first->getArea().x), 1u); }},
        {"a card count above 60 leaves the stored layout",
         [&](json& d) { element0(d)["netportComplexLayout"]["netportComplexLayout_rcvCardCnt"] = 61; }, true,
         [&] {
             // The layout must still be the filled one with 2 cards. The limit follows from the
             // buffer: 60 cards of 10 bytes use up its 600 bytes, and 61 would need 610.
             const SRcvCardLayout now = first->getLayout();
             EXPECT_EQ(std::memcmp(&now, &original, sizeof(original)), 0);
         }},
        {"a card count of 3 decodes 30 bytes and zeros the rest",
         [&](json& d) {
             element0(d)["netportComplexLayout"]["netportComplexLayout_rcvCardCnt"] = 3;
             std::string all(1800, ' ');
             // Byte i is written as "11" at characters 3i and 3i + 1, with a space after it. All
             // 600 bytes are 0x11 in the text, so a zero in the result can only come from the
             // decoder stopping early.
             for (size_t i = 0; i < 600; ++i) all[3 * i] = all[3 * i + 1] = '1';
             element0(d)["netportComplexLayout"]["netportComplexLayout_connection"] = all;
         },
         true,
         [&] {
             const SRcvCardLayout l = first->getLayout();
             EXPECT_EQ(val(l.count), 3);
             // 3 cards of 10 bytes cover indexes 0 to 29, so 29 is the last byte taken from the
             // text and 30 the first one zeroed.
             EXPECT_EQ(l.cards[29], 0x11);
             EXPECT_EQ(l.cards[30], 0);
         }},
        {"an element without an area zeroes the area", [&](json& d) { element0(d).erase("netportArea"); }, true,
         [&] { EXPECT_EQ(val(first->getArea().width), 0u); }},
        {"a header naming a board of neither list is accepted and changes nothing",
         [&](json& d) {
             // The input-board loader returns false for an unknown slot, but this one returns
             // true. A true result here does not tell the caller that a board was changed.
             d["outputBoardInfo"]["boardHeader"]["boardSlot"] = 99;
             element0(d)["netportArea"]["netportArea_x"] = 77;
         },
         true, [&] { EXPECT_EQ(val(first->getArea().x), 1u); }},
        {"a wrong type anywhere changes nothing",
         [&](json& d) {
             element0(d)["netportArea"]["netportArea_x"] = 77;
             // The error is in element 1, after a valid change to element 0, so the first netport
             // may not be written before the later elements are checked.
             d["outputBoardInfo"]["portInfo"][1]["netportBackup"] = "on";
         },
         false, [&] { EXPECT_EQ(val(first->getArea().x), 1u); }},
        {"a connection that is not text changes nothing",
         [&](json& d) {
             element0(d)["netportArea"]["netportArea_x"] = 77;
             // Here the valid area and the bad connection belong to the same element, so the area
             // must not be applied ahead of the layout check.
             element0(d)["netportComplexLayout"]["netportComplexLayout_connection"] = 5;
         },
         false, [&] { EXPECT_EQ(val(first->getArea().x), 1u); }},
        {"no header is refused",
         [&](json& d) {
             d["outputBoardInfo"].erase("boardHeader");
             element0(d)["netportArea"]["netportArea_x"] = 77;
         },
         false, [&] { EXPECT_EQ(val(first->getArea().x), 1u); }},
        {"a null board object is refused", [&](json& d) { d["outputBoardInfo"] = nullptr; }, false, [] {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Restores the filled state before each case, since accepted loads change the layout or
        // the area.
        clearNetports(own.tree, kNetSlot, 0x84);
        fillNetports(own.tree, kNetSlot, 0x84);
        json doc = base;
        c.edit(doc);
        EXPECT_EQ(loadOutputBoard(own.tree, doc), c.result);
        c.check();
    }
}

// A slot the model holds no board for is not written; a board pulled out of
// the chassis is written with the values it holds, a load while it is out
// changes nothing of it, and its file loads back once it is in again.
TEST_F(BoardsFixture, AMissingOutputBoardIsNotWrittenAndAPulledOneIsWrittenWithItsValues) {
    json missing;
    CStoreOutputBoardParam(own.tree, kNoBoardSlot, 0x84).storeParam(missing);
    EXPECT_TRUE(missing.is_null());

    fillNetports(own.tree, kNetSlot, 0x84);
    const json shown = storedOutputBoard(own.tree, kNetSlot, 0x84);
    // Applies a record that takes the board out. The model keeps the board object: a lookup with
    // true now gives null, while one with false still finds it.
    apply(boardtest::record(kNetSlot, 0x84, 0, false));
    ASSERT_EQ(tree()->getOutputBoardSimulator(kNetSlot, 0x84, true), nullptr);
    const json pulled = storedOutputBoard(own.tree, kNetSlot, 0x84);
    ASSERT_EQ(pulled, shown);
    ASSERT_EQ(pulled["outputBoardInfo"]["portInfo"].size(), netports(own.tree, kNetSlot, 0x84).size());

    // The values are cleared while the board is out, so the document and the board differ and a
    // load that wrote anything would show.
    clearNetports(own.tree, kNetSlot, 0x84);
    const json cleared = storedOutputBoard(own.tree, kNetSlot, 0x84);
    ASSERT_NE(cleared, shown);
    // The load reports success although the board stays as cleared, the same result as for a
    // header that names no board.
    EXPECT_TRUE(loadOutputBoard(own.tree, json::parse(pulled.dump())));
    EXPECT_EQ(storedOutputBoard(own.tree, kNetSlot, 0x84), cleared);

    // This record brings the board back in, which the next check confirms before the load is tried
    // again.
    apply(boardtest::netportRecord(kNetSlot, 4, 0x0005, 0, 0));
    ASSERT_NE(tree()->getOutputBoardSimulator(kNetSlot, 0x84, true), nullptr);
    ASSERT_TRUE(loadOutputBoard(own.tree, json::parse(pulled.dump())));
    // The board held cleared values until this load, so matching the first document shows that the
    // file saved while it was out is complete.
    EXPECT_EQ(storedOutputBoard(own.tree, kNetSlot, 0x84), shown);
}
