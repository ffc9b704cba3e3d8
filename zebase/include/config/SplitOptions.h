#pragma once

#include <string>

namespace ze::base::config {

// How one configuration string is cut into pieces: at every occurrence of
// `separator`, each piece trimmed of the characters in `trimChars` (none
// when empty), empty pieces dropped when `skipEmpty` is set. The emptiness
// test comes before the trimming.
class SplitOptions {
public:
    explicit SplitOptions(std::string separator, bool skipEmpty = false)
        : m_Separator(std::move(separator)), m_SkipEmpty(skipEmpty) {}
    SplitOptions(std::string separator, std::string trimChars, bool skipEmpty = false)
        : m_Separator(std::move(separator)), m_TrimChars(std::move(trimChars)), m_SkipEmpty(skipEmpty) {}
    // A C string literal means trim characters, not a flag.
    SplitOptions(std::string separator, const char* trimChars, bool skipEmpty = false)
        : SplitOptions(std::move(separator), std::string(trimChars ? trimChars : ""), skipEmpty) {}

    const std::string& separator() const { return m_Separator; }
    const std::string& trimChars() const { return m_TrimChars; }
    bool skipEmpty() const { return m_SkipEmpty; }

private:
    std::string m_Separator;
    std::string m_TrimChars;
    bool m_SkipEmpty = false;
};

}  // namespace ze::base::config
