#pragma once

// The allocation functions the library exports (malloc, calloc, realloc,
// free) and the optional hooks a host may define to take them over.
//
// Without the host's tracker each call goes to the C library directly
// (__libc_malloc and its siblings) and is counted in the process-wide
// AllocStatistic. When the host defines thrmem_createAllocStatistic, each
// thread's first allocation asks it for a record holding that thread's
// statistic kAllocStatisticOffset bytes in; from then on the thread's blocks
// carry a trailer naming it, so that a block is debited to the thread that
// allocated it, whichever thread frees it. A null answer leaves the thread
// without a statistic for good.
//
// These definitions replace the C library's for the whole process, so they
// live in an object library of their own (zebase_alloc_exports) that only
// the final library and the programs that test or measure them link, first.
// The sanitizers bring allocators of their own: those builds never link it.
//
// Threads: any thread; no lock, no allocation of our own, thread-local state
// in the initial-exec model (no lazy allocation of thread-local blocks).
//
// Example (a host's hook):
//   extern "C" void* thrmem_createAllocStatistic(void) {
//       HostThreadRecord* record = takeRecordFromStaticPool();   // must not call malloc
//       return record;     // its AllocStatistic at offset 40
//   }

#include <cstddef>
#include <cstdint>

extern "C" {

// Each hook is a weak reference, tested at every call; a function whose
// tracker hook exists hands the call over and counts nothing.
void* memtracker_malloc(size_t size) __attribute__((weak));
void* memtracker_calloc(size_t count, size_t size) __attribute__((weak));
void* memtracker_realloc(void* block, size_t size) __attribute__((weak));
void memtracker_free(void* block) __attribute__((weak));
void* thrmem_createAllocStatistic(void) __attribute__((weak));

}  // extern "C"

namespace ze::base::memory {

// Where the thread's AllocStatistic begins in the host's record.
constexpr std::size_t kAllocStatisticOffset = 40;
// The trailer: two pointer-sized words at the end of a block's usable area,
// the block's tag (its address XOR kTrailerTag) and the owner's address.
constexpr std::size_t kTrailerSize = 2 * sizeof(uintptr_t);
constexpr uintptr_t kTrailerTag = static_cast<uintptr_t>(0x9e3779b97f4a7c15ULL);

}  // namespace ze::base::memory
