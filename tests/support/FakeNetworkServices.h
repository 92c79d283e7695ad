#pragma once
// A network service that answers with a given device network block and counts
// the reads; installed for the object's life.

#include "util/NetworkServices.h"

namespace testsupport {

class FakeNetworkServices : public CUnwiredNetworkServices {
public:
    explicit FakeNetworkServices(const SNetworkInfo& info) : m_info(info), m_guard(*this) {}

    bool deviceNetworkInfo(SNetworkInfo& out) override {
        ++reads;
        out = m_info;
        return true;
    }

    int reads = 0;

private:
    SNetworkInfo m_info;
    ScopedNetworkServices m_guard;
};

}  // namespace testsupport
