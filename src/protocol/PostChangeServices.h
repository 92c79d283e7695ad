#pragma once
// What a host command needs once it has changed the model: save jobs for the
// parameter files, uploads of the changed data blocks to the hosts that
// asked for them, and writes of FPGA parameter blocks. The composition root
// installs one implementation of each; until then every call logs a warning
// once and is counted. Thread-safe to call; installed before the loop runs
// (tests install recording fakes with the scoped guard).

#include <cstdint>
#include <vector>

#include "model/output_group/OutputGroup.h"
#include "model/state/DeviceSimulatorHelper.h"

// Who asked: the request id and route head of the current host frame.
struct SUploadOrigin {
    uint16_t requestId = 0;
    SFrameRouteHead route;
};

using DataBlockCodes = std::vector<uint16_t>;
using UploadIds = std::vector<uint16_t>;

// Bits 0-15 the slot, bits 16-23 the board type, the top byte zero.
constexpr uint32_t makeBoardKey(uint16_t slot, uint8_t boardType) {
    return static_cast<uint32_t>(slot) | (static_cast<uint32_t>(boardType) << 16);
}

class IParamSaveRequests {
public:
    virtual ~IParamSaveRequests() = default;
    virtual void saveBasicParam() = 0;
    virtual void saveSecurityParam() = 0;
    virtual void savePreviewBoardParam() = 0;
    virtual void saveInputBoardParam(uint16_t slot, uint8_t boardType) = 0;
    virtual void saveOutputBoardParam(uint16_t slot, uint8_t boardType) = 0;
    virtual void saveOutputBoardParams() = 0;
    // One group changed; the job writes every group.
    virtual void saveOutputGroupParam(uint8_t groupIdx) = 0;
    virtual void saveOutputGroupParams() = 0;
    virtual void saveAllParam() = 0;
};

class IUploadRequests {
public:
    virtual ~IUploadRequests() = default;
    virtual void uploadProtocolBlocks(const SUploadOrigin& o, const DataBlockCodes& codes) = 0;
    virtual void uploadProtocolBlocksWithIds(const SUploadOrigin& o, const DataBlockCodes& codes,
                                             const UploadIds& ids) = 0;
    virtual void uploadOtherBoardProtocolBlocks(const SUploadOrigin& o, uint32_t boardKey,
                                                const DataBlockCodes& codes) = 0;
    virtual void uploadInputBoardProtocolBlocks(const SUploadOrigin& o, uint32_t boardKey,
                                                const DataBlockCodes& codes) = 0;
    virtual void uploadVideoOutputBoardProtocolBlocks(const SUploadOrigin& o, uint32_t boardKey,
                                                      const DataBlockCodes& codes) = 0;
    virtual void uploadNetportBoardProtocolBlocks(const SUploadOrigin& o, uint32_t boardKey,
                                                  const DataBlockCodes& codes) = 0;
    virtual void uploadOutputGroupContentData(const SUploadOrigin& o, uint8_t groupIdx) = 0;
    virtual void uploadPresetSceneProtocolBlocks(const SUploadOrigin& o, uint8_t groupIdx, const DataBlockCodes& codes,
                                                 uint32_t scene) = 0;
    virtual void uploadOutputGroupItemProtocolBlocks(const SUploadOrigin& o, uint8_t groupIdx, uint32_t item,
                                                     const DataBlockCodes& codes) = 0;
    virtual void uploadOutputGroupItemIdsProtocolBlocks(const SUploadOrigin& o, uint8_t groupIdx, uint32_t item,
                                                        const UploadIds& ids, const DataBlockCodes& codes) = 0;
    virtual void uploadOutputGroupProtocolBlocks(const SUploadOrigin& o, uint8_t groupIdx,
                                                 const DataBlockCodes& codes) = 0;
    // batchKind 1: the group's whole data after it was added or removed.
    virtual void uploadOutputGroupData(const SUploadOrigin& o, uint8_t groupIdx, uint8_t batchKind) = 0;
    virtual void uploadAllOutputGroupData(const SUploadOrigin& o, uint8_t batchKind) = 0;
    virtual void uploadOutputGroupSceneData(const SUploadOrigin& o, uint8_t groupIdx) = 0;
    virtual void uploadAllData(const SUploadOrigin& o) = 0;
    // The blocks of codes as the progress of one work kind (output group
    // index group). Not overridden: logged and counted as unwired.
    virtual void uploadWorkProcessProtocolBlocks(const SUploadOrigin& o, uint32_t workKind,
                                                 const DataBlockCodes& codes, uint8_t group);
};

class IFpgaParamWrites {
public:
    virtual ~IFpgaParamWrites() = default;
    // Writes the blocks ids for groups (flag bit 0: no vsync and preview
    // source list). Called on the main loop thread.
    virtual void writeFpgaParams(const OGParamIdSet& ids, const std::vector<COutputGroup*>& groups,
                                 uint32_t flags) = 0;
};

struct SPostChangeServices {
    IParamSaveRequests* saves = nullptr;
    IUploadRequests* uploads = nullptr;
    IFpgaParamWrites* fpga = nullptr;
};

// Installs the services (null members keep the unwired, loud defaults).
void installPostChangeServices(const SPostChangeServices& services);
IParamSaveRequests& paramSaveRequests();
IUploadRequests& uploadRequests();
IFpgaParamWrites& fpgaParamWrites();
// Calls that reached no installed service.
uint64_t unwiredPostChangeCalls();

// Installs services for its own life (tests); the previous ones come back.
class CScopedPostChangeServices {
public:
    explicit CScopedPostChangeServices(const SPostChangeServices& services);
    ~CScopedPostChangeServices();
    CScopedPostChangeServices(const CScopedPostChangeServices&) = delete;
    CScopedPostChangeServices& operator=(const CScopedPostChangeServices&) = delete;

private:
    SPostChangeServices m_previous;
};
