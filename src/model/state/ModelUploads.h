#pragma once
// Data-block uploads that the device model asks for (health, preview signal).
// The upload thread sits above the model, so the composition root installs
// the sender; without one a request is dropped. Thread-safe.

#include <cstdint>
#include <functional>
#include <vector>

using ModelUploadSender = std::function<void(const std::vector<uint16_t>& blockCodes)>;

// Installs (or, with an empty function, removes) the sender.
void setModelUploadSender(ModelUploadSender sender);
// Pushes the blocks to every host, with request id 0 and no reply route.
void requestModelUpload(const std::vector<uint16_t>& blockCodes);
