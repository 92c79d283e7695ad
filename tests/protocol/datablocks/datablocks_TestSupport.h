#pragma once
// Requests for the data-block builder made from plain fields, and
// little-endian readers for checking built blocks.

#include <cstdint>
#include <cstring>
#include <vector>

#include "model/DeviceModel.h"
#include "app/ProcessModel.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "model/state/HostBlockValues.h"
#include "protocol/datablocks/ArmToHostAnswer.h"
#include "support/FakeProtocolServices.h"
#include "support/Bytes.h"

namespace blocktest {

inline CDeviceSimulatorHelper& model() {
    getDeviceSimulator();
    return *g_deviceSimulatorHelper;
}

// A request for code with payload that reports `from` (the process's model
// when none is named).
inline CBlockRequest requestOf(uint16_t code, std::vector<uint8_t> payload, CDeviceSimulatorHelper* from = nullptr) {
    CBlockRequest request(code, std::move(payload));
    request.setModel(from != nullptr ? *from : model());
    return request;
}

// Builds blocks for requests made from plain fields: the process kinds as
// the DB_DeviceOtherProcessInfo selector carries them (count at 18, kinds
// from 26), and the quick file the requested group has.
class FakeAnswer {
public:
    std::vector<uint8_t> kinds;
    bool hasQuickFile = false;
    SQuickFileSnapshot quickFile;
    // The model the blocks report; the process's own when none is named.
    CDeviceSimulatorHelper* reported = nullptr;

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
        request.setModel(reported != nullptr ? *reported : model());
        return request;
    }

    uint32_t buildDataBlock(uint16_t blockCode, uint8_t* data, uint32_t capacity) {
        testsupport::FakeProtocolServices services;
        services.quickFileLookup = [this](uint8_t, SQuickFileSnapshot& out) {
            if (hasQuickFile) out = quickFile;
            return hasQuickFile;
        };
        return CArmToHostAnswer::buildDataBlock(request(blockCode), data, capacity);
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
