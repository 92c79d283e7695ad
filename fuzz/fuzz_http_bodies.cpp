// Feeds arbitrary request bodies to the monitoring API's threshold checks
// and device reads, as the HTTP server's workers would: every body is either
// accepted with the fixed answer or refused with 405 and no body.

#include <httplib.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "monitor/HttpApiDevice.h"
#include "monitor/MonitorManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static MonitorManager* monitor = new MonitorManager();  // lives for the run, as in the service
    static HttpApiDevice* api = new HttpApiDevice(monitor);
    httplib::Request request;
    request.method = "POST";
    request.body.assign(reinterpret_cast<const char*>(data), size);
    void (HttpApiDevice::*const checks[])(const httplib::Request&, httplib::Response&) = {
        &HttpApiDevice::checkMemory, &HttpApiDevice::checkDisk, &HttpApiDevice::checkCpu, &HttpApiDevice::checkTemperature};
    httplib::Response response;
    (api->*checks[size % 4])(request, response);
    if (response.status == 200) {
        if (response.body != R"({"ret":0,"message":"success"})") __builtin_trap();
    } else if (response.status != 405 || !response.body.empty()) {
        __builtin_trap();
    }
    httplib::Response read;
    api->getDisk(request, read);
    if (read.status != 200) __builtin_trap();
    return 0;
}
