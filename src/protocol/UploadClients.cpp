#include "protocol/UploadClients.h"

#include <mutex>

#include "core/Libevent.h"

namespace {

std::mutex g_mutex;
std::function<void*(int)> g_byObject;
std::function<void*()> g_uploadObject;

}  // namespace

namespace uploadclients {

void setLookups(std::function<void*(int)> byObject, std::function<void*()> uploadObject) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_byObject = std::move(byObject);
    g_uploadObject = std::move(uploadObject);
}

void* bevOfCommunicationObject(int object) {
    std::function<void*(int)> lookup;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        lookup = g_byObject;
    }
    if (lookup) return lookup(object);
    return getLibevent()->findBevByCommunicationObject(object);
}

void* uploadObjectClient() {
    std::function<void*()> lookup;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        lookup = g_uploadObject;
    }
    if (lookup) return lookup();
    auto context = getLibevent()->findUploadObjectContext();
    return context ? context->bev : nullptr;
}

}  // namespace uploadclients
