#pragma once

// Allocation models: where the framework takes the blocks of the objects it
// hands between agents (call jobs, subscription records, managers). The
// default model takes them from the C library directly, or from the host's
// memory tracker when the host process defines memtracker_malloc and
// memtracker_free, so that framework blocks bypass the library's own
// allocation accounting.
//
// Threads: the default model may be used from any thread at once; another
// model says so itself.
//
// Example:
//   Model& model = ze::core::memory::defaultModel();
//   void* block = model.allocate(64, alignof(std::max_align_t));
//   if (block != nullptr) { ...; model.free(block); }

#include <cstddef>

namespace ze::core::memory {

class Model {
public:
    virtual ~Model() = default;
    // A block of size bytes aligned to alignment, or null when the model has
    // none (out of memory, or an alignment it cannot give).
    [[nodiscard]] virtual void* allocate(std::size_t size, std::size_t alignment) = 0;
    // Gives back a block of this model; null does nothing.
    virtual void free(void* block) = 0;
};

namespace model {

namespace inspector {

// Observes nothing.
struct Empty {
    static void allocated(void*, std::size_t) {}
    static void freed(void*) {}
};

}  // namespace inspector

namespace default_ {

namespace provider {

// The host's memtracker hooks when defined, the C library otherwise. Blocks
// are aligned to alignof(std::max_align_t).
struct GlibC {
    static void* allocate(std::size_t size);
    static void free(void* block);
};

}  // namespace provider

template <class Provider, class Inspector>
class Implementation final : public Model {
public:
    // Null for an alignment above alignof(std::max_align_t), which the C
    // library's malloc does not promise.
    void* allocate(std::size_t size, std::size_t alignment) override {
        if (alignment > alignof(std::max_align_t)) {
            return nullptr;
        }
        void* block = Provider::allocate(size);
        Inspector::allocated(block, size);
        return block;
    }
    void free(void* block) override {
        if (block != nullptr) {
            Inspector::freed(block);
            Provider::free(block);
        }
    }
};

}  // namespace default_

}  // namespace model

using DefaultModel = model::default_::Implementation<model::default_::provider::GlibC, model::inspector::Empty>;

// The process-wide default model; never destroyed, so that blocks may be
// given back during exit.
Model& defaultModel();

}  // namespace ze::core::memory
