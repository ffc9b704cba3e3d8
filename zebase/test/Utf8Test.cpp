/*
 * Pins down the UTF-8 helpers of ze::base::strings, from decoding and encoding to validation, case
 * mapping, 16-bit conversion and collation. Many tests walk a table of cases, and text read
 * through a pointer is mostly put in an ExactBuffer first, so that a read beyond its NUL leaves
 * the heap block. validationCorpus() feeds two tests: one compares isValidUtf8 with iconv and
 * allows a difference only where holdsFormIconvRefuses or holdsFormBeyondUnicode explains it, the
 * other drives the readers over the same texts. The tables also fix the lenient results for
 * malformed input, so tightening a helper shows up here as a failure.
 */
#include "strings/Utf8.h"

#include <gtest/gtest.h>

#include "test/Bytes.h"
#include <iconv.h>

#include <cerrno>
#include <string>
#include <vector>

#include "test/ExactBuffer.h"

using namespace ze::base::strings;
using ze::test::ExactBuffer;
using ze::test::hex;

namespace {

// Takes unsigned values because 0xC3 in a braced char list is a narrowing error where char is
// signed. Each value is cast and appended on its own, so a 0 would be kept instead of ending the
// text.
std::string bytes(std::initializer_list<unsigned> list) {
    std::string out;
    for (unsigned b : list) {
        out += static_cast<char>(b);
    }
    return out;
}

}  // namespace

TEST(Utf8Decode, SequencesAndCursor) {
    struct Case {
        std::string input;
        unsigned codePoint;
        // Bytes the cursor must have moved. For a sequence cut short this is the whole input
        // length, the offset of the NUL.
        size_t consumed;
    };
    // The expected values follow from the payload bits alone. E2 82 AC gives 0x2 << 12 | 0x02 << 6
    // | 0x2C = 0x20AC; C3 41 gives 0x3 << 6 | (0x41 & 0x3F) = 0xC1; F8 41 42 43 gives 0 << 18 | 1
    // << 12 | 2 << 6 | 3 = 0x1083.
    const std::vector<Case> cases = {
        {"", 0, 0},
        {"A", 0x41, 1},
        {bytes({0x7F}), 0x7F, 1},
        {bytes({0xC3, 0xA4}), 0xE4, 2},
        {bytes({0xE2, 0x82, 0xAC}), 0x20AC, 3},
        {bytes({0xF0, 0x9F, 0x98, 0x80}), 0x1F600, 4},
        // Lenient: the further bytes are not checked.
        {bytes({0xC3, 0x41}), 0xC1, 2},
        // A stray continuation byte leads like 0xF0..0xFF: three more bytes,
        // its low 3 bits.
        {bytes({0x81, 0x80, 0x80, 0x80}), 0x40000, 4},
        {bytes({0xBF, 0x80, 0x80, 0x80}), 0x1C0000, 4},
        {bytes({0x80, 0x41}), 0, 2},
        {bytes({0xC0, 0x80}), 0x00, 2},
        {bytes({0xFF, 0x80, 0x80, 0x80}), 0x1C0000, 4},
        {bytes({0xF8, 0x41, 0x42, 0x43}), 0x1083, 4},
        // Cut short by the NUL: 0, and the cursor stays on the NUL.
        {bytes({0xC3}), 0, 1},
        {bytes({0xE2, 0x82}), 0, 2},
        {bytes({0xF0, 0x9F, 0x98}), 0, 3},
        {bytes({0xFF}), 0, 1},
    };
    for (const Case& c : cases) {
        const ExactBuffer buffer(c.input);
        const char* cursor = buffer.get();
        // A result of 0 is ambiguous: empty input, C0 80 and a truncated sequence all give it.
        // Only the cursor offset checked next tells them apart.
        EXPECT_EQ(decodeUtf8(&cursor), c.codePoint) << hex(c.input);
        EXPECT_EQ(static_cast<size_t>(cursor - buffer.get()), c.consumed) << hex(c.input);
    }
}

TEST(Utf8Decode, NullCursorAndTarget) {
    EXPECT_EQ(decodeUtf8(nullptr), 0u);
    const char* cursor = nullptr;
    // A cursor that is itself null must come back null, so the decoder may not advance it before
    // looking at it.
    EXPECT_EQ(decodeUtf8(&cursor), 0u);
    EXPECT_EQ(cursor, nullptr);
}

TEST(Utf8Encode, SequencesAndLimits) {
    struct Case {
        unsigned codePoint;
        std::string encoded;
    };
    // The values sit on both sides of each change in length: 0x7F/0x80, 0x7FF/0x800,
    // 0xFFFF/0x10000, and 0x10FFFF/0x110000 where encoding stops. For example 0x80 is 2 << 6 | 0,
    // hence C0 | 2 = C2 followed by 80.
    const std::vector<Case> cases = {
        {0x41, "A"},
        {0x7F, bytes({0x7F})},
        {0x80, bytes({0xC2, 0x80})},
        {0x7FF, bytes({0xDF, 0xBF})},
        {0x800, bytes({0xE0, 0xA0, 0x80})},
        {0x20AC, bytes({0xE2, 0x82, 0xAC})},
        {0xD800, bytes({0xED, 0xA0, 0x80})},  // surrogates like any other code point
        {0xFFFF, bytes({0xEF, 0xBF, 0xBF})},
        {0x10000, bytes({0xF0, 0x90, 0x80, 0x80})},
        {0x10FFFF, bytes({0xF4, 0x8F, 0xBF, 0xBF})},
        {0x110000, ""},
        {0xFFFFFFFF, ""},
    };
    for (const Case& c : cases) {
        // Eight bytes leave room behind the longest sequence of four, and the 'x' filling makes a
        // stray write visible.
        char buffer[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
        char* cursor = buffer;
        encodeUtf8(c.codePoint, &cursor);
        // The result ends where the cursor stands, because encodeUtf8 writes no terminating NUL.
        EXPECT_EQ(std::string(buffer, cursor), c.encoded) << std::hex << c.codePoint;
        // For a refused code point the expected text is empty, so this checks that buffer[0] was
        // not touched at all.
        EXPECT_EQ(buffer[c.encoded.size()], 'x') << "wrote beyond the sequence";
    }
    // Nothing to compare here: the call passes by returning without a crash.
    encodeUtf8(0x41, nullptr);
    char* nullTarget = nullptr;
    encodeUtf8(0x41, &nullTarget);
    EXPECT_EQ(nullTarget, nullptr);

    // Code point 0 and an out-of-range one both give the empty string, so 0 cannot make the round
    // trip and the loop of the next test starts at 1.
    EXPECT_EQ(codePointToUtf8(0), "");
    EXPECT_EQ(codePointToUtf8(0x110000), "");
    EXPECT_EQ(codePointToUtf8(0xE4), bytes({0xC3, 0xA4}));
}

TEST(Utf8Encode, EveryCodePointRoundTrips) {
    for (unsigned cp = 1; cp <= 0x10FFFF; ++cp) {
        const std::string text = codePointToUtf8(cp);
        const char* cursor = text.c_str();
        // ASSERT stops at the first mismatch; with EXPECT a broken coder could report over a
        // million failures. Surrogates are part of the range and must survive too.
        ASSERT_EQ(decodeUtf8(&cursor), cp);
        ASSERT_EQ(cursor, text.c_str() + text.size());
    }
}

TEST(Utf8Length, CountsCodePoints) {
    EXPECT_EQ(lengthUtf8(nullptr), 0u);
    EXPECT_EQ(lengthUtf8(""), 0u);
    // Ten bytes in sequences of 1, 2, 3 and 4. The temporary buffer lives until lengthUtf8 has
    // returned, so the pointer stays valid during the call.
    EXPECT_EQ(lengthUtf8(ExactBuffer("a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80").get()), 4u);
    // A sequence cut short by the end counts as one.
    EXPECT_EQ(lengthUtf8(ExactBuffer("a\xE2\x82").get()), 2u);
    // Counts as decodeUtf8 steps: a stray continuation byte takes the three bytes behind it along,
    // so the four bytes are one code point.
    EXPECT_EQ(lengthUtf8(ExactBuffer("\x81\x80\x80\x80").get()), 1u);
    // The literal is split because a hex escape takes every hex digit that follows: "\x80a" would
    // be one escape, not 0x80 and an 'a'.
    EXPECT_EQ(lengthUtf8(ExactBuffer("\xBF\x80\x80\x80" "a").get()), 2u);
}

// ---------------------------------------------------------------------------
// Validation against glibc's iconv as the reference decoder.

namespace {

// Owns one conversion descriptor from UTF-8 to UTF-8. Source and target are the same, so the
// converted bytes are of no interest, only whether iconv gets through them.
class Iconv {
public:
    Iconv() : m_Handle(iconv_open("UTF-8", "UTF-8")) {}
    ~Iconv() {
        if (m_Handle != reinterpret_cast<iconv_t>(-1)) {
            iconv_close(m_Handle);
        }
    }
    // A copy would hold the same descriptor, and both destructors would close it.
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;

    // iconv_open reports failure by (iconv_t)-1, not by null. accepts() does not look at this
    // itself, so callers must check it first.
    bool isOpen() const { return m_Handle != reinterpret_cast<iconv_t>(-1); }

    // Whether the whole input converts: no invalid and no incomplete sequence.
    bool accepts(const std::string& input) {
        // Puts the descriptor back into its initial state, so that an input refused earlier cannot
        // influence this one.
        iconv(m_Handle, nullptr, nullptr, nullptr, nullptr);
        // iconv wants a non-const char** and moves the pointer, hence the copy.
        std::string copy(input);
        char* in = copy.data();
        size_t inLeft = copy.size();
        // Large enough for the corpus, whose texts are a few bytes long. Text that does not fit
        // would make iconv fail with E2BIG and so count as refused.
        char out[256];
        char* outPtr = out;
        size_t outLeft = sizeof out;
        // iconv returns -1 for an invalid sequence as well as for one cut off at the end of the
        // input, so both count as refused.
        if (iconv(m_Handle, &in, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1) || inLeft != 0) {
            return false;
        }
        // A null input with a real output buffer flushes what the converter still holds; an error
        // at this point also counts as refusal.
        return iconv(m_Handle, nullptr, nullptr, &outPtr, &outLeft) != static_cast<size_t>(-1);
    }

private:
    iconv_t m_Handle;
};

// Where our validation accepts what iconv refuses: three-byte sequences need
// only two continuation bytes (overlong forms E0 80..9F and the surrogates
// ED A0..BF pass), and four-byte sequences are only bounded by U+10FFFF, so
// their overlong forms (F0 80..8F) pass too. The text is walked by the
// structure our validation accepted.
bool holdsFormIconvRefuses(const std::string& text) {
    // Unsigned bytes are needed for the comparisons: as signed char, 0xE0 would be negative and
    // pass for ASCII.
    const auto* p = reinterpret_cast<const unsigned char*>(text.c_str());
    while (*p != 0) {
        const unsigned lead = *p;
        if (lead < 0x80) {
            ++p;
            continue;
        }
        // Readable in any case: the lead is not NUL, so p[1] is at worst the terminator.
        const unsigned second = p[1];
        // Examples: E0 80 80 spells U+0000 in three bytes, ED A0 80 is the surrogate U+D800, and
        // F0 80 80 80 is again U+0000, in four bytes.
        if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second >= 0xA0) ||
            (lead == 0xF0 && second < 0x90)) {
            return true;
        }
        // The step relies on the lead byte alone, so call this only for text that isValidUtf8
        // accepted. In a truncated sequence it would carry p past the NUL.
        p += lead <= 0xDF ? 2 : lead <= 0xEF ? 3 : 4;
    }
    return false;
}

// Where iconv accepts what our validation refuses: glibc decodes code points
// beyond U+10FFFF (F4 90.., F5..F7, and the five- and six-byte forms F8..FD),
// which UTF-8 no longer has.
bool holdsFormBeyondUnicode(const std::string& text) {
    // Looks at every byte instead of walking sequences. That cannot mistake a continuation byte
    // for a lead, since those end at 0xBF, and it needs no well-formed text.
    for (size_t i = 0; i < text.size(); ++i) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The last byte gets 0 as its second, so a lone F4 at the end does not match.
        const auto second = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0u;
        if ((lead == 0xF4 && second >= 0x90) || (lead >= 0xF5 && lead <= 0xFD)) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> validationCorpus() {
    std::vector<std::string> corpus;
    // Bytes that matter at a continuation position: ASCII, the continuation
    // boundaries 0x80/0x8F/0x90/0x9F/0xA0/0xBF, and lead bytes.
    const unsigned boundary[] = {0x01, 0x41, 0x7F, 0x80, 0x81, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2, 0xE0, 0xF0, 0xFF};
    // Starts at 1 because isValidUtf8 stops at a NUL while iconv goes by length: with a 0 inside,
    // the two would judge different texts. All one- and two-byte texts come to 255 + 255 * 255 =
    // 65280.
    for (unsigned a = 1; a <= 0xFF; ++a) {
        corpus.push_back(bytes({a}));
        for (unsigned b = 1; b <= 0xFF; ++b) {
            corpus.push_back(bytes({a, b}));
        }
    }
    // Three and four bytes are sampled, not exhausted: 64 leads with 15 * 15 followers, and the 32
    // leads from 0xE0 with 15 * 15 * 15, which is 14400 + 108000 texts.
    for (unsigned a = 0xC0; a <= 0xFF; ++a) {
        for (unsigned b : boundary) {
            for (unsigned c : boundary) {
                corpus.push_back(bytes({a, b, c}));
                if (a >= 0xE0) {
                    for (unsigned d : boundary) {
                        corpus.push_back(bytes({a, b, c, d}));
                    }
                }
            }
        }
    }
    // Every edge of the code space, in text and cut at every byte.
    const unsigned edges[] = {0x7F, 0x80, 0x7FF, 0x800, 0xD7FF, 0xD800, 0xDFFF, 0xE000,
                              0xFFFD, 0xFFFF, 0x10000, 0x10FFFF};
    for (unsigned cp : edges) {
        std::string text = "ab" + codePointToUtf8(cp) + "cd";
        corpus.push_back(text);
        // "ab" takes offsets 0 and 1, so cut 3 keeps the first byte of the sequence, and the limit
        // leaves out "cd". For 0x10FFFF the text has 8 bytes and the cuts are 3, 4 and 5; for 0x7F
        // there are none.
        for (size_t cut = 3; cut < text.size() - 2; ++cut) {
            corpus.push_back(text.substr(0, cut));
            // The plain cut puts the NUL where a continuation byte is due, this one an ASCII
            // character.
            corpus.push_back(text.substr(0, cut) + "x");
        }
    }
    // Five- and six-byte forms of the old definition.
    corpus.push_back(bytes({0xF8, 0x88, 0x80, 0x80, 0x80}));
    corpus.push_back(bytes({0xFB, 0xBF, 0xBF, 0xBF, 0xBF}));
    corpus.push_back(bytes({0xFC, 0x84, 0x80, 0x80, 0x80, 0x80}));
    corpus.push_back(bytes({0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}));
    corpus.push_back("Stra\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80");
    return corpus;
}

}  // namespace

TEST(Utf8Validation, CasesOfTheFormat) {
    struct Case {
        std::string input;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"", true},
        {"plain ASCII", true},
        {bytes({0xC2, 0x80}), true},
        {bytes({0xC0, 0x80}), false},                 // overlong two-byte form
        {bytes({0xC1, 0xBF}), false},
        {bytes({0xC3, 0x41}), false},                 // no continuation
        {bytes({0xED, 0xA0, 0x80}), true},            // a surrogate passes
        {bytes({0xE0, 0x80, 0x80}), true},            // so does an overlong three-byte form
        {bytes({0xF0, 0x80, 0x80, 0x80}), true},      // and an overlong four-byte form
        {bytes({0xF4, 0x8F, 0xBF, 0xBF}), true},      // U+10FFFF
        {bytes({0xF4, 0x90, 0x80, 0x80}), false},     // beyond U+10FFFF
        {bytes({0xF7, 0xBF, 0xBF, 0xBF}), false},
        {bytes({0xF8, 0x88, 0x80, 0x80, 0x80}), false},
        {bytes({0x80}), false},                       // continuation in lead position
        {bytes({0xFF}), false},
        {bytes({0xE2, 0x82}), false},                 // cut short by the NUL
        {bytes({0xF0, 0x9F, 0x98}), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isValidUtf8(ExactBuffer(c.input).get()), c.valid) << hex(c.input);
    }
    // Null is refused although the empty text is valid.
    EXPECT_FALSE(isValidUtf8(nullptr));
}

TEST(Utf8Validation, AgreesWithIconv) {
    Iconv reference;
    // Must come before the loop: accepts() would otherwise hand a failed descriptor to iconv.
    ASSERT_TRUE(reference.isOpen()) << "iconv_open failed, errno " << errno;
    size_t acceptedHereOnly = 0;
    size_t acceptedByIconvOnly = 0;
    size_t agreedValid = 0;
    size_t agreedInvalid = 0;
    for (const std::string& text : validationCorpus()) {
        const ExactBuffer buffer(text);
        const bool ours = isValidUtf8(buffer.get());
        const bool iconvResult = reference.accepts(text);
        if (ours == iconvResult) {
            // Both arms are size_t variables, so the conditional is an lvalue and the increment
            // reaches the chosen counter.
            ++(ours ? agreedValid : agreedInvalid);
        } else if (ours) {
            ++acceptedHereOnly;
            // A difference is allowed only with a known reason in the text. Any new disagreement
            // fails here and prints the bytes.
            EXPECT_TRUE(holdsFormIconvRefuses(text)) << "accepted here, refused by iconv: " << hex(text);
        } else {
            ++acceptedByIconvOnly;
            EXPECT_TRUE(holdsFormBeyondUnicode(text)) << "refused here, accepted by iconv: " << hex(text);
        }
    }
    // The corpus reaches every kind of case.
    EXPECT_GT(agreedValid, 1000u);
    EXPECT_GT(agreedInvalid, 1000u);
    // Without these lower bounds the test would still pass if the corpus lost the texts on which
    // the two validators differ.
    EXPECT_GT(acceptedHereOnly, 0u);
    EXPECT_GT(acceptedByIconvOnly, 0u);
}

TEST(Utf8Decode, NeverReadsPastTheEnd) {
    // Every reader over exact-size heap buffers of the whole corpus, including
    // every truncated and malformed sequence: the address sanitizer reports
    // any read beyond the NUL.
    for (const std::string& text : validationCorpus()) {
        const ExactBuffer buffer(text);
        const char* const end = buffer.get() + text.size();
        const char* cursor = buffer.get();
        // Stepping through the whole text makes the decoder start at each position it would reach
        // in practice, including the middle of broken sequences.
        while (*cursor != 0) {
            const char* before = cursor;
            decodeUtf8(&cursor);
            // Guarantees progress; a decoder that stood still before the NUL would keep this loop
            // running for ever.
            ASSERT_GT(cursor, before) << hex(text);
            // The cursor may rest on the NUL but not behind it.
            ASSERT_LE(cursor, end) << hex(text);
        }
        // The results are dropped here and below, since only the memory accesses matter.
        lengthUtf8(buffer.get());
        isValidUtf8(buffer.get());
        const ExactBuffer other("a");
        compareByCodePoint(buffer.get(), other.get());
        compareByCollationKey(other.get(), buffer.get());
        // Comparing a text with itself finds no difference to stop at, so the comparison runs to
        // the end of the buffer.
        compareByCodePoint(buffer.get(), buffer.get());

        std::vector<uint16_t> units;
        utf8ToUtf16(text, units);
        // toUpperUtf8 changes its argument in place, and the corpus text is const.
        std::string upper(text);
        toUpperUtf8(upper);
    }
}

// ---------------------------------------------------------------------------
// Case mapping

TEST(Utf8Case, CodePointTable) {
    struct Case {
        unsigned cp;
        bool upper;
        bool lower;
        unsigned toUpper;
        unsigned toLower;
    };
    // The paired forms lie 0x20 apart, as in 0xC0 + 0x20 = 0xE0 and 0xFF21 + 0x20 = 0xFF41. 0xFF
    // has no partner in the range, as 0xFF - 0x20 is 0xDF, the sharp s, so it stays itself. '@'
    // and '[' are the neighbours just outside A to Z.
    const std::vector<Case> cases = {
        {'A', true, false, 'A', 'a'},
        {'z', false, true, 'Z', 'z'},
        {'@', false, false, '@', '@'},
        {'[', false, false, '[', '['},
        {'1', false, false, '1', '1'},
        {0xC0, true, false, 0xC0, 0xE0},
        {0xDE, true, false, 0xDE, 0xFE},
        {0xD7, true, false, 0xD7, 0xF7},  // the Latin-1 ranges are taken whole
        {0xF7, false, true, 0xD7, 0xF7},
        {0xDF, false, false, 0xDF, 0xDF},  // no upper form
        {0xE4, false, true, 0xC4, 0xE4},
        {0xFF, false, true, 0xFF, 0xFF},  // lower case, maps to itself
        {0xBF, false, false, 0xBF, 0xBF},
        {0x100, false, false, 0x100, 0x100},
        {0xFF21, true, false, 0xFF21, 0xFF41},  // full-width A
        {0xFF3A, true, false, 0xFF3A, 0xFF5A},
        {0xFF41, false, true, 0xFF21, 0xFF41},
        {0xFF5A, false, true, 0xFF3A, 0xFF5A},
        {0xFF5B, false, false, 0xFF5B, 0xFF5B},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isUpperCodePoint(c.cp), c.upper) << std::hex << c.cp;
        EXPECT_EQ(isLowerCodePoint(c.cp), c.lower) << std::hex << c.cp;
        EXPECT_EQ(toUpperCodePoint(c.cp), c.toUpper) << std::hex << c.cp;
        EXPECT_EQ(toLowerCodePoint(c.cp), c.toLower) << std::hex << c.cp;
        // Whatever is not upper case is expected to go through the upper mapping, which leaves
        // caseless code points and 0xFF as they are.
        EXPECT_EQ(swapCaseCodePoint(c.cp), c.upper ? c.toLower : c.toUpper) << std::hex << c.cp;
    }
}

TEST(Utf8Case, TextInPlace) {
    struct Case {
        std::string input;
        std::string upper;
        std::string lower;
    };
    // The mapped forms have equal byte lengths: full-width b, EF BD 82 (U+FF42), becomes EF BC A2
    // (U+FF22). The text with an embedded NUL gives its length explicitly, because construction
    // from a plain literal would stop at the NUL.
    const std::vector<Case> cases = {
        {"", "", ""},
        {"stra\xC3\x9F" "e", "STRA\xC3\x9F" "E", "stra\xC3\x9F" "e"},
        {"\xC3\x84pfel M\xC3\xBCnchen", "\xC3\x84PFEL M\xC3\x9CNCHEN", "\xC3\xA4pfel m\xC3\xBCnchen"},
        {"\xEF\xBC\xA1\xEF\xBD\x82", "\xEF\xBC\xA1\xEF\xBC\xA2", "\xEF\xBD\x81\xEF\xBD\x82"},  // Ａｂ
        {"\xC3\xB7", "\xC3\x97", "\xC3\xB7"},
        // Unchanged bytes stay as they are, even when malformed.
        {"a\xFF", "A\xFF", "a\xFF"},
        {"\xE6\x97\xA5x", "\xE6\x97\xA5X", "\xE6\x97\xA5x"},
        {std::string("a\0b", 3), std::string("A\0B", 3), std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        std::string upper(c.input);
        toUpperUtf8(upper);
        EXPECT_EQ(upper, c.upper) << hex(c.input);
        // Starts again from the input, not from the upper-case result, so each mapping is judged
        // on its own.
        std::string lower(c.input);
        toLowerUtf8(lower);
        EXPECT_EQ(lower, c.lower) << hex(c.input);
    }
}

// ---------------------------------------------------------------------------
// 16-bit units

TEST(Utf8Units, ToAndFromUnits) {
    // The element already present shows that conversion appends: it must survive and is not part
    // of the returned count.
    std::vector<uint16_t> units = {0x1234};
    EXPECT_EQ(utf8ToUtf16("a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80", units), 4);
    // U+1F600 is cut to its low 16 bits, 0xF600; no surrogate pair is made.
    EXPECT_EQ(units, (std::vector<uint16_t>{0x1234, 0x61, 0xE4, 0x20AC, 0xF600}));

    std::string out = "x";
    // The count is in bytes added: 1 for 0x61, none for the 0 unit, 3 for the lone surrogate and 3
    // for the euro sign make 7. The "x" in front is not counted.
    EXPECT_EQ(utf16ToUtf8({0x61, 0, 0xD800, 0x20AC}, out), 7);
    EXPECT_EQ(out, "xa\xED\xA0\x80\xE2\x82\xAC");
}

TEST(Utf8Units, CountsSaturate) {
    std::vector<uint16_t> units;
    // The count stops at 0xFFFF while all 70000 units are stored; a wrapped 16-bit count would be
    // 4464. The size of the container is therefore the reliable figure for long text.
    EXPECT_EQ(utf8ToUtf16(std::string(70000, 'a'), units), 0xFFFF);
    EXPECT_EQ(units.size(), 70000u);
    std::string out;
    // 30000 units of three bytes each give 90000 bytes, again beyond the 16-bit limit.
    EXPECT_EQ(utf16ToUtf8(std::vector<uint16_t>(30000, 0x20AC), out), 0xFFFF);
    EXPECT_EQ(out.size(), 90000u);
}

TEST(Utf8Units, RemoveUnits) {
    std::string text = "banana\xF0\x9F\x98\x80";
    // The text passes through 16-bit units on the way, so characters above U+FFFF change even
    // though they were not to be removed.
    removeUnits({'a'}, text);
    EXPECT_EQ(text, "bnn\xEF\x98\x80");  // the emoji comes back cut to U+F600
    std::string same = "abc";
    removeUnits({}, same);
    EXPECT_EQ(same, "abc");
}

// ---------------------------------------------------------------------------
// Collation

TEST(Utf8Collation, Keys) {
    struct Case {
        unsigned cp;
        unsigned key;
    };
    // The accented letters fit base letter * 256 + 2 * n + 1 for upper case and + 2 for lower
    // case, n being the low five bits. 0xC7 gives 0x4300 + 2 * 7 + 1 = 0x430F, and 0xFE gives 'D'
    // * 256 + 2 * 30 + 2. Digits lie at 0x10000000 and other signs at 0x20000000, each plus the
    // code point; from 0x100 on the key is normally the code point * 256.
    const std::vector<Case> cases = {
        {'A', 0x4100},
        {'a', 0x4101},
        {0xC0, 0x4101},  // the formula gives À the key of a
        {0xC1, 0x4103},
        {0xE1, 0x4104},
        {0xC7, 0x430F},
        {0xD0, 'D' * 256 + 33},
        {0xDE, 'D' * 256 + 61},
        {0xFE, 'D' * 256 + 62},
        {0xD8, 'O' * 256 + 49},
        {0xDD, 'Y' * 256 + 59},
        {0xFF, 'Y' * 256 + 64},
        {0xDF, 'S' * 256 + 64},
        {0xD7, 0x200000D7},
        {0xF7, 0x200000F7},
        {0xAA, 0x200000AA},
        {'0', 0x10000030},
        {'9', 0x10000039},
        {' ', 0x20000020},
        {'!', 0x20000021},
        {0x100, 0x10000},
        {0x20AC, 0x20AC00},
        {0x10FFFF, 0x10FFFF00},
        {0x100000, 0x20100000},  // bits 8 to 19 clear
    };
    for (const Case& c : cases) {
        EXPECT_EQ(collationKey(c.cp), c.key) << std::hex << c.cp;
    }
    // Unsigned arguments select the overload for single code points; the one for texts takes char
    // pointers.
    EXPECT_EQ(compareByCollationKey(0xC0u, unsigned{'a'}), 0);
    EXPECT_EQ(compareByCollationKey(unsigned{'Z'}, unsigned{'0'}), -1);
    EXPECT_EQ(compareByCollationKey(unsigned{'!'}, unsigned{'0'}), 1);
}

TEST(Utf8Collation, LatinTextOrders) {
    // Each text before the next, by collation key.
    const std::vector<std::string> ordered = {
        "A", "a", "\xC3\x81", "\xC3\xA1", "B", "Z", "0", "!",
    };
    for (size_t i = 0; i + 1 < ordered.size(); ++i) {
        const ExactBuffer a(ordered[i]);
        const ExactBuffer b(ordered[i + 1]);
        // Both directions are checked, so a comparison that always answers -1 cannot pass. À is
        // left out of the list because its key equals that of "a".
        EXPECT_EQ(compareByCollationKey(a.get(), b.get()), -1) << ordered[i] << " / " << ordered[i + 1];
        EXPECT_EQ(compareByCollationKey(b.get(), a.get()), 1) << ordered[i + 1] << " / " << ordered[i];
    }
    struct Case {
        std::string a;
        std::string b;
        int byKey;
        int byCodePoint;
    };
    // The two result columns differ where the orders do. Ä has the key 0x4109, below the B of
    // "Birne", but its code point 0xC4 is above 0x42. "10" comes before "9" in both, as digits are
    // compared one by one and not as numbers.
    const std::vector<Case> cases = {
        {"", "", 0, 0},
        {"abc", "abc", 0, 0},
        {"ab", "abc", -1, -1},
        {"abc", "ab", 1, 1},
        {"", "a", -1, -1},
        {"\xC3\x84pfel", "Birne", -1, 1},  // Äpfel: by letter first, but Ä is above B
        {"\xC3\x84pfel", "Apfel", 1, 1},
        {"apfel", "Birne", -1, 1},
        {"Apfel", "apfel", -1, -1},
        {"10", "9", -1, -1},
        {"a1", "ab", 1, -1},  // digits after letters
        {"\xE2\x82\xAC", "z", 1, 1},
    };
    for (const Case& c : cases) {
        const ExactBuffer a(c.a);
        const ExactBuffer b(c.b);
        EXPECT_EQ(compareByCollationKey(a.get(), b.get()), c.byKey) << c.a << " / " << c.b;
        EXPECT_EQ(compareByCodePoint(a.get(), b.get()), c.byCodePoint) << c.a << " / " << c.b;
    }
    EXPECT_EQ(compareByCodePoint(nullptr, nullptr), 0);
    // Null equals only null and sorts before the empty text, so the two are not interchangeable.
    EXPECT_EQ(compareByCodePoint(nullptr, ""), -1);
    EXPECT_EQ(compareByCodePoint("", nullptr), 1);
    EXPECT_EQ(compareByCollationKey(static_cast<const char*>(nullptr), "a"), -1);
    EXPECT_EQ(compareByCollationKey("a", static_cast<const char*>(nullptr)), 1);
}
