/*
 * Answers two POST queries about receiver cards: a short list of index and model, and a full
 * record for each card. Both handlers take the same path: bounds, parseQuery() into a query, a
 * search in the card store reached through the manager, then a static builder that turns the found
 * rows into JSON text. A missing manager, storage or store is answered like a search without hits:
 * success with an empty list.
 */
#include "monitor/HttpApiReceiver.h"

#include <httplib.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "util/JsonOrderedMap.h"
#include "util/JsonTeardown.h"

#include "monitor/MonitorManager.h"

using rcvapi_json = jsonteardown::ordered_json;

namespace {

// Only integers that fit 32 bits are read; any other value reads 0, never
// a converted float, string or boolean.
int32_t rcvApiInt(const rcvapi_json& document, const char* key) {
    auto it = document.find(key);
    if (it == document.end() || !it->is_number_integer()) return 0;
    // Unsigned values get their own branch so that the range is tested before any narrowing:
    // 4294967295 reads 0, not -1.
    if (it->is_number_unsigned()) {
        const uint64_t v = it->get<uint64_t>();
        return v <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) ? static_cast<int32_t>(v) : 0;
    }
    const int64_t v = it->get<int64_t>();
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return 0;
    return static_cast<int32_t>(v);
}

}  // namespace

// Both handlers hold this pointer, so they must not be called once the object is gone.
HttpApiReceiver::HttpApiReceiver(MonitorManager* owner) : IHttpApiBase(owner) {
    registerRoute(EMethod::Post, kRouteReceiverModel,
                  [this](const httplib::Request& request, httplib::Response& response) { getReceiverModels(request, response); });
    registerRoute(EMethod::Post, kRouteReceiverInfos,
                  [this](const httplib::Request& request, httplib::Response& response) { getReceiverInfos(request, response); });
}

// Looked up for each request and not kept, so the handlers use whatever store the manager has at
// that moment. Null when any link of the chain is missing.
RecvCardInfoStore* HttpApiReceiver::store() const {
    MonitorDataStorageManager* storage = m_monitorManager != nullptr ? m_monitorManager->getDataStorageManager() : nullptr;
    return storage != nullptr ? storage->getRecvCardStore() : nullptr;
}

// Fields that are absent read 0, so {} is a valid query with six zeros. On false the query is left
// untouched and the callers refuse the request.
bool HttpApiReceiver::parseQuery(const std::string& body, SRcvCardQuery& query) const {
    if (!bodyWithinBounds(body)) return false;
    countParse();
    rcvapi_json document;
    const CJsonRelease documentGoes(document);
    if (!jsonteardown::parse(body, document) || !document.is_object()) return false;
    query.detectMode = rcvApiInt(document, "detectMode");
    query.boardId = rcvApiInt(document, "boardId");
    query.boardType = rcvApiInt(document, "boardType");
    query.interfaceId = rcvApiInt(document, "interfaceId");
    query.startRecvIndex = rcvApiInt(document, "startRecvIndex");
    query.endRecvIndex = rcvApiInt(document, "endRecvIndex");
    return true;
}

// The members are dumped in the order they are added here: "ret", "message", "recvData".
std::string HttpApiReceiver::makeModelsAnswer(const std::vector<SRcvModelEntry>& rows) {
    rcvapi_json answer;
    const CJsonRelease answerGoes(answer);
    answer["ret"] = 0;
    answer["message"] = "success";
    // Made an array at once: a default value is null, and without rows the answer would hold null
    // in place of [].
    rcvapi_json list = rcvapi_json::array();
    const CJsonRelease listGoes(list);
    for (const SRcvModelEntry& row : rows) {
        rcvapi_json item;
        const CJsonRelease itemGoes(item);
        item["recvIndex"] = row.recvIndex;
        item["model"] = row.model;
        list.push_back(std::move(item));
    }
    answer["recvData"] = std::move(list);
    return answer.dump();
}

// The envelope differs from the models answer: "code" is 20000 and the cards sit under "data", in
// "rcvData". The inner objects are filled first and then moved into their parents, so each must be
// complete before its move.
std::string HttpApiReceiver::makeInfosAnswer(const std::vector<SRcvCardRecord>& records) {
    using F = SRcvCardInfo;
    rcvapi_json list = rcvapi_json::array();
    const CJsonRelease listGoes(list);
    for (const SRcvCardRecord& record : records) {
        const SRcvCardInfo& info = record.info;
        // Widening to double is exact, so the float's own rounding shows: a stored 3.3 is written
        // as 3.299999952316284. The library writes NaN and infinity as null.
        auto f = [&info](size_t offset) { return static_cast<double>(info.get<float>(offset)); };
        // Any byte other than 0 counts as true, not just 1.
        auto flag = [&info](size_t offset) { return info.get<uint8_t>(offset) != 0; };
        rcvapi_json card;
        const CJsonRelease cardGoes(card);
        // The board and interface numbers come from the record's mark; the card's other fields are
        // read from info by offset.
        card["boardId"] = record.mark.boardId;
        card["boardType"] = record.mark.boardType;
        card["interfaceId"] = record.mark.interfaceId;
        card["recvIndex"] = info.get<uint32_t>(F::kRecvIndex);
        card["model"] = info.get<int32_t>(F::kModel);
        card["armMajorVersion"] = info.get<int32_t>(F::kArmMajorVersion);
        card["armMinorVersion"] = info.get<int32_t>(F::kArmMinorVersion);
        rcvapi_json area;
        const CJsonRelease areaGoes(area);
        area["x"] = info.get<int32_t>(F::kX);
        area["y"] = info.get<int32_t>(F::kY);
        area["width"] = info.get<int32_t>(F::kWidth);
        area["height"] = info.get<int32_t>(F::kHeight);
        card["controlArea"] = std::move(area);
        rcvapi_json monitor;
        const CJsonRelease monitorGoes(monitor);
        monitor["voltage"] = f(F::kVoltage);
        monitor["batteryVoltage"] = f(F::kBatteryVoltage);
        monitor["externalVoltage1"] = f(F::kExternalVoltage1);
        monitor["externalVoltage2"] = f(F::kExternalVoltage2);
        const uint8_t power = info.get<uint8_t>(F::kPowerBits);
        static const char* const kPowerKeys[] = {"bPower1Normal", "bPower2Normal", "bPower3Normal", "bPower4Normal",
                                                 "bPower5Normal"};
        // The five flags are bits 2 to 6. With a byte of 0x14, bits 2 and 4 are set, so
        // "bPower1Normal" and "bPower3Normal" are true and the other three false. Bits 0, 1 and 7
        // are not reported.
        for (int i = 0; i < 5; ++i) monitor[kPowerKeys[i]] = ((power >> (i + 2)) & 1) != 0;
        monitor["boardTemperature"] = f(F::kBoardTemperature);
        // No field of the record tells sensor presence or cable state; these
        // keys carry the fields clients have always read them from.
        monitor["isNoTemperatureSensor"] = f(F::kVoltage);
        monitor["temperature"] = f(F::kTemperature);
        monitor["isNoHumiditySensor"] = f(F::kTemperature);
        monitor["humidity"] = f(F::kHumidity);
        monitor["bSmokeDetected"] = flag(F::kSmokeDetected);
        monitor["bBoxDoorOpen"] = false;
        monitor["bCableOK"] = f(F::kTemperature);
        monitor["bFan1On"] = flag(F::kFan1On);
        monitor["fan1Speed"] = info.get<uint16_t>(F::kFan1Speed);
        monitor["bFan2On"] = flag(F::kFan2On);
        monitor["fan2Speed"] = info.get<uint16_t>(F::kFan2Speed);
        monitor["networkPackets"] = info.get<uint32_t>(F::kNetworkPackets);
        monitor["errorPackets"] = info.get<uint32_t>(F::kErrorPackets);
        monitor["runTime"] = info.get<uint32_t>(F::kRunTime);
        monitor["avatarDoorLockStatus"] = flag(F::kAvatarDoorLock);
        monitor["qlDoorLockStatus"] = flag(F::kQlDoorLock);
        card["monitor"] = std::move(monitor);
        // The card is moved, not copied; the next pass starts with a new, empty one.
        list.push_back(std::move(card));
    }
    rcvapi_json data;
    const CJsonRelease dataGoes(data);
    data["rcvData"] = std::move(list);
    rcvapi_json answer;
    const CJsonRelease answerGoes(answer);
    answer["code"] = 20000;
    answer["message"] = "success";
    answer["data"] = std::move(data);
    return answer.dump();
}

// The body is checked and parsed before the store is searched, so a refused request never reaches
// it.
void HttpApiReceiver::getReceiverModels(const httplib::Request& request, httplib::Response& response) {
    if (refuseOverValues(request, response)) return;
    SRcvCardQuery query;
    if (!parseQuery(request.body, query)) {
        refuse(response);
        return;
    }
    std::vector<SRcvModelEntry> rows;
    // Without a store rows stays empty and the client gets a normal answer with an empty
    // "recvData".
    if (RecvCardInfoStore* s = store()) s->findModels(query, rows);
    writeAnswer(response, makeModelsAnswer(rows));
}

void HttpApiReceiver::getReceiverInfos(const httplib::Request& request, httplib::Response& response) {
    if (refuseOverValues(request, response)) return;
    SRcvCardQuery query;
    if (!parseQuery(request.body, query)) {
        refuse(response);
        return;
    }
    std::vector<SRcvCardRecord> records;
    // The search fills a local vector, and the text is built from that once the search has
    // returned.
    if (RecvCardInfoStore* s = store()) s->findInfos(query, records);
    writeAnswer(response, makeInfosAnswer(records));
}
