#include "protocol/ProtocolServices.h"

namespace {

class CUnwiredProtocolServices : public IProtocolServices {
public:
    void sendAnswer(const FrameWrapperPtr&) override { unwiredProtocolServices().note("sendAnswer"); }
    void* bevOfCommunicationObject(int) override {
        unwiredProtocolServices().note("bevOfCommunicationObject");
        return nullptr;
    }
    void* uploadObjectClient() override {
        unwiredProtocolServices().note("uploadObjectClient");
        return nullptr;
    }
    bool isCommunicationObject(const _stFrameWrapper&, int) override {
        unwiredProtocolServices().note("isCommunicationObject");
        return false;
    }
    bool quickFileState(uint8_t, SQuickFileSnapshot&) override {
        unwiredProtocolServices().note("quickFileState");
        return false;
    }
};

service::CSlot<IProtocolServices>& slot() {
    static auto* unwired = new CUnwiredProtocolServices();
    static auto* s = new service::CSlot<IProtocolServices>(*unwired);  // never destroyed: used until exit
    return *s;
}

}  // namespace

service::CUnwired& unwiredProtocolServices() {
    static auto* log = new service::CUnwired("protocol");
    return *log;
}

IProtocolServices& protocolServices() { return slot().get(); }

IProtocolServices* installProtocolServices(IProtocolServices* services) { return slot().install(services); }
