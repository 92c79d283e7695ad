#pragma once
// A network service that answers with a given device network block and counts
// the reads; a test hands it to the network set-up.

#include "util/NetworkServices.h"

namespace testsupport {

class FakeNetworkServices : public CUnwiredNetworkServices {
public:
    explicit FakeNetworkServices(const SNetworkInfo& info) : m_info(info) {}

    bool deviceNetworkInfo(SNetworkInfo& out) override {
        ++reads;
        out = m_info;
        return true;
    }

    int reads = 0;

private:
    SNetworkInfo m_info;
};

}  // namespace testsupport
