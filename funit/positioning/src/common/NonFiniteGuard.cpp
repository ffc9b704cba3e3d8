/*
 * Logs refused observations under a type or a given name, through one limiter per guard that its
 * repeated warnings share.
 */
#include "common/NonFiniteGuard.h"

namespace ze::funit::positioning {

NonFiniteGuard::NonFiniteGuard(const std::type_info& owner) : m_Log(owner) {}

NonFiniteGuard::NonFiniteGuard(const char* name) : m_Log(name) {}

void NonFiniteGuard::reject(double x, const char* what) {
    m_Log.warningLimited(&m_Limiter, "ignored non-finite observation %f (%s)", x, what);
}

}  // namespace ze::funit::positioning
