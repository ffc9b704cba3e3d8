#pragma once

// OperationInvocation: a procedure that calls one member function of a
// shared object on the agent it is posted to, and keeps the object alive
// until the procedure has run or has been dropped. A cancelled invocation
// calls nothing.
//
// Threads: built on the posting thread, run on the agent's.
//
// Example:
//   ze::core::exec::Procedure boot(
//       ze::core::detail::OperationInvocation<Manager>{manager, &Manager::call_boot});
//   if (!manager->getAgent().schedule(boot)) { /* queue closed: not booted */ }

#include <boost/shared_ptr.hpp>

namespace ze::core::detail {

template <class T>
struct OperationInvocation {
    void operator()(bool run) const {
        if (run) {
            ((*object).*operation)();
        }
    }
    boost::shared_ptr<T> object;
    void (T::*operation)();
};

}  // namespace ze::core::detail
