#include "persistency/MD5DigestProvider.h"

#include <websocketpp/common/md5.hpp>

#include <algorithm>
#include <new>

namespace ze::base::basics {

// A handle is only a token that create made; every computation starts afresh.
struct MD5DigestProvider::State {};

namespace {

// The digest's length counter takes at most size_t bytes per call, and on a
// 32-bit target a bit count of 2^29 bytes and more needs care: feed slices.
constexpr size_t kSlice = size_t(1) << 20;

}  // namespace

void MD5DigestProvider::create(Handle& handle) { handle = new (std::nothrow) State; }

void MD5DigestProvider::release(Handle& handle) {
    delete handle;
    handle = nullptr;
}

bool MD5DigestProvider::compute(Handle handle, const void* data, size_t length, MD5Digest& digest) {
    if (handle == nullptr || (data == nullptr && length > 0)) {
        return false;
    }
    namespace md5 = websocketpp::md5;
    md5::md5_state_t state;
    md5::md5_init(&state);
    const auto* bytes = static_cast<const md5::md5_byte_t*>(data);
    while (length > 0) {
        const size_t slice = std::min(length, kSlice);
        md5::md5_append(&state, bytes, slice);
        bytes += slice;
        length -= slice;
    }
    md5::md5_finish(&state, digest.data());
    return true;
}

bool MD5DigestProvider::compute(Handle handle, const std::string& bytes, MD5Digest& digest) {
    return compute(handle, bytes.data(), bytes.size(), digest);
}

}  // namespace ze::base::basics
