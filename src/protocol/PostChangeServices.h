#pragma once
// What a host command needs once it has changed the model: uploads of the
// changed data blocks to the hosts that asked for them (saves are requested
// with params/save/SaveRequest.h; FPGA parameter blocks go to the driver in
// fpga, which every caller sits above). Each requester is handed its
// IUploadRequests by whoever builds it, from the composition root down; one
// handed none takes the unwired default, which logs a warning once per
// operation and counts the calls. Thread-safe to call (see util/Service.h);
// tests hand recording fakes to what they build.

#include <cstdint>
#include <vector>

#include "core/UploadRequest.h"
#include "util/Service.h"

using DataBlockCodes = std::vector<uint16_t>;
using UploadIds = std::vector<uint16_t>;

// Bits 0-15 the slot, bits 16-23 the board type, the top byte zero.
constexpr uint32_t makeBoardKey(uint16_t slot, uint8_t boardType) {
    return static_cast<uint32_t>(slot) | (static_cast<uint32_t>(boardType) << 16);
}

class IUploadRequests {
public:
    virtual ~IUploadRequests() = default;
    // Pushes data blocks to the hosts (any thread).
    virtual void requestUpload(const SUploadRequest& request) = 0;
};

service::CUnwired& unwiredUploadRequests();

// An upload request answering the host request behind `reply`.
SUploadRequest withReply(SUploadRequest request, const SReplyTarget& reply);

// The unwired default: logs "<slot> service not wired: <op>" once per
// operation and counts every call. Test doubles derive from it and
// override what they record.
class CUnwiredUploadRequests : public IUploadRequests {
public:
    void requestUpload(const SUploadRequest&) override { unwiredUploadRequests().note("requestUpload"); }
};

// The one unwired upload default, for an object built without an upload
// requester (a test that does not look at uploads).
CUnwiredUploadRequests& unwiredUploadRequestDefaults();

// The requester an object was handed, or the unwired default when none was.
IUploadRequests& handedUploadRequests(IUploadRequests* handed);
