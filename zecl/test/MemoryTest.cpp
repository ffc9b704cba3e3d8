/*
 * Checks objects that are built in place, together with their control, in memory from a model the
 * caller passes in. The control's kind decides how an object ends: a counted one at its last
 * release, an explicit one when reset() is called, a single-owner one only when its control is
 * destroyed directly. The tests watch two counts, the constructed objects through Tracked and the
 * outstanding blocks through CountingModel, and both must return to zero. Later tests cover
 * alignment, failed creation, objects that know their own control, and pointers to memory nobody
 * manages.
 */
#include "core/memory/InPlace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "core/memory/ControlledPtr.h"
#include "core/memory/Intrinsic.h"
#include "core/memory/Model.h"
#include "test/CountingModel.h"

namespace memory = ze::core::memory;
using memory::ControlledPtr;
using memory::RefCountedPtr;
using ze::test::CountingModel;

namespace {

// Counts its own constructions and destructions.
struct Tracked {
    // Keeps a reference to the test's counter, which must therefore be declared before the
    // pointers and outlive the object.
    explicit Tracked(int& alive, int value = 0) : m_Alive(alive), m_Value(value) { ++m_Alive; }
    ~Tracked() { --m_Alive; }
    int& m_Alive;
    int m_Value;
};

// Members that need more than the 4-byte alignment of a bare control block.
struct Demanding {
    char tag = 'x';
    alignas(std::max_align_t) double value = 1.5;
    std::atomic<uint64_t> counter{0};
    std::function<int()> callback = [] { return 42; };
};

struct Throwing {
    // Fails after the block has been allocated, so creation has to give the block back before the
    // exception leaves it.
    Throwing() { throw std::runtime_error("no"); }
};

// The base lets a plain pointer to the object lead back to its control, which fromIntrinsic()
// relies on.
struct Managed : ze::core::IntrinsicPtr {
    int value = 3;
};

struct alignas(64) OverAligned {
    char data[64];
};

}  // namespace

TEST(InPlace, CountedObjectIsDestroyedAndFreedThroughItsOwnModelAtTheLastRelease) {
    CountingModel model;
    // Never handed to a creation, so it must stay untouched; the free has to reach the model that
    // gave the block.
    CountingModel other;
    int alive = 0;
    {
        RefCountedPtr<Tracked> first = memory::makeRefCounted<Tracked>(&model, alive, 7);
        ASSERT_TRUE(first);
        EXPECT_EQ(first->m_Value, 7);
        EXPECT_EQ(first.useCount(), 1);
        EXPECT_STREQ(first.control()->name(), "memory::control::RefCounted");
        {
            // The copy shares the control: the count goes from 1 to 2 and back to 1 when this
            // scope ends, without touching the object.
            RefCountedPtr<Tracked> second = first;
            EXPECT_EQ(first.useCount(), 2);
        }
        EXPECT_EQ(first.useCount(), 1);
        EXPECT_EQ(alive, 1);
        EXPECT_EQ(model.live(), 1);
    }
    EXPECT_EQ(alive, 0);
    // A single allocation holds both the object and its control.
    EXPECT_EQ(model.allocations(), 1);
    EXPECT_EQ(model.frees(), 1);
    EXPECT_EQ(other.allocations(), 0);
}

TEST(InPlace, ExplicitObjectOutlivesItsPointersUntilDestroyed) {
    CountingModel model;
    int alive = 0;
    ControlledPtr<Tracked> job = memory::makeExplicit<Tracked>(&model, alive);
    ASSERT_TRUE(job);
    EXPECT_STREQ(job.control()->name(), "memory::control::Explicit");
    {
        ControlledPtr<Tracked> copy = job;
        ControlledPtr<Tracked> another = copy;
    }
    EXPECT_EQ(alive, 1);
    EXPECT_EQ(model.live(), 1);
    // Unlike the end of a copy, this destroys the object and frees its block. A copy still held at
    // this point would be left pointing at freed memory.
    job.reset();
    EXPECT_FALSE(job);
    EXPECT_EQ(alive, 0);
    EXPECT_EQ(model.live(), 0);
}

TEST(InPlace, SingleOwnerObjectEndsOnlyThroughItsOwner) {
    CountingModel model;
    int alive = 0;
    ControlledPtr<Tracked> owned = memory::makeUnique<Tracked>(&model, alive);
    EXPECT_STREQ(owned.control()->name(), "memory::control::Unique");
    // The explicit way of ending is refused for this kind: it returns false and the object stays
    // alive.
    EXPECT_FALSE(memory::control::explicit_::destroy(owned.control()));
    { ControlledPtr<Tracked> copy = owned; }
    EXPECT_EQ(alive, 1);
    // No pointer may outlive the end (its release would reach a gone control).
    memory::Control* control = owned.control();
    // The control was saved first because an emptied pointer no longer leads to it. The pointer
    // has to go before the destroy, not after.
    owned = ControlledPtr<Tracked>();
    EXPECT_TRUE(memory::pointer::naked::destroy(control));
    EXPECT_EQ(alive, 0);
    EXPECT_EQ(model.live(), 0);
}

TEST(InPlace, UseCountIsZeroForEveryKindButTheCountedOne) {
    CountingModel model;
    int alive = 0;
    auto counted = memory::makeRefCounted<Tracked>(&model, alive);
    auto explicitOne = memory::makeExplicit<Tracked>(&model, alive);
    auto unique = memory::makeUnique<Tracked>(&model, alive);
    EXPECT_EQ(counted.control()->useCount(), 1);
    EXPECT_EQ(explicitOne.control()->useCount(), 0);
    EXPECT_EQ(unique.control()->useCount(), 0);
    EXPECT_EQ(memory::control::none::instance().useCount(), 0);
    EXPECT_STREQ(memory::control::none::instance().name(), "memory::control::None");
    // The explicit and the single-owner object must be ended by hand. The counted one ends by
    // itself at the close of the test, before alive and model, which were declared earlier.
    explicitOne.reset();
    memory::Control* control = unique.control();
    unique = ControlledPtr<Tracked>();
    EXPECT_TRUE(memory::pointer::naked::destroy(control));
}

TEST(InPlace, MembersNeedingWideAlignmentAreAligned) {
    CountingModel model;
    auto demanding = memory::makeExplicit<Demanding>(&model);
    ASSERT_TRUE(demanding);
    // The model is asked for the strictest need of control and members together. With 4-byte
    // alignment alone a block might start at 36, and where max_align_t needs 16, 36 % 16 = 4 would
    // misplace value.
    EXPECT_EQ(model.lastAlignment(), alignof(std::max_align_t));
    const auto address = reinterpret_cast<std::uintptr_t>(demanding.get());
    EXPECT_EQ(address % alignof(std::max_align_t), 0u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(&demanding->value) % alignof(std::max_align_t), 0u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(&demanding->counter) % alignof(std::atomic<uint64_t>), 0u);
    EXPECT_EQ(demanding->callback(), 42);
    demanding->counter.fetch_add(1);
    demanding.reset();

    // Beyond max_align_t the model is asked for the object's own alignment.
    auto wide = memory::makeExplicit<OverAligned>(&model);
    ASSERT_TRUE(wide);
    EXPECT_EQ(model.lastAlignment(), 64u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(wide.get()) % 64u, 0u);
    wide.reset();
    EXPECT_EQ(model.live(), 0);

    // The C library's model does not promise that much and says so.
    EXPECT_FALSE(memory::makeExplicit<OverAligned>(&memory::defaultModel()));
}

TEST(InPlace, FailuresGiveTheEmptyPointerAndKeepNoBlock) {
    CountingModel model;
    int alive = 0;
    // A missing model and a failed allocation both give an empty pointer, whereas an exception
    // from the constructor is passed on to the caller.
    EXPECT_FALSE(memory::makeRefCounted<Tracked>(nullptr, alive));
    model.setFailing(true);
    const ControlledPtr<Tracked> none = memory::makeExplicit<Tracked>(&model, alive);
    EXPECT_FALSE(none);
    EXPECT_EQ(none.control(), nullptr);
    model.setFailing(false);
    EXPECT_THROW(memory::makeExplicit<Throwing>(&model), std::runtime_error);
    // Zero after the throw shows that the block of the half-made object was returned.
    EXPECT_EQ(model.live(), 0);
    EXPECT_EQ(alive, 0);
    // Null controls are left alone.
    memory::control::explicit_::destroy(static_cast<memory::control::explicit_::Implementation*>(nullptr));
    memory::Control::addRefIfSet(nullptr);
    memory::Control::releaseIfSet(nullptr);
}

TEST(InPlace, IntrinsicObjectHandsOutPointersWithItsOwnControl) {
    CountingModel model;
    RefCountedPtr<Managed> managed = memory::makeRefCounted<Managed>(&model);
    {
        // Takes a share of its own from a plain pointer, so the count rises to 2 instead of a
        // second, unrelated count starting at 1.
        auto self = ControlledPtr<Managed>::fromIntrinsic(managed.get());
        EXPECT_EQ(self.control(), managed.control());
        EXPECT_EQ(managed.useCount(), 2);
    }
    EXPECT_EQ(managed.useCount(), 1);
    managed = RefCountedPtr<Managed>();
    EXPECT_EQ(model.live(), 0);

    Managed onStack;  // not created in place: no control
    EXPECT_EQ(ControlledPtr<Managed>::fromIntrinsic(&onStack).control(), nullptr);
}

TEST(ControlledPtr, UnmanagedPointersReferWithTheNoneControl) {
    int value = 5;
    const auto referring = ControlledPtr<int>::unmanaged(&value);
    // All unmanaged pointers to something share this one control, whose use count is 0; a null
    // pointer gets no control at all.
    EXPECT_EQ(referring.control(), &memory::control::none::instance());
    EXPECT_EQ(*referring, 5);
    const auto nothing = ControlledPtr<int>::unmanaged(nullptr);
    EXPECT_EQ(nothing.control(), nullptr);
    ControlledPtr<int> copy = referring;
    copy.reset();  // only drops this pointer
    EXPECT_EQ(value, 5);
}

TEST(DefaultModel, GivesBlocksAlignedForAnyStandardType) {
    memory::Model& model = memory::defaultModel();
    void* block = model.allocate(100, alignof(std::max_align_t));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignof(std::max_align_t), 0u);
    model.free(block);
    model.free(nullptr);
    // An alignment beyond max_align_t is refused with null rather than met with a less aligned
    // block, which is why creating OverAligned from this model gives an empty pointer.
    EXPECT_EQ(model.allocate(8, 2 * alignof(std::max_align_t)), nullptr);
}
