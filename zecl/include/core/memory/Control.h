#pragma once

// Reference control: the object beside every framework allocation that says
// how its life ends. Counted objects die with their last reference, single
// owner and explicit objects when their owner destroys them, and objects
// under the none control are never ended by the framework (pointers that
// only refer). A controlled pointer calls addRef and release on it whatever
// the kind, so one pointer type serves all four.
//
// Threads: only the counted kind may be shared between threads (its count is
// atomic and its last release is ordered before the destruction); explicit
// and single-owner objects are touched by one thread at a time.
//
// Example:
//   auto job = memory::makeExplicit<CallJob>(model, arguments);   // InPlace.h
//   ...
//   memory::control::explicit_::destroy(job.control());           // ends it

#include <atomic>

namespace ze::core::memory {

class Model;

class Control {
public:
    virtual ~Control() = default;
    virtual void addRef() = 0;
    virtual void release() = 0;
    virtual const char* name() const = 0;
    // The number of counted references; 0 for every kind but the counted one.
    virtual int useCount() const = 0;

    static void addRefIfSet(Control* control) {
        if (control != nullptr) {
            control->addRef();
        }
    }
    static void releaseIfSet(Control* control) {
        if (control != nullptr) {
            control->release();
        }
    }
};

namespace control {

// Runs the destructor of the control (for an in-place control, which stands
// at the start of its block, this first destroys the object) and gives the
// block back through model, when there is one.
void destroyBlock(Control* control, Model* model);

namespace refcounted {

class Implementation : public Control {
public:
    explicit Implementation(Model* model) : m_Model(model) {}
    void addRef() override { m_Count.fetch_add(1, std::memory_order_relaxed); }
    // The last release destroys the control (and an in-place object) and
    // frees its block through the model.
    void release() override;
    const char* name() const override { return "memory::control::RefCounted"; }
    int useCount() const override { return m_Count.load(); }
    Model* model() const { return m_Model; }

private:
    Model* m_Model;
    std::atomic<int> m_Count{1};
};

}  // namespace refcounted

namespace detail {

// A control whose object its owner ends: references change nothing.
class OwnerEnded : public Control {
public:
    explicit OwnerEnded(Model* model) : m_Model(model) {}
    void addRef() override {}
    void release() override {}
    int useCount() const override { return 0; }
    Model* model() const { return m_Model; }

private:
    Model* m_Model;
};

}  // namespace detail

namespace unique {

class Implementation : public detail::OwnerEnded {
public:
    using OwnerEnded::OwnerEnded;
    const char* name() const override { return "memory::control::Unique"; }
};

}  // namespace unique

namespace explicit_ {

class Implementation : public detail::OwnerEnded {
public:
    using OwnerEnded::OwnerEnded;
    const char* name() const override { return "memory::control::Explicit"; }
};

// Destroys the object and frees its block; null does nothing.
void destroy(Implementation* control);
// The same for a control known only as a Control; false (nothing done) when
// it is not an explicit one.
bool destroy(Control* control);

}  // namespace explicit_

namespace none {

class Implementation final : public Control {
public:
    void addRef() override {}
    void release() override {}
    const char* name() const override { return "memory::control::None"; }
    int useCount() const override { return 0; }
};

// The process-wide none control; never destroyed.
Implementation& instance();

}  // namespace none

}  // namespace control

}  // namespace ze::core::memory
