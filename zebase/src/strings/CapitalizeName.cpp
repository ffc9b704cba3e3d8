#include <set>
#include <string>

#include "strings/StringUtils.h"
#include "strings/Utf8.h"

namespace ze::base::strings {
namespace {

// A fixed word list with the distinct lengths of its words, so that a lookup
// tries each length once. The words are upper case: names are upper-cased
// before they are looked up.
class WordList {
public:
    template <size_t N>
    explicit WordList(const char* const (&list)[N]) {
        for (const char* word : list) {
            m_Words.insert(word);
            m_Lengths.insert(std::char_traits<char>::length(word));
        }
    }

    // Whether a word of the list starts at `at` and ends at the end of the
    // text or before a separator.
    bool matchesAt(const std::string& text, size_t at) const {
        for (size_t length : m_Lengths) {
            if (at + length > text.size()) {
                continue;
            }
            const size_t after = at + length;
            if (after < text.size() && !isWordSeparator(static_cast<int>(static_cast<unsigned char>(text[after])))) {
                continue;
            }
            if (m_Words.count(text.substr(at, length)) != 0) {
                return true;
            }
        }
        return false;
    }

private:
    std::set<std::string> m_Words;
    std::set<size_t> m_Lengths;
};

const char* const kKeptUpper[] = {"AG", "II", "IV", "IX", "VI", "XI", "BMW", "VII", "III", "VIII"};
const char* const kWrittenLower[] = {"AM", "AN", "AUF", "BEI", "DE", "DEL", "DEN", "DER",
                                     "DES", "DU", "LA", "LE", "OF", "UND", "VAN", "VON"};

const WordList& keptUpper() {
    static const WordList list(kKeptUpper);
    return list;
}

const WordList& writtenLower() {
    static const WordList list(kWrittenLower);
    return list;
}

// The byte length of the character at `at` as the decoder takes it: a lead
// byte and the bytes it claims, cut short by a NUL or the end of the text.
size_t characterLength(const std::string& text, size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const size_t length = lead < 0x80                    ? 1
                          : (lead >= 0xC0 && lead <= 0xDF) ? 2
                          : (lead >= 0xE0 && lead <= 0xEF) ? 3
                                                           : 4;
    for (size_t k = 1; k < length; ++k) {
        if (at + k >= text.size() || text[at + k] == 0) {
            return k;
        }
    }
    return length;
}

bool isSeparatorAt(const std::string& text, size_t at, size_t length) {
    return length == 1 && isWordSeparator(static_cast<int>(static_cast<unsigned char>(text[at])));
}

// Lower-cases the character in place when it has a lower-case form of the
// same byte length, so that byte positions stay valid. Code points are
// compared, not bytes: a malformed sequence without a lower-case form would
// otherwise be rewritten as the well-formed encoding of what it decodes to.
void lowerCharacterAt(std::string& text, size_t at, size_t length) {
    const std::string original = text.substr(at, length);
    const char* p = original.c_str();
    const unsigned codePoint = decodeUtf8(&p);
    const unsigned lowerCodePoint = toLowerCodePoint(codePoint);
    if (lowerCodePoint == codePoint) {
        return;
    }
    const std::string lower = codePointToUtf8(lowerCodePoint);
    if (lower.size() == length) {
        text.replace(at, length, lower);
    }
}

}  // namespace

void capitalizeName(std::string& text) {
    toUpperUtf8(text);
    size_t at = 0;
    while (at < text.size()) {
        const size_t firstLength = characterLength(text, at);
        if (isSeparatorAt(text, at, firstLength)) {
            at += firstLength;
            continue;
        }
        // The word's first character stays upper case.
        const size_t second = at + firstLength;
        if (second < text.size() && !isSeparatorAt(text, second, characterLength(text, second))) {
            // Byte positions: the lookup starts one byte before the second
            // character, so a word that begins with a multi-byte character
            // never matches a list word.
            const size_t lookup = second - 1;
            const bool keep = keptUpper().matchesAt(text, lookup);
            const bool lower = !keep && writtenLower().matchesAt(text, lookup);
            size_t i = keep || lower ? at : second;
            while (i < text.size()) {
                const size_t length = characterLength(text, i);
                if (isSeparatorAt(text, i, length)) {
                    break;
                }
                if (!keep) {
                    lowerCharacterAt(text, i, length);
                }
                i += length;
            }
            at = i;
            continue;
        }
        at = second;
    }
}

}  // namespace ze::base::strings
