#pragma once

// In-place creation: one block from an allocation model holds the reference
// control followed by the object, and the result is the controlled pointer
// to the pair. The control is padded to the object's alignment, and never
// less than alignof(std::max_align_t), and that alignment is what the model
// is asked for, so members such as double, 64-bit atomics or function
// objects are aligned as on the heap.
//
// Failure: no model, a model without a block (out of memory, an alignment
// it cannot give) gives the empty pointer; an exception of the object's
// constructor gives the block back and propagates.
//
// Threads: creation may run anywhere; who may use the result is the
// control kind's business (Control.h).
//
// Example:
//   RefCountedPtr<Counter> shared = memory::makeRefCounted<Counter>(&model, 0);
//   ControlledPtr<CallJob> job = memory::makeExplicit<CallJob>(&model, argument);
//   if (!job) { return nullptr; }   // not created

#include <algorithm>
#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

#include "core/memory/Control.h"
#include "core/memory/ControlledPtr.h"
#include "core/memory/Intrinsic.h"
#include "core/memory/Model.h"

namespace ze::core::memory {

namespace control::inplacement {

// A control of Kind standing at the start of the block of its object; its
// destructor destroys the object, unless the object needs no destruction.
template <class Kind, bool kNoDestruction>
class Untyped final : public Kind {
public:
    using DestroyFunction = void (*)(void*);
    Untyped(Model* model, void* object, DestroyFunction destroy) noexcept
        : Kind(model), m_Object(object), m_Destroy(destroy) {}
    ~Untyped() override { m_Destroy(m_Object); }
    void* object() const { return m_Object; }

private:
    void* m_Object;
    DestroyFunction m_Destroy;
};

template <class Kind>
class Untyped<Kind, true> final : public Kind {
public:
    using DestroyFunction = void (*)(void*);
    Untyped(Model* model, void* object, DestroyFunction) noexcept : Kind(model), m_Object(object) {}
    void* object() const { return m_Object; }

private:
    void* m_Object;
};

}  // namespace control::inplacement

// Where control and object lie in one block.
template <class T, class Kind>
struct InPlaceLayout {
    static constexpr bool kNoDestruction = std::is_trivially_destructible_v<T>;
    using ControlType = control::inplacement::Untyped<Kind, kNoDestruction>;
    static constexpr std::size_t kAlignment =
        std::max({alignof(T), alignof(std::max_align_t), alignof(ControlType)});
    static constexpr std::size_t kObjectOffset = (sizeof(ControlType) + kAlignment - 1) / kAlignment * kAlignment;
    static constexpr std::size_t kSize = kObjectOffset + sizeof(T);
};

template <class T, class Kind, class... Args>
ControlledPtr<T> createInPlace(Model* model, Args&&... args) {
    using Layout = InPlaceLayout<T, Kind>;
    using ControlType = typename Layout::ControlType;
    if (model == nullptr) {
        return ControlledPtr<T>();
    }
    void* block = model->allocate(Layout::kSize, Layout::kAlignment);
    if (block == nullptr) {
        return ControlledPtr<T>();
    }
    void* address = static_cast<char*>(block) + Layout::kObjectOffset;
    T* object = nullptr;
    try {
        object = new (address) T(std::forward<Args>(args)...);
    } catch (...) {
        model->free(block);
        throw;
    }
    auto* control = new (block) ControlType(model, address, [](void* p) { static_cast<T*>(p)->~T(); });
    if constexpr (std::is_base_of_v<pointer::intrinsic::ControlStorage, T>) {
        static_cast<pointer::intrinsic::ControlStorage*>(object)->storeControl(control);
    }
    return ControlledPtr<T>::adopt(object, control);
}

// Counted: lives until its last pointer is dropped.
template <class T, class... Args>
RefCountedPtr<T> makeRefCounted(Model* model, Args&&... args) {
    return RefCountedPtr<T>(
        createInPlace<T, control::refcounted::Implementation>(model, std::forward<Args>(args)...));
}

// Explicit: lives until control::explicit_::destroy (or reset()).
template <class T, class... Args>
ControlledPtr<T> makeExplicit(Model* model, Args&&... args) {
    return createInPlace<T, control::explicit_::Implementation>(model, std::forward<Args>(args)...);
}

// Single owner: lives until pointer::naked::destroy.
template <class T, class... Args>
ControlledPtr<T> makeUnique(Model* model, Args&&... args) {
    return createInPlace<T, control::unique::Implementation>(model, std::forward<Args>(args)...);
}

}  // namespace ze::core::memory
