#pragma once

// MD5DigestProvider: the MD5 (RFC 1321) of a buffer or string, behind a
// handle that a caller creates once and releases when done.
//
// Threads: the handle carries no state between calls, so one handle may
// serve several threads at once.
//
// Failure path: compute answers false and leaves the digest untouched when
// the handle is null (never created, released, or out of memory at create),
// or when a null buffer is given with a non-zero length.
//
// Example:
//   basics::MD5DigestProvider::Handle handle = nullptr;
//   basics::MD5DigestProvider::create(handle);
//   basics::MD5Digest digest;
//   const bool ok = basics::MD5DigestProvider::compute(handle, bytes, digest);
//   basics::MD5DigestProvider::release(handle);

#include <cstddef>
#include <string>

#include "persistency/MD5Digest.h"

namespace ze::base::basics {

class MD5DigestProvider {
public:
    struct State;
    using Handle = State*;

    MD5DigestProvider() = delete;

    // A new handle; null when it cannot be allocated.
    static void create(Handle& handle);
    // Frees the handle and sets it to null; a null handle is left alone.
    static void release(Handle& handle);

    [[nodiscard]] static bool compute(Handle handle, const void* data, size_t length, MD5Digest& digest);
    [[nodiscard]] static bool compute(Handle handle, const std::string& bytes, MD5Digest& digest);
};

}  // namespace ze::base::basics
