#pragma once
// The receiving-card part of the monitoring HTTP API: two POST routes answer
// a JSON selection of cards with their model codes or their full figures,
// from the last detection pass of the receiving-card capture. No state of
// its own; safe on several worker threads at once.

#include <string>

#include "monitor/HttpApiBase.h"
#include "monitor/MonitorDataStorage.h"

class HttpApiReceiver : public IHttpApiBase {
public:
    explicit HttpApiReceiver(MonitorManager* owner);

    void getReceiverModels(const httplib::Request& request, httplib::Response& response);
    void getReceiverInfos(const httplib::Request& request, httplib::Response& response);

    // The selection of a request body; false when the body is not a JSON
    // object or is over the size or depth bound. A member that is missing or not an integer counts as 0.
    bool parseQuery(const std::string& body, SRcvCardQuery& query) const;
    // The answer texts of both routes for the records / rows found.
    static std::string makeInfosAnswer(const std::vector<SRcvCardRecord>& records);
    static std::string makeModelsAnswer(const std::vector<SRcvModelEntry>& rows);

private:
    RecvCardInfoStore* store() const;
};
