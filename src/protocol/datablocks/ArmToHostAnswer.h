#pragma once
// The builder of the data blocks hosts read and receive as uploads. It holds
// the code tables (one name and one handler per 16-bit code), the handlers
// that write each block into the caller's buffer, and the accessors through
// which a handler learns what to report. The host read command and the
// active upload implement the accessors; the handlers never know which one
// asks. Also here: the brightness broadcast to cascaded devices and the
// quick-file fragments 0x00FB.
//
// Threads: an object is used by one thread at a time (its buffer, capacity
// and the implementer's request state are per call); the code tables are
// built once and only read afterwards.

#include <array>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/FrameWrapper.h"
#include "model/output_group/OsdTypes.h"
#include "model/output_group/OutputGroupTypes.h"
#include "model/state/BasicData.h"
#include "model/state/ImageLibInfo.h"
#include "model/state/IpcLists.h"
#include "protocol/ProtocolServices.h"
#include "protocol/datablocks/DataBlockTypes.h"

class CBaseBoard;
class COutputGroup;

// One OSD item to report, with its output group.
struct SOsdSelection {
    uint8_t groupIdx = 0;
    SOGOsdInfo info;
};

// Items of one kind, per output group (DB_OGParamCnt).
struct SOGParamIdSelection {
    uint8_t itemKind = 0;
    std::map<uint8_t, std::vector<uint32_t>> ids;
};

struct SIpcListSelection {
    CBaseBoard* board = nullptr;
    std::vector<SIpcInfo> infos;
};

struct SIpcJointSelection {
    CBaseBoard* board = nullptr;
    std::vector<SIpcJointConfig> configs;
};

// The quick files belong to a higher module: protocolServices().quickFileState.
bool lookUpQuickFileState(uint8_t groupIdx, SQuickFileSnapshot& out);

using BoardList = std::list<CBaseBoard*>;
using OutputPortSelection = std::map<uint8_t, std::map<uint32_t, SOGOutputPortInfo>>;
using LayerSelection = std::map<uint8_t, std::unordered_map<int32_t, SOGLayerInfo>>;
using RouteHead = std::array<uint8_t, 24>;

class CArmToHostAnswer {
public:
    using DataBlockHandler = uint32_t (CArmToHostAnswer::*)();

    CArmToHostAnswer() : m_className("CArmToHostAnswer") {}
    virtual ~CArmToHostAnswer() = default;
    CArmToHostAnswer(const CArmToHostAnswer&) = delete;
    CArmToHostAnswer& operator=(const CArmToHostAnswer&) = delete;

    // ---- accessors: what to report ----
    virtual BoardList getInputBoards() = 0;
    virtual BoardList getVideoOutputBoards() = 0;
    virtual BoardList getPreviewBoards() = 0;
    virtual BoardList getFiberBoards() = 0;
    virtual BoardList getNetportBoards() = 0;
    virtual BoardList getOtherBoards() = 0;
    virtual bool getOutputPortInfos(OutputPortSelection& out) = 0;
    virtual bool getLayerInfos(LayerSelection& out) = 0;
    virtual std::vector<COutputGroup*> getOutputGroups() = 0;
    virtual COutputGroup* getOutputGroupItemIds(std::vector<uint32_t>& ids) = 0;
    virtual bool getSceneGroupInfos(uint8_t& groupIdx, std::vector<SOGSceneGroup>& out) = 0;
    virtual std::vector<uint32_t> getPresetSceneNameKeys() = 0;
    virtual std::vector<uint32_t> getPresetSceneKeys() = 0;
    virtual std::vector<SOsdSelection> getOsdInfos() = 0;
    virtual std::vector<SImageLibImageInfo> getImageLibImageInfos() = 0;
    virtual std::vector<uint8_t> getImageLibThumbnailRequest() = 0;
    virtual std::vector<uint32_t> getImageLibImageThumbnailIds() = 0;
    virtual SOGParamIdSelection getOutputGroupParamIds() = 0;
    virtual bool getProcessKinds(std::vector<uint8_t>& out) = 0;
    virtual bool getUDiskFileKind(uint8_t& out) = 0;
    virtual bool getRcvFileKind(uint8_t& out) = 0;
    virtual std::vector<SInputBindInfo> getInputBindInfos() = 0;
    virtual std::vector<SInputGroupInfo> getInputGroupInfos() = 0;
    virtual std::vector<SIpcInfo> getIpcInfos() = 0;
    virtual SIpcListSelection getIpcListInfos() = 0;
    virtual SIpcJointSelection getIpcJointConfigInfos() = 0;
    virtual uint16_t getDataBlockCode() { return 0; }
    // The quick-file state of the output group the request names; false when
    // that group has none.
    virtual bool getRequestedQuickFileState(SQuickFileSnapshot& out) = 0;
    virtual uint16_t getRequestId() = 0;
    virtual int32_t getChannelType() = 0;
    virtual RouteHead getRoute() = 0;

    // ---- the code tables ----
    // Null for 0xFFFF, the one code outside the table.
    static DataBlockHandler getDataBlockHandler(uint16_t code);
    // "Unknown Command" for codes without a name, empty for 0xFFFF.
    static std::string getDataBlockName(uint16_t code);

    // Runs the code's handler into [data, data + capacity): the block length,
    // 0 when there is nothing to send (or no handler).
    uint32_t buildDataBlock(uint16_t code, uint8_t* data, uint32_t capacity);

    // ---- frames built outside the read command ----
    // Sets the checksum of a host-format frame and posts it to the cascade
    // microcontroller line.
    static void sendHostFrameToCascade(const uint8_t* frame, size_t length, const std::string& debugName);
    // Broadcasts the main board's automatic-brightness word as frame 0x0056.
    static void sendAutoBright();

    struct SFrameChunks {
        uint32_t totalLength = 0;
        std::vector<std::vector<uint8_t>> chunks;  // up to 1400 bytes each
    };
    static SFrameChunks splitFrameData(const uint8_t* bytes, size_t length);
    // One 0x00FB fragment per chunk, addressed along the route.
    static std::list<FrameWrapperPtr> framingHeader(uint8_t subCmd, const SFrameChunks& chunks, uint16_t requestId,
                                                    const RouteHead& route);
    static void sendQuickFileFragments(const uint8_t* bytes, size_t length, uint16_t requestId,
                                       const RouteHead& route);

    // ---- handlers (one per code; each writes one block at data) ----
    uint32_t detectDefault();
    uint32_t detectNothing();
    uint32_t detect60();
    uint32_t detect61();
    uint32_t detect62();
    uint32_t detect63();
    uint32_t detect64();
    uint32_t detect65();
    uint32_t detect66();
    uint32_t detect67();
    uint32_t detect69();
    uint32_t detect6b();
    uint32_t detect71();
    uint32_t detect78();
    uint32_t detect79();
    uint32_t detect7e();
    uint32_t detect80();
    uint32_t detect89();
    uint32_t detect8a();
    uint32_t detect8d();

protected:
    uint8_t* m_data = nullptr;
    uint32_t m_capacity = 0;
    std::string m_className;

private:
    uint32_t writeBoardTypeUnits(uint16_t code, bool inputBoards);
    uint32_t writeFileProgress(uint16_t code, bool import);
};
