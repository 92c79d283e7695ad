#pragma once
// What the FPGA driver and the canvas switch need to push the preview
// board's lists to its controller: the lists are answers of the protocol
// module, a sibling, so the composition root hands the driver this sender.
// Loop thread (the lists are read from the model).

#include "model/ModelServices.h"

class IPreviewListSender {
public:
    virtual ~IPreviewListSender() = default;
    virtual void sendPreviewList(EPreviewList list) = 0;
};

// Not handed over: logged once and counted in the model's unwired log.
class CUnwiredPreviewListSender : public IPreviewListSender {
public:
    void sendPreviewList(EPreviewList) override { unwiredModelServices().note("sendPreviewList"); }
};

inline IPreviewListSender& unwiredPreviewListSender() {
    static CUnwiredPreviewListSender unwired;
    return unwired;
}
