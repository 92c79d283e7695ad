/*
 * Keeps the current issuer per thread; a closing scope restores the one it replaced, so nested
 * scopes must close in reverse order.
 */
#include "core/workers/JobOrigin.h"

namespace joborigin {

namespace {
thread_local const Issuer* t_issuer = nullptr;
}  // namespace

CScope::CScope(const Issuer* issuer) : m_previous(t_issuer) { t_issuer = issuer; }

CScope::~CScope() { t_issuer = m_previous; }

Ticket issue(unsigned weight) {
    if (t_issuer == nullptr || !*t_issuer) return nullptr;
    return (*t_issuer)(weight);
}

}  // namespace joborigin
