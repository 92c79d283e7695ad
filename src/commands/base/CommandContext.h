#pragma once
// Everything a host command reaches beyond its own frame: the board tree,
// the commands' view of the run-time state (never the whole state) and the
// services the model's effects are carried out through,
// the main loop's door, FPGA parameter writes and every other FPGA frame,
// save jobs, uploads, jobs, busy kinds, preset cycling, the backup thread
// and the peers (network set-up, monitoring, the image-library peer, the
// cascade microcontroller).
// Handlers get it from the runner; nothing under src/commands calls a
// process-wide service or an FPGA builder, or names the whole state
// (scripts/check_layers.py).
//
// The composition root builds its implementation and hands it to every
// command object the router's parsers make (CHandedCommandContext,
// commands/base/HostCommand.h). A command never handed one, and any
// operation nobody implements, reaches the unwired default: it logs
// "commands service not wired: <operation>" once per operation and counts
// every call. Tests derive their recording context from the default and
// hand it to the commands their parser makes.
// Main loop thread, like the commands.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/FpgaParamWrite.h"
#include "core/UploadRequest.h"
#include "core/loop/LoopDoor.h"
#include "media/QuickFileJobs.h"
#include "model/output_group/OsdTypes.h"
#include "model/state/UpgradeFileManager.h"
#include "params/save/SaveRequest.h"
#include "protocol/PostChangeServices.h"
#include "util/NetworkInfo.h"
#include "util/Service.h"

struct _stFrameWrapper;
class IModelServices;
class CBaseEvent;
class CDeviceSimulator;
class CFlashOperator;
class ICommandsModelView;

// The requests a command hands the backup thread. A request returns false,
// and changes nothing, when a job is already pending or running (or there is
// no backup thread); the reply target goes with an accepted request only.
class IBackUpRequests {
public:
    virtual ~IBackUpRequests() = default;
    virtual bool isJobBusy() = 0;
    virtual void setReplyTarget(const SReplyTarget& reply) = 0;
    virtual void setSkipImageLibLoad(int32_t skip) = 0;
    virtual void updateNextAutoBackUpTime() = 0;
    virtual bool requestManualBackUp(int32_t type, const std::string& name) = 0;
    virtual bool requestBackUpFileJob(int32_t type, uint64_t value) = 0;
    virtual bool requestRenameBackUp(int32_t type, uint64_t value, const std::string& name) = 0;
    virtual bool requestDeleteBackUp(int32_t type, uint64_t value) = 0;
};

// The calls that reached an unwired operation of any command context or
// its backup requests (layer "commands").
service::CUnwired& unwiredCommandContext();

// The unwired default of the backup requests: every request is refused as a
// missing backup thread refuses it (busy, false); each operation logs
// "commands service not wired: backUp.<operation>" once and is counted.
// Test doubles derive from it and override what they record.
class CUnwiredBackUp : public IBackUpRequests {
public:
    bool isJobBusy() override;
    void setReplyTarget(const SReplyTarget& reply) override;
    void setSkipImageLibLoad(int32_t skip) override;
    void updateNextAutoBackUpTime() override;
    bool requestManualBackUp(int32_t type, const std::string& name) override;
    bool requestBackUpFileJob(int32_t type, uint64_t value) override;
    bool requestRenameBackUp(int32_t type, uint64_t value, const std::string& name) override;
    bool requestDeleteBackUp(int32_t type, uint64_t value) override;
};

// A request to the image-library peer about one image.
struct SImageLibPeerRequest {
    enum class EOp : uint8_t { DeleteImage, ModifyRemark, ModifyName };
    EOp op = EOp::DeleteImage;
    uint32_t id = 0;
    std::string text{};  // UTF-8 remark or name
};

// A request to the upgrade file service; progress and results go to the
// requester's route.
struct SUpgradeFileRequest {
    enum class EOp : uint8_t { CopyFromUDisk, StartUpgrade, UpgradeRkImg };
    EOp op = EOp::CopyFromUDisk;
    uint16_t fileIndex = 0;  // copy: index in the USB disk's list
    bool isImage = false;    // copy: the image-archive list, else the ".fw" list
    std::vector<ChipUpgradeKey> chips;  // start: the chips selected
    SReplyTarget reply{};
};

// A request to the receiving-card file service.
struct SRcvFileRequest {
    enum class EOp : uint8_t { Import, Send, Save, Delete };
    EOp op = EOp::Import;
    uint16_t fileId = 0;
};

// What an OSD text item needs to be drawn: the canvas its text takes (not
// capped) and the bitmap drawing would allocate (each side capped at 65500).
struct SOsdTextSize {
    uint32_t canvasWidth = 0;
    uint32_t canvasHeight = 0;
    uint32_t bitmapWidth = 0;
    uint32_t bitmapHeight = 0;
};

// Frames the device builds from its own state when they are sent.
enum class EDeviceFrames : uint8_t {
    AutoBright,     // the main board's automatic-brightness frame
    NetportBright,  // every netport's brightness, as one batch
    AudioChoice,    // the audio source frames
    AudioVolume,    // the speaker and headphone frame
    NetportBackup,  // the backup settings of every netport board
    PortDisable,    // the disable state of the output ports, as one batch
};

// Frames of one board the device builds from its own state when they are
// sent, named by the board's slot and type (and a video where one is named).
enum class EBoardFrames : uint8_t {
    InputVideoEdid,     // the EDID of one input video
    InputVideoBright,   // brightness and colour temperature of the board's videos
    InputVideoPicture,  // hue, saturation, contrast, bright compensation
    InputVideoBalance,  // the balance of every video of the board
    InputGrayRange,     // the gray range extension of every video of the board
    OutputVideoBright,  // the brightness of every port of a video output board
};

// One flash operation for a chip of a sub-board (slot 0xFFFF: every board):
// the operation (1 to 7), its operand byte and three values, and the data
// the host sent with it.
struct SFlashOperation {
    uint16_t slot = 0;
    uint8_t boardType = 0;
    uint8_t operation = 0;
    uint8_t operand = 0;
    std::array<uint32_t, 3> values{};
    std::vector<uint8_t> data{};
};

// Frames the device builds from one group's state.
enum class EGroupFrames : uint8_t {
    AutoBright,  // the group's automatic-brightness frame
    Layout,      // the group's layout enable frames
};

class ICommandContext : public IFpgaParamWrites {
public:
    virtual ~ICommandContext() = default;

    // The board tree, and the run-time state of the device as the commands
    // see it (model/state/CommandsModelView.h): the parts they read and the
    // changes they make there, never the whole state.
    virtual CDeviceSimulator& boards() = 0;
    virtual ICommandsModelView& modelView() = 0;
    // The door onto the main loop, where the runner makes a group's FPGA
    // parameter writes (its blocking form: a command called off the loop
    // waits for them).
    virtual ILoopDoor& loopDoor() = 0;
    // writeFpgaParams (IFpgaParamWrites): FPGA parameter blocks for the
    // groups named by index (an index no group has is skipped); flag bit 0:
    // no vsync and preview source list. The value goes unchanged to the
    // driver and out at once, whatever batch a group has open.
    // A group's open batch (the host's 0x1017), which the driver holds: the
    // ids held join it, unwritten, until the batch's close writes them for
    // that group in one call (an empty set too) and empties it; a deleted
    // group's batch is dropped. The runner (CCommandCall) decides which.
    virtual void holdGroupParams(uint8_t groupIdx, const FpgaParamBlockSet& ids) = 0;
    virtual void writeHeldGroupParams(uint8_t groupIdx) = 0;
    virtual void dropHeldGroupParams(uint8_t groupIdx) = 0;
    // The request goes unchanged to the save thread; false when it was not
    // taken because the stored settings are held back.
    virtual bool save(const SSaveRequest& request) = 0;
    // Whether the stored settings are held back (the power-on load waits
    // for a package it could not unpack): a change of them made now would be
    // undone when that package loads, so a row that changes them is refused
    // before its handler runs. Asked once per frame, by that refusal.
    virtual bool storedSettingsHeld() = 0;
    virtual void upload(const SUploadRequest& request) = 0;
    // Where a command carries out what a change of the model returned
    // (carryOutModelEffects): the running service's model services.
    virtual IModelServices& modelEffects() = 0;
    // Hands a job to the worker pool; false when it was not queued.
    virtual bool runJob(const std::shared_ptr<CBaseEvent>& job) = 0;
    // The quick-file jobs' queue the quick-file commands post to (app's one).
    virtual const QuickFileJobsPtr& quickFileJobs() = 0;
    // Sets or clears a work kind the device is busy with.
    virtual void setBusy(int32_t kind, bool busy) = 0;
    virtual void pausePresetCycling() = 0;
    virtual void resumePresetCycling() = 0;
    // Takes the interface down, writes its properties and brings it up, off
    // the loop (shell commands and a half-second pause), after the changes
    // asked for before; returns at once. applied runs on the loop once the
    // interface is up again.
    virtual void applyNetworkSetting(const SNetworkInfo& info, const std::string& interfaceName,
                                     std::function<void()> applied) = 0;
    virtual IBackUpRequests& backUp() = 0;
    // Manual backups present and free backup space, read afresh.
    virtual int32_t manualBackUpFileCount() = 0;
    virtual uint32_t backUpRemainSize() = 0;
    // Monitoring switch: bytes switch, receiving-card capture, device
    // capture, board capture, first byte lowest.
    virtual void switchMonitoring(uint32_t value) = 0;
    // Stores the communication object and upload flags of the TCP
    // connection the route names (nothing for another route).
    virtual void setCommunicationObject(const SFrameRoute& route, int object, bool activeUploadData,
                                        bool fromCurrentObject) = 0;
    // The image-library peer: the update job, clearing it, forgetting a backup.
    virtual void startImageLibUpdate() = 0;
    virtual void clearImageLib() = 0;
    virtual void deleteImageLibBackUsage(uint32_t backUpFileId) = 0;
    virtual void imageLibPeer(const SImageLibPeerRequest& request) = 0;
    virtual void upgradeFiles(const SUpgradeFileRequest& request) = 0;
    virtual void rcvFiles(const SRcvFileRequest& request) = 0;
    // A device frame to the cascade microcontroller, as given (the caller
    // sets its checksum).
    virtual void sendToCascade(const uint8_t* frame, size_t length, const std::string& debugName) = 0;
    // Measures a subtitle as the text renderer would set it up for drawing;
    // nothing is drawn.
    virtual SOsdTextSize measureOsdText(const SOGOsdInfo& item) = 0;
    // The same to the front-panel microcontroller.
    virtual void sendToFrontPanel(const uint8_t* frame, size_t length, const std::string& debugName) = 0;
    // A frame to the TCP connection registered as this communication object,
    // on its route (a closed connection's successor never gets it); false
    // when no live connection has the id.
    virtual bool sendToCommunicationObject(int object, const uint8_t* frame, size_t length,
                                           const std::string& debugName) = 0;
    // Whether the route is the connection registered as object.
    virtual bool isCommunicationObject(const SFrameRoute& route, int object) = 0;
    // Whether the route is a live TCP connection from this device itself (a
    // loopback peer address).
    virtual bool isLocalConnection(const SFrameRoute& route) = 0;
    virtual void sendDeviceFrames(EDeviceFrames which) = 0;
    // Sent at once, never held by the group's open batch; nothing for an
    // index no group has.
    virtual void sendGroupFrames(EGroupFrames which, uint8_t groupIdx) = 0;
    virtual void sendBoardFrames(EBoardFrames which, uint16_t slot, uint8_t boardType, uint8_t videoIdx) = 0;
    // Every display group's vsync, sent at once in one batch of its own
    // whose start and end frames name groups (by index; an index no group
    // has is skipped); paced: a mapped canvas's batch start waits out the
    // fade.
    virtual void sendVsyncFrames(const std::vector<uint8_t>& groups, bool paced) = 0;
    // The flash operation frame, sent at once (nothing for data over the
    // frame's room or a board that is not there).
    virtual void flashOperation(const SFlashOperation& operation) = 0;
    // The gamma read of a group from its receiving cards (an index no group
    // has reads nothing; the builder reads nothing back yet).
    virtual void readGammaFromCards(uint8_t groupIdx) = 0;
    // A netport's layout for the groups named by index (an index no group
    // has is skipped): layout off, the layout, layout on; with useStored the
    // netport's stored layout instead of data.
    virtual void sendLayout(const std::vector<uint8_t>& groups, uint16_t portId, uint8_t mode, const uint8_t* data,
                            size_t length, bool useStored) = 0;
    // Host bytes unchanged as one FPGA frame (at most the FPGA payload area).
    virtual void sendFpgaDebug(const uint8_t* data, size_t length) = 0;
    // Data for the receiving cards behind a netport (or every port, 0xFFFF).
    virtual void sendToReceivingCards(uint16_t portIdx, uint8_t option, const uint8_t* data, size_t length) = 0;
    // Holds the monitoring service's receiving-card capture off for a while.
    virtual void pauseReceiverCapture(int milliseconds) = 0;
    // The device's one main-board file transfer (0x0006), whichever
    // connection its pieces come over.
    virtual CFlashOperator& flashOperator() = 0;
};

// The unwired default: every operation logs once and is counted; requests
// are refused (false), the model's view is the blank model's
// (handedCommandsModelView), never the device's. Test contexts derive from
// it and override what they record.
class CUnwiredCommandContext : public ICommandContext {
public:
    CUnwiredCommandContext();
    ~CUnwiredCommandContext() override;

    CDeviceSimulator& boards() override;
    ICommandsModelView& modelView() override;
    // The unwired loop door (unwiredLoopDoor()): a loop that is not running.
    ILoopDoor& loopDoor() override;
    void writeFpgaParams(const SFpgaParamWrite& write) override;
    void holdGroupParams(uint8_t groupIdx, const FpgaParamBlockSet& ids) override;
    void writeHeldGroupParams(uint8_t groupIdx) override;
    void dropHeldGroupParams(uint8_t groupIdx) override;
    bool save(const SSaveRequest& request) override;
    bool storedSettingsHeld() override;
    void upload(const SUploadRequest& request) override;
    // The model services' unwired default.
    IModelServices& modelEffects() override;
    bool runJob(const std::shared_ptr<CBaseEvent>& job) override;
    // A queue of its own (its turns reach no pool: runJob refuses them).
    const QuickFileJobsPtr& quickFileJobs() override { return m_quickFileJobs; }
    void setBusy(int32_t kind, bool busy) override;
    void pausePresetCycling() override;
    void resumePresetCycling() override;
    void applyNetworkSetting(const SNetworkInfo& info, const std::string& interfaceName,
                             std::function<void()> applied) override;
    IBackUpRequests& backUp() override;
    int32_t manualBackUpFileCount() override;
    uint32_t backUpRemainSize() override;
    void switchMonitoring(uint32_t value) override;
    void setCommunicationObject(const SFrameRoute& route, int object, bool activeUploadData,
                                bool fromCurrentObject) override;
    void startImageLibUpdate() override;
    void clearImageLib() override;
    void deleteImageLibBackUsage(uint32_t backUpFileId) override;
    void imageLibPeer(const SImageLibPeerRequest& request) override;
    void upgradeFiles(const SUpgradeFileRequest& request) override;
    void rcvFiles(const SRcvFileRequest& request) override;
    void sendToCascade(const uint8_t* frame, size_t length, const std::string& debugName) override;
    SOsdTextSize measureOsdText(const SOGOsdInfo& item) override;
    void sendToFrontPanel(const uint8_t* frame, size_t length, const std::string& debugName) override;
    bool sendToCommunicationObject(int object, const uint8_t* frame, size_t length,
                                   const std::string& debugName) override;
    bool isCommunicationObject(const SFrameRoute& route, int object) override;
    bool isLocalConnection(const SFrameRoute& route) override;
    void sendDeviceFrames(EDeviceFrames which) override;
    void sendGroupFrames(EGroupFrames which, uint8_t groupIdx) override;
    void sendBoardFrames(EBoardFrames which, uint16_t slot, uint8_t boardType, uint8_t videoIdx) override;
    void sendVsyncFrames(const std::vector<uint8_t>& groups, bool paced) override;
    void flashOperation(const SFlashOperation& operation) override;
    void readGammaFromCards(uint8_t groupIdx) override;
    void sendLayout(const std::vector<uint8_t>& groups, uint16_t portId, uint8_t mode, const uint8_t* data,
                    size_t length, bool useStored) override;
    void sendFpgaDebug(const uint8_t* data, size_t length) override;
    void sendToReceivingCards(uint16_t portIdx, uint8_t option, const uint8_t* data, size_t length) override;
    void pauseReceiverCapture(int milliseconds) override;
    // A blank operator of its own, never the device's.
    CFlashOperator& flashOperator() override;

    // Calls made to an operation of any unwired context.
    static uint64_t calls(const std::string& operation) { return unwiredCommandContext().calls(operation); }

protected:
    static void unwired(const char* operation) { unwiredCommandContext().note(operation); }

private:
    struct SBlank;
    std::unique_ptr<SBlank> m_blank;
    const QuickFileJobsPtr m_quickFileJobs = std::make_shared<SQuickFileJobs>();
};

// Hands an upload request on to the requester the context was handed; the
// running service's context forwards its requests with this.
void forwardUpload(const SUploadRequest& request, IUploadRequests& uploads);

// The one unwired default: the context of a command never handed one, and
// where an implementation forwards an operation whose owner is not built
// yet.
CUnwiredCommandContext& unwiredCommandContextDefaults();
