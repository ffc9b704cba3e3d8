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
#include <boost/iostreams/read.hpp>

#include <cstdint>
#include <cstdio>
#include <ios>
#include <string>

#include "config/EncryptionFilter.h"

namespace ze::base::config {

namespace crypt {

// Shared part of the descrambling input filters: matching the header at the
// start of the stream and descrambling what follows it, a block at a time.
class EncryptionFilterBase {
public:
    using char_type = char;
    struct category : boost::iostreams::multichar_input_filter_tag {};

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

    // The bytes kept from a header that did not match, then the stream's
    // own, descrambled unless the stream is plain; -1 at its end.
    template <typename Source>
    std::streamsize readBody(Source& src, char* s, std::streamsize n) {
        std::streamsize done = 0;
        while (done < n && m_PendingPos < m_Pending.size()) {
            s[done++] = m_Pending[m_PendingPos++];
        }
        if (done == n) {
            return done;
        }
        const std::streamsize got = boost::iostreams::read(src, s + done, n - done);
        if (got <= 0) {
            return done > 0 ? done : got;
        }
        if (m_Mode == Mode::Descramble) {
            for (std::streamsize i = 0; i < got; ++i) {
                s[done + i] = static_cast<char>(m_Scrambler.descramble(static_cast<uint8_t>(s[done + i])));
            }
        }
        return done + got;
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
    std::streamsize read(Source& src, char* s, std::streamsize n) {
        if (m_Mode == Mode::Header) {
            const int c = matchHeader(src);
            if (c == boost::iostreams::WOULD_BLOCK) {
                return 0;
            }
            if (c == EOF && m_Pending.empty()) {
                return -1;
            }
        }
        return readBody(src, s, n);
    }
};

// Scrambled only: a stream that does not start with the header ends at the
// first byte that differs, and delivers nothing.
class BinaryDecryptionFilter : public crypt::EncryptionFilterBase {
public:
    template <typename Source>
    std::streamsize read(Source& src, char* s, std::streamsize n) {
        if (m_Mode == Mode::Header) {
            const int c = matchHeader(src);
            if (c == boost::iostreams::WOULD_BLOCK) {
                return 0;
            }
            if (m_Mode != Mode::Descramble) {
                m_Mode = Mode::Ended;
                m_Pending.clear();
            }
        }
        if (m_Mode == Mode::Ended) {
            return -1;
        }
        return readBody(src, s, n);
    }
};

}  // namespace ze::base::config
