#pragma once
// One request to save stored settings: what is saved and, where a category
// has more than one file, which board or group. Commands (through their
// context), jobs, pictures and upgrades hand this value unchanged to the one
// save thread (CSaveProcessorParamThread::requestSave); nothing maps it on
// the way. A requester gets an ISaveRequests from whoever builds it, from
// the composition root down. Plain value.

#include <cstdint>

#include "util/Service.h"

// The parameter files a change is saved to.
enum class ESaveKind : uint8_t {
    Basic,         // the device record
    Security,      // the security file
    InputBoard,    // one input board's file: slot and boardType
    OutputBoard,   // one output board's file: slot and boardType
    OutputBoards,  // the file of every output board present
    OutputGroup,   // group names the group that changed; the job writes every group
    OutputGroups,  // every group's files
    All,           // everything: supersedes the rest of its batch
    PreviewBoard,  // the preview board's file
};

struct SSaveRequest {
    ESaveKind kind = ESaveKind::Basic;
    uint8_t group = 0;
    uint16_t slot = 0;
    uint8_t boardType = 0;
};

// Where a save request goes. Thread-safe.
class ISaveRequests {
public:
    virtual ~ISaveRequests() = default;
    // Queues the save. False while the stored settings are held back (the
    // power-on load waits for a package it could not unpack): the request
    // waits with the held saves and a change made now is undone when that
    // package loads, so a host must be told its change did not take.
    virtual bool requestSave(const SSaveRequest& request) = 0;
};

service::CUnwired& unwiredParamSaveRequests();

// The unwired default: logs "save-request service not wired: requestSave"
// once and counts every call; nothing holds it back, so it answers true.
// Test doubles derive from it.
class CUnwiredSaveRequests : public ISaveRequests {
public:
    bool requestSave(const SSaveRequest&) override {
        unwiredParamSaveRequests().note("requestSave");
        return true;
    }
};

// The one unwired default, for an owner that has no requester to hand on yet.
CUnwiredSaveRequests& unwiredSaveRequestDefaults();

// The requester an object was handed, or the unwired default when it was
// handed none.
ISaveRequests& handedSaveRequests(ISaveRequests* handed);
