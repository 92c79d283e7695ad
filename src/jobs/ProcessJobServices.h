#pragma once
// What the process-information jobs need from the modules beside them: the
// upgrade package reader (compare, parse) and the USB-disk watcher's
// power-on scan. The composition root hands its implementation to the jobs'
// links (SJobLinks::processJobs); a job handed none takes the unwired
// default, which logs one warning per operation, counts the calls and
// answers "not the same file". Thread-safe (see util/Service.h); called on
// pool threads.

#include <string>

#include "util/Service.h"

class IProcessJobServices {
public:
    virtual ~IProcessJobServices() = default;
    // Whether both files hold the same bytes (false when either is missing).
    virtual bool isSameFile(const std::string& first, const std::string& second) = 0;
    // Parses the package at the path; the result lands in the model's
    // upgrade file state (0 accepted).
    virtual void parseUpgradeFile(const std::string& path) = 0;
    // The power-on USB-disk scan (returns once a disk is known or after its
    // attempts).
    virtual void waitUDiskAtStartup() = 0;
    // True once the service is stopping: a job that waits for the device
    // ends instead of holding the pool's shutdown.
    virtual bool shuttingDown() = 0;
};

service::CUnwired& unwiredProcessJobServices();

// The unwired default: logs "jobs service not wired: <op>" once per operation
// and counts every call. Test doubles derive from it.
class CUnwiredProcessJobServices : public IProcessJobServices {
public:
    bool isSameFile(const std::string&, const std::string&) override {
        note("isSameFile");
        return false;
    }
    void parseUpgradeFile(const std::string&) override { note("parseUpgradeFile"); }
    void waitUDiskAtStartup() override { note("waitUDiskAtStartup"); }
    bool shuttingDown() override {
        note("shuttingDown");
        return false;
    }

protected:
    static void note(const char* operation) { unwiredProcessJobServices().note(operation); }
};

// The one unwired default, shared by every job handed none.
CUnwiredProcessJobServices& unwiredProcessJobServiceDefaults();

// The services a job was handed, or the unwired default when it was handed
// none (null).
IProcessJobServices& handedProcessJobServices(IProcessJobServices* handed);
