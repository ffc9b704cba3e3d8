/*
 * Holds the front part of a log message (an info byte, an argument count and two four-byte ids)
 * and the arguments behind it, and turns both into bytes, back again, or into text. Arguments
 * built by the add methods go out in write after the ids. Reading takes two steps: read fetches
 * the fixed part, then readArguments goes to the payload through the positions the Header worked
 * out. The verbose flag decides whether the payload is a row of typed arguments or one id with raw
 * data.
 */
#include "log/ExtendedHeader.h"

#include <boost/make_shared.hpp>

#include <algorithm>

#include "log/DltTender.pb.h"
#include "log/Header.h"
#include "log/Helper.h"
#include "strings/Hash.h"

namespace ze::base::log {

// Hashes the name on the first call and answers the stored value from then on.
uint32_t dltTenderTag() {
    static const uint32_t s_Tag = strings::hashCString("NDltTender.DltTender", 0);
    return s_Tag;
}

namespace {

// Computed during start-up, so that no record pays for it.
[[maybe_unused]] const uint32_t s_TagAtStartUp = dltTenderTag();

bool needsQuotes(const std::string& text) { return text.find_first_of(" \t") != std::string::npos; }

// Goes from the last byte to the first, so bytes 34 12 give 0x1234. The cast to unsigned char
// keeps a byte of 0x80 or more from being sign-extended over the higher bits.
uint32_t littleEndianAt(const char* data, std::size_t bytes) {
    uint32_t value = 0;
    for (std::size_t i = bytes; i > 0; --i) {
        value = (value << 8) | static_cast<unsigned char>(data[i - 1]);
    }
    return value;
}

// The verbose argument at data, laid out as StaticArgument reads one: its
// type info word, and its value of size bytes from start on (after a 16-bit
// length where the type has one). False when it does not fit in available.
bool argumentWithin(const char* data, std::size_t available, uint32_t& type, std::size_t& start,
                    std::size_t& size) {
    if (available < 4) {
        return false;
    }
    type = littleEndianAt(data, 4);
    start = 4;
    // Several type bits may be set at once, so the order of the tests matters: string and raw win
    // over the numeric types, and trace counts only when no signed, unsigned, bool or float bit is
    // set.
    const bool withLength = (type & (kTypeString | kTypeRaw)) != 0 ||
                            ((type & (kTypeSigned | kTypeUnsigned | kTypeBool | kTypeFloat)) == 0 &&
                             (type & kTypeTrace) != 0);
    if (withLength) {
        if (available < 6) {
            return false;
        }
        size = littleEndianAt(data + 4, 2);
        start = 6;
    } else if ((type & (kTypeSigned | kTypeUnsigned)) != 0) {
        size = typeLengthSize(type);
    } else if ((type & kTypeBool) != 0) {
        size = 1;
    } else if ((type & kTypeFloat) != 0) {
        size = typeLengthSize(type);
    } else if ((type & kTypeFixedPoint) != 0) {
        size = typeLengthSize(type) + 4;
    } else {
        size = 0;
    }
    // available is at least start here, so the subtraction cannot wrap. A three-byte string has
    // start 6 and size 3, and fits from 9 available bytes on.
    return size <= available - start;
}

}  // namespace

// Keeps bit 0 of the info byte, clears bits 1 to 3 and puts the level in bits 4 to 7: level 4 on
// 0x01 gives 0x41. Level bits above the fourth are dropped.
void ExtendedHeader::setLevel(int level) {
    m_MessageInfo = static_cast<uint8_t>(setBits(static_cast<uint32_t>(level), m_MessageInfo & 0x01u, 4, 4));
}

int ExtendedHeader::getLevel() const { return static_cast<int>(getBits(m_MessageInfo, 4, 4)); }

// The other add methods end here, so that the count written ahead of the arguments grows together
// with the list.
void ExtendedHeader::add(const boost::shared_ptr<Argument>& argument) {
    m_Arguments.push_back(argument);
    ++m_ArgumentCount;
}

void ExtendedHeader::addString(const std::string& text) {
    add(boost::make_shared<StaticArgument>(kTypeInfoString, text));
}

void ExtendedHeader::addInt32(int32_t value) {
    auto argument = boost::make_shared<StaticArgument>(kTypeInfoInt32);
    // The cast keeps the bit pattern: -1 is stored as 0xffffffff.
    argument->setUint32(static_cast<uint32_t>(value));
    add(argument);
}

void ExtendedHeader::addUint32(uint32_t value) {
    auto argument = boost::make_shared<StaticArgument>(kTypeInfoUint32);
    argument->setUint32(value);
    add(argument);
}

void ExtendedHeader::addRaw(const std::string& bytes) { add(boost::make_shared<StaticArgument>(kTypeInfoRaw, bytes)); }

// Adds two arguments, the tag first and then the serialised message. A tender lacking required
// fields adds neither, so the tag does not go out without its data.
void ExtendedHeader::addTender(const NDltTender::DltTender& tender) {
    if (!tender.IsInitialized()) {
        return;
    }
    addUint32(dltTenderTag());
    addRaw(tender.SerializeAsString());
}

// The fixed part takes 10 bytes: info, count, and two ids of four bytes each.
void ExtendedHeader::write(std::ostream& out) const {
    out.put(static_cast<char>(m_MessageInfo));
    out.put(static_cast<char>(m_ArgumentCount));
    writeFixed(out, m_ApplicationId.c_str(), 4);
    writeFixed(out, m_ContextId.c_str(), 4);
    for (const boost::shared_ptr<Argument>& argument : m_Arguments) {
        argument->write(out);
    }
}

void ExtendedHeader::read(std::istream& in) {
    // Zeroed first, so that a stream that ends early gives a count of 0 instead of garbage.
    char info[2] = {0, 0};
    in.read(info, 2);
    m_MessageInfo = static_cast<uint8_t>(info[0]);
    m_ArgumentCount = static_cast<uint8_t>(info[1]);
    readFixed(in, true, m_ApplicationId);
    readFixed(in, true, m_ContextId);
}

// Arguments already present are kept and answer true, so a second call does not append them twice.
// False means a non-verbose payload too short for its id.
bool ExtendedHeader::readArguments(const Header& header, std::istream& in) {
    if (!m_Arguments.empty()) {
        return true;
    }
    if (isVerbose()) {
        // Only the message's own bytes: a count above what they hold must not
        // read on into the next message, nor a length field allocate for
        // bytes that are not there. What a short stream lacks of them stays
        // zero.
        in.seekg(header.headersEnd());
        // The remaining size is negative when the length field is smaller than the headers read;
        // unclamped, it would become a huge size here.
        std::string payload(static_cast<std::size_t>(std::max<int32_t>(header.remainingBytes(), 0)), '\0');
        if (!payload.empty()) {
            in.read(&payload[0], static_cast<std::streamsize>(payload.size()));
        }
        std::size_t offset = 0;
        for (unsigned i = 0; i < m_ArgumentCount; ++i) {
            uint32_t type = 0;
            std::size_t start = 0;
            std::size_t size = 0;
            if (!argumentWithin(payload.data() + offset, payload.size() - offset, type, start, size)) {
                // The arguments that did fit are kept, and the result is still true.
                break;
            }
            auto argument = boost::make_shared<StaticArgument>(type, payload.substr(offset + start, size));
            offset += start + size;
            m_Arguments.push_back(argument);
            // An argument without data is still listed, but it is the last one taken.
            if (argument->getData().empty()) {
                break;
            }
        }
        return true;
    }
    if (header.remainingBytes() < 4) {
        return false;
    }
    // The payload is a four-byte id followed by data: 10 remaining bytes give the id and 6 bytes
    // of data.
    in.seekg(header.headersEnd());
    uint32_t id = readLe32(in);
    if ((header.m_HeaderType & kHeaderBigEndian) != 0) {
        id = swap32(id);
    }
    std::string data(static_cast<std::size_t>(header.remainingBytes() - 4), '\0');
    if (!data.empty()) {
        in.read(&data[0], static_cast<std::streamsize>(data.size()));
    }
    m_Arguments.push_back(boost::make_shared<NonStaticArgument>(id, std::move(data)));
    return true;
}

// Leaves out untouched when the message is not verbose.
bool ExtendedHeader::toText(std::string& out) const {
    if (!isVerbose()) {
        return false;
    }
    out.clear();
    // A lone argument needs no quotes, as nothing has to be told apart: "a b" alone stays bare,
    // but is quoted when a second argument follows.
    const bool quote = m_Arguments.size() >= 2;
    for (std::size_t i = 0; i < m_Arguments.size(); ++i) {
        if (i > 0) {
            out += ' ';
        }
        const std::string text = m_Arguments[i]->toString();
        if (text.empty()) {
            out += "[null]";
        } else if (quote && needsQuotes(text)) {
            out += '"' + text + '"';
        } else {
            out += text;
        }
    }
    return true;
}

// Header::read calls this before each message; otherwise readArguments would find the old
// arguments and return early. The level and the ids stay.
void ExtendedHeader::clear() {
    m_Arguments.clear();
    m_ArgumentCount = 0;
}

}  // namespace ze::base::log
