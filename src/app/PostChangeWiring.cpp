/*
 * Turns the requests a host command makes after a model change into calls on the FPGA driver, the
 * save thread and the upload thread. Three stateless adapter objects implement the service
 * interfaces, and installPostChangeWiring hands out pointers to them. The save and upload adapters
 * look their thread up through the app context at every request, so they can be installed before
 * the threads exist. A request made while its thread is missing is dropped without a report to the
 * caller.
 */
#include "app/PostChangeWiring.h"

#include "app/AppContext.h"
#include "app/BackgroundThreads.h"
#include <cstring>

#include "fpga/FpgaParamLink.h"
#include "params/SaveProcessorParamThread.h"
#include "protocol/ActiveUploadDataThread.h"
#include "protocol/PostChangeServices.h"

namespace {

class CFpgaParamService final : public IFpgaParamWrites {
public:
    void writeFpgaParams(const OGParamIdSet& ids, const std::vector<COutputGroup*>& groups,
                         uint32_t flags) override {
        // The third argument is fixed at 0, as the interface gives callers no way to set it; the
        // caller's flags go fourth.
        SetParamToFpga(ids, groups, 0, flags);
    }
};

CFpgaParamService g_fpgaParams;

// Host changes are saved by the one save thread.
class CSaveRequests final : public IParamSaveRequests {
public:
    void saveBasicParam() override { with([](CSaveProcessorParamThread& t) { t.saveBasicParam(); }); }
    void saveSecurityParam() override { with([](CSaveProcessorParamThread& t) { t.saveSecurityParam(); }); }
    void savePreviewBoardParam() override { with([](CSaveProcessorParamThread& t) { t.savePreviewBoardParam(); }); }
    // The lambda captures slot and boardType by reference, which holds because with() runs it
    // before returning and does not store it.
    void saveInputBoardParam(uint16_t slot, uint8_t boardType) override {
        with([&](CSaveProcessorParamThread& t) { t.saveInputBoardParam(slot, boardType); });
    }
    void saveOutputBoardParam(uint16_t slot, uint8_t boardType) override {
        with([&](CSaveProcessorParamThread& t) { t.saveOutputBoardParam(slot, boardType); });
    }
    void saveOutputBoardParams() override { with([](CSaveProcessorParamThread& t) { t.saveOutputBoardParams(); }); }
    void saveOutputGroupParam(uint8_t groupIdx) override {
        with([&](CSaveProcessorParamThread& t) { t.saveOutputGroupParam(groupIdx); });
    }
    void saveOutputGroupParams() override { with([](CSaveProcessorParamThread& t) { t.saveOutputGroupParams(); }); }
    void saveAllParam() override { with([](CSaveProcessorParamThread& t) { t.saveAllParam(); }); }

private:
    // Looks the save thread up afresh for each request and runs the request on the caller's own
    // thread. Both null checks are needed: the holder of the background threads may be missing, or
    // it may exist without a save thread. In either case nothing is saved and, as the result is
    // void, the caller isn't told.
    template <typename F>
    static void with(F&& request) {
        CBackgroundThreads* threads = getAppContext()->getBackgroundThreads();
        CSaveProcessorParamThread* thread = threads != nullptr ? threads->getSaveProcessorParamThread() : nullptr;
        if (thread != nullptr) request(*thread);
    }
};

CSaveRequests g_saves;

// Host changes are pushed by the one upload thread, tagged with the
// request's id and route.
class CUploadRequests final : public IUploadRequests {
public:
    using Thread = CActiveUploadDataThread;
    // Each upload method splits the origin in two: the request id is passed as it is, and the
    // route head is turned into raw bytes by route().
    void uploadProtocolBlocks(const SUploadOrigin& o, const DataBlockCodes& codes) override {
        with([&](Thread& t) { t.uploadProtocolBlocks(codes, o.requestId, route(o)); });
    }
    void uploadProtocolBlocksWithIds(const SUploadOrigin& o, const DataBlockCodes& codes, const UploadIds& ids) override {
        with([&](Thread& t) { t.uploadProtocolBlocksWithIds(codes, wide(ids), o.requestId, route(o)); });
    }
    // The three board uploads take the same packed key, which board() splits, and differ only in
    // the thread method they call.
    void uploadOtherBoardProtocolBlocks(const SUploadOrigin& o, uint32_t key, const DataBlockCodes& codes) override {
        with([&](Thread& t) { t.uploadOtherBoardProtocolBlocks(board(key), codes, o.requestId, route(o)); });
    }
    void uploadInputBoardProtocolBlocks(const SUploadOrigin& o, uint32_t key, const DataBlockCodes& codes) override {
        with([&](Thread& t) { t.uploadInputBoardProtocolBlocks(board(key), codes, o.requestId, route(o)); });
    }
    void uploadVideoOutputBoardProtocolBlocks(const SUploadOrigin& o, uint32_t key,
                                              const DataBlockCodes& codes) override {
        with([&](Thread& t) { t.uploadVideoOutputBoardProtocolBlocks(board(key), codes, o.requestId, route(o)); });
    }
    void uploadNetportBoardProtocolBlocks(const SUploadOrigin& o, uint32_t key, const DataBlockCodes& codes) override {
        with([&](Thread& t) { t.uploadNetportBoardProtocolBlocks(board(key), codes, o.requestId, route(o)); });
    }
    void uploadOutputGroupContentData(const SUploadOrigin& o, uint8_t groupIdx) override {
        with([&](Thread& t) { t.uploadOutputGroupContentData(groupIdx, o.requestId, route(o)); });
    }
    void uploadPresetSceneProtocolBlocks(const SUploadOrigin& o, uint8_t groupIdx, const DataBlockCodes& codes,
                                         uint32_t scene) override {
        // The scene arrives as 32 bits but the thread takes 16, so the caller must keep it at
        // 65535 or below; 65537 would be sent on as scene 1.
        with([&](Thread& t) {
            t.uploadPresetSceneProtocolBlocks(groupIdx, codes, static_cast<uint16_t>(scene), o.requestId, route(o));
        });
    }
    void uploadOutputGroupItemProtocolBlocks(const SUploadOrigin& o, uint8_t groupIdx, uint32_t item,
                                             const DataBlockCodes& codes) override {
        // The item is cut to 8 bits, so it has to stay within 0 to 255; 256 would arrive as item
        // 0.
        with([&](Thread& t) {
            t.uploadOutputGroupItemProtocolBlocks(groupIdx, static_cast<uint8_t>(item), codes, o.requestId, route(o));
        });
    }
    void uploadOutputGroupItemIdsProtocolBlocks(const SUploadOrigin& o, uint8_t groupIdx, uint32_t item,
                                                const UploadIds& ids, const DataBlockCodes& codes) override {
        // Combines both conversions: the item is cut to 8 bits as above, while the ids are widened
        // to the 32-bit list the thread expects.
        with([&](Thread& t) {
            t.uploadOutputGroupItemIdsProtocolBlocks(groupIdx, static_cast<uint8_t>(item), wide(ids), codes,
                                                     o.requestId, route(o));
        });
    }
    void uploadOutputGroupProtocolBlocks(const SUploadOrigin& o, uint8_t groupIdx,
                                         const DataBlockCodes& codes) override {
        with([&](Thread& t) { t.uploadOutputGroupProtocolBlocks(groupIdx, codes, o.requestId, route(o)); });
    }
    // The last parameter is left unnamed because the thread's method has no use for it: whatever
    // value a caller passes, the same upload is asked for. The same goes for
    // uploadAllOutputGroupData.
    void uploadOutputGroupData(const SUploadOrigin& o, uint8_t groupIdx, uint8_t) override {
        with([&](Thread& t) { t.uploadOutputGroupData(groupIdx, o.requestId, route(o)); });
    }
    void uploadAllOutputGroupData(const SUploadOrigin& o, uint8_t) override {
        with([&](Thread& t) { t.uploadAllOutputGroupData(o.requestId, route(o)); });
    }
    void uploadOutputGroupSceneData(const SUploadOrigin& o, uint8_t groupIdx) override {
        with([&](Thread& t) { t.uploadOutputGroupSceneData(groupIdx, o.requestId, route(o)); });
    }
    void uploadAllData(const SUploadOrigin& o) override {
        with([&](Thread& t) { t.uploadAllData(o.requestId, route(o)); });
    }
    void uploadWorkProcessProtocolBlocks(const SUploadOrigin& o, uint32_t workKind, const DataBlockCodes& codes,
                                         uint8_t group) override {
        // The group goes last here, after the route, unlike in the other group uploads, where it
        // comes first.
        with([&](Thread& t) { t.uploadWorkProcessProtocolBlocks(workKind, codes, o.requestId, route(o), group); });
    }

private:
    static UploadRoute route(const SUploadOrigin& o) {
        // The check compares the two types with each other, so changing the size of one without
        // the other stops the build instead of cutting the route short or reading past it.
        static_assert(sizeof(SFrameRouteHead) == sizeof(UploadRoute), "a route head is 24 bytes");
        UploadRoute r{};
        // The element count serves as the byte count, which covers the whole head as long as
        // UploadRoute is an array of single bytes.
        std::memcpy(r.data(), &o.route, r.size());
        return r;
    }
    // Unpacks a board key: bits 0 to 15 give the first value and bits 16 to 23 the second, while
    // the top eight bits are ignored. For example, 0x00030012 gives 0x12 and 3.
    static SUploadBoard board(uint32_t key) {
        return SUploadBoard{static_cast<uint16_t>(key & 0xFFFF), static_cast<uint8_t>((key >> 16) & 0xFF)};
    }
    // Builds a new vector with each id converted to 32 bits, in the list's own order; an empty
    // list gives an empty vector.
    static std::vector<uint32_t> wide(const UploadIds& ids) { return {ids.begin(), ids.end()}; }
    // Same lookup as for the saves: the request runs at once on the caller's thread, or is dropped
    // when there is no upload thread.
    template <typename F>
    static void with(F&& request) {
        CBackgroundThreads* threads = getAppContext()->getBackgroundThreads();
        Thread* thread = threads != nullptr ? threads->getActiveUploadDataThread() : nullptr;
        if (thread != nullptr) request(*thread);
    }
};

CUploadRequests g_uploads;

}  // namespace

void installPostChangeWiring() {
    // The struct itself is local, but the adapters it points to are globals, so the pointers stay
    // good after this function returns.
    SPostChangeServices services;
    services.fpga = &g_fpgaParams;
    services.saves = &g_saves;
    services.uploads = &g_uploads;
    installPostChangeServices(services);
}
