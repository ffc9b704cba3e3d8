#pragma once

// A controlled pointer: an object pointer and the reference control of its
// allocation. Copying calls the control's addRef, dropping its release, so
// a counted object lives until its last pointer goes, while copies of a
// pointer to an explicit or single-owner object neither keep it alive nor
// end it. An empty pointer has neither object nor control. Every pointer to
// an explicit or single-owner object is cleared or dropped before that
// object is destroyed: releasing it afterwards would reach the gone control.
//
// Threads: a pointer object is used by one thread at a time; copies of a
// counted pointer may live on different threads.
//
// Example:
//   ControlledPtr<Job> job = memory::makeExplicit<MyJob>(model);   // InPlace.h
//   ControlledPtr<Job> alias = job;     // no effect on the object's life
//   job.reset();                        // destroys it through its explicit control

#include <type_traits>
#include <utility>

#include "core/memory/Control.h"
#include "core/memory/Intrinsic.h"

namespace ze::core::memory::pointer {

template <class T>
class ControlledPtr {
public:
    ControlledPtr() noexcept = default;
    ControlledPtr(const ControlledPtr& other) noexcept : m_Object(other.m_Object), m_Control(other.m_Control) {
        Control::addRefIfSet(m_Control);
    }
    ControlledPtr(ControlledPtr&& other) noexcept : m_Object(other.m_Object), m_Control(other.m_Control) {
        other.m_Object = nullptr;
        other.m_Control = nullptr;
    }
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    ControlledPtr(const ControlledPtr<U>& other) noexcept : m_Object(other.get()), m_Control(other.control()) {
        Control::addRefIfSet(m_Control);
    }
    ~ControlledPtr() { Control::releaseIfSet(m_Control); }

    ControlledPtr& operator=(ControlledPtr other) noexcept {
        swap(other);
        return *this;
    }

    // Takes over one reference the caller holds (in-place creation hands
    // out the first one).
    static ControlledPtr adopt(T* object, Control* control) noexcept {
        ControlledPtr p;
        p.m_Object = object;
        p.m_Control = control;
        return p;
    }
    // Adds a reference of its own.
    static ControlledPtr share(T* object, Control* control) noexcept {
        Control::addRefIfSet(control);
        return adopt(object, control);
    }
    // The object with the control stored by its in-place creation (none for
    // an object created otherwise).
    template <class U>
    static ControlledPtr fromIntrinsic(U* object) noexcept {
        static_assert(std::is_base_of_v<intrinsic::ControlStorage, U>, "the object must derive from IntrinsicPtr");
        if (object == nullptr) {
            return ControlledPtr();
        }
        return share(object, static_cast<intrinsic::ControlStorage*>(object)->storedControl());
    }
    // A pointer that only refers: the process-wide none control, or nothing
    // for a null object.
    static ControlledPtr unmanaged(T* object) noexcept {
        return adopt(object, object != nullptr ? &control::none::instance() : nullptr);
    }

    T* get() const noexcept { return m_Object; }
    Control* control() const noexcept { return m_Control; }
    T* operator->() const noexcept { return m_Object; }
    T& operator*() const noexcept { return *m_Object; }
    explicit operator bool() const noexcept { return m_Object != nullptr; }

    // Clears the pair and ends the object: an explicit control destroys it
    // and frees its block; any other kind only drops this reference.
    void reset() {
        Control* control = m_Control;
        m_Object = nullptr;
        m_Control = nullptr;
        if (!control::explicit_::destroy(control)) {
            Control::releaseIfSet(control);
        }
    }

    void swap(ControlledPtr& other) noexcept {
        std::swap(m_Object, other.m_Object);
        std::swap(m_Control, other.m_Control);
    }

private:
    T* m_Object = nullptr;
    Control* m_Control = nullptr;
};

namespace refcounted {

// A controlled pointer whose control is the counted kind.
template <class T>
class RefCountedPtr : public ControlledPtr<T> {
public:
    RefCountedPtr() noexcept = default;
    // Empty unless other's control is counted.
    explicit RefCountedPtr(const ControlledPtr<T>& other) noexcept
        : ControlledPtr<T>(isCounted(other.control()) ? other : ControlledPtr<T>()) {}
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    RefCountedPtr(const RefCountedPtr<U>& other) noexcept : ControlledPtr<T>(other) {}

    int useCount() const { return this->control() != nullptr ? this->control()->useCount() : 0; }

private:
    static bool isCounted(Control* control) {
        return dynamic_cast<control::refcounted::Implementation*>(control) != nullptr;
    }
};

}  // namespace refcounted

namespace naked {

// Ends an object of a single owner: destroys it and frees its block; false
// (nothing done) for a control that is not a single-owner one.
bool destroy(Control* control);

}  // namespace naked

}  // namespace ze::core::memory::pointer

namespace ze::core::memory {
using pointer::ControlledPtr;
using pointer::refcounted::RefCountedPtr;
}  // namespace ze::core::memory
