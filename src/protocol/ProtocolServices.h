#pragma once
// What the host frame layer needs from above: the TCP clients registered as
// communication objects (the main loop's client table), the picture jobs'
// quick-file states, the image-library job and the cascade state the device
// model keeps (whether a downstream link exists, where its answers go). Answers go to the router's
// send side in the core (protocol/AnswerSink.h), not through here.
// The composition root hands its implementation to the host frames (the
// router's frame set-up), the media jobs' links and the preview lists; an
// object handed none takes the unwired default, which logs one "not wired"
// warning per operation and counts the calls. Thread-safe to call (see
// util/Service.h).

#include <array>
#include <cstdint>

#include <functional>

#include "core/frames/FrameWrapper.h"
#include "core/frames/PassThroughGate.h"
#include "core/frames/ReplyTarget.h"
#include "util/Service.h"

// A copy of an output group's quick-file state: the 24-byte file info, the
// last CRC result (0 none, 1 equal, 2 different), the operation running
// (0 idle, 1 read, 2 CRC, 5 write) and the file size.
struct SQuickFileSnapshot {
    static constexpr size_t kFileInfoSize = 24;
    std::array<uint8_t, kFileInfoSize> fileInfo{};
    uint8_t crcResult = 0;
    uint8_t currentOp = 0;
    uint32_t fileSize = 0;
};

class IProtocolServices {
public:
    virtual ~IProtocolServices() = default;
    // The route of the first alive client registered as that object (with
    // its connection number: a sender refuses it once that connection is
    // gone), or an empty route.
    virtual SFrameRoute routeOfCommunicationObject(int object) = 0;
    // The route of the first client registered as object 7, alive or not, or
    // an empty route.
    virtual SFrameRoute uploadObjectClient() = 0;
    // True when the route names a TCP client registered as that object.
    virtual bool isCommunicationObject(const SFrameRoute& route, int object) = 0;
    // The quick-file state of an output group (the picture jobs own it);
    // false when the group has none.
    virtual bool quickFileState(uint8_t groupIdx, SQuickFileSnapshot& out) = 0;
    // Hands a host's image-library thumbnail read (the 12 request bytes and
    // where the answer goes) to the image-library job, which answers the
    // host itself; false when no job was queued (loop thread).
    virtual bool readImageLibThumbnail(const std::array<uint8_t, 12>& request, const SReplyTarget& reply) = 0;
    // Whether the device has a downstream cascade link (loop thread).
    virtual bool hasCascadeLink() = 0;
    // Keeps where the cascade's answers go, once a host frame was forwarded
    // to it (loop thread).
    virtual void recordCascadeReplyTarget(const SReplyTarget& target) = 0;
    // A copy for the cascaded devices that awaits their answer asks for the
    // cascade route's turn (their answers name no request): Sent, the caller
    // passes it down now; Queued, `later` passes it down when its turn comes;
    // Busy, refused (loop thread).
    virtual CPassThroughGate::ESubmit requestCascadeTurn(const SReplyTarget& target, std::function<void()> later) = 0;
};

service::CUnwired& unwiredProtocolServices();

// The unwired default: logs "protocol service not wired: <op>" once per
// operation and counts every call. Test doubles derive from it and override
// what they record.
class CUnwiredProtocolServices : public IProtocolServices {
public:
    SFrameRoute routeOfCommunicationObject(int) override {
        note("routeOfCommunicationObject");
        return {};
    }
    SFrameRoute uploadObjectClient() override {
        note("uploadObjectClient");
        return {};
    }
    bool isCommunicationObject(const SFrameRoute&, int) override {
        note("isCommunicationObject");
        return false;
    }
    bool quickFileState(uint8_t, SQuickFileSnapshot&) override {
        note("quickFileState");
        return false;
    }
    bool readImageLibThumbnail(const std::array<uint8_t, 12>&, const SReplyTarget&) override {
        note("readImageLibThumbnail");
        return false;
    }
    bool hasCascadeLink() override {
        note("hasCascadeLink");
        return false;
    }
    void recordCascadeReplyTarget(const SReplyTarget&) override { note("recordCascadeReplyTarget"); }
    CPassThroughGate::ESubmit requestCascadeTurn(const SReplyTarget&, std::function<void()>) override {
        note("requestCascadeTurn");
        return CPassThroughGate::ESubmit::Sent;
    }

protected:
    static void note(const char* operation) { unwiredProtocolServices().note(operation); }
};

// The one unwired default, for an implementation that forwards an operation
// whose owner is not built yet.
CUnwiredProtocolServices& unwiredProtocolServiceDefaults();

// The services an object was handed, or the unwired default when it was
// handed none (null).
IProtocolServices& handedProtocolServices(IProtocolServices* handed);
