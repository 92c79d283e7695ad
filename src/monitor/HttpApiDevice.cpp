/*
 * Serves the main board's figures over GET and takes check settings over POST. A GET handler reads
 * the latest stored sample and wraps the wanted part in the common answer. A POST handler bounds
 * and parses the body, then publishes it on the message bus for the pipeline topic, so the check
 * itself does not run in the request. The small public handlers only choose a figure or an item;
 * answerFigure and answerCheck do the shared work.
 */
#include "monitor/HttpApiDevice.h"

#include <httplib.h>

#include <nlohmann/json.hpp>

#include "util/JsonOrderedMap.h"
#include "util/JsonTeardown.h"
#include "util/JsonObject.h"

#include "monitor/MonitorDataStorage.h"
#include "monitor/MonitorManager.h"
#include "monitor/SelfMessager.h"

using devapi_json = jsonteardown::ordered_json;

// Takes the data over instead of copying it, so the caller's value is null afterwards and must not
// be read for its content.
std::string HttpApiDevice::makeDataAnswer(devapi_json& data) {
    devapi_json answer;
    const CJsonRelease answerGoes(answer);
    answer["ret"] = 0;
    answer["message"] = "success";
    answer["data"] = std::move(data);
    // Leaves a definite null behind, whatever state the move left.
    data = nullptr;
    return answer.dump();
}

std::string HttpApiDevice::makeOkAnswer() {
    devapi_json answer;
    const CJsonRelease answerGoes(answer);
    answer["ret"] = 0;
    answer["message"] = "success";
    return answer.dump();
}

// Binds each handler to this object, so the maps of the base class can call it like a plain
// function.
HttpApiDevice::HttpApiDevice(MonitorManager* owner) : IHttpApiBase(owner) {
    auto bind = [this](void (HttpApiDevice::*handler)(const httplib::Request&, httplib::Response&)) {
        // The handler pointer is captured by value, as the parameter of bind is gone by the time a
        // request arrives.
        return [this, handler](const httplib::Request& request, httplib::Response& response) {
            (this->*handler)(request, response);
        };
    };
    registerRoute(EMethod::Get, kRouteDeviceTemperature, bind(&HttpApiDevice::getTemperature));
    registerRoute(EMethod::Get, kRouteDeviceDisk, bind(&HttpApiDevice::getDisk));
    registerRoute(EMethod::Get, kRouteDeviceCpu, bind(&HttpApiDevice::getCpu));
    registerRoute(EMethod::Get, kRouteDeviceMemory, bind(&HttpApiDevice::getMemory));
    registerRoute(EMethod::Post, kRouteCheckDeviceMemory, bind(&HttpApiDevice::checkMemory));
    registerRoute(EMethod::Post, kRouteCheckDeviceDisk, bind(&HttpApiDevice::checkDisk));
    registerRoute(EMethod::Post, kRouteCheckDeviceCpu, bind(&HttpApiDevice::checkCpu));
    registerRoute(EMethod::Post, kRouteCheckDeviceTemperature, bind(&HttpApiDevice::checkTemperature));
}

void HttpApiDevice::getMemory(const httplib::Request&, httplib::Response& response) {
    answerFigure(EFigure::Memory, response);
}
void HttpApiDevice::getDisk(const httplib::Request&, httplib::Response& response) {
    answerFigure(EFigure::Disk, response);
}
void HttpApiDevice::getCpu(const httplib::Request&, httplib::Response& response) { answerFigure(EFigure::Cpu, response); }
void HttpApiDevice::getTemperature(const httplib::Request&, httplib::Response& response) {
    answerFigure(EFigure::Temperature, response);
}

void HttpApiDevice::checkMemory(const httplib::Request& request, httplib::Response& response) {
    answerCheck(request, response, kItemMemory);
}
void HttpApiDevice::checkDisk(const httplib::Request& request, httplib::Response& response) {
    answerCheck(request, response, kItemDisk);
}
void HttpApiDevice::checkCpu(const httplib::Request& request, httplib::Response& response) {
    answerCheck(request, response, kItemCpu);
}
void HttpApiDevice::checkTemperature(const httplib::Request& request, httplib::Response& response) {
    answerCheck(request, response, kItemTemperature);
}

void HttpApiDevice::answerFigure(EFigure figure, httplib::Response& response) {
    MonitorDataStorageManager* storage = m_monitorManager != nullptr ? m_monitorManager->getDataStorageManager() : nullptr;
    DeviceInfoStore* store = storage != nullptr ? storage->getDeviceInfoStore() : nullptr;
    // Without a store the answer is status 200 with an empty body, not the usual "ret" and
    // "message" object, so a client must be ready for no JSON at all.
    if (store == nullptr) {
        writeAnswer(response, std::string());
        return;
    }
    // Works on a local copy of the sample, so building the JSON needs no further access to the
    // store.
    SDeviceCaptureInfo info;
    store->get(info);
    devapi_json data;
    const CJsonRelease dataGoes(data);
    switch (figure) {
        case EFigure::Temperature:
            data["temperature"] = info.temperature;
            break;
        case EFigure::Cpu:
            data["cpuRate"] = static_cast<double>(info.cpuUsage);
            break;
        case EFigure::Memory:
            data["memoryTotal"] = info.memoryTotal;
            data["memoryAvailable"] = info.memoryAvailable;
            break;
        case EFigure::Disk:
            // Made an array before the loop, so a sample without disks answers with [] and not
            // null. The other figures turn the null value into an object by their first key.
            jsonteardown::replace(data, devapi_json::array());
            for (const auto& [path, capacity] : info.diskCapacity) {
                devapi_json entry;
                const CJsonRelease entryGoes(entry);
                entry["path"] = path;
                entry["capacity"] = capacity;
                // Moved into the array, which leaves nothing of the entry to copy.
                data.push_back(std::move(entry));
            }
            break;
    }
    writeAnswer(response, makeDataAnswer(data));
}

// True means the body was accepted: within bounds, a JSON object, and with an "isCheck" member.
// False makes the caller refuse the request, and nothing has been published then.
bool HttpApiDevice::publishCheck(const std::string& body, uint32_t item) const {
    // The condition is parsed again by the analysis: too deep a body is
    // refused before either parse.
    if (!bodyWithinBounds(body)) return false;
    // Counted after the bounds check, so a body refused for its size or depth does not add to the
    // parse count.
    countParse();
    devapi_json document;
    const CJsonRelease documentGoes(document);
    // The object test must come before the member lookup: a body such as [1] parses well but has
    // no members.
    if (!jsonteardown::parse(body, document) || !document.is_object()) return false;
    auto isCheck = document.find("isCheck");
    if (isCheck == document.end()) return false;
    MonitorMessage::tagMonitorPipelineSettings message;
    // Only a boolean true sets the flag. {"isCheck":1} and {"isCheck":"true"} are accepted and
    // published with 0.
    message.checkFlag = isCheck->is_boolean() && isCheck->get<bool>() ? 1 : 0;
    message.pipelineType.group = kCheckGroup;
    message.pipelineType.item = item;
    // The whole body travels as text, so the receiver can read members that are not looked at
    // here.
    message.condition = body;
    // Without a bus the message is dropped, and the result is still true.
    if (SelfMessager* bus = busOf(m_monitorManager)) bus->publish(monitorTopicName(kTopicMonitorPipeline), message);
    return true;
}

// The order decides the status: too many values gives 413, a body that publishCheck turns down
// gives 405, and the rest get 200.
void HttpApiDevice::answerCheck(const httplib::Request& request, httplib::Response& response, uint32_t item) {
    // The response is already complete when this returns true, so nothing more may be written to
    // it.
    if (refuseOverValues(request, response)) return;
    if (!publishCheck(request.body, item)) {
        refuse(response);
        return;
    }
    writeAnswer(response, makeOkAnswer());
}
