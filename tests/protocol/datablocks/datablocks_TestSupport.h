#pragma once
// Requests for the data-block builder made from plain fields, a fixture
// whose model is the case's own, and little-endian readers for checking
// built blocks.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "model/DeviceModel.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "model/state/HostBlockValues.h"
#include "protocol/datablocks/ArmToHostAnswer.h"
#include "support/FakeProtocolServices.h"
#include "support/Bytes.h"
#include "support/OwnModel.h"

namespace blocktest {

// A request for code with payload that reports `from`.
inline CBlockRequest requestOf(uint16_t code, std::vector<uint8_t> payload, CDeviceSimulatorHelper& from) {
    CBlockRequest request(code, std::move(payload));
    request.setModel(from);
    return request;
}

// The fixture of the block tests: a model of the case's own, which the
// requests it makes report.
class BlockModelTest : public ::testing::Test {
protected:
    CDeviceSimulatorHelper& model() { return own.state; }
    CDeviceSimulator& tree() { return own.tree; }
    CBlockRequest requestOf(uint16_t code, std::vector<uint8_t> payload) {
        return blocktest::requestOf(code, std::move(payload), own.state);
    }

    testsupport::OwnModel own;
};

// The device-reading and busy-bit block cases, in two files.
class DataBlocks : public BlockModelTest {};

// Builds blocks for requests made from plain fields: the process kinds as
// the DB_DeviceOtherProcessInfo selector carries them (count at 18, kinds
// from 26), and the quick file the requested group has.
class FakeAnswer {
public:
    std::vector<uint8_t> kinds;
    bool hasQuickFile = false;
    SQuickFileSnapshot quickFile;
    explicit FakeAnswer(CDeviceSimulatorHelper& model) : reported(&model) {}

    // The model the blocks report.
    CDeviceSimulatorHelper* reported;

    CBlockRequest request(uint16_t blockCode) const {
        std::vector<uint8_t> payload(26, 0);
        payload[6] = static_cast<uint8_t>(blockCode);
        payload[7] = static_cast<uint8_t>(blockCode >> 8);
        payload[18] = static_cast<uint8_t>(kinds.size());
        payload[19] = static_cast<uint8_t>(kinds.size() >> 8);
        for (uint8_t kind : kinds) {
            payload.push_back(kind);
            payload.push_back(0);
        }
        CBlockRequest request(blockCode, std::move(payload), {.channel = 1});
        request.setModel(*reported);
        return request;
    }

    uint32_t buildDataBlock(uint16_t blockCode, uint8_t* data, uint32_t capacity) {
        testsupport::FakeProtocolServices services;
        services.quickFileLookup = [this](uint8_t, SQuickFileSnapshot& out) {
            if (hasQuickFile) out = quickFile;
            return hasQuickFile;
        };
        CBlockRequest asked = request(blockCode);
        asked.setProtocol(services);
        return CArmToHostAnswer::buildDataBlock(asked, data, capacity);
    }

    // Builds one block into a fresh zeroed buffer of `capacity` bytes.
    std::vector<uint8_t> build(uint16_t blockCode, uint32_t capacity = kDataBlockReadCapacity) {
        std::vector<uint8_t> buffer(capacity, 0);
        const uint32_t length = buildDataBlock(blockCode, buffer.data(), capacity);
        buffer.resize(length);
        return buffer;
    }
};

using testsupport::le16;
using testsupport::le32;

}  // namespace blocktest
