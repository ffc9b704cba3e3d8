#pragma once

// ExactBuffer: a heap copy of a byte string with nothing behind it, so that
// the address sanitizer catches a parser that reads past its input.
//
// Threads: a plain value; one thread at a time.
//
// Example:
//   const ze::test::ExactBuffer input("abc", false);  // no NUL behind it
//   parse(input.get(), input.size());

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

namespace ze::test {

// A heap copy of exactly the given bytes and a terminating NUL (or no NUL at
// all), so that the address sanitizer reports any read beyond them.
class ExactBuffer {
public:
    explicit ExactBuffer(const std::string& bytes, bool terminated = true)
        : m_Size(bytes.size() + (terminated ? 1 : 0)), m_Data(new char[m_Size]) {
        std::memcpy(m_Data.get(), bytes.data(), bytes.size());
        if (terminated) {
            m_Data[bytes.size()] = 0;
        }
    }

    const char* get() const { return m_Data.get(); }
    char* get() { return m_Data.get(); }
    // Including the NUL when there is one.
    size_t size() const { return m_Size; }

private:
    size_t m_Size;
    std::unique_ptr<char[]> m_Data;
};

}  // namespace ze::test
