#pragma once
// The host command pattern shared by every command family: the command class
// template (its class name comes from its number), the answer guard that
// sends the immediate 0x00EF status on every return path, the refusal gate a
// family puts in front of its handlers, the empty stub, the frame dump, and
// answers built on the request's route. Each command object is driven by
// the host parser, one frame at a time, on the main loop thread.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "commands/device/CommandContext.h"
#include "core/BaseFrameFactory.h"
#include "protocol/HostToArmBaseFrame.h"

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
// status is 0 unless the handler set another. dismiss() sends nothing (a
// missing model object ends a handler without an answer).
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
    uint16_t currentStatus() const { return m_status; }

private:
    const CHostToArmBaseFrame& m_command;
    std::vector<FrameWrapperPtr>& m_answers;
    uint16_t m_status = kStatusDone;
    uint16_t m_value = 0;
    uint8_t m_data[12] = {};
    size_t m_dataCount = 0;
    bool m_dismissed = false;
};

// The refusals a family applies before any of its handlers runs: a busy
// work kind, bypass working mode, device parameters not ready, a firmware
// upgrade running. check() gives the status to answer (0: go on) and logs
// the refusal with the class name.
struct SRefusalGate {
    int32_t busyKind = -1;            // EDeviceWorkStatus kind, -1 none
    bool refuseInBypass = false;
    bool refuseWhenNotReady = false;
    bool refuseDuringUpgrade = false;

    uint16_t check(ICommandContext& context, const std::string& className) const;
};

// A command class: Number is class byte << 16 | command byte << 8 |
// sub-command, and the class's registered name is made from it. Handlers
// override handle(); localProcess runs the family gate and the handler
// inside an answer guard. Commands whose family sends no immediate answer
// override localProcess themselves.
template <uint32_t Number, class Base>
class THostCommand : public Base {
public:
    static_assert(Number <= 0xFFFFFF, "a command number has three bytes");
    static constexpr uint32_t kNumber = Number;
    static std::string commandName() { return hostCommandName(Number); }

    explicit THostCommand(std::string className) : Base(std::move(className)) {}

    std::vector<FrameWrapperPtr> localProcess() override {
        std::vector<FrameWrapperPtr> answers;
        {
            CAnswerGuard guard(*this, answers);
            ICommandContext& context = commandContext();
            const uint16_t refusal = gate().check(context, this->getClassName());
            if (refusal != kStatusDone) {
                guard.status(refusal);
            } else {
                handle(context, guard, answers);
            }
        }
        return answers;
    }

protected:
    // The family's refusals; none by default.
    virtual const SRefusalGate& gate() const {
        static const SRefusalGate kNone;
        return kNone;
    }
    virtual void handle(ICommandContext& context, CAnswerGuard& guard, std::vector<FrameWrapperPtr>& answers) {
        (void)context;
        (void)guard;
        (void)answers;
    }
};

// A registered command with nothing to do: the frame is still checked and
// forwarded to the cascade when addressed there, then dropped unanswered
// (even when the request asked for an immediate answer).
template <class Base>
class CHostToArmEmptyStub : public Base {
public:
    explicit CHostToArmEmptyStub(std::string className) : Base(std::move(className)) {}
    std::vector<FrameWrapperPtr> localProcess() override { return {}; }
};

// One row of a family's command table.
struct SCommandEntry {
    uint32_t number;
    CBaseFrameFactory::Creator creator;
};
template <class T>
constexpr SCommandEntry commandEntry() {
    return {T::kNumber, createFrameObject<T>};
}
// Registers a family: its real classes, then a stub of Base for every number
// of the stub list (a stub never replaces a real class).
template <class Base>
void registerCommandFamily(std::span<const SCommandEntry> commands, std::span<const uint32_t> stubs) {
    for (const SCommandEntry& entry : commands) CBaseFrameFactory::registerCommand(entry.number, entry.creator);
    for (uint32_t number : stubs) CBaseFrameFactory::registerStub(number, createFrameObject<CHostToArmEmptyStub<Base>>);
}

// Logs bytes at debug level in rows of 16: " 0x<row>:  xx xx ...".
void logFrameDump(const uint8_t* bytes, size_t length);

// A new answer wrapper holding bytes, on the request's route (descriptor and
// peer) and channel type, so that it leaves the way the request came.
FrameWrapperPtr makeAnswerOnRoute(const _stFrameWrapper& request, const uint8_t* bytes, size_t length,
                                  const std::string& debugName);
