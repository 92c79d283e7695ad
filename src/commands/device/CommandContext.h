#pragma once
// What a host command may reach beyond its own frame: the device model, the
// FPGA parameter writes, save and upload requests. Commands take it from
// commandContext() instead of the process-wide accessors, so that a test can
// put a recording context in place (CScopedCommandContext) and the
// composition root can join it to its services. The default context reaches
// the model directly; an operation it cannot carry out yet (FPGA parameter
// writes, saves) logs one warning per operation and counts the calls.
// Main loop thread, like the commands.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "util/NetworkInfo.h"

struct bufferevent;
struct _stFrameWrapper;
class CBaseEvent;
class CDeviceSimulator;
class CDeviceSimulatorHelper;

// The parameter files a command's change is saved to.
enum class ESaveKind : uint8_t {
    BasicParam,
    SecurityParam,
    InputBoard,
    OutputBoards,
    PreviewBoard,
    OutputGroups,
    All,
};

// The requests a command hands the backup thread. A request returns false,
// and changes nothing, when a job is already pending or running (or there is
// no backup thread); the reply target goes with an accepted request only.
class IBackUpRequests {
public:
    virtual ~IBackUpRequests() = default;
    virtual bool isJobBusy() = 0;
    virtual void setReplyTarget(uint16_t requestId, const _stFrameWrapper& request) = 0;
    virtual void setSkipImageLibLoad(int32_t skip) = 0;
    virtual void updateNextAutoBackUpTime() = 0;
    virtual bool requestManualBackUp(int32_t type, const std::string& name) = 0;
    virtual bool requestBackUpFileJob(int32_t type, uint64_t value) = 0;
    virtual bool requestRenameBackUp(int32_t type, uint64_t value, const std::string& name) = 0;
    virtual bool requestDeleteBackUp(int32_t type, uint64_t value) = 0;
};

class ICommandContext {
public:
    virtual ~ICommandContext() = default;

    // The board tree and the run-time state of the device.
    virtual CDeviceSimulator& boards() = 0;
    virtual CDeviceSimulatorHelper& model() = 0;
    // Writes FPGA parameter blocks (ids) for the output groups given.
    virtual void writeFpgaParams(const std::set<uint32_t>& ids, const std::vector<uint8_t>& groups, uint32_t flags) = 0;
    virtual void requestSave(ESaveKind kind) = 0;
    // Pushes the data blocks to every host connection.
    virtual void requestUpload(const std::vector<uint16_t>& blockCodes) = 0;
    // Stores a TCP connection's communication object and upload flags
    // (nothing for a connection that is not a known TCP client).
    virtual void setCommunicationObject(bufferevent* bev, int object, bool activeUploadData, bool fromCurrentObject);
    // Posts the image-library update job.
    virtual void startImageLibUpdate();

    // Administration. The defaults reach the services the composition root
    // installs; tests record the calls instead.
    // Hands a job to the worker pool; false when it was not queued.
    virtual bool runJob(const std::shared_ptr<CBaseEvent>& job);
    // Takes the interface down, writes its properties and brings it up
    // (blocks the calling thread while the shell commands run).
    virtual void applyNetworkSetting(const SNetworkInfo& info, const std::string& interfaceName);
    // The backup thread's requests.
    virtual IBackUpRequests& backUp();
    // Manual backups present and free backup space, read afresh.
    virtual int32_t manualBackUpFileCount();
    virtual uint32_t backUpRemainSize();
    // Monitoring switch: bytes switch, receiving-card capture, device
    // capture, board capture, first byte lowest.
    virtual void switchMonitoring(uint32_t value);
    // Requests to the image-library peer.
    virtual void clearImageLib();
    virtual void deleteImageLibBackUsage(uint32_t backUpFileId);
};

// The context in place: the installed one, else the default.
ICommandContext& commandContext();
// Installs a context (null: back to the default). Not owned.
void setCommandContext(ICommandContext* context);

// Puts a context in place for its own life and restores the previous one.
class CScopedCommandContext {
public:
    explicit CScopedCommandContext(ICommandContext& context);
    ~CScopedCommandContext();
    CScopedCommandContext(const CScopedCommandContext&) = delete;
    CScopedCommandContext& operator=(const CScopedCommandContext&) = delete;

private:
    ICommandContext* m_previous;
};

// Calls the default context made to an operation it cannot carry out yet.
uint64_t unwiredCommandCalls(const std::string& operation);
