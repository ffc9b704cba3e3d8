#pragma once

// Objects that hand out controlled pointers to themselves keep the control
// of the allocation that holds them: in-place creation stores it in their
// ControlStorage base, and ControlledPtr<T>::fromIntrinsic(this) pairs the
// object with it again. Managers derive from IntrinsicPtr.
//
// Threads: the control is stored once at creation and read afterwards.
//
// Example:
//   class Worker : public ze::core::IntrinsicPtr, public SomeInterface { ... };
//   auto worker = memory::makeRefCounted<Worker>(model);
//   ControlledPtr<SomeInterface> self = ControlledPtr<Worker>::fromIntrinsic(worker.get());

namespace ze::core {

namespace memory {

class Control;

namespace allocator {

// The part of an object that its allocation writes into.
class AllocationIntrinsics {
public:
    virtual ~AllocationIntrinsics() = default;
};

}  // namespace allocator

namespace pointer::intrinsic {

class ControlStorage : public allocator::AllocationIntrinsics {
public:
    // Null for an object that was not created in place.
    Control* storedControl() const { return m_Control; }
    void storeControl(Control* control) { m_Control = control; }

private:
    Control* m_Control = nullptr;
};

}  // namespace pointer::intrinsic

}  // namespace memory

class IntrinsicPtr : public virtual memory::pointer::intrinsic::ControlStorage {};

}  // namespace ze::core
