#pragma once

#include <cstddef>
#include <cstdint>

namespace ze::base::config {

namespace crypt {

// A scrambled configuration file: this header, then the scrambled bytes of
// ordinary configuration text. Scrambling hides the text from casual
// reading; it is no protection against anyone who has this code.
constexpr size_t kScrambledHeaderSize = 6;
constexpr unsigned char kScrambledHeader[kScrambledHeaderSize] = {0x0C, 'C', 'F', 'G', 'e', 0x09};

// The state every scrambled stream starts from.
constexpr uint8_t kScrambleSeed = 0x5A;

// The one byte transformation of scrambled files: each byte is combined with
// a running state, which then moves on by the scrambled byte, so that both
// directions pass through the same states.
class Scrambler {
public:
    uint8_t scramble(uint8_t plain) {
        const auto scrambled = static_cast<uint8_t>(plain ^ m_State);
        advance(scrambled);
        return scrambled;
    }
    uint8_t descramble(uint8_t scrambled) {
        const auto plain = static_cast<uint8_t>(scrambled ^ m_State);
        advance(scrambled);
        return plain;
    }

private:
    void advance(uint8_t scrambled) {
        m_State = static_cast<uint8_t>(((m_State << 3) | (m_State >> 5)) + scrambled + 0x3B);
    }

    uint8_t m_State = kScrambleSeed;
};

}  // namespace crypt

// In place over a whole buffer, starting at the seed (the header is not
// part of the buffer). Both answer false and do nothing for a null buffer or
// a length of 0.
[[nodiscard]] bool scramble(void* buffer, size_t length);
[[nodiscard]] bool descramble(void* buffer, size_t length);

}  // namespace ze::base::config
