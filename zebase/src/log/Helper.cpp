/*
 * Converts between values and the bytes of a message: fixed-width text, bit fields, and integers
 * in either byte order, for streams and for strings. Integers are split and joined by shifts, so
 * the result does not depend on the byte order of the machine. The read functions report no error
 * themselves: missing bytes count as zero, and the caller has to look at the stream's state.
 */
#include "log/Helper.h"

#include <cstring>

#include "strings/StringUtils.h"

namespace ze::base::log {

namespace {

// The low width bits set; all 32 for a width of 32 or more.
uint32_t lowBits(unsigned width) { return width >= 32 ? 0xffffffffu : (uint32_t{1} << width) - 1u; }

}  // namespace

// Writes exactly count bytes: "AB" with 4 gives A, B and two zeros, while longer text is cut and
// gets no terminator. Null counts as empty text.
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

// Unlike writeFixed, it goes by the size of the string, so zero bytes inside the text are written
// too. A count of zero or less writes nothing.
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

// Consumes four bytes when present, but takes the text only up to the first zero byte or the last
// byte received. When not present, neither the stream nor out changes.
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

// Shifting a 32-bit value by 32 or more is undefined in C++, hence the range test here and in the
// functions below.
uint32_t getBit(uint32_t value, unsigned bit) { return bit >= 32 ? 0u : (value >> bit) & 1u; }

// Only the lowest bit of bitValue counts, so 2 clears the bit.
uint32_t setBit(uint32_t bitValue, uint32_t word, unsigned bit) {
    if (bit >= 32) {
        return word;
    }
    return (word & ~(uint32_t{1} << bit)) | ((bitValue & 1u) << bit);
}

// Shift 4 and width 4 on 0x41 give 4.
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
    // The mask keeps a field that is too wide away from its neighbours: 0x1F put into 0x01 at
    // shift 4 and width 4 gives 0xF1.
    return (word & ~mask) | ((field << shift) & mask);
}

namespace {

void putBytes(std::ostream& out, const unsigned char* bytes, std::size_t count) {
    out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(count));
}

// Missing bytes stay 0.
void getBytes(std::istream& in, unsigned char* bytes, std::size_t count) {
    // Zeroed beforehand, because read leaves the bytes it could not fill as they were.
    for (std::size_t i = 0; i < count; ++i) {
        bytes[i] = 0;
    }
    in.read(reinterpret_cast<char*>(bytes), static_cast<std::streamsize>(count));
}

}  // namespace

// Low byte first: 0x1234 goes out as 34 12.
void writeLe16(std::ostream& out, uint16_t value) {
    const unsigned char b[2] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8)};
    putBytes(out, b, 2);
}

void writeLe32(std::ostream& out, uint32_t value) {
    const unsigned char b[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
    putBytes(out, b, 4);
}

// High byte first: 0x1234 goes out as 12 34.
void writeBe16(std::ostream& out, uint16_t value) {
    const unsigned char b[2] = {static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
    putBytes(out, b, 2);
}

void writeBe32(std::ostream& out, uint32_t value) {
    const unsigned char b[4] = {static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
                                static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
    putBytes(out, b, 4);
}

uint16_t readLe16(std::istream& in) {
    unsigned char b[2];
    getBytes(in, b, 2);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

uint32_t readLe32(std::istream& in) {
    unsigned char b[4];
    getBytes(in, b, 4);
    // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would not
    // fit when shifted by 24.
    return uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
}

uint16_t readBe16(std::istream& in) {
    unsigned char b[2];
    getBytes(in, b, 2);
    return static_cast<uint16_t>((b[0] << 8) | b[1]);
}

uint32_t readBe32(std::istream& in) {
    unsigned char b[4];
    getBytes(in, b, 4);
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
}

// The append functions give the same byte layouts as the write functions, but grow a string.
void appendLe16(std::string& out, uint16_t value) {
    out.push_back(static_cast<char>(value & 0xff));
    out.push_back(static_cast<char>(value >> 8));
}

void appendLe32(std::string& out, uint32_t value) {
    const char b[4] = {static_cast<char>(value & 0xff), static_cast<char>((value >> 8) & 0xff),
                       static_cast<char>((value >> 16) & 0xff), static_cast<char>(value >> 24)};
    out.append(b, 4);
}

void appendBe16(std::string& out, uint16_t value) {
    out.push_back(static_cast<char>(value >> 8));
    out.push_back(static_cast<char>(value & 0xff));
}

void appendBe32(std::string& out, uint32_t value) {
    const char b[4] = {static_cast<char>(value >> 24), static_cast<char>((value >> 16) & 0xff),
                       static_cast<char>((value >> 8) & 0xff), static_cast<char>(value & 0xff)};
    out.append(b, 4);
}

// Adds exactly four bytes, like writeFixed with a count of 4, except that a zero byte inside the
// id does not end it.
void appendId(std::string& out, const std::string& id) {
    const std::size_t taken = id.size() < 4 ? id.size() : 4;
    out.append(id, 0, taken);
    out.append(4 - taken, '\0');
}

// Null gives empty text whatever the size.
std::string textOfBytes(const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    if (bytes == nullptr) {
        return std::string();
    }
    // Zero padding must go first, as it hides the line end before it: "ok", CR, LF and a zero
    // become "ok". Zeros further inside stay.
    while (size > 0 && bytes[size - 1] == '\0') {
        --size;
    }
    std::string text(bytes, size);
    strings::trimRight(text, "\r\n");
    return text;
}

// Covers all size bytes, including trailing zeros that textOfBytes would drop.
std::string hexOfBytes(const void* data, std::size_t size) { return strings::toHexString(data, size, false); }

}  // namespace ze::base::log
