#pragma once

// ExtendedHeader: the 10-byte extended header of a DLT message (message
// info, argument count, application and context ids) with the message's
// arguments, in order.
//
// Threads: a short-lived value, filled and written (or read) by one thread.
//
// Example:
//   ExtendedHeader extended;
//   extended.m_ApplicationId = "APP1";
//   extended.m_ContextId = "CTX1";
//   extended.setLevel(kLevelInfo);      // message info 0x41
//   extended.addString("hi");
//   extended.write(out);

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "log/Argument.h"

namespace NDltTender {
class DltTender;
}

namespace ze::base::log {

class Header;

// The tag that precedes every serialized tender: hashCString of
// "NDltTender.DltTender" with seed 0.
uint32_t dltTenderTag();

class ExtendedHeader {
public:
    // Message info: bit 0 verbose, bits 1-3 message type (0 = log), bits 4-7
    // the level. New headers are verbose logs.
    uint8_t m_MessageInfo = 0x01;
    uint8_t m_ArgumentCount = 0;
    std::string m_ApplicationId;
    std::string m_ContextId;

    // Message type log, type info = level; the verbose bit stays.
    void setLevel(int level);
    int getLevel() const;
    bool isVerbose() const { return (m_MessageInfo & 0x01) != 0; }

    // Each appends one argument and counts it.
    void addString(const std::string& text);
    void addInt32(int32_t value);
    void addUint32(uint32_t value);
    void addRaw(const std::string& bytes);
    // The tender tag and the serialized tender: two arguments.
    void addTender(const NDltTender::DltTender& tender);

    // Message info, argument count, the two ids, then every argument.
    void write(std::ostream& out) const;
    // The 10 header bytes only; the arguments are read by readArguments.
    void read(std::istream& in);
    // The arguments of the message whose headers `header` has read. False
    // only for a non-verbose message of fewer than 4 payload bytes. A verbose
    // list is read from the message's own bytes only: it stops before the
    // first argument that does not fit in them, and after the first without
    // value (an empty one, or a type the reader does not know).
    [[nodiscard]] bool readArguments(const Header& header, std::istream& in);
    // The arguments' texts joined by blanks ("[null]" for an empty one; with
    // two or more arguments, a text holding a blank or tab is quoted). False
    // for a non-verbose message.
    [[nodiscard]] bool toText(std::string& out) const;
    // No arguments, count 0.
    void clear();

    const std::vector<boost::shared_ptr<Argument> >& arguments() const { return m_Arguments; }

private:
    void add(const boost::shared_ptr<Argument>& argument);

    std::vector<boost::shared_ptr<Argument> > m_Arguments;
};

}  // namespace ze::base::log
