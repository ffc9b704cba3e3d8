#pragma once

// The start of every call object, registration and request that owns
// itself: it gets the only pointer to itself (so that none outlives its
// own destroy()) and is sent; when it cannot be made or sent, it is gone
// again at once and the answer is null.
//
// Threads: the sending thread.
//
// Example:
//   Job* sent = launch(memory::makeExplicit<Job>(model, ...),
//                      [&](Job* job) { return proxy.template call<Op>(job->callObject()); });

#include <utility>

#include "core/memory/ControlledPtr.h"

namespace ze::comm::detail {

template <class T, class Send>
T* launch(core::memory::ControlledPtr<T> made, Send&& send) {
    T* object = made.get();
    if (object == nullptr) {
        return nullptr;
    }
    object->adopt(std::move(made));
    if (!send(object)) {
        object->destroy();
        return nullptr;
    }
    return object;
}

}  // namespace ze::comm::detail
