#pragma once

// The Boost.Iostreams input filters with which the loader reads plain and
// scrambled configuration files (private to the loader: users of the
// configuration never see Boost.Iostreams).
//
// Threads: a filter belongs to one stream, read by one thread.
//
// Example:
//   boost::iostreams::filtering_istream in;
//   in.push(AutoDecryptionFilter());
//   in.push(file);

#include <boost/iostreams/categories.hpp>
#include <boost/iostreams/char_traits.hpp>
#include <boost/iostreams/get.hpp>

#include <cstdio>
#include <string>

#include "config/EncryptionFilter.h"

namespace ze::base::config {

namespace crypt {

// Shared part of the descrambling input filters: matching the header at the
// start of the stream and descrambling what follows it.
class EncryptionFilterBase {
public:
    using char_type = char;
    struct category : boost::iostreams::input_filter_tag {};

protected:
    enum class Mode { Header, Descramble, Plain, Ended };

    // Reads the header; answers the mode the rest of the stream is read in.
    // On a mismatch the bytes read so far are kept in m_Pending.
    template <typename Source>
    int matchHeader(Source& src) {
        while (m_Matched < kScrambledHeaderSize) {
            const int c = boost::iostreams::get(src);
            if (c == EOF || c == boost::iostreams::WOULD_BLOCK) {
                if (c == EOF) {
                    keepMatched(-1);
                }
                return c;
            }
            if (static_cast<unsigned char>(c) != kScrambledHeader[m_Matched]) {
                keepMatched(c);
                return 0;
            }
            ++m_Matched;
        }
        m_Mode = Mode::Descramble;
        return 0;
    }

    int nextPending() {
        const auto c = static_cast<unsigned char>(m_Pending[m_PendingPos++]);
        if (m_PendingPos == m_Pending.size()) {
            m_Pending.clear();
            m_PendingPos = 0;
        }
        return c;
    }

    template <typename Source>
    int readBody(Source& src) {
        const int c = boost::iostreams::get(src);
        if (c == EOF || c == boost::iostreams::WOULD_BLOCK || m_Mode != Mode::Descramble) {
            return c;
        }
        return m_Scrambler.descramble(static_cast<uint8_t>(c));
    }

    Mode m_Mode = Mode::Header;
    std::string m_Pending;

private:
    void keepMatched(int mismatched) {
        m_Pending.assign(reinterpret_cast<const char*>(kScrambledHeader), m_Matched);
        if (mismatched >= 0) {
            m_Pending.push_back(static_cast<char>(mismatched));
        }
        m_PendingPos = 0;
        m_Mode = Mode::Plain;
    }

    size_t m_Matched = 0;
    size_t m_PendingPos = 0;
    Scrambler m_Scrambler;
};

}  // namespace crypt

// Plain or scrambled: a stream that starts with the whole header is
// descrambled after it; any other stream passes unchanged, the bytes that
// looked like the header start included.
class AutoDecryptionFilter : public crypt::EncryptionFilterBase {
public:
    template <typename Source>
    int get(Source& src) {
        if (m_Mode == Mode::Header) {
            const int c = matchHeader(src);
            if (c == boost::iostreams::WOULD_BLOCK || (c == EOF && m_Pending.empty())) {
                return c;
            }
        }
        if (!m_Pending.empty()) {
            return nextPending();
        }
        return readBody(src);
    }
};

// Scrambled only: a stream that does not start with the header ends at the
// first byte that differs, and delivers nothing.
class BinaryDecryptionFilter : public crypt::EncryptionFilterBase {
public:
    template <typename Source>
    int get(Source& src) {
        if (m_Mode == Mode::Header) {
            const int c = matchHeader(src);
            if (c == boost::iostreams::WOULD_BLOCK) {
                return c;
            }
            if (m_Mode != Mode::Descramble) {
                m_Mode = Mode::Ended;
                m_Pending.clear();
            }
        }
        if (m_Mode == Mode::Ended) {
            return EOF;
        }
        return readBody(src);
    }
};

}  // namespace ze::base::config
