/*
 * Pins down the byte-exact results of the string helpers: case, trimming, splitting, variable
 * expansion, bounded copies, number text, name capitalization and Japanese script checks. Many
 * tests keep their cases in a local table, and a loop feeds the rows to the function and streams
 * the input into the failure message. Functions that edit in place get a fresh copy, so the row
 * stays intact for that message. Random pairs checked against strcasecmp cover the comparer. The
 * tests share no state and can run in any order.
 */
#include "strings/StringUtils.h"

#include <gtest/gtest.h>

#include "test/Bytes.h"
#include <strings.h>

#include <climits>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "strings/CaseInsensitiveComparer.h"
#include "strings/JapaneseScripts.h"
#include "strings/NumberParsing.h"
#include "test/ExactBuffer.h"

using namespace ze::base::strings;
using ze::test::ExactBuffer;
using ze::test::hex;

using Pieces = std::vector<std::string>;

// Folding covers ASCII letters only. The bytes C3 84 are Ä in UTF-8; folding that knew UTF-8 would
// turn them into C3 A4 and fail here, while FF, which is never valid UTF-8, must also pass through
// unchanged.
TEST(StringCase, AsciiOnly) {
    EXPECT_EQ(toLower("AbC-\xC3\x84\xFF"), "abc-\xC3\x84\xFF");
    EXPECT_EQ(toUpper("aBc-\xC3\xA4\xFF"), "ABC-\xC3\xA4\xFF");
    EXPECT_EQ(kUtf8Bom, "\xEF\xBB\xBF");
}

TEST(StringTests, PrefixSuffixContains) {
    EXPECT_FALSE(startsWith("Abc", "ab", true));
    EXPECT_TRUE(startsWith("Abc", "ab", false));
    EXPECT_TRUE(startsWith("Abc", "", true));
    // The prefix is longer than the text, so the answer is false although both agree as far as the
    // text goes.
    EXPECT_FALSE(startsWith("ab", "abc", false));
    // The suffix is longer than the text. Computing the start as text size minus suffix size would
    // wrap around for 1 - 3, so the lengths have to be compared first.
    EXPECT_FALSE(endsWith("a", "abc", true));
    EXPECT_TRUE(endsWith("config.INI", ".ini", false));
    EXPECT_FALSE(endsWith("config.INI", ".ini", true));
    EXPECT_TRUE(endsWith("x", "", true));
    EXPECT_TRUE(contains("Hello World", "o W", true));
    EXPECT_FALSE(contains("Hello World", "WORLD", true));
    EXPECT_TRUE(contains("Hello World", "WORLD", false));
    EXPECT_FALSE(contains("abc", "abcd", false));
    // Bytes above 0x7F never fold: Ä and ä stay different.
    EXPECT_FALSE(startsWith("\xC3\x84x", "\xC3\xA4", false));
}

TEST(StringTrim, Sets) {
    struct Case {
        std::string text;
        // A set of single bytes, not a sequence to match as a whole. A null pointer and an empty
        // string both mean that nothing is trimmed; null does not select white space as a default.
        const char* chars;
        std::string left, right, both;
    };
    // The NUL row needs the explicit length 3, because a plain literal would end at its first
    // byte. It shows that the terminator of the set does not count as a member. The A0 row shows
    // that bytes above 7F can be members.
    const std::vector<Case> cases = {
        {"[[x]]", "[]", "x]]", "[[x", "x"},
        {"", "[]", "", "", ""},
        {"  a b \t", " \t", "a b \t", "  a b", "a b"},
        {"xx", "x", "", "", ""},
        {"  a  ", nullptr, "  a  ", "  a  ", "  a  "},
        {"  a  ", "", "  a  ", "  a  ", "  a  "},
        {std::string("\0a\0", 3), " ", std::string("\0a\0", 3), std::string("\0a\0", 3), std::string("\0a\0", 3)},
        {"\xA0x\xA0", "\xA0", "x\xA0", "\xA0x", "x"},
    };
    for (const Case& c : cases) {
        std::string left = c.text, right = c.text, both = c.text;
        trimLeft(left, c.chars);
        trimRight(right, c.chars);
        trim(both, c.chars);
        // Printed as hex because a row may hold NUL or bytes that are not valid UTF-8.
        EXPECT_EQ(left, c.left) << hex(c.text);
        EXPECT_EQ(right, c.right) << hex(c.text);
        EXPECT_EQ(both, c.both) << hex(c.text);
    }
}

TEST(StringEdit, RemoveSuffixes) {
    struct Case {
        std::string text;
        std::vector<std::string> suffixes;
        bool caseSensitive;
        std::string expected;
    };
    // Cutting goes on until no suffix fits. With {".gz", ".bak"}, "x.gz.bak" first loses .bak and
    // only then ends in .gz, so the order of the list does not change the result. "aaaa" is cut
    // four times down to nothing. An empty suffix fits any text, so a loop that runs while
    // something fits would never end on it.
    const std::vector<Case> cases = {
        {"file.tar.gz.bak", {".bak", ".gz"}, true, "file.tar"},
        {"x.gz.bak", {".gz", ".bak"}, true, "x"},  // a second pass takes .gz
        {"Name.INI", {".ini"}, true, "Name.INI"},
        {"Name.INI", {".ini"}, false, "Name"},
        {"aaaa", {"a"}, true, ""},
        {"abc", {""}, true, "abc"},  // an empty suffix ends, cutting nothing
        {"abc", {}, true, "abc"},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        removeSuffixes(text, c.suffixes, c.caseSensitive);
        EXPECT_EQ(text, c.expected) << c.text;
    }
}

TEST(StringEdit, ReplaceAndSwap) {
    std::string text = "aaa";
    // The arguments are the text to find, its replacement, then the string to edit. Inserted text
    // is not searched again: three "a" become six, whereas a search restarting inside the
    // replacement would never finish.
    replaceAll("a", "aa", text);
    EXPECT_EQ(text, "aaaaaa");
    text = "abcabc";
    replaceAll("bc", "", text);
    EXPECT_EQ(text, "aa");
    text = "abc";
    // An empty search text would match at any position, so it is treated as nothing to replace.
    replaceAll("", "x", text);
    EXPECT_EQ(text, "abc");

    struct Case {
        std::string separator, text, expected;
    };
    // The text is cut at the first separator, the two parts change places and the separator is
    // dropped: "a,b,c" is cut into "a" and "b,c" and gives "b,ca". Without a separator in the
    // text, or with an empty one, the text stays as it is.
    const std::vector<Case> cases = {
        {", ", "Smith, John", "JohnSmith"},
        {",", "a,b,c", "b,ca"},
        {",", "abc", "abc"},
        {"", "abc", "abc"},
        {",", ",x", "x"},
    };
    for (const Case& c : cases) {
        std::string t = c.text;
        swapAround(c.separator, t);
        EXPECT_EQ(t, c.expected) << c.text;
    }
}

TEST(StringSplit, Pieces) {
    struct Case {
        std::string text, separator;
        bool skipEmpty;
        const char* trimChars;
        Pieces expected;
    };
    // Without skipEmpty, n separators give n + 1 pieces, so "," gives two empty ones and an empty
    // text gives one. With skipEmpty the empty text gives no piece at all. An empty separator does
    // not cut into characters but returns the whole text as one piece.
    const std::vector<Case> cases = {
        {"a,,b", ",", false, nullptr, {"a", "", "b"}},
        {"a,,b", ",", true, nullptr, {"a", "b"}},
        {" x , y ", ",", false, " ", {"x", "y"}},
        {"", ",", false, nullptr, {""}},
        {"", ",", true, nullptr, {}},
        {"a, ,b", ",", true, " ", {"a", "", "b"}},  // emptiness is tested before trimming
        {"a::b::", "::", false, nullptr, {"a", "b", ""}},
        {",", ",", false, nullptr, {"", ""}},
        {"abc", "", false, nullptr, {"abc"}},
    };
    for (const Case& c : cases) {
        // The old entry must be gone afterwards, which shows that split replaces the contents of
        // the vector instead of appending.
        Pieces out = {"stale"};
        split(c.text, c.separator, out, c.skipEmpty, c.trimChars);
        EXPECT_EQ(out, c.expected) << '"' << c.text << "\" by \"" << c.separator << '"';
    }
}

TEST(StringSplit, Arguments) {
    struct Case {
        std::string text;
        Pieces expected;
    };
    // White space separates only outside quotes, and a run of it gives no empty pieces, unlike
    // split. Quotes and backslashes stay in the piece, so a caller that wants the bare value has
    // to strip them. A quote may open in the middle of a word, and one that is never closed takes
    // the rest of the text.
    const std::vector<Case> cases = {
        {"a \"b c\" d", {"a", "\"b c\"", "d"}},
        {"  x \t y\n", {"x", "y"}},
        {"", {}},
        {"   ", {}},
        {"\"a \\\" b\" c", {"\"a \\\" b\"", "c"}},  // an escaped quote does not close
        {"x\"y z\" w", {"x\"y z\"", "w"}},
        {"\"open ended", {"\"open ended"}},
        {"--DLT.Context=x --flag bare", {"--DLT.Context=x", "--flag", "bare"}},
    };
    for (const Case& c : cases) {
        Pieces out = {"stale"};
        splitArguments(c.text, out);
        EXPECT_EQ(out, c.expected) << c.text;
    }
}

TEST(StringExpand, DelimitedNames) {
    std::vector<std::string> asked;
    // Answers in upper case, so a resolved name can be told apart from text that was merely
    // copied.
    const VariableResolver upper = [&asked](const std::string& name) {
        asked.push_back(name);
        return toUpper(name);
    };
    struct Case {
        std::string text, open, close, expected;
    };
    // When both delimiters are the same, a doubled one stands for one literal delimiter: "%%%x%"
    // reads as "%%" followed by "%x%" and gives "%X". With different delimiters nothing is
    // escaped, and "${}" is a real, empty name. An opening delimiter without a closing one is
    // copied along with the rest.
    const std::vector<Case> cases = {
        {"a${x}b${y}", "${", "}", "aXbY"},
        {"{x}", "${", "}", "{x}"},
        {"p%%q", "%", "%", "p%q"},
        {"a${x", "${", "}", "a${x"},
        {"%a% and %b%", "%", "%", "A and B"},
        {"%%%x%", "%", "%", "%X"},
        {"${}", "${", "}", ""},  // an empty name goes to the resolver
        {"$(a)$(b", "$(", ")", "A$(b"},
        {"plain", "${", "}", "plain"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(expandVariables(c.text, c.open, c.close, upper), c.expected) << c.text;
    }

    // The answer is not scanned again.
    const VariableResolver self = [](const std::string& name) { return "${" + name + "}"; };
    // This resolver answers with the same reference it was asked for, so scanning the answer again
    // would never end.
    EXPECT_EQ(expandVariables("a${x}b", "${", "}", self), "a${x}b");
    // Empty delimiters find nothing.
    EXPECT_EQ(expandVariables("abc", "", "}", upper), "abc");
    EXPECT_EQ(expandVariables("abc", "", "", upper), "abc");
}

TEST(StringExpand, EmptyResolverThrowsWhenANameIsFound) {
    // An empty resolver is allowed as long as it is not called. Text without names and the doubled
    // "%%" are handled without it, so only a real name raises the exception.
    const VariableResolver none;
    EXPECT_EQ(expandVariables("no names", "${", "}", none), "no names");
    EXPECT_EQ(expandVariables("p%%q", "%", "%", none), "p%q");
    try {
        expandVariables("a${x}", "${", "}", none);
        FAIL() << "no exception";
    } catch (const boost::bad_function_call& e) {
        // The exception is the one from Boost, not std::bad_function_call, which is an unrelated
        // type. Callers that catch it depend on this, so changing the function type behind
        // VariableResolver would break them.
        EXPECT_STREQ(e.what(), "call to empty boost::function");
    }
}

TEST(StringCopy, Bounded) {
    struct Case {
        const char* src;
        // Size of the whole destination, terminator included. "hello" therefore needs 6; with 5 it
        // is cut to "hell" and the result is false.
        size_t size;
        bool result;
        std::string written;
    };
    const std::vector<Case> cases = {
        {"hello", 4, false, "hel"},
        {"hello", 5, false, "hell"},
        {"hello", 6, true, "hello"},
        {"", 1, true, ""},
        {"x", 1, false, ""},
        {nullptr, 3, true, ""},
    };
    for (const Case& c : cases) {
        // The buffer holds exactly c.size bytes of 'Z' and no NUL, so reading it back as a string
        // below depends on copyString having written the terminator, also when it cuts the text.
        ExactBuffer dst(std::string(c.size, 'Z'), false);
        EXPECT_EQ(copyString(dst.get(), c.src, c.size), c.result) << (c.src ? c.src : "(null)") << " into " << c.size;
        EXPECT_EQ(std::string(dst.get()), c.written);
    }
    // With size 0 there is no room even for the terminator, so the byte must stay untouched.
    char one = 'Z';
    EXPECT_FALSE(copyString(&one, "x", 0));
    EXPECT_EQ(one, 'Z');
    EXPECT_FALSE(copyString(nullptr, "x", 4));

    const ExactBuffer unterminated("abcdef", false);
    // Without a NUL inside the bound, the bound itself is the answer, and bytes beyond it do not
    // matter. A null pointer counts as length 0.
    EXPECT_EQ(boundedLength(unterminated.get(), 6), 6u);
    EXPECT_EQ(boundedLength(unterminated.get(), 4), 4u);
    const ExactBuffer terminated(std::string("abc\0def", 7), false);
    EXPECT_EQ(boundedLength(terminated.get(), 7), 3u);
    EXPECT_EQ(boundedLength(nullptr, 7), 0u);
}

TEST(StringNumbers, HexAndDecimal) {
    // 0A needs its leading zero to stay two digits wide, and the 00 in the middle must not end the
    // output, since the length alone decides.
    const unsigned char data[] = {0x0A, 0xFF, 0x00, 0x7F, 0x80};
    EXPECT_EQ(toHexString(data, 2, false), "0aff");
    EXPECT_EQ(toHexString(data, 2, true), "0AFF");
    EXPECT_EQ(toHexString(data, sizeof data), "0aff007f80");
    EXPECT_EQ(toHexString(data, 0), "");

    struct IntCase {
        int value;
        std::string text;
    };
    // At least eight digits are printed, but a negative value is widened to 64 bits with its sign
    // first, so -1 gives sixteen F and not eight.
    const std::vector<IntCase> ints = {
        {255, "0x000000FF"},
        {0, "0x00000000"},
        {INT_MAX, "0x7FFFFFFF"},
        {-1, "0xFFFFFFFFFFFFFFFF"},
        {INT_MIN, "0xFFFFFFFF80000000"},
    };
    for (const IntCase& c : ints) {
        EXPECT_EQ(toHexString(c.value), c.text) << c.value;
    }

    struct DoubleCase {
        double value;
        std::string text;
    };
    // Fifteen significant digits with trailing zeros dropped, as printf does for %.15g. That keeps
    // 0.1 short, but the text does not always read back as the same double: the last digits of
    // 48.1234567890123456 are lost. Negative zero keeps its sign.
    const std::vector<DoubleCase> doubles = {
        {0.1, "0.1"},
        {1.0 / 3.0, "0.333333333333333"},
        {2.5, "2.5"},
        {-0.0, "-0"},
        {1e20, "1e+20"},
        {123456789012345678.0, "1.23456789012346e+17"},
        {48.1234567890123456, "48.1234567890123"},
    };
    for (const DoubleCase& c : doubles) {
        EXPECT_EQ(doubleToString(c.value), c.text);
    }
    EXPECT_EQ(uint64ToString(UINT64_MAX), "18446744073709551615");
    // The magnitude of INT64_MIN does not fit into int64_t, so negating the value before printing
    // it would overflow.
    EXPECT_EQ(int64ToString(INT64_MIN), "-9223372036854775808");
    EXPECT_EQ(int64ToString(42), "42");
}

TEST(StringNumbers, ToUInt) {
    struct Case {
        std::string text;
        unsigned value;
    };
    // Leading blanks and a sign are accepted, and reading stops at the first character that is not
    // a digit. A minus wraps modulo 2^32, so " -5" gives 4294967296 - 5 = 4294967291. Failure also
    // gives 0, so a caller cannot tell "abc" from "0".
    const std::vector<Case> cases = {
        {"42", 42},
        {" 7x", 7},
        {"+3", 3},
        {"", 0},
        {"abc", 0},
        {"4294967295", 4294967295u},
        {"4294967296", 0},  // does not fit
        {"-1", 4294967295u},  // wraps as a stream reads it
        {" -5", 4294967291u},
        {"-4294967296", 0},  // does not fit either
    };
    for (const Case& c : cases) {
        EXPECT_EQ(toUInt(c.text), c.value) << '"' << c.text << '"';
    }
}

TEST(StringNumbers, ScannersLeaveTheOutputAloneOnFailure) {
    // The starting values here are not 0, so a scanner that stored 0 on failure, as stream
    // extraction does, would be noticed.
    int32_t i = 3;
    EXPECT_FALSE(parseInt32("x", i));
    EXPECT_EQ(i, 3);
    uint32_t h = 4;
    EXPECT_FALSE(parseHex32(" g", h));
    EXPECT_EQ(h, 4u);
    double d = 2.0;
    EXPECT_FALSE(parseDouble(".", d));
    EXPECT_EQ(d, 2.0);
}

TEST(StringWords, Separators) {
    // Sampled from the ASCII range: blanks, punctuation and control characters, NUL and 7F
    // included, separate words; letters and digits do not.
    for (int ch : std::initializer_list<int>{' ', '\t', '\n', ',', '-', '.', '\'', '/', '(', '~', 0x7F, 0x00, 0x1F}) {
        EXPECT_TRUE(isWordSeparator(ch)) << ch;
        EXPECT_TRUE(isWordSeparator(static_cast<unsigned>(ch))) << ch;
    }
    // Nothing from 0x80 up separates, not even A0, the no-break space in Latin-1. Negative values
    // are what a signed char yields for such bytes: -60 is C4. They must not index a table or
    // reach isalpha unconverted.
    for (int ch : std::initializer_list<int>{'a', 'Z', '0', '9', 0x80, 0xA0, 0xC4, 0xFF, -1, -60, 256}) {
        EXPECT_FALSE(isWordSeparator(ch)) << ch;
    }
    // As code points too, the ideographic space 3000 and the hyphen 2010 are not separators.
    for (unsigned cp : {0xC4u, 0xA0u, 0x3000u, 0x2010u}) {
        EXPECT_FALSE(isWordSeparator(cp)) << cp;
    }
    // A byte passed as unsigned char answers the same whatever the
    // signedness of char.
    const char umlautLead = '\xC3';
    EXPECT_FALSE(isWordSeparator(static_cast<unsigned char>(umlautLead)));
}

TEST(StringWords, CapitalizeName) {
    struct Case {
        std::string input, expected;
    };
    // A word gets an upper-case first character and a lower-case rest, unless the whole word is in
    // a list with a fixed spelling, such as "von" or "BMW". A digit belongs to the word, so "2ND"
    // becomes "2nd". The stray 80 is read as the lead of a four-byte sequence and swallows "XYZ",
    // which therefore stays upper case. The literals with ß are split because a hex escape would
    // take the following "e" as another digit.
    const std::vector<Case> cases = {
        {"LUDWIG II STRASSE", "Ludwig II Strasse"},
        {"AM MARKT", "am Markt"},
        {"VON-DER-TANN-STRASSE", "von-der-Tann-Strasse"},
        {"bmw allee", "BMW Allee"},
        {"SIEMENS AG", "Siemens AG"},
        {"HEINRICH VIII", "Heinrich VIII"},
        {"LUDWIG XIV", "Ludwig Xiv"},  // not in the list
        {"BMW-WERK", "BMW-Werk"},
        {"BMWX", "Bmwx"},              // a list word only as a whole word
        {"AMSTERDAM", "Amsterdam"},
        {"DE LA ROSA", "de la Rosa"},
        {"M\xC3\x9CLLER UND SOHN", "M\xC3\xBCller und Sohn"},  // MÜLLER UND SOHN
        {"stra\xC3\x9F" "e", "Stra\xC3\x9F" "e"},              // ß has no upper form
        {"\xC3\x84USSERE STRASSE", "\xC3\x84ussere Strasse"},  // ÄUSSERE
        {"\xEF\xBC\xA1\xEF\xBC\xAD", "\xEF\xBC\xA1\xEF\xBD\x8D"},  // ＡＭ: starts multi-byte, no list match
        {"ST. PETER", "St. Peter"},
        {"O'NEILL", "O'Neill"},
        {"1. MAI", "1. Mai"},
        {"2ND AVENUE", "2nd Avenue"},
        {"AM\tMARKT", "am\tMarkt"},
        {"OF", "of"},
        {"A", "A"},
        {"", ""},
        {"  X  ", "  X  "},
        {"von der tann", "von der Tann"},
        {"\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC"},  // no case at all
        {"AB\xC3", "Ab\xC3"},  // a cut sequence at the end stays
        // A malformed sequence without a lower-case form keeps its bytes.
        {"AB\xC2\xF4", "Ab\xC2\xF4"},
        // A stray continuation byte takes three more bytes, like 0xF0..0xFF.
        {"AB\x80XYZ", "Ab\x80XYZ"},
    };
    for (const Case& c : cases) {
        std::string text = c.input;
        capitalizeName(text);
        EXPECT_EQ(text, c.expected) << c.input;
    }
}

TEST(CaseInsensitiveComparer, OrdersLikeStrcasecmp) {
    const CaseInsensitiveComparer less;
    // A fixed seed keeps the pairs the same from run to run, so a failure can be repeated.
    std::mt19937 random(12345);
    // The characters next to and between the two letter ranges show whether folding goes to lower
    // or upper case: "_" sorts before "a" but after "A". The bytes from 80 up show that comparison
    // is unsigned. NUL is left out because strcasecmp would stop there.
    const std::string alphabet = "aAbBzZ_[`@{09 \x7F\x80\xC4\xE4\xFF";
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    // Short strings from a small alphabet make equal pairs and pairs where one is a prefix of the
    // other common.
    std::uniform_int_distribution<size_t> length(0, 4);
    for (int i = 0; i < 20000; ++i) {
        std::string a, b;
        for (size_t n = length(random); n > 0; --n) a += alphabet[pick(random)];
        for (size_t n = length(random); n > 0; --n) b += alphabet[pick(random)];
        const int reference = strcasecmp(a.c_str(), b.c_str());
        ASSERT_EQ(less(a, b), reference < 0) << hex(a) << " / " << hex(b);
        // The reversed call matters for equal strings, where both directions must be false; a map
        // treats keys as the same only then.
        ASSERT_EQ(less(b, a), reference > 0) << hex(a) << " / " << hex(b);
    }
}

TEST(CaseInsensitiveComparer, MapFindsSectionsRegardlessOfCase) {
    std::map<std::string, int, CaseInsensitiveComparer> sections;
    sections["DLT"] = 1;
    sections["main"] = 2;
    sections["Positioning"] = 3;
    sections["_first"] = 4;
    EXPECT_EQ(sections.at("dlt"), 1);
    EXPECT_EQ(sections.at("Dlt"), 1);
    EXPECT_EQ(sections.at("MAIN"), 2);
    // A key that is only the beginning of another one does not match it.
    EXPECT_EQ(sections.count("positionin"), 0u);
    std::vector<std::string> order;
    for (const auto& entry : sections) order.push_back(entry.first);
    // Folded to lower case, "_" (0x5F) sorts before the letters.
    EXPECT_EQ(order, (std::vector<std::string>{"_first", "DLT", "main", "Positioning"}));
    // Keys that differ after an embedded NUL stay apart.
    sections[std::string("a\0b", 3)] = 5;
    // A comparison through c_str() would see "a" in both keys and return 1 here.
    EXPECT_EQ(sections.count("a"), 0u);
}

TEST(JapaneseScripts, RangesAndTexts) {
    EXPECT_TRUE(isHiragana(0x3040));
    EXPECT_TRUE(isHiragana(0x309F));
    EXPECT_FALSE(isHiragana(0x30A0));
    EXPECT_TRUE(isKatakana(0x30A0));
    EXPECT_TRUE(isKatakana(0x30FF));
    EXPECT_FALSE(isKatakana(0x3100));
    EXPECT_TRUE(isKanji(0x4E00));
    // isKanji ends at 9FAF, while containsKanji below accepts U+9FCC. The two use different
    // ranges, so one cannot simply be replaced by the other.
    EXPECT_TRUE(isKanji(0x9FAF));
    EXPECT_FALSE(isKanji(0x9FB0));
    EXPECT_TRUE(isHalfwidthKatakana(0xFF60));
    EXPECT_TRUE(isHalfwidthKatakana(0xFF9F));
    EXPECT_FALSE(isHalfwidthKatakana(0xFFA0));

    struct Case {
        std::string text;
        bool allKatakana, allHalfwidth, japanese, kanji, kana;
    };
    // An empty text counts as all katakana but not as all half-width katakana, so the two checks
    // differ on empty input. Half-width forms count as kana but not for isAllKatakana, and a mix
    // of both widths satisfies neither "all" check. The last row announces three bytes and has
    // two, which counts as no character.
    const std::vector<Case> cases = {
        {"", true, false, false, false, false},
        {"カタカナ", true, false, true, false, true},
        {"カタカナー", true, false, true, false, true},
        {"ｶﾀｶﾅ", false, true, true, false, true},
        {"ｶア", false, false, true, false, true},
        {"カa", false, false, true, false, true},
        {"ひらがな", false, false, true, false, true},
        {"日本", false, false, true, true, false},
        {"\xE9\xBF\x8C", false, false, false, true, false},  // U+9FCC: kanji, but not Japanese
        {"abc", false, false, false, false, false},
        {"\xE3\x80\x81", false, false, true, false, false},  // U+3001 ideographic comma
        {"\xEF\xBC\xA1", false, false, true, false, false},  // full-width A
        {"\xE3\x82", false, false, false, false, false},     // cut short
    };
    for (const Case& c : cases) {
        const ExactBuffer text(c.text);
        EXPECT_EQ(isAllKatakana(text.get()), c.allKatakana) << c.text;
        EXPECT_EQ(isAllHalfwidthKatakana(text.get()), c.allHalfwidth) << c.text;
        EXPECT_EQ(containsJapanese(text.get()), c.japanese) << c.text;
        EXPECT_EQ(containsKanji(text.get()), c.kanji) << c.text;
        EXPECT_EQ(containsKana(text.get()), c.kana) << c.text;
    }
    // A null pointer gets the same answers as the empty text in the table.
    EXPECT_TRUE(isAllKatakana(nullptr));
    EXPECT_FALSE(isAllHalfwidthKatakana(nullptr));
    EXPECT_FALSE(containsJapanese(nullptr));
}
