#include "protocol/UploadClients.h"

#include <mutex>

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
    return lookup ? lookup(object) : nullptr;
}

void* uploadObjectClient() {
    std::function<void*()> lookup;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        lookup = g_uploadObject;
    }
    return lookup ? lookup() : nullptr;
}

}  // namespace uploadclients
