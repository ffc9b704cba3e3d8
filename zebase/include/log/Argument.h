#pragma once

// Argument, StaticArgument, NonStaticArgument: the payload items of a DLT
// message. A StaticArgument is one typed verbose argument (its type info word
// and its value bytes as they travel, little-endian); a NonStaticArgument is
// the message id and data of a non-verbose message, which is only ever read.
//
// Threads: plain values; share one between threads only to read it.
//
// Example:
//   StaticArgument id(kTypeUint32);
//   id.setUint32(0x50524F54);
//   id.write(out);                       // 43 00 00 00 54 4f 52 50
//   StaticArgument back(in);             // reads one argument
//   back.toString();                     // "1347571540"

#include <cstddef>
#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

namespace ze::base::log {

// Bits of the type info word of a verbose argument.
constexpr uint32_t kTypeLengthMask = 0x0000000f;  // TYLE: 1 = 8 bit ... 5 = 128 bit
constexpr uint32_t kTypeBool = 0x00000010;
constexpr uint32_t kTypeSigned = 0x00000020;
constexpr uint32_t kTypeUnsigned = 0x00000040;
constexpr uint32_t kTypeFloat = 0x00000080;
constexpr uint32_t kTypeArray = 0x00000100;
constexpr uint32_t kTypeString = 0x00000200;  // with string coding 0: ASCII
constexpr uint32_t kTypeRaw = 0x00000400;
constexpr uint32_t kTypeVariableInfo = 0x00000800;
constexpr uint32_t kTypeFixedPoint = 0x00001000;
constexpr uint32_t kTypeTrace = 0x00002000;
constexpr uint32_t kTypeStruct = 0x00004000;

// The four kinds the writers produce.
constexpr uint32_t kTypeInfoString = kTypeString;
constexpr uint32_t kTypeInfoRaw = kTypeRaw;
constexpr uint32_t kTypeInfoInt32 = kTypeSigned | 3;
constexpr uint32_t kTypeInfoUint32 = kTypeUnsigned | 3;

// The length field of a string or raw argument is 16 bits: longer values are
// cut to this many bytes.
constexpr std::size_t kMaxArgumentLength = 65535;

// The byte size of a TYLE value: 1, 2, 4, 8 or 16; 0 for any other value.
std::size_t typeLengthSize(uint32_t typeInfo);

// The bytes a value of `size` bytes takes in a string or raw argument.
inline std::size_t savedArgumentLength(std::size_t size) {
    return size < kMaxArgumentLength ? size : kMaxArgumentLength;
}

class Argument {
public:
    Argument(uint32_t word, std::string data) : m_Data(std::move(data)), m_Word(word) {}
    virtual ~Argument() = default;

    // The value as text (see StaticArgument and NonStaticArgument).
    virtual std::string toString() const = 0;
    virtual void write(std::ostream& out) const = 0;

    // The value bytes as they travel (without the length of a string or raw).
    const std::string& getData() const { return m_Data; }

protected:
    std::string m_Data;
    // The type info word of a static argument, the message id of a
    // non-static one.
    uint32_t m_Word;
};

class StaticArgument : public Argument {
public:
    explicit StaticArgument(uint32_t typeInfo, std::string data = std::string())
        : Argument(typeInfo, std::move(data)) {}
    // Reads one argument. Value bytes the stream does not have are left 0; a
    // type with none of the bits the reader handles yields no data.
    explicit StaticArgument(std::istream& in);

    // RAWD "[hex]", STRG the text without trailing NUL, CR and LF, SINT and
    // UINT decimal by TYLE (a 1-byte value as its character), BOOL
    // "true"/"false", FLOA by data size; empty when the data do not fit the
    // type or there are none.
    std::string toString() const override;
    // Type info, then the 16-bit length and bytes of a string or raw, or the
    // value bytes of an integer. Any other type is a fatal assertion: the
    // writers produce only those four.
    void write(std::ostream& out) const override;

    // Appends the four little-endian bytes of value.
    void setUint32(uint32_t value);
    // True (and the value) only for an unsigned argument of exactly 4 bytes.
    [[nodiscard]] bool getUint32(uint32_t& out) const;
    uint32_t getTypeInfo() const { return m_Word; }
};

class NonStaticArgument : public Argument {
public:
    NonStaticArgument(uint32_t messageId, std::string data) : Argument(messageId, std::move(data)) {}

    // "ID=<message id> <data in hexadecimal>".
    std::string toString() const override;
    // Not supported: a fatal assertion.
    void write(std::ostream& out) const override;
    uint32_t getMessageId() const { return m_Word; }
};

}  // namespace ze::base::log
