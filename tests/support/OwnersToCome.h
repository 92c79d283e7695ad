#pragma once
// The operations whose owner is not built yet: the running service forwards
// them to their unwired default, so they may appear in its unwired-calls
// report ("<layer> <operation>"). The one list every service scenario is
// checked against; docs/architecture.md lists the same operations. Take an
// operation out when its owner lands.

#include <set>
#include <string>

namespace testsupport {

inline const std::set<std::string>& ownersToCome() {
    static const std::set<std::string> operations = {
    };
    return operations;
}

}  // namespace testsupport
