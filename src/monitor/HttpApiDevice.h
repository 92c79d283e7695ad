#pragma once
// The HTTP API of the main board's own health: four GET routes answer the
// latest device sample (temperature, CPU, memory, disk sizes) and four POST
// routes switch a threshold check on or off by publishing a pipeline
// setting on "MonitorPipeline". No state of its own; safe on several worker
// threads at once.

#include <cstdint>
#include <string>

#include "util/JsonTeardown.h"

#include "monitor/HttpApiBase.h"

class HttpApiDevice : public IHttpApiBase {
public:
    explicit HttpApiDevice(MonitorManager* owner);

    void getMemory(const httplib::Request& request, httplib::Response& response);
    void getDisk(const httplib::Request& request, httplib::Response& response);
    void getCpu(const httplib::Request& request, httplib::Response& response);
    void getTemperature(const httplib::Request& request, httplib::Response& response);
    void checkMemory(const httplib::Request& request, httplib::Response& response);
    void checkDisk(const httplib::Request& request, httplib::Response& response);
    void checkCpu(const httplib::Request& request, httplib::Response& response);
    void checkTemperature(const httplib::Request& request, httplib::Response& response);

    // The check of a request body, published on success: the body must be a
    // JSON object with "isCheck", within kMaxBodyBytes and kMaxJsonDepth.
    // False: refuse with 405.
    bool publishCheck(const std::string& body, uint32_t item) const;

    // The answer texts: {"ret":0,"message":"success","data":<data>} (the
    // caller's value is taken over and left null), and the same without "data".
    static std::string makeDataAnswer(jsonteardown::ordered_json& data);
    static std::string makeOkAnswer();

    static constexpr uint32_t kCheckGroup = 0x150010;
    static constexpr uint32_t kItemTemperature = 0x160001;
    static constexpr uint32_t kItemCpu = 0x160002;
    static constexpr uint32_t kItemMemory = 0x160003;
    static constexpr uint32_t kItemDisk = 0x160004;

private:
    enum class EFigure { Memory, Disk, Cpu, Temperature };
    void answerFigure(EFigure figure, httplib::Response& response);
    void answerCheck(const httplib::Request& request, httplib::Response& response, uint32_t item);
};
