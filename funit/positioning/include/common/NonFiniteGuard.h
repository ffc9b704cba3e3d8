#pragma once

// NonFiniteGuard: what the value classes and the estimators do with an
// observation that is not a number or infinite. One such value would stay in a running value for the
// rest of the drive (every later blend with it is NaN again) and silence
// whatever reads it, so the observation is dropped instead, with a warning
// that a limiter keeps from flooding the log.
//
// Threads: any; the context and the limiter lock for themselves.
//
// Example:
//   static NonFiniteGuard& guard() {
//       static NonFiniteGuard* const s_Guard = new NonFiniteGuard(typeid(ValueHistory));
//       return *s_Guard;
//   }
//   if (!guard().accept(x, "fade-in")) { return; }

#include <cmath>
#include <typeinfo>

#include "log/Context.h"
#include "log/Limiter.h"

namespace ze::funit::positioning {

class NonFiniteGuard {
public:
    // The context is named after the owning class, or as given.
    explicit NonFiniteGuard(const std::type_info& owner);
    explicit NonFiniteGuard(const char* name);
    NonFiniteGuard(const NonFiniteGuard&) = delete;
    NonFiniteGuard& operator=(const NonFiniteGuard&) = delete;

    // True for a finite x; otherwise logs the warning (limited) and answers
    // false. `what` names the operation and, where there is one, the value.
    bool accept(double x, const char* what) {
        if (std::isfinite(x)) {
            return true;
        }
        reject(x, what);
        return false;
    }

private:
    void reject(double x, const char* what);

    ze::base::log::ContextStandard m_Log;
    ze::base::log::LimitExponentially m_Limiter;
};

}  // namespace ze::funit::positioning
