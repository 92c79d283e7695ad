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
#include <set>
#include <string>
#include <vector>

struct bufferevent;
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
