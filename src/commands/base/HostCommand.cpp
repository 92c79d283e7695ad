/*
 * Runs host command frames that are described by table rows, and keeps the table those rows are
 * looked up in. Rows are registered first, since the factory function finds a command's row by
 * name and the command object then passes each frame to the runner. The runner reads the payload,
 * logs, tries the refusals and calls the handler, collecting answers in one list that the answer
 * guard completes on leaving its scope. The row table is the state shared between calls, and a
 * mutex guards it.
 */
#include "commands/base/HostCommand.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include "platform/Locks.h"
#include <optional>

#include "platform/Log.h"
#include "platform/WorkBoundary.h"

namespace {

platform::Mutex g_rowsMutex;
// Holds addresses, not copies: a registered row must stay alive and in place as long as it can be
// looked up.
std::map<uint32_t, const SCommandRow*> g_rows;

// The whole frame, or the frame up to the row's secret bytes.
void dumpRequest(const CHostToArmBaseFrame& frame, const SCommandRow& row) {
    const FrameWrapperPtr& request = frame.getFrame();
    if (!request || request->data == nullptr) return;
    size_t length = static_cast<size_t>(request->bufferSize);
    // secretFrom counts from the payload's start, so the header length is added: with a 20-byte
    // header and secretFrom 8, at most 28 bytes are dumped.
    if (row.secretFrom != kNoSecret) length = std::min(length, size_t{frame.getHeaderLen()} + row.secretFrom);
    logFrameDump(request->data, length);
}

}  // namespace

void logFrameDump(const uint8_t* bytes, size_t length) {
    if (bytes == nullptr || !logging::shouldLog(logging::Level::debug)) return;
    // The label is the row index, not a byte offset: 20 bytes give row 0x00 with 16 bytes and row
    // 0x01 with 4.
    for (size_t row = 0; row * 16 < length; ++row) {
        std::string text;
        for (size_t i = row * 16; i < length && i < row * 16 + 16; ++i) {
            char hex[4];
            std::snprintf(hex, sizeof(hex), " %02x", bytes[i]);
            text += hex;
        }
        logging::debug(" 0x{:02x}: {}", row, text);
    }
}

FrameWrapperPtr makeAnswerOnRoute(const _stFrameWrapper& request, const uint8_t* bytes, size_t length,
                                  const std::string& debugName) {
    auto answer = std::make_shared<_stFrameWrapper>(true);
    answer->setData(bytes, static_cast<int64_t>(length));
    answer->route = request.route;
    answer->channelType = request.channelType;
    answer->debug = debugName;
    return answer;
}

// The command and the answer list are held by reference and must outlive the guard. Status and
// data are read only here, so the last values set win.
CAnswerGuard::~CAnswerGuard() {
    if (m_dismissed) return;
    // A destructor may not throw: short of memory the answer is lost (its
    // line written), not the process.
    (void)workboundary::run("command answer", [this] {
        if (FrameWrapperPtr answer =
                m_command.host_answer_immediately(m_status, m_value, m_data, static_cast<int>(m_dataCount))) {
            m_answers.push_back(std::move(answer));
        }
    });
}

CAnswerGuard& CAnswerGuard::data(const uint8_t* bytes, size_t count) {
    // Longer data is cut to the buffer's size; a null pointer clears what an earlier call stored.
    m_dataCount = bytes != nullptr ? std::min(count, sizeof(m_data)) : 0;
    if (m_dataCount != 0) std::memcpy(m_data, bytes, m_dataCount);
    return *this;
}

bool handCommandContext(CBaseFrame& frame, ICommandContext& context) {
    // A cross-cast: the context base is a sibling of the frame base, so only the object's run-time
    // type can tell whether it has one.
    auto* command = dynamic_cast<CHandedCommandContext*>(&frame);
    if (command == nullptr) return false;
    command->handContext(context);
    return true;
}

std::vector<FrameWrapperPtr> runCommandRow(CHostToArmBaseFrame& frame, const SCommandRow& row,
                                           ICommandContext& context) {
    std::vector<FrameWrapperPtr> answers;
    if (!frame.getFrame() || frame.getFrame()->data == nullptr) return answers;
    const int length = row.payloadLen == kWholePayload ? frame.payloadLength() : int{row.payloadLen};
    std::vector<uint8_t> payload = frame.getPayload(length, 0);
    const size_t read = rowReadLength(row, payload);
    // The list's size is known only once its count has been read from the head, so a longer
    // payload is read again from byte 0.
    if (read > payload.size()) payload = frame.getPayload(static_cast<int>(read), 0);
    {
        // Declared outside the call object and inside this block, so the immediate answer follows
        // the handler's own answers and is in the list before it is returned.
        std::optional<CAnswerGuard> guard;
        if (row.answer == EAnswer::Immediate) guard.emplace(frame, answers);
        CCommandCall call(frame, context, std::move(payload), guard ? &*guard : nullptr, answers);
        if (row.dump == EDump::Frame) dumpRequest(frame, row);
        if (row.actionLog != nullptr) row.actionLog(call);
        if (row.dump == EDump::AfterLog) dumpRequest(frame, row);
        bool refused = false;
        for (const SRefusal& refusal : row.refusals) {
            if (!refusal.when(call)) continue;
            refused = true;
            // Every row's refusals share this line: each refusal text keeps a budget of its own.
            if (refusal.log != nullptr) {
                logging::writeBudgeted(logging::Level::error, logging::Site{__FILE__, __LINE__, refusal.log}, refusal.log);
            }
            // Without a status the refusal is silent: the guard, if there is one, must not send
            // its default 0.
            if (refusal.status == kNoStatus) {
                call.dismiss();
            } else if (guard) {
                guard->status(static_cast<uint16_t>(refusal.status));
            } else if (FrameWrapperPtr a = frame.host_answer_immediately(refusal.status, 0, nullptr, 0)) {
                answers.push_back(std::move(a));
            }
            // The first refusal that holds decides; later ones are not evaluated, so their order
            // in the row matters.
            break;
        }
        if (!refused && row.handler != nullptr) row.handler(call);
    }  // the guard appends its answer here
    return answers;
}

size_t rowReadLength(const SCommandRow& row, const std::vector<uint8_t>& head) {
    const SListRead& list = row.list;
    // The count field must lie wholly inside the head; otherwise no list is read.
    if (list.countBytes == 0 || size_t{list.countAt} + list.countBytes > head.size()) return head.size();
    size_t count = 0;
    // Goes from the highest byte down: bytes 03 01 give 1, then 1 * 256 + 3 = 259. With a 4-byte
    // head, 4-byte items and a tail of 1, the result is 4 + 1036 + 1 = 1041.
    for (size_t i = list.countBytes; i-- > 0;) count = count << 8 | head[list.countAt + i];
    if (list.maxCount != 0 && count > list.maxCount) return head.size();
    return head.size() + count * list.itemSize + list.tail;
}

bool registerCommandRow(const SCommandRow& row) {
    platform::LockGuard lock(g_rowsMutex);
    auto [it, added] = g_rows.emplace(row.number, &row);
    // emplace keeps the existing entry. Registering the same row object again succeeds; another
    // object with that number is refused, even with equal contents.
    if (!added && it->second != &row) {
        logging::error("registerCommandRow: {} has a row already", hostCommandName(row.number));
        return false;
    }
    return true;
}

const SCommandRow* commandRow(uint32_t number) {
    platform::LockGuard lock(g_rowsMutex);
    auto it = g_rows.find(number);
    return it != g_rows.end() ? it->second : nullptr;
}

const SCommandRow* commandRowByName(const std::string& className) {
    const std::optional<uint32_t> number = hostCommandNumber(className);
    // A name that yields no number and a number without a row both give null, and createRowCommand
    // then creates nothing.
    return number ? commandRow(*number) : nullptr;
}
