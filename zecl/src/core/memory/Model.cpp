#include "core/memory/Model.h"

#include <cstdlib>

// Hooks a host process may define; when it does, framework blocks go through
// its memory tracker. (The exported allocation functions test the same
// hooks; their declarations sit in a layer only the final library links.)
extern "C" void* memtracker_malloc(std::size_t size) __attribute__((weak));
extern "C" void memtracker_free(void* block) __attribute__((weak));

// The C library's own allocator, underneath the malloc this library exports.
extern "C" void* __libc_malloc(std::size_t size);
extern "C" void __libc_free(void* block);

namespace ze::core::memory {

namespace model::default_::provider {

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers see only blocks of the intercepted malloc: leaks, use after
// free and the reuse of a freed block would go unseen through __libc_malloc.
void* rawAllocate(std::size_t size) { return std::malloc(size); }
void rawFree(void* block) { std::free(block); }
#else
void* rawAllocate(std::size_t size) { return __libc_malloc(size); }
void rawFree(void* block) { __libc_free(block); }
#endif

}  // namespace

void* GlibC::allocate(std::size_t size) {
    if (memtracker_malloc != nullptr) {
        return memtracker_malloc(size);
    }
    return rawAllocate(size);
}

void GlibC::free(void* block) {
    if (memtracker_free != nullptr) {
        memtracker_free(block);
        return;
    }
    rawFree(block);
}

}  // namespace model::default_::provider

Model& defaultModel() {
    static DefaultModel* const model = new DefaultModel();
    return *model;
}

}  // namespace ze::core::memory
