#pragma once
// A protocol service a test hands to what it builds (a host frame, a media
// job's links, a report frame, a preview list): client look-ups, quick-file states and the cascade link
// answer what the test sets; cascade reply targets (and requests for the cascade route) are recorded in order. Answers do not pass here: they go to the frame output
// (support/FakeFrameOutput.h).

#include <functional>
#include <map>
#include <vector>

#include "core/links/TcpHostServer.h"
#include "protocol/ProtocolServices.h"

namespace testsupport {

class FakeProtocolServices : public CUnwiredProtocolServices {
public:
    SFrameRoute routeOfCommunicationObject(int object) override {
        return routeOf(byObject ? byObject(object) : nullptr);
    }
    SFrameRoute uploadObjectClient() override { return routeOf(uploadObject ? uploadObject() : nullptr); }
    bool isCommunicationObject(const SFrameRoute& route, int object) override {
        return routeIsObject && routeIsObject(route, object);
    }
    bool quickFileState(uint8_t groupIdx, SQuickFileSnapshot& out) override {
        if (quickFileLookup) return quickFileLookup(groupIdx, out);
        const auto it = quickFiles.find(groupIdx);
        if (it == quickFiles.end()) return false;
        out = it->second;
        return true;
    }
    bool hasCascadeLink() override { return cascadeLink; }
    void recordCascadeReplyTarget(const SReplyTarget& target) override { cascadeTargets.push_back(target); }
    // A request that awaits the cascade's answer is recorded the same; it
    // gets `cascadeTurn` (its `later` kept in `cascadeLater` unless Sent).
    CPassThroughGate::ESubmit requestCascadeTurn(const SReplyTarget& target, std::function<void()> later) override {
        cascadeTargets.push_back(target);
        if (cascadeTurn != CPassThroughGate::ESubmit::Sent) cascadeLater.push_back(std::move(later));
        return cascadeTurn;
    }

    std::function<void*(int)> byObject;
    uint64_t objectSerial = 0;  // the connection number of byObject's and uploadObject's clients
    std::function<void*()> uploadObject;
    std::function<bool(const SFrameRoute&, int)> routeIsObject;  // false when unset
    std::map<uint8_t, SQuickFileSnapshot> quickFiles;
    std::function<bool(uint8_t, SQuickFileSnapshot&)> quickFileLookup;  // in place of quickFiles when set
    bool cascadeLink = false;
    std::vector<SReplyTarget> cascadeTargets;
    CPassThroughGate::ESubmit cascadeTurn = CPassThroughGate::ESubmit::Sent;
    std::vector<std::function<void()>> cascadeLater;

private:
    // A client token as the TCP server would route it: an empty route for none.
    SFrameRoute routeOf(void* token) const {
        return token == nullptr ? SFrameRoute{} : tcpClientRoute(static_cast<bufferevent*>(token), objectSerial);
    }
};

}  // namespace testsupport
