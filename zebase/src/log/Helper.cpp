#include "log/Helper.h"

#include <cstring>

#include "strings/StringUtils.h"

namespace ze::base::log {

namespace {

// The low width bits set; all 32 for a width of 32 or more.
uint32_t lowBits(unsigned width) { return width >= 32 ? 0xffffffffu : (uint32_t{1} << width) - 1u; }

}  // namespace

void writeFixed(std::ostream& out, const char* text, unsigned count) {
    const std::size_t length = text != nullptr ? std::strlen(text) : 0;
    const std::size_t taken = length < count ? length : count;
    if (taken > 0) {
        out.write(text, static_cast<std::streamsize>(taken));
    }
    for (std::size_t i = taken; i < count; ++i) {
        out.put('\0');
    }
}

void writePadded(std::ostream& out, const std::string& text, int count) {
    if (count <= 0) {
        return;
    }
    const std::size_t want = static_cast<std::size_t>(count);
    const std::size_t taken = text.size() < want ? text.size() : want;
    out.write(text.data(), static_cast<std::streamsize>(taken));
    for (std::size_t i = taken; i < want; ++i) {
        out.put('\0');
    }
}

void readFixed(std::istream& in, bool present, std::string& out) {
    if (!present) {
        return;
    }
    char bytes[4] = {0, 0, 0, 0};
    in.read(bytes, 4);
    const std::size_t got = static_cast<std::size_t>(in.gcount());
    std::size_t length = 0;
    while (length < got && bytes[length] != '\0') {
        ++length;
    }
    out.assign(bytes, length);
}

uint32_t getBit(uint32_t value, unsigned bit) { return bit >= 32 ? 0u : (value >> bit) & 1u; }

uint32_t setBit(uint32_t bitValue, uint32_t word, unsigned bit) {
    if (bit >= 32) {
        return word;
    }
    return (word & ~(uint32_t{1} << bit)) | ((bitValue & 1u) << bit);
}

uint32_t getBits(uint32_t value, unsigned shift, unsigned width) {
    if (shift >= 32) {
        return 0;
    }
    return (value >> shift) & lowBits(width);
}

uint32_t setBits(uint32_t field, uint32_t word, unsigned shift, unsigned width) {
    if (shift >= 32) {
        return word;
    }
    const uint32_t mask = lowBits(width) << shift;
    return (word & ~mask) | ((field << shift) & mask);
}

std::string textOfBytes(const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    if (bytes == nullptr) {
        return std::string();
    }
    while (size > 0 && bytes[size - 1] == '\0') {
        --size;
    }
    std::string text(bytes, size);
    strings::trimRight(text, "\r\n");
    return text;
}

std::string hexOfBytes(const void* data, std::size_t size) { return strings::toHexString(data, size, false); }

}  // namespace ze::base::log
