/*
 * Turns a received frame into an object of the class its bytes name. createFrame builds the name
 * from the channel type and a few data bytes, looks up the creator in one process-wide map and
 * keeps the result only if it is a CBaseFrame. A failure at any step ends in an empty pointer, so
 * callers must test it.
 */
#include "core/BaseFrameFactory.h"

#include <cstdio>
#include <map>
#include <mutex>

#include <spdlog/spdlog.h>

namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, CBaseFrameFactory::Creator> creators;
};

Registry& registry() {
    // Built on the first call, so it exists before the first registration whichever module
    // registers first.
    static Registry r;
    return r;
}

constexpr uint32_t kHostChannelMask = 0x2BE;  // 1, 2, 3, 4, 5, 7, 9
constexpr uint32_t kFpgaChannelMask = 0x141;  // 0, 6, 8

}  // namespace

void CBaseFrameFactory::registerClass(const char* className, Creator creator) {
    if (className == nullptr || creator == nullptr) return;
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.creators[className] = creator;
}

CObject* CBaseFrameFactory::createObject(const std::string& className) {
    Creator creator = nullptr;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        auto it = r.creators.find(className);
        if (it != r.creators.end()) creator = it->second;
    }
    // Called after the lock is released: the mutex is not recursive, so a creator that used the
    // factory under it would deadlock.
    return creator ? creator(className) : nullptr;
}

bool CBaseFrameFactory::isRegistered(const std::string& className) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.creators.count(className) != 0;
}

std::string CBaseFrameFactory::getFrameClassName(const FrameWrapperPtr& frame) {
    if (!frame) return {};
    const int32_t channel = frame->channelType;
    // The range check must come before the shifts below, since shifting by a negative or too large
    // count is undefined.
    const bool known = channel >= 0 && channel <= 9;
    if (known && ((kHostChannelMask >> channel) & 1u)) {
        if (frame->data == nullptr || frame->bufferSize < 3) return {};
        char text[8];
        // Byte 1 comes before byte 0: data 05 12 03 gives "CHostToArmFrame120503", in lower-case
        // hex, which registered names must match exactly.
        std::snprintf(text, sizeof(text), "%02x%02x%02x", frame->data[1], frame->data[0], frame->data[2]);
        return std::string("CHostToArmFrame") + text;
    }
    if (known && ((kFpgaChannelMask >> channel) & 1u)) {
        if (frame->data == nullptr || frame->bufferSize < 17) return {};
        char text[4];
        std::snprintf(text, sizeof(text), "%02x", frame->data[16]);
        return std::string("CFpgaToArmFrame") + text;
    }
    spdlog::warn("Unknown FrameType, simulator ??");
    return {};
}

std::shared_ptr<CBaseFrame> CBaseFrameFactory::createFrame(const FrameWrapperPtr& frame) {
    const std::string name = getFrameClassName(frame);
    spdlog::debug("{}/{}: {}", "CBaseFrameFactory", "createFrame", name);
    if (name.empty()) return {};
    CObject* object = createObject(name);
    if (object == nullptr) return {};
    auto* asFrame = dynamic_cast<CBaseFrame*>(object);
    if (asFrame == nullptr) {
        // Nothing else owns the object yet, so it is freed here when the cast fails.
        delete object;
        return {};
    }
    return std::shared_ptr<CBaseFrame>(asFrame);
}
