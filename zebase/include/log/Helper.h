#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

// Fixed-width fields, bit fields and byte orders of the DLT formats, and byte
// fields as text.
namespace ze::base::log {

// The first min(strlen(text), count) bytes of text, then NUL bytes up to count.
void writeFixed(std::ostream& out, const char* text, unsigned count);
// The same for a string; nothing when count is 0 or less.
void writePadded(std::ostream& out, const std::string& text, int count);
// When present: reads 4 bytes into out, up to the first NUL. Else nothing.
void readFixed(std::istream& in, bool present, std::string& out);

// Bit numbers of 32 or more select nothing: 0, or the word unchanged.
uint32_t getBit(uint32_t value, unsigned bit);
uint32_t setBit(uint32_t bitValue, uint32_t word, unsigned bit);
// The width bits of value at shift, moved down to bit 0.
uint32_t getBits(uint32_t value, unsigned shift, unsigned width);
// word with the width bits at shift replaced by the low width bits of field.
uint32_t setBits(uint32_t field, uint32_t word, unsigned shift, unsigned width);

// Byte orders spelled out byte by byte, whatever the host's order. Readers
// give 0 for the bytes a stream does not have.
void writeLe16(std::ostream& out, uint16_t value);
void writeLe32(std::ostream& out, uint32_t value);
void writeBe16(std::ostream& out, uint16_t value);
void writeBe32(std::ostream& out, uint32_t value);
uint16_t readLe16(std::istream& in);
uint32_t readLe32(std::istream& in);
uint16_t readBe16(std::istream& in);
uint32_t readBe32(std::istream& in);
void appendLe16(std::string& out, uint16_t value);
void appendLe32(std::string& out, uint32_t value);
void appendBe16(std::string& out, uint16_t value);
void appendBe32(std::string& out, uint32_t value);
// The 4-byte identifier field: the first four characters, NUL-padded.
void appendId(std::string& out, const std::string& id);

inline uint16_t swap16(uint16_t value) { return static_cast<uint16_t>((value >> 8) | (value << 8)); }
inline uint32_t swap32(uint32_t value) {
    return (value >> 24) | ((value >> 8) & 0xff00u) | ((value << 8) & 0xff0000u) | (value << 24);
}

// Without trailing NUL bytes, then without trailing CR and LF.
std::string textOfBytes(const void* data, std::size_t size);
// Two lowercase hexadecimal digits per byte, no separators.
std::string hexOfBytes(const void* data, std::size_t size);

}  // namespace ze::base::log
