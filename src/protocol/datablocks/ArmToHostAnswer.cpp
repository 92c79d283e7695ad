// The code tables of the data-block builder, the handler dispatch and the
// default handler.

#include "protocol/datablocks/ArmToHostAnswer.h"

#include <mutex>

#include <spdlog/spdlog.h>

#include "core/LoopThread.h"

namespace {

constexpr size_t kTableSize = 0xFFFF;  // codes 0x0000 to 0xFFFE

struct SCodeEntry {
    uint16_t code;
    const char* name;
    CArmToHostAnswer::DataBlockHandler handler;  // null: the default handler
};

// Every named code; those whose block is built elsewhere keep the default
// handler until their builder is added here.
const SCodeEntry kCodes[] = {
    {0x0001, "DB_InputBoardVideoName", nullptr},
    {0x0002, "DB_InputBoardVideoSignal", nullptr},
    {0x0003, "DB_InputBoardVideoClip", nullptr},
    {0x0004, "DB_InputBoardVideoEDID", nullptr},
    {0x0005, "DB_InputBoardVideoSubtitle", nullptr},
    {0x0006, "DB_InputBoardVideoLogo", nullptr},
    {0x0007, "DB_InputBoardVideoColorAndBrightInfo", nullptr},
    {0x0008, "DB_InputBoardVideoBalance", nullptr},
    {0x000C, "DB_InputBoardVideoMultiClip", nullptr},
    {0x000D, "DB_InputBoardVideoHDCPInfo", nullptr},
    {0x000F, "DB_InputBoardVideoMosaicInfo", nullptr},
    {0x0020, "DB_InputBoardNetPortInfo", nullptr},
    {0x0021, "DB_InputBoardIpcJointConfigCnt", nullptr},
    {0x0022, "DB_InputBoardIpcJointConfigInfo", nullptr},
    {0x0023, "DB_InputBoardSipServerInfo", nullptr},
    {0x0024, "DB_InputBoardMiscInfo", nullptr},
    {0x0025, "DB_InputBoardVideoRealTimeParameter", nullptr},
    {0x0030, "DB_OGOutputPortName", nullptr},
    {0x0033, "DB_OGParamCnt", nullptr},
    {0x0034, "DB_OGOutputPortJoint", nullptr},
    {0x0035, "DB_OGOutputPortPos", nullptr},
    {0x0036, "DB_OGLayerInfo", nullptr},
    {0x0038, "DB_OGName", nullptr},
    {0x0039, "DB_OGEDID", nullptr},
    {0x003B, "DB_OGOsd", nullptr},
    {0x003C, "DB_OGImage", nullptr},
    {0x003D, "DB_OGColorAndBrightInfo", nullptr},
    {0x003E, "DB_OGPreciseColorManagement", nullptr},
    {0x003F, "DB_OGHDRInfo", nullptr},
    {0x0042, "DB_OGLOGOInfo", nullptr},
    {0x0044, "DB_OGCustomLayerSplitLine", nullptr},
    {0x0045, "DB_OGSceneGroupCnt", nullptr},
    {0x0046, "DB_OGPresetSceneCnt", nullptr},
    {0x0047, "DB_PresetSceneName", nullptr},
    {0x0048, "DB_PresetScene", nullptr},
    {0x0049, "DB_OGSplitLine", nullptr},
    {0x004A, "DB_OGCnt", nullptr},
    {0x004B, "DB_OGScreenStatus", nullptr},
    {0x004C, "DB_OGLoadPresetSceneCyclically", nullptr},
    {0x004D, "DB_OGOutputPortSplitLine", nullptr},
    {0x004E, "DB_OGMultiPresetScene", nullptr},
    {0x004F, "DB_OGSceneGroupInfo", nullptr},
    {0x0053, "DB_OG3DInfo", nullptr},
    {0x0054, "DB_OGInputSignalBackupWay", nullptr},
    {0x0055, "DB_OGVsyncInfo", nullptr},
    {0x0056, "DB_OGFreqMultInfo", nullptr},
    {0x0057, "DB_OG3DMisc", nullptr},
    {0x0058, "DB_OGCurProjectInfo", nullptr},
    {0x0059, "DB_OGProjectInfoList", nullptr},
    {0x005A, "AHT_OGPollingInfo", nullptr},
    {0x0060, "DB_ProcessorBasicInfo", &CArmToHostAnswer::detect60},
    {0x0061, "DB_Network", &CArmToHostAnswer::detect61},
    {0x0062, "DB_BoardCnt", &CArmToHostAnswer::detect62},
    {0x0063, "DB_InputBoardVideoInfo", &CArmToHostAnswer::detect63},
    {0x0064, "DB_outputBoardAndVideoInfo", &CArmToHostAnswer::detect64},
    {0x0065, "DB_DetectSimple", &CArmToHostAnswer::detect65},
    {0x0066, "DB_VsyncInfo", &CArmToHostAnswer::detect66},
    {0x0067, "DB_VPMiscellaneous", &CArmToHostAnswer::detect67},
    {0x0069, "DB_NetportGroup", &CArmToHostAnswer::detect69},
    {0x006A, "DB_SimplyDetectNetport", nullptr},
    {0x006B, "DB_OutputEDID", &CArmToHostAnswer::detect6b},
    {0x006C, "DB_FreqMultInfo", &CArmToHostAnswer::detectNothing},
    {0x006D, "DB_UpgradeStatus", nullptr},
    {0x006E, "DB_UpgradeFwInfo", nullptr},
    {0x006F, "DB_UDiskFileName", nullptr},
    {0x0071, "DB_Audio", &CArmToHostAnswer::detect71},
    {0x0073, "DB_JsonFile", &CArmToHostAnswer::detectNothing},
    {0x0078, "DB_ImportFile", &CArmToHostAnswer::detect78},
    {0x0079, "DB_ExportFile", &CArmToHostAnswer::detect79},
    {0x007A, "DB_InputBinding", nullptr},
    {0x007B, "DB_InputGroup", nullptr},
    {0x007E, "DB_CustomProductType", &CArmToHostAnswer::detect7e},
    {0x007F, "DB_CustomProjectInfo", &CArmToHostAnswer::detectNothing},
    {0x0080, "DB_DeviceStartupProgress", &CArmToHostAnswer::detect80},
    {0x0082, "DB_InputBindingNum", nullptr},
    {0x0083, "DB_InputGroupNum", nullptr},
    {0x0084, "DB_DATABACKUP", nullptr},
    {0x0085, "DB_IPCAddStatus", nullptr},
    {0x0086, "DB_IPCListNumber", nullptr},
    {0x0087, "DB_IPCListInfo", nullptr},
    {0x0088, "DB_ONVIFScanInfo", nullptr},
    {0x0089, "DB_DeviceMonitoringInfo", &CArmToHostAnswer::detect89},
    {0x008A, "DB_DeviceOtherProcessInfo", &CArmToHostAnswer::detect8a},
    {0x008B, "DB_InputHotBackup", nullptr},
    {0x008C, "DB_OtherBoardInterfaceInfo", nullptr},
    {0x008D, "DB_SaveFileInfo", &CArmToHostAnswer::detect8d},
    {0x008E, "DB_TypefaceList", nullptr},
    {0x008F, "DB_RcvFileInfo", nullptr},
    {0x0090, "DB_OutputBoardVideoSignal", nullptr},
    {0x0095, "DB_BindOpBoardAndOutputBoard", nullptr},
    {0x009C, "DB_PreviewBoardSignalInfo", nullptr},
    {0x00A0, "DB_FobOr5GobInfo", nullptr},
    {0x00A1, "DB_FobNetportOrNobInfo", nullptr},
    {0x00A2, "DB_OutputPortArea", nullptr},
    {0x00A3, "DB_NetportGroup1", &CArmToHostAnswer::detectNothing},
    {0x00F0, "DB_VersionInfo", nullptr},
    {0x00F1, "DB_BoardInfo", nullptr},
    {0x00F2, "DB_BoardWrongCodeRate Done", &CArmToHostAnswer::detectNothing},
    {0x03CB, "DB_PreviewBoardLayerInfo", nullptr},
    {0x0AB1, "DB_ImageLibImageNum", nullptr},
    {0x0BB1, "DB_ImageLibImageInfo", nullptr},
    {0x0CB1, "DB_ImageLibImageThumbnailData", nullptr},
    {0x0DB1, "DB_ImageLibImageThumbnailInfo", nullptr},
    {0x10CB, "DB_PreviewBoardSourceInfo", nullptr},
};

const std::vector<std::string>& nameTable() {
    static const std::vector<std::string> table = [] {
        std::vector<std::string> t(kTableSize, "Unknown Command");
        for (const SCodeEntry& e : kCodes) t[e.code] = e.name;
        return t;
    }();
    return table;
}

const std::vector<CArmToHostAnswer::DataBlockHandler>& handlerTable() {
    static const std::vector<CArmToHostAnswer::DataBlockHandler> table = [] {
        std::vector<CArmToHostAnswer::DataBlockHandler> t(kTableSize, &CArmToHostAnswer::detectDefault);
        for (const SCodeEntry& e : kCodes) {
            if (e.handler != nullptr) t[e.code] = e.handler;
        }
        return t;
    }();
    return table;
}

}  // namespace

bool lookUpQuickFileState(uint8_t groupIdx, SQuickFileSnapshot& out) {
    return protocolServices().quickFileState(groupIdx, out);
}

CArmToHostAnswer::DataBlockHandler CArmToHostAnswer::getDataBlockHandler(uint16_t code) {
    if (code >= kTableSize) return nullptr;
    return handlerTable()[code];
}

std::string CArmToHostAnswer::getDataBlockName(uint16_t code) {
    if (code >= kTableSize) return {};
    return nameTable()[code];
}

uint32_t CArmToHostAnswer::buildDataBlock(uint16_t code, uint8_t* data, uint32_t capacity) {
    TAMRIK_ASSERT_LOOP_THREAD();
    const DataBlockHandler handler = getDataBlockHandler(code);
    if (handler == nullptr || data == nullptr) return 0;
    m_data = data;
    m_capacity = capacity;
    const uint32_t length = (this->*handler)();
    m_data = nullptr;
    m_capacity = 0;
    // A handler never reports more than it was given room for.
    return length <= capacity ? length : 0;
}

uint32_t CArmToHostAnswer::detectDefault() {
    spdlog::debug("detect 0x{:04x}", getDataBlockCode());
    return 0;
}

uint32_t CArmToHostAnswer::detectNothing() { return 0; }
