#pragma once
// The host command pattern every family uses. A command is one row of its
// family's table: number, payload length, answer kind, action log, refusals,
// handler. The runner reads the payload padded with zeros to the row's
// length, dumps the frame (never the row's secret bytes) and writes the
// row's action log in the row's order, applies the refusals in order, opens
// the answer guard when the row answers and calls the handler with a
// CCommandCall: the payload, the context, the answer, and the pairings of
// saves and uploads a kind of change asks for. A class of its own
// (THostCommand) is only for a command that keeps state between frames or
// answers in its own way. Everything runs on the main loop thread: the host
// parser drives one object per command, one frame at a time.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "commands/base/CommandContext.h"
#include "core/frames/BaseFrameFactory.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/CommandsModelView.h"
#include "protocol/HostToArmBaseFrame.h"
#include "util/Wire.h"

// Statuses of the immediate answer.
enum EImmediateStatus : uint16_t {
    kStatusDone = 0,
    kStatusInvalid = 10,
    kStatusBypassMode = 11,
    kStatusLimit = 12,
    kStatusBusy = 13,
    kStatusTooSmall = 15,
};

// Appends the immediate answer (when the request asked for one) to the
// answer list as it goes out of scope, whichever way the handler left; the
// status is 0 unless the handler set another. dismiss() sends nothing.
class CAnswerGuard {
public:
    CAnswerGuard(const CHostToArmBaseFrame& command, std::vector<FrameWrapperPtr>& answers)
        : m_command(command), m_answers(answers) {}
    ~CAnswerGuard();
    CAnswerGuard(const CAnswerGuard&) = delete;
    CAnswerGuard& operator=(const CAnswerGuard&) = delete;

    CAnswerGuard& status(uint16_t status, uint16_t value = 0) {
        m_status = status;
        m_value = value;
        return *this;
    }
    // Up to 12 data bytes after status and value.
    CAnswerGuard& data(const uint8_t* bytes, size_t count);
    void dismiss() { m_dismissed = true; }

private:
    const CHostToArmBaseFrame& m_command;
    std::vector<FrameWrapperPtr>& m_answers;
    uint16_t m_status = kStatusDone;
    uint16_t m_value = 0;
    uint8_t m_data[12] = {};
    size_t m_dataCount = 0;
    bool m_dismissed = false;
};

// One frame of a row command as its handler sees it.
class CCommandCall {
public:
    CCommandCall(CHostToArmBaseFrame& frame, ICommandContext& context, std::vector<uint8_t> payload,
                 CAnswerGuard* guard, std::vector<FrameWrapperPtr>& answers)
        : p(std::move(payload)), context(context), m_frame(frame), m_guard(guard), m_answers(answers) {}

    // The payload, padded with zeros to the row's length.
    const std::vector<uint8_t> p;
    ICommandContext& context;

    // The run-time state as the commands see it (context.modelView()), and
    // the parts most handlers read there: the device and security records,
    // the output groups (one by index: null when there is none) and whether
    // device work of a kind runs.
    ICommandsModelView& modelView() { return context.modelView(); }
    CBasicData& deviceRecord() { return modelView().deviceRecord(); }
    SSecurityInfo& securityRecord() { return modelView().securityRecord(); }
    COutputGroupListView groups() { return modelView().groupList(); }
    COutputGroup* group(uint8_t index) { return groups().find(index); }
    bool workBusy(int32_t kind) { return modelView().deviceWorkBusy(kind); }
    wire::ByteReader reader() const { return wire::ByteReader(p.data(), p.size()); }
    std::string name() const { return m_frame.getClassName(); }
    uint16_t requestId() const { return m_frame.getRequestId(); }
    // The request as received (never null while a handler runs).
    const _stFrameWrapper& request() const { return *m_frame.getFrame(); }
    const CHostToArmBaseFrame& frame() const { return m_frame; }
    // The payload bytes the frame really carried (p is padded past them).
    size_t received() const;
    // The request's route, which a job keeps to answer it.
    SFrameRoute replyRoute() const;

    // The immediate answer of a row that answers (ignored by one that does not).
    void status(uint16_t status, uint16_t value = 0) {
        if (m_guard != nullptr) m_guard->status(status, value);
    }
    // Up to 12 data bytes after status and value.
    void statusData(const uint8_t* bytes, size_t count) {
        if (m_guard != nullptr) m_guard->data(bytes, count);
    }
    void dismiss() {
        if (m_guard != nullptr) m_guard->dismiss();
    }
    // An answer of the command's own, sent after the handler.
    void answer(const FrameWrapperPtr& frame) {
        if (frame) m_answers.push_back(frame);
    }
    // The immediate answer sent at once, before what the handler does next
    // (when the host asked for one).
    void answerNow(uint16_t status, uint16_t value);

    // ---- after a change of the model: save jobs first, then the upload ----
    // Where this request's answers go: its route, channel and request id.
    SReplyTarget replyTarget() const;
    void upload(EUploadKind kind, const DataBlockCodes& codes, uint8_t group = 0);
    void uploadBlocks(const DataBlockCodes& codes) { upload(EUploadKind::Blocks, codes); }
    void uploadGroupBlocks(uint8_t group, const DataBlockCodes& codes) {
        upload(EUploadKind::GroupBlocks, codes, group);
    }
    void basicParamChanged(const DataBlockCodes& codes);
    void securityParamChanged(const DataBlockCodes& codes);
    void inputBoardChanged(uint16_t slot, uint8_t boardType, const DataBlockCodes& codes);
    // An empty list saves the board and uploads nothing.
    void netportBoardChanged(uint16_t slot, uint8_t boardType, const DataBlockCodes& codes);
    void videoOutputBoardChanged(uint16_t slot, uint8_t boardType, const DataBlockCodes& codes);
    // A board without a parameter file of its own (main board, front panel):
    // the upload alone.
    void otherBoardChanged(uint16_t slot, uint8_t boardType, const DataBlockCodes& codes);
    // The preview board (its ports' display and preset information): its
    // save, then the upload.
    void previewBoardChanged(uint16_t slot, uint8_t boardType, const DataBlockCodes& codes);
    // The upload only when codes is not empty.
    void groupChanged(uint8_t group, const DataBlockCodes& codes);
    void groupItemChanged(uint8_t group, uint32_t item, const DataBlockCodes& codes);
    // Items of one kind of a group, named by id (the save, then the upload).
    void groupItemsChanged(uint8_t group, uint32_t item, const DataBlockCodes& codes, const std::vector<uint32_t>& ids);
    // One preset scene (or OSD item) of a group.
    void presetSceneChanged(uint8_t group, uint32_t scene, const DataBlockCodes& codes);
    void uploadBlocksWithIds(const DataBlockCodes& codes, const std::vector<uint32_t>& ids);
    void groupAddedOrRemoved(uint8_t group);
    void allGroupsChanged();
    void allParamChanged();

    // The one way a class-0x10 command writes a group's parameter blocks: at
    // once, or, while the host runs a batch on the group, joined to what the
    // driver holds for the group's batch (written once by the batch's end).
    void writeGroupParams(COutputGroup* group, const FpgaParamBlockSet& ids);
    // The batch end: the driver writes what the group's batch held in one
    // call (an empty set is still written).
    void writePendingGroupParams(COutputGroup* group);

    // The one way a command saves (the helpers above use it too): the request
    // goes to the save thread; when the stored settings were held back since
    // the row's refusal, it logs the refusal's text and answers
    // kStatusInvalid, as the refusal does.
    void save(const SSaveRequest& request);

private:

    CHostToArmBaseFrame& m_frame;
    CAnswerGuard* m_guard;
    std::vector<FrameWrapperPtr>& m_answers;
};

// A refusal: when `when` holds, `log` (if any) is logged at error level, the
// status (if any) is answered when the host asked, and the handler is not
// called. `what` says for the command reference what an unlogged refusal
// checks.
constexpr int32_t kNoStatus = -1;
struct SRefusal {
    bool (*when)(CCommandCall& call);
    int32_t status = kNoStatus;
    const char* log = nullptr;
    const char* what = nullptr;
};

// While the stored settings are held back (the power-on load waits for a
// package it could not unpack) a change of them would be undone when the
// package loads: every row whose handler changes them (asks for a save,
// itself or through a job) lists this refusal first (status 10 when the host
// asks for an answer), so the change is never applied: the one question a
// frame asks. A save the save thread does not take (a hold begun since)
// answers status 10 with this log line. Backup restores, the way out of the
// hold, never list it.
constexpr const char* kStoredSettingsHeldLog =
    "refused: the stored settings are held back until the package on disk loads (space or storage back, or a "
    "backup restored)";
bool storedSettingsHeld(CCommandCall& call);
constexpr SRefusal kRefuseWhileStoredHeld{storedSettingsHeld, kStatusInvalid, kStoredSettingsHeldLog};
// The refusal list of a row that has no other refusal.
inline constexpr SRefusal kStoredHeldRefusals[] = {kRefuseWhileStoredHeld};

enum class EAnswer : uint8_t {
    None,       // never answered, even when the host asks (a refusal's status still is)
    Immediate,  // the 0x00EF status when the host asks, 0 unless the handler sets another
};
// Frame: the dump, then the action log; AfterLog: the action log, then the dump.
enum class EDump : uint8_t { Frame, None, AfterLog };

constexpr uint16_t kWholePayload = 0xFFFF;  // payload length: every byte the frame holds
constexpr uint16_t kNoSecret = 0xFFFF;

// A list a row reads after its fixed head: `count` items of `itemSize`
// bytes, the count the little-endian number of `countBytes` bytes at head
// byte `countAt`, then `tail` bytes more. What the frame does not hold reads
// as zeros, as the head's bytes do; a count above `maxCount` (when not 0)
// reads no list: the handler refuses it. countBytes 0: the row reads no list.
struct SListRead {
    uint16_t countAt = 0;
    uint8_t countBytes = 0;
    uint16_t itemSize = 0;
    uint16_t maxCount = 0;
    uint16_t tail = 0;
};


struct SCommandRow {
    uint32_t number = 0;  // class byte << 16 | command byte << 8 | sub-command
    uint16_t payloadLen = 0;
    EAnswer answer = EAnswer::None;
    // The request's own line, written before the refusals, so that a refused
    // request is logged as well; null when the handler logs.
    void (*actionLog)(CCommandCall& call) = nullptr;
    std::span<const SRefusal> refusals = {};
    void (*handler)(CCommandCall& call) = nullptr;
    EDump dump = EDump::Frame;
    uint16_t secretFrom = kNoSecret;  // payload bytes from here on never reach the log
    SListRead list = {};
};

// The payload bytes a row reads of a frame whose payload begins with `head`
// (the row's length, or every byte held for a row that reads them all).
size_t rowReadLength(const SCommandRow& row, const std::vector<uint8_t>& head);

// Runs one frame through a row (the generic runner), on the context the
// frame was handed.
std::vector<FrameWrapperPtr> runCommandRow(CHostToArmBaseFrame& frame, const SCommandRow& row,
                                           ICommandContext& context);

// What a command object reaches beyond its frame. The factory makes command
// objects by name alone, so whoever makes one (the router's frame set-up,
// which app sets; a test's parser) hands it its context before its first
// frame; one never handed works on the unwired default.
class CHandedCommandContext {
public:
    void handContext(ICommandContext& context) { m_context = &context; }
    ICommandContext& handedContext() const {
        return m_context != nullptr ? *m_context : unwiredCommandContextDefaults();
    }

protected:
    ~CHandedCommandContext() = default;

private:
    ICommandContext* m_context = nullptr;
};

// Hands `context` to a command object; any other frame is left as it is
// (false).
bool handCommandContext(CBaseFrame& frame, ICommandContext& context);

// The registry of rows, keyed by number. A number registers once: another
// row for it is refused (false, logged).
bool registerCommandRow(const SCommandRow& row);
const SCommandRow* commandRow(uint32_t number);
const SCommandRow* commandRowByName(const std::string& className);

// The command object of a row, on its family base.
template <class Base>
class TRowCommand : public Base, public CHandedCommandContext {
public:
    TRowCommand(std::string className, const SCommandRow& row) : Base(std::move(className)), m_row(row) {}
    std::vector<FrameWrapperPtr> localProcess() override { return runCommandRow(*this, m_row, handedContext()); }

private:
    const SCommandRow& m_row;
};

template <class Base>
CObject* createRowCommand(const std::string& className) {
    const SCommandRow* row = commandRowByName(className);
    return row != nullptr ? new TRowCommand<Base>(className, *row) : nullptr;
}

// A command with a class of its own: the name comes from Number; the class
// overrides localProcess.
template <uint32_t Number, class Base>
class THostCommand : public Base, public CHandedCommandContext {
public:
    static_assert(Number <= 0xFFFFFF, "a command number has three bytes");
    static constexpr uint32_t kNumber = Number;
    static std::string commandName() { return hostCommandName(Number); }

    explicit THostCommand(std::string className) : Base(std::move(className)) {}
};

// A registered command with nothing to do: the frame is still checked and
// forwarded to the cascade when addressed there, then dropped unanswered.
template <class Base>
class CHostToArmEmptyStub : public Base {
public:
    explicit CHostToArmEmptyStub(std::string className) : Base(std::move(className)) {}
    std::vector<FrameWrapperPtr> localProcess() override { return {}; }
};

// A command with a class of its own in a family's registration.
struct SCommandEntry {
    uint32_t number;
    CBaseFrameFactory::Creator creator;
};
template <class T>
constexpr SCommandEntry commandEntry() {
    return {T::kNumber, createFrameObject<T>};
}

// Registers a family: its rows, its classes, then a stub of Base for every
// number of the stub list (a stub never replaces a real command).
template <class Base>
void registerCommandFamily(std::span<const SCommandRow> rows, std::span<const SCommandEntry> classes,
                           std::span<const uint32_t> stubs) {
    for (const SCommandRow& row : rows) {
        if (registerCommandRow(row)) CBaseFrameFactory::registerCommand(row.number, createRowCommand<Base>);
    }
    for (const SCommandEntry& entry : classes) CBaseFrameFactory::registerCommand(entry.number, entry.creator);
    for (uint32_t number : stubs) CBaseFrameFactory::registerStub(number, createFrameObject<CHostToArmEmptyStub<Base>>);
}

// Logs bytes at debug level in rows of 16: " 0x<row>:  xx xx ...".
void logFrameDump(const uint8_t* bytes, size_t length);

// A new answer wrapper holding bytes, on the request's route (descriptor and
// peer) and channel type, so that it leaves the way the request came.
FrameWrapperPtr makeAnswerOnRoute(const _stFrameWrapper& request, const uint8_t* bytes, size_t length,
                                  const std::string& debugName);
