#pragma once
// Data-block codes and the 32-byte header that starts every block a host
// reads or receives as an upload. Plain values.

#include <cstdint>

enum EDataBlock : uint16_t {
    DB_InputBoardVideoName = 0x0001,
    DB_InputBoardVideoSignal = 0x0002,
    DB_InputBoardVideoClip = 0x0003,
    DB_InputBoardVideoEDID = 0x0004,
    DB_InputBoardVideoSubtitle = 0x0005,
    DB_InputBoardVideoLogo = 0x0006,
    DB_InputBoardVideoColorAndBrightInfo = 0x0007,
    DB_InputBoardVideoBalance = 0x0008,
    DB_InputBoardVideoMultiClip = 0x000C,
    DB_InputBoardVideoHDCPInfo = 0x000D,
    DB_InputBoardVideoMosaicInfo = 0x000F,
    DB_InputBoardNetPortInfo = 0x0020,
    DB_InputBoardIpcJointConfigCnt = 0x0021,
    DB_InputBoardIpcJointConfigInfo = 0x0022,
    DB_InputBoardSipServerInfo = 0x0023,
    DB_InputBoardMiscInfo = 0x0024,
    DB_InputBoardVideoRealTimeParameter = 0x0025,
    DB_OGOutputPortName = 0x0030,
    DB_OGParamCnt = 0x0033,
    DB_OGOutputPortJoint = 0x0034,
    DB_OGOutputPortPos = 0x0035,
    DB_OGLayerInfo = 0x0036,
    DB_OGName = 0x0038,
    DB_OGEDID = 0x0039,
    DB_OGOsd = 0x003B,
    DB_OGImage = 0x003C,
    DB_OGColorAndBrightInfo = 0x003D,
    DB_OGPreciseColorManagement = 0x003E,
    DB_OGHDRInfo = 0x003F,
    DB_OGLOGOInfo = 0x0042,
    DB_OGCustomLayerSplitLine = 0x0044,
    DB_OGSceneGroupCnt = 0x0045,
    DB_OGPresetSceneCnt = 0x0046,
    DB_PresetSceneName = 0x0047,
    DB_PresetScene = 0x0048,
    DB_OGSplitLine = 0x0049,
    DB_OGCnt = 0x004A,
    DB_OGScreenStatus = 0x004B,
    DB_OGLoadPresetSceneCyclically = 0x004C,
    DB_OGOutputPortSplitLine = 0x004D,
    DB_OGMultiPresetScene = 0x004E,
    DB_OGSceneGroupInfo = 0x004F,
    DB_OG3DInfo = 0x0053,
    DB_OGInputSignalBackupWay = 0x0054,
    DB_OGVsyncInfo = 0x0055,
    DB_OGFreqMultInfo = 0x0056,
    DB_OG3DMisc = 0x0057,
    DB_OGCurProjectInfo = 0x0058,
    DB_OGProjectInfoList = 0x0059,
    AHT_OGPollingInfo = 0x005A,
    DB_ProcessorBasicInfo = 0x0060,
    DB_Network = 0x0061,
    DB_BoardCnt = 0x0062,
    DB_InputBoardVideoInfo = 0x0063,
    DB_outputBoardAndVideoInfo = 0x0064,
    DB_DetectSimple = 0x0065,
    DB_VsyncInfo = 0x0066,
    DB_VPMiscellaneous = 0x0067,
    DB_NetportGroup = 0x0069,
    DB_SimplyDetectNetport = 0x006A,
    DB_OutputEDID = 0x006B,
    DB_FreqMultInfo = 0x006C,
    DB_UpgradeStatus = 0x006D,
    DB_UpgradeFwInfo = 0x006E,
    DB_UDiskFileName = 0x006F,
    DB_Audio = 0x0071,
    DB_JsonFile = 0x0073,
    DB_ImportFile = 0x0078,
    DB_ExportFile = 0x0079,
    DB_InputBinding = 0x007A,
    DB_InputGroup = 0x007B,
    DB_CustomProductType = 0x007E,
    DB_CustomProjectInfo = 0x007F,
    DB_DeviceStartupProgress = 0x0080,
    DB_InputBindingNum = 0x0082,
    DB_InputGroupNum = 0x0083,
    DB_DATABACKUP = 0x0084,
    DB_IPCAddStatus = 0x0085,
    DB_IPCListNumber = 0x0086,
    DB_IPCListInfo = 0x0087,
    DB_ONVIFScanInfo = 0x0088,
    DB_DeviceMonitoringInfo = 0x0089,
    DB_DeviceOtherProcessInfo = 0x008A,
    DB_InputHotBackup = 0x008B,
    DB_OtherBoardInterfaceInfo = 0x008C,
    DB_SaveFileInfo = 0x008D,
    DB_TypefaceList = 0x008E,
    DB_RcvFileInfo = 0x008F,
    DB_OutputBoardVideoSignal = 0x0090,
    DB_BindOpBoardAndOutputBoard = 0x0095,
    DB_PreviewBoardSignalInfo = 0x009C,
    DB_FobOr5GobInfo = 0x00A0,
    DB_FobNetportOrNobInfo = 0x00A1,
    DB_OutputPortArea = 0x00A2,
    DB_NetportGroup1 = 0x00A3,
    DB_VersionInfo = 0x00F0,
    DB_BoardInfo = 0x00F1,
    DB_BoardWrongCodeRate = 0x00F2,
    DB_PreviewBoardLayerInfo = 0x03CB,
    DB_ImageLibImageNum = 0x0AB1,
    DB_ImageLibImageInfo = 0x0BB1,
    DB_ImageLibImageThumbnailData = 0x0CB1,
    DB_ImageLibImageThumbnailInfo = 0x0DB1,
    DB_PreviewBoardSourceInfo = 0x10CB,
};

constexpr uint32_t kDataBlockMagic = 0xABABABABu;
constexpr uint32_t kDataBlockHeaderLen = 32;
// Answer buffers: a plain host read, a read that allows a large answer, an upload.
constexpr uint32_t kDataBlockReadCapacity = 1536;
constexpr uint32_t kDataBlockLargeCapacity = 20000;

#pragma pack(push, 1)
struct SDataBlockHeader {
    uint32_t magic = kDataBlockMagic;
    uint16_t code = 0;
    uint16_t length = 0;     // header included
    uint32_t entrySize = 0;
    uint16_t count = 0;
    uint8_t specific[18] = {};
};
#pragma pack(pop)
static_assert(sizeof(SDataBlockHeader) == 32, "data-block header is 32 bytes");
