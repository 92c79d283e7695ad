#pragma once
// A recording protocol service, installed for the object's life (the
// previous one comes back after): answers are recorded or handed to the
// test's function; client look-ups and quick-file states answer what the
// test sets. Thread-safe recording.

#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "protocol/ProtocolServices.h"

namespace testsupport {

class FakeProtocolServices : public CUnwiredProtocolServices {
public:
    FakeProtocolServices() : m_guard(*this) {}

    void sendAnswer(const FrameWrapperPtr& answer) override {
        if (onAnswer) {
            onAnswer(answer);
            return;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answers.push_back(answer);
    }
    SClientRoute routeOfCommunicationObject(int object) override {
        return {byObject ? byObject(object) : nullptr, objectSerial};
    }
    SClientRoute uploadObjectClient() override { return {uploadObject ? uploadObject() : nullptr, objectSerial}; }
    bool isCommunicationObject(const _stFrameWrapper& route, int object) override {
        return routeIsObject && routeIsObject(route, object);
    }
    bool quickFileState(uint8_t groupIdx, SQuickFileSnapshot& out) override {
        if (quickFileLookup) return quickFileLookup(groupIdx, out);
        const auto it = quickFiles.find(groupIdx);
        if (it == quickFiles.end()) return false;
        out = it->second;
        return true;
    }

    std::vector<FrameWrapperPtr> answers() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_answers;
    }

    std::function<void(const FrameWrapperPtr&)> onAnswer;
    std::function<void*(int)> byObject;
    uint64_t objectSerial = 0;  // the connection number of byObject's and uploadObject's clients
    std::function<void*()> uploadObject;
    std::function<bool(const _stFrameWrapper&, int)> routeIsObject;  // false when unset
    std::map<uint8_t, SQuickFileSnapshot> quickFiles;
    std::function<bool(uint8_t, SQuickFileSnapshot&)> quickFileLookup;  // in place of quickFiles when set

private:
    mutable std::mutex m_mutex;
    std::vector<FrameWrapperPtr> m_answers;
    ScopedProtocolServices m_guard;  // last: restored before the members go
};

}  // namespace testsupport
