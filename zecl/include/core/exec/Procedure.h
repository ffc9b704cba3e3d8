#pragma once

// The unit of work in an agent's queue: a function object called with true
// to run it or with false to cancel it, and the type that names it in
// statistics and watchdog warnings. Procedures move into and out of a queue
// by swapping, never by copying their function object.
//
// Threads: a procedure belongs to one thread at a time (the poster, then
// the queue under its lock, then the worker).
//
// Example:
//   Procedure notice(Notice{callback, true});           // named after Notice
//   if (!agent.schedule(notice)) { /* refused: dropped unrun */ }

#include <boost/function.hpp>

#include <typeinfo>
#include <utility>

#include "core/Job.h"

namespace ze::core::exec {

struct Procedure {
    using Function = boost::function<void(bool)>;

    Procedure() = default;
    // Named after the function object's own type.
    template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Procedure>>>
    explicit Procedure(F&& f) : function(std::forward<F>(f)), type(&typeid(std::decay_t<F>)) {}
    template <class F>
    Procedure(F&& f, const std::type_info& name) : function(std::forward<F>(f)), type(&name) {}

    Procedure(Procedure&& other) noexcept { swap(other); }
    Procedure& operator=(Procedure&& other) noexcept {
        swap(other);
        return *this;
    }
    Procedure(const Procedure&) = delete;
    Procedure& operator=(const Procedure&) = delete;

    // run true: do the work; false: discard it.
    void operator()(bool run) {
        if (function) {
            function(run);
        }
    }
    bool empty() const { return function.empty(); }
    void swap(Procedure& other) noexcept {
        function.swap(other.function);
        std::swap(type, other.type);
    }

    Function function;
    const std::type_info* type = &typeid(void);
};

}  // namespace ze::core::exec

namespace ze::core::detail {

// Carries a job inside a procedure: true runs it, false cancels it.
struct JobProcedure {
    void operator()(bool run) const {
        if (run) {
            job->run();
        } else {
            job->cancel();
        }
    }
    Job* job;
};

}  // namespace ze::core::detail

namespace ze::core::exec {

// Carries an object with handle(bool) by pointer inside a procedure; used
// for requests that bring their own completion back.
template <class Pointer>
struct ProcedureReference {
    void operator()(bool run) const { target->handle(run); }
    Pointer target;
};

}  // namespace ze::core::exec
