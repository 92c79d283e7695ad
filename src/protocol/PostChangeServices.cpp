/*
 * Hands out one shared unwired upload default, built on first use, and substitutes it when a
 * requester pointer is null.
 */
#include "protocol/PostChangeServices.h"

#include <cstring>

service::CUnwired& unwiredUploadRequests() {
    static auto* log = new service::CUnwired("upload-request");
    return *log;
}

CUnwiredUploadRequests& unwiredUploadRequestDefaults() {
    static auto* unwired = new CUnwiredUploadRequests();  // never destroyed: used until exit
    return *unwired;
}

IUploadRequests& handedUploadRequests(IUploadRequests* handed) {
    return handed != nullptr ? *handed : unwiredUploadRequestDefaults();
}

// Works on its own copy, so the caller's request keeps the reply it had.
SUploadRequest withReply(SUploadRequest request, const SReplyTarget& reply) {
    request.reply = reply;
    return request;
}
