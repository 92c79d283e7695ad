#pragma once
// Whether the device has a downstream cascade link (status flag bit 6). It
// lives in the device model (CBasicData), where tests set it; the reply
// target of the cascade's answers is the model's too
// (CDeviceSimulatorHelper::setCascadeReplyTarget / cascadeReplyTarget).
// Thread-safe.

namespace cascade {

bool hasDownstreamLink();

}  // namespace cascade
