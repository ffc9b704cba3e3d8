/*
 * Turns the arguments of log records from stream bytes into text and back. A static argument is a
 * type word plus raw little-endian bytes: the constructor uses the word's flags to find how many
 * bytes follow, toString() uses them to choose a rendering, and write() puts word and bytes out
 * again for strings, raw data and integers. A non-static argument has no type to go by, so it is
 * shown as its word and a hex dump.
 */
#include "log/Argument.h"

#include <cstring>
#include <sstream>

#include "log/Helper.h"
#include "log/LogAssertions.h"

namespace ze::base::log {

namespace {

// A value of `size` bytes, zero-filled where the stream ends first.
std::string readValue(std::istream& in, std::size_t size) {
    std::string value(size, '\0');
    if (size > 0) {
        in.read(&value[0], static_cast<std::streamsize>(size));
    }
    return value;
}

// Runs from the last byte, the most significant, to the first: the bytes 34 12 give 0x12, then
// 0x1234.
uint64_t littleEndian(const std::string& data) {
    uint64_t value = 0;
    for (std::size_t i = data.size(); i > 0; --i) {
        value = (value << 8) | static_cast<unsigned char>(data[i - 1]);
    }
    return value;
}

template <typename T>
std::string decimal(T value) {
    return std::to_string(value);
}

// Integers by TYLE, and only when the data have exactly that size.
std::string integerText(uint32_t typeInfo, const std::string& data, bool isSigned) {
    const std::size_t size = typeLengthSize(typeInfo);
    // A size of 0 stands for an unknown length code, and 16 bytes do not fit the 64-bit value
    // below; both give empty text.
    if (size == 0 || size == 16 || data.size() != size) {
        return std::string();
    }
    const uint64_t bits = littleEndian(data);
    switch (size) {
        // One byte is returned as the character itself, not as digits: 0x41 gives "A".
        case 1: return std::string(1, data[0]);
        // The narrowing cast puts the sign bit in place before the number is widened again: the
        // bytes FF FF give -1 when signed and 65535 when unsigned.
        case 2: return isSigned ? decimal(static_cast<int16_t>(bits)) : decimal(static_cast<uint16_t>(bits));
        case 4: return isSigned ? decimal(static_cast<int32_t>(bits)) : decimal(static_cast<uint32_t>(bits));
        default: return isSigned ? decimal(static_cast<int64_t>(bits)) : decimal(bits);
    }
}

std::string floatText(const std::string& data) {
    std::ostringstream text;
    if (data.size() == 4) {
        const uint32_t bits = static_cast<uint32_t>(littleEndian(data));
        float value;
        // Copies the bit pattern, since a numeric cast would convert the integer's value instead.
        // Data of a size other than 4 or 8 leave the text empty.
        std::memcpy(&value, &bits, sizeof value);
        text << value;
    } else if (data.size() == 8) {
        const uint64_t bits = littleEndian(data);
        double value;
        std::memcpy(&value, &bits, sizeof value);
        text << value;
    }
    return text.str();
}

}  // namespace

std::size_t typeLengthSize(uint32_t typeInfo) {
    switch (typeInfo & kTypeLengthMask) {
        case 1: return 1;
        case 2: return 2;
        case 3: return 4;
        case 4: return 8;
        case 5: return 16;
        default: return 0;
    }
}

StaticArgument::StaticArgument(std::istream& in) : Argument(readLe32(in), std::string()) {
    // Variable info (names, units) is not interpreted: read as if absent.
    const uint32_t type = m_Word;
    // The first matching flag wins. Strings and raw data carry a 16-bit length in the stream ahead
    // of their bytes, while integers take their size from the type word alone.
    if ((type & (kTypeString | kTypeRaw)) != 0) {
        m_Data = readValue(in, readLe16(in));
    } else if ((type & (kTypeSigned | kTypeUnsigned)) != 0) {
        m_Data = readValue(in, typeLengthSize(type));
    } else if ((type & kTypeBool) != 0) {
        m_Data = readValue(in, 1);
    } else if ((type & kTypeFloat) != 0) {
        m_Data = readValue(in, typeLengthSize(type));
    } else if ((type & kTypeTrace) != 0) {
        m_Data = readValue(in, readLe16(in));
    } else if ((type & kTypeFixedPoint) != 0) {
        m_Data = readValue(in, typeLengthSize(type) + 4);
    }
}

std::string StaticArgument::toString() const {
    if (m_Data.empty()) {
        return std::string();
    }
    const uint32_t type = m_Word;
    // Tested before kTypeString, so a word with both flags is shown as hex.
    if ((type & kTypeRaw) != 0) {
        return "[" + hexOfBytes(m_Data.data(), m_Data.size()) + "]";
    }
    if ((type & kTypeString) != 0) {
        return textOfBytes(m_Data.data(), m_Data.size());
    }
    if ((type & kTypeSigned) != 0) {
        return integerText(type, m_Data, true);
    }
    if ((type & kTypeUnsigned) != 0) {
        uint32_t value = 0;
        if (typeLengthSize(type) == 4) {
            return getUint32(value) ? decimal(value) : std::string();
        }
        return integerText(type, m_Data, false);
    }
    if ((type & kTypeBool) != 0) {
        return m_Data.size() == 1 ? (m_Data[0] != 0 ? "true" : "false") : std::string();
    }
    if ((type & kTypeFloat) != 0) {
        return floatText(m_Data);
    }
    // Trace and fixed-point data are read by the constructor but have no text form.
    return std::string();
}

void StaticArgument::write(std::ostream& out) const {
    writeLe32(out, m_Word);
    if ((m_Word & (kTypeString | kTypeRaw)) != 0) {
        // The prefix and the byte count come from one result and must stay in step, because the
        // constructor reads as many bytes as the prefix says.
        const std::size_t length = savedArgumentLength(m_Data.size());
        writeLe16(out, static_cast<uint16_t>(length));
        out.write(m_Data.data(), static_cast<std::streamsize>(length));
    } else if ((m_Word & (kTypeSigned | kTypeUnsigned)) != 0) {
        // No length is written here; a reader derives it from the type word.
        out.write(m_Data.data(), static_cast<std::streamsize>(savedArgumentLength(m_Data.size())));
    } else {
        ZE_ASSERT_FATAL(!"Unreachable");
    }
}

void StaticArgument::setUint32(uint32_t value) { appendLe32(m_Data, value); }

// Leaves `out` untouched on failure, which covers signed words and data that are not exactly four
// bytes long.
bool StaticArgument::getUint32(uint32_t& out) const {
    if ((m_Word & kTypeUnsigned) == 0 || m_Data.size() != 4) {
        return false;
    }
    out = static_cast<uint32_t>(littleEndian(m_Data));
    return true;
}

std::string NonStaticArgument::toString() const {
    return "ID=" + std::to_string(m_Word) + " " + hexOfBytes(m_Data.data(), m_Data.size());
}

void NonStaticArgument::write(std::ostream&) const { ZE_ASSERT_FATAL(!"Unreachable"); }

}  // namespace ze::base::log
