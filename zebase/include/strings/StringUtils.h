#pragma once

#include <boost/function.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ze::base::strings {

// Byte strings (ASCII or UTF-8). Case-insensitive work folds only the ASCII
// letters, whatever locale the process runs in; bytes of 0x80 and above are
// never changed.

// The UTF-8 byte-order mark, the bytes 0xEF 0xBB 0xBF.
extern const std::string kUtf8Bom;

std::string toLower(const std::string& text);
std::string toUpper(const std::string& text);

bool startsWith(const std::string& text, const std::string& prefix, bool caseSensitive = true);
bool endsWith(const std::string& text, const std::string& suffix, bool caseSensitive = true);
bool contains(const std::string& text, const std::string& needle, bool caseSensitive = true);

// In place: remove the leading, trailing or both bytes that occur in the C
// string chars. A null chars removes nothing.
void trimLeft(std::string& text, const char* chars);
void trimRight(std::string& text, const char* chars);
void trim(std::string& text, const char* chars);
// The same without a copy: the part of the view that remains.
std::string_view trimmedLeft(std::string_view text, const char* chars);
std::string_view trimmedRight(std::string_view text, const char* chars);
std::string_view trimmed(std::string_view text, const char* chars);

// Cuts the suffixes off the end, in list order, and goes through the list again
// as long as a pass cut something.
void removeSuffixes(std::string& text, const std::vector<std::string>& suffixes, bool caseSensitive = true);

// Every occurrence of from becomes to; inserted text is not searched again. An
// empty from changes nothing.
void replaceAll(const std::string& from, const std::string& to, std::string& text);

// The text after the first separator followed by the text before it:
// 'Smith, John' with ', ' gives 'JohnSmith'. Unchanged when the separator is
// empty or absent.
void swapAround(const std::string& separator, std::string& text);

// Pieces between occurrences of the whole separator. Empty pieces are taken
// unless skipEmpty is set (tested before trimming); taken pieces are trimmed
// with trimChars when it is not null. An empty separator gives the whole text
// as its one piece.
void split(const std::string& text, const std::string& separator, std::vector<std::string>& out,
           bool skipEmpty = false, const char* trimChars = nullptr);

// Splits an argument line at white space, keeping double-quoted parts (quotes
// and backslashes included) together; a quote preceded by a backslash does not
// close.
void splitArguments(const std::string& text, std::vector<std::string>& out);

using VariableResolver = boost::function<std::string(const std::string&)>;

// A copy of text in which every name between the delimiters open and close is
// replaced by the resolver's answer; inserted text is not scanned again. With
// equal one-character delimiters an empty name stands for the character
// itself (%% gives %). An opening delimiter without a closing one ends the
// scan. Throws boost::bad_function_call when the resolver is empty and a name
// is found. Empty delimiters find nothing.
std::string expandVariables(const std::string& text, const std::string& open, const std::string& close,
                            const VariableResolver& resolver);

// Bounded copy of a C string into dst of size bytes, always terminated. False
// when dst is null, size is 0 or src was cut; a null src gives "".
[[nodiscard]] bool copyString(char* dst, const char* src, size_t size);

// The bytes before the first NUL within maxLength bytes, or maxLength.
size_t boundedLength(const char* buffer, size_t maxLength);

// Two hexadecimal digits per byte, high nibble first.
std::string toHexString(const void* bytes, size_t length, bool upperCase = false);
// "0x" and the value in upper-case hexadecimal, at least 8 digits; the value
// is widened with its sign, so a negative one gives 16 digits.
std::string toHexString(int value);

// Precision 15 in the default floating format.
std::string doubleToString(double value);
std::string uint64ToString(uint64_t value);
std::string int64ToString(int64_t value);

// The unsigned decimal number at the start of the text (after white space),
// read as a string stream reads it: a negative number wraps round ("-1" gives
// 4294967295); 0 when there is none or when its magnitude does not fit.
unsigned toUInt(const std::string& text);

// Control, space and punctuation characters of ASCII. False for negative
// values and above 255, so a byte must be passed as unsigned char.
bool isWordSeparator(int ch);
bool isWordSeparator(unsigned codePoint);

// Rewrites an upper-case or mixed-case name in mixed case: words start upper
// case, the rest lower case; a word of the list kept in upper case (BMW, II,
// ...) stays as it is, one of the list of particles (AM, VON, ...) becomes
// lower case: 'VON-DER-TANN-STRASSE' gives 'von-der-Tann-Strasse'.
void capitalizeName(std::string& text);

}  // namespace ze::base::strings
