#include "model/state/ModelUploads.h"

#include <memory>
#include <mutex>

namespace {
std::mutex g_senderMutex;
std::shared_ptr<ModelUploadSender> g_sender;
}  // namespace

void setModelUploadSender(ModelUploadSender sender) {
    std::lock_guard<std::mutex> lock(g_senderMutex);
    g_sender = sender ? std::make_shared<ModelUploadSender>(std::move(sender)) : nullptr;
}

void requestModelUpload(const std::vector<uint16_t>& blockCodes) {
    std::shared_ptr<ModelUploadSender> sender;
    {
        std::lock_guard<std::mutex> lock(g_senderMutex);
        sender = g_sender;
    }
    // Called outside the lock so that a sender may take its own locks.
    if (sender) (*sender)(blockCodes);
}
