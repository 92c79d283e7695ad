/*
 * Maps frame class names to creator functions and builds the handler object for a received frame.
 * Names made of the host prefix and six hex digits are kept by number, all others by string, and
 * both maps share one mutex. For a frame, createFrame() derives the name from its channel kind and
 * first bytes, looks up the creator, calls it and takes ownership of the result.
 */
#include "core/frames/BaseFrameFactory.h"

#include <cstdio>
#include <map>
#include "platform/Locks.h"
#include <optional>

#include "platform/Log.h"

#include "platform/FpgaFrameHeader.h"

namespace {

constexpr char kHostCommandPrefix[] = "CHostToArmFrame";
constexpr size_t kHostCommandPrefixLen = sizeof(kHostCommandPrefix) - 1;

struct SEntry {
    CBaseFrameFactory::Creator creator = nullptr;
    bool stub = false;
};

// The caller of find() must hold the mutex for as long as it uses the returned entry, since a
// later registration may overwrite it.
struct Registry {
    platform::Mutex mutex;
    std::map<uint32_t, SEntry> commands;
    std::map<std::string, SEntry> names;

    // The entry a name maps to, or null.
    const SEntry* find(const std::string& className) {
        if (const std::optional<uint32_t> number = hostCommandNumber(className)) {
            // A command name is looked up by number alone and does not fall through to the string
            // map.
            auto it = commands.find(*number);
            return it != commands.end() ? &it->second : nullptr;
        }
        auto it = names.find(className);
        return it != names.end() ? &it->second : nullptr;
    }
};

Registry& registry() {
    // Built at first use, so registrations made by static initialisers in other source files work
    // in whatever order those run.
    static Registry r;
    return r;
}

// One rule for names and numbers: the same creator again changes nothing, a
// real class replaces a stub, anything else keeps what is there.
bool add(SEntry& slot, bool fresh, SEntry entry, const std::string& name) {
    // A fresh slot still holds the empty entry that try_emplace made, so it is filled by a stub or
    // a real class alike.
    if (fresh || slot.creator == entry.creator || (slot.stub && !entry.stub)) {
        slot = entry;
        return true;
    }
    if (entry.stub) {
        logging::warn("{}: stub for {} refused, a real class is registered", "CBaseFrameFactory", name);
    } else {
        logging::error("{}: second registration of {} refused", "CBaseFrameFactory", name);
    }
    return false;
}

bool addCommand(uint32_t number, SEntry entry) {
    // A name has room for three bytes only: 0x1000001 would be cut to "000001" and take the name
    // of command 1.
    if (entry.creator == nullptr || number > 0xFFFFFF) return false;
    Registry& r = registry();
    platform::LockGuard lock(r.mutex);
    // The new entry has no creator until add() fills it, so both steps stay under one lock.
    auto [it, fresh] = r.commands.try_emplace(number);
    return add(it->second, fresh, entry, hostCommandName(number));
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    // Upper-case digits are refused too, so "CHostToArmFrame0000AB" is a plain name and not
    // command 0xAB.
    return -1;
}

}  // namespace

std::string hostCommandName(uint32_t number) {
    // Six digits and the terminator need seven bytes.
    char text[8];
    std::snprintf(text, sizeof(text), "%02x%02x%02x", (number >> 16) & 0xFF, (number >> 8) & 0xFF, number & 0xFF);
    return std::string(kHostCommandPrefix) + text;
}

std::optional<uint32_t> hostCommandNumber(const std::string& className) {
    // Exactly the prefix and six lower-case hex digits, as the parser makes
    // them; the middle classes ("CHostToArmFrame00") are plain names.
    if (className.size() != kHostCommandPrefixLen + 6 || className.compare(0, kHostCommandPrefixLen, kHostCommandPrefix) != 0) {
        return std::nullopt;
    }
    uint32_t number = 0;
    for (size_t i = kHostCommandPrefixLen; i < className.size(); ++i) {
        const int digit = hexDigit(className[i]);
        if (digit < 0) return std::nullopt;
        // Each digit moves the earlier ones up four bits: "000112" ends as 0x112.
        number = (number << 4) | static_cast<uint32_t>(digit);
    }
    return number;
}

bool CBaseFrameFactory::registerClass(const char* className, Creator creator) {
    if (className == nullptr || creator == nullptr) return false;
    const std::string name(className);
    // Sent to the number map, so that registering by name and by number reach the same entry.
    if (const std::optional<uint32_t> number = hostCommandNumber(name)) return addCommand(*number, {creator, false});
    Registry& r = registry();
    platform::LockGuard lock(r.mutex);
    auto [it, fresh] = r.names.try_emplace(name);
    return add(it->second, fresh, {creator, false}, name);
}

bool CBaseFrameFactory::registerCommand(uint32_t number, Creator creator) { return addCommand(number, {creator, false}); }

bool CBaseFrameFactory::registerStub(uint32_t number, Creator creator) { return addCommand(number, {creator, true}); }

CObject* CBaseFrameFactory::createObject(const std::string& className) {
    Creator creator = nullptr;
    {
        Registry& r = registry();
        platform::LockGuard lock(r.mutex);
        // Only the creator is copied under the lock; it is called after release, so a creator may
        // itself use the factory and a slow one does not hold up lookups.
        if (const SEntry* entry = r.find(className)) creator = entry->creator;
    }
    return creator ? creator(className) : nullptr;
}

bool CBaseFrameFactory::isRegistered(const std::string& className) {
    Registry& r = registry();
    platform::LockGuard lock(r.mutex);
    return r.find(className) != nullptr;
}

bool CBaseFrameFactory::isStub(const std::string& className) {
    Registry& r = registry();
    platform::LockGuard lock(r.mutex);
    const SEntry* entry = r.find(className);
    return entry != nullptr && entry->stub;
}

// An empty name means that the frame cannot be classed: it is null, too short, without data or
// from a channel of neither kind.
std::string CBaseFrameFactory::getFrameClassName(const FrameWrapperPtr& frame) {
    if (!frame) return {};
    const EChannelKind kind = channelKind(frame->channelType);
    if (readsHostFrames(kind)) {
        if (frame->data == nullptr || frame->bufferSize < 3) return {};
        // The first two bytes are low byte first, the third follows as it is: 34 12 56 gives
        // "CHostToArmFrame123456".
        return hostCommandName(static_cast<uint32_t>(frame->data[1]) << 16 | static_cast<uint32_t>(frame->data[0]) << 8 |
                               frame->data[2]);
    }
    if (readsFpgaFrames(kind)) {
        // The command byte itself must be inside the buffer, so a size equal to its offset is
        // still too short.
        if (frame->data == nullptr || frame->bufferSize <= static_cast<int64_t>(kFpgaCommandOffset)) return {};
        char text[4];
        std::snprintf(text, sizeof(text), "%02x", frame->data[kFpgaCommandOffset]);
        return std::string("CFpgaToArmFrame") + text;
    }
    logging::warn("Unknown FrameType, simulator ??");
    return {};
}

std::shared_ptr<CBaseFrame> CBaseFrameFactory::createFrame(const FrameWrapperPtr& frame) {
    const std::string name = getFrameClassName(frame);
    logging::debug("{}/{}: {}", "CBaseFrameFactory", "createFrame", name);
    if (name.empty()) return {};
    CObject* object = createObject(name);
    // Null when the name is not registered or its creator returned null.
    if (object == nullptr) return {};
    auto* asFrame = dynamic_cast<CBaseFrame*>(object);
    if (asFrame == nullptr) {
        // The creator's raw pointer belongs to this method, so an object that is no frame is freed
        // here; the virtual destructor of CObject makes that correct.
        delete object;
        return {};
    }
    return std::shared_ptr<CBaseFrame>(asFrame);
}
