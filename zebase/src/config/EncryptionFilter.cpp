/*
 * Scrambles or descrambles a caller's buffer in place, byte by byte, with one Scrambler made anew
 * for each call and kept for the whole buffer.
 */
#include "config/EncryptionFilter.h"

namespace ze::base::config {

namespace {

template <typename Step>
bool transform(void* buffer, size_t length, Step step) {
    // A null or empty buffer answers false and nothing is touched.
    if (buffer == nullptr || length == 0) {
        return false;
    }
    crypt::Scrambler scrambler;
    auto* bytes = static_cast<uint8_t*>(buffer);
    for (size_t i = 0; i < length; ++i) {
        bytes[i] = step(scrambler, bytes[i]);
    }
    return true;
}

}  // namespace

bool scramble(void* buffer, size_t length) {
    return transform(buffer, length, [](crypt::Scrambler& s, uint8_t b) { return s.scramble(b); });
}

bool descramble(void* buffer, size_t length) {
    return transform(buffer, length, [](crypt::Scrambler& s, uint8_t b) { return s.descramble(b); });
}

}  // namespace ze::base::config
