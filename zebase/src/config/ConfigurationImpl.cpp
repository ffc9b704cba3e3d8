/*
 * Keeps configuration text as named sections of keyed values, where a value is a list of strings
 * that is parsed into a number, flag or colour only when a getter asks for it. A lookup goes from
 * configuration to section to value, and a missing name at either step answers with a shared empty
 * object instead of null, so calls can be chained. Sections and values are handed out as shared
 * pointers to the stored objects, so a holder shares them with the configuration and can outlive
 * its entry. Maps keep both levels in key order, which printing, dumping and access by index
 * follow.
 */
#include "config/ConfigurationImpl.h"

#include <boost/make_shared.hpp>

#include <cfloat>
#include <cmath>
#include <iterator>

#include "ConfigLog.h"
#include "strings/NumberParsing.h"
#include "strings/StringUtils.h"

namespace ze::base::config {

namespace {

// getFirst returns a reference, so its answer for a value without strings must be an object that
// outlives the call.
const std::string& emptyString() {
    static const std::string empty;
    return empty;
}

// What a section answers for a missing key. Nothing writes into it. Like
// the empty section it is never destroyed, so that readers during exit
// still get an answer.
const boost::shared_ptr<IValue>& emptyValue() {
    static const auto* const value = new boost::shared_ptr<IValue>(boost::make_shared<ValueImpl>());
    return *value;
}

// A section that stays empty: shared by every missing name, it must not
// hand what one caller writes to the readers of another.
class EmptySection final : public SectionImpl {
public:
    EmptySection() : SectionImpl("") {}

    // Both overrides drop the write and log it. setValue and appendValue are not blocked here, so
    // a writer that may meet this class has to go through set or append.
    void set(const std::string& key, const std::string& text, bool) override { ignore(key, text); }
    void append(const std::string& key, const std::string& text) override { ignore(key, text); }

private:
    static void ignore(const std::string& key, const std::string& text) {
        detail::sectionLog().debug("Key '%s': not set with {\"%s\"}", key.c_str(), text.c_str());
    }
};

// What a configuration answers for a missing section.
const boost::shared_ptr<ISection>& emptySection() {
    static const auto* const section = new boost::shared_ptr<ISection>(createEmptySection());
    return *section;
}

// ASCII-only, so that no locale can change what "true" means.
bool equalsNoCase(const std::string& text, const char* word) {
    size_t i = 0;
    for (; i < text.size() && word[i] != '\0'; ++i) {
        const auto a = static_cast<unsigned char>(text[i]);
        const auto b = static_cast<unsigned char>(word[i]);
        const auto lower = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; };
        if (lower(a) != lower(b)) {
            return false;
        }
    }
    // Both texts must end together: "tru" stops with 'e' left in the word and "trues" stops with
    // 's' left in the text, so neither equals "true".
    return i == text.size() && word[i] == '\0';
}

// Walks the map in key order, so the cost grows with the index, and an entry's index shifts when a
// smaller key is inserted. A negative or too large index gives an empty name and a default-made
// mapped value, which is null for the shared pointers stored here.
template <typename Map>
auto entryAtIndex(const Map& map, int index) -> std::pair<std::string, typename Map::mapped_type> {
    if (index < 0 || static_cast<size_t>(index) >= map.size()) {
        return {std::string(), typename Map::mapped_type()};
    }
    auto it = map.begin();
    std::advance(it, index);
    return {it->first, it->second};
}

}  // namespace

// The loader asks this to decide whether an assignment in "main" pulls in a file, and print asks
// it to leave the same keys out, so both must follow one list.
bool isIncludeKey(std::string_view key) {
    return key == "config" || key == "include" || key == "bincfg";
}

// Must stay a subset of isIncludeKey, because the loader asks it only about keys that have passed
// that test.
bool isBinaryIncludeKey(std::string_view key) {
    return key == "bincfg";
}

// ---------------------------------------------------------------- ValueImpl

const std::string* ValueImpl::stringAt(unsigned index) const {
    // The getters rely on this null to tell a missing string from an empty one. The pointer leads
    // into the value's own list, so it holds only while the value lives and the list is unchanged.
    return index < m_Strings.size() ? &m_Strings[index] : nullptr;
}

// The result holds a copy, so later changes to this value do not reach it. A missing index gives a
// value with count 0, not null.
boost::shared_ptr<IValue> ValueImpl::at(unsigned index) const {
    const std::string* s = stringAt(index);
    if (!s) {
        return boost::make_shared<ValueImpl>();
    }
    return boost::make_shared<ValueImpl>(std::vector<std::string>{*s});
}

// The result may refer to def itself, so def has to live as long as the caller uses the reference.
const std::string& ValueImpl::getString(unsigned index, const std::string& def) const {
    const std::string* s = stringAt(index);
    return s ? *s : def;
}

// A value without strings and one whose first string is empty answer alike; isEmpty tells them
// apart.
const std::string& ValueImpl::getFirst() const {
    return m_Strings.empty() ? emptyString() : m_Strings.front();
}

bool ValueImpl::getBool(unsigned index, bool def) const {
    const std::string* s = stringAt(index);
    if (!s) {
        return def;
    }
    if (equalsNoCase(*s, "true") || equalsNoCase(*s, "on") || equalsNoCase(*s, "yes")) {
        return true;
    }
    if (equalsNoCase(*s, "false") || equalsNoCase(*s, "off") || equalsNoCase(*s, "no")) {
        return false;
    }
    // Any other text is read as a number: "2" is true and "0" is false. Text that is no number,
    // such as "maybe", comes back as 1 or 0 made from def, and so as def.
    return getUInt(index, def ? 1U : 0U) != 0;
}

uint16_t ValueImpl::getUInt16(unsigned index, uint16_t def) const {
    const unsigned v = getUInt(index, def);
    // Read wide first and then checked, so that 70000 gives def instead of being cut down to 4464.
    return v >= 65536U ? def : static_cast<uint16_t>(v);
}

int16_t ValueImpl::getInt16(unsigned index, int16_t def) const {
    const int v = getInt(index, def);
    // The same check for the signed range: 40000 gives def rather than wrapping to -25536.
    return (v < -32768 || v > 32767) ? def : static_cast<int16_t>(v);
}

int ValueImpl::getInt(unsigned index, int def) const {
    const std::string* s = stringAt(index);
    int32_t v = 0;
    // v counts only after the parser has reported success, so a missing string and an unreadable
    // one both end in def. The other numeric getters follow this pattern.
    return (s && strings::parseInt32(*s, v)) ? v : def;
}

unsigned ValueImpl::getUInt(unsigned index, unsigned def) const {
    const std::string* s = stringAt(index);
    uint32_t v = 0;
    return (s && strings::parseUInt32(*s, v)) ? v : def;
}

unsigned ValueImpl::getHex(unsigned index, unsigned def) const {
    const std::string* s = stringAt(index);
    uint32_t v = 0;
    return (s && strings::parseHex32(*s, v)) ? v : def;
}

int64_t ValueImpl::getInt64(unsigned index, int64_t def) const {
    const std::string* s = stringAt(index);
    int64_t v = 0;
    return (s && strings::parseInt64(*s, v)) ? v : def;
}

uint64_t ValueImpl::getUInt64(unsigned index, uint64_t def) const {
    const std::string* s = stringAt(index);
    uint64_t v = 0;
    return (s && strings::parseUInt64(*s, v)) ? v : def;
}

uint64_t ValueImpl::getHex64(unsigned index, uint64_t def) const {
    const std::string* s = stringAt(index);
    uint64_t v = 0;
    return (s && strings::parseHex64(*s, v)) ? v : def;
}

unsigned long ValueImpl::getULong(unsigned index, unsigned long def) const {
    // unsigned long is 32 bits on the target: read exactly as getUInt.
    const std::string* s = stringAt(index);
    uint32_t v = 0;
    return (s && strings::parseUInt32(*s, v)) ? v : def;
}

float ValueImpl::getFloat(unsigned index, float def) const {
    const double d = getDouble(index, static_cast<double>(def));
    // The range is checked before the cast, since converting a double beyond the float range is
    // undefined behaviour. "1e39" reads well as a double but exceeds FLT_MAX, so it gives def.
    if (std::isnan(d) || d < -FLT_MAX || d > FLT_MAX) {
        return def;
    }
    return static_cast<float>(d);
}

double ValueImpl::getDouble(unsigned index, double def) const {
    const std::string* s = stringAt(index);
    double v = 0.0;
    return (s && strings::parseDouble(*s, v)) ? v : def;
}

Color ValueImpl::getColor(unsigned index, const Color& def) const {
    if (!stringAt(index)) {
        return def;
    }
    const boost::shared_ptr<IValue> pieces = splitByOptions(SplitOptions(" ", true), index);
    // Three pieces are red, green and blue with full opacity; a fourth is alpha. "255 128 0" gives
    // alpha 255, while "255 128" or five pieces give def. One bad piece rejects the whole colour:
    // 300 fails the range test as it is, and 70000 first turns into 256 in getUInt16.
    const unsigned n = pieces->count();
    if (n < 3 || n > 4) {
        return def;
    }
    // An unreadable piece reads as 256 and so fails the range test below.
    const unsigned r = pieces->getUInt16(0, 256);
    const unsigned g = pieces->getUInt16(1, 256);
    const unsigned b = pieces->getUInt16(2, 256);
    const unsigned a = n == 4 ? pieces->getUInt16(3, 256) : 255U;
    if (r > 255 || g > 255 || b > 255 || a > 255) {
        return def;
    }
    return Color(static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b), static_cast<uint8_t>(a));
}

boost::shared_ptr<IValue> ValueImpl::split(const std::string& separator, const std::string& trimChars,
                                           unsigned index) const {
    return splitByOptions(SplitOptions(separator, trimChars), index);
}

// Splits just the string at index. The pieces form a new value, so the same getters read them, as
// getColor does; a missing string gives a value with count 0.
boost::shared_ptr<IValue> ValueImpl::splitByOptions(const SplitOptions& options, unsigned index) const {
    const std::string* s = stringAt(index);
    if (!s) {
        return boost::make_shared<ValueImpl>();
    }
    std::vector<std::string> pieces;
    const char* trimChars = options.trimChars().empty() ? nullptr : options.trimChars().c_str();
    strings::split(*s, options.separator(), pieces, options.skipEmpty(), trimChars);
    return boost::make_shared<ValueImpl>(std::move(pieces));
}

bool ValueImpl::isEmpty() const {
    return m_Strings.empty();
}

unsigned ValueImpl::count() const {
    return static_cast<unsigned>(m_Strings.size());
}

// Strings a and b give {"a","b"}, and a value without strings gives {}.
std::string ValueImpl::toString() const {
    std::string text = "{";
    for (size_t i = 0; i < m_Strings.size(); ++i) {
        if (i != 0) {
            text += ',';
        }
        text += '"';
        text += m_Strings[i];
        text += '"';
    }
    text += '}';
    return text;
}

// Writes the loader's own syntax: strings a and b under key k become "k=a" and "k+=b", so the
// second is appended when the text is read back. A value without strings writes nothing.
void ValueImpl::print(std::ostream& out, const std::string& key) const {
    for (size_t i = 0; i < m_Strings.size(); ++i) {
        out << key << (i == 0 ? "=" : "+=") << m_Strings[i] << std::endl;
    }
}

// -------------------------------------------------------------- SectionImpl

namespace {

boost::shared_ptr<ValueImpl> valueOf(std::string text) {
    std::vector<std::string> strings;
    // push_back moves the text in, where a braced initializer list would copy it.
    strings.push_back(std::move(text));
    return boost::make_shared<ValueImpl>(std::move(strings));
}

}  // namespace

void SectionImpl::set(const std::string& key, const std::string& text, bool overwrite) {
    setValue(key, text, overwrite);
}

void SectionImpl::append(const std::string& key, const std::string& text) { appendValue(key, text); }

void SectionImpl::setValue(std::string key, std::string text, bool overwrite) {
    // lower_bound finds either the entry itself or the place where it belongs, so one search
    // serves both the test and the hinted insert. The map's own comparison decides what counts as
    // the same key.
    auto it = m_Values.lower_bound(key);
    if (it != m_Values.end() && !m_Values.key_comp()(key, it->first)) {
        if (!overwrite) {
            detail::sectionLog().debug("Key '%s': not set with {\"%s\"}", key.c_str(), text.c_str());
            return;
        }
        if (detail::sectionLog().isDebugEnabled()) {
            detail::sectionLog().debug("Key '%s': overwrite %s with {\"%s\"}", key.c_str(),
                                       it->second->toString().c_str(), text.c_str());
        }
        // The entry is made anew so that the key takes the new writing, and
        // holders of the old value keep seeing the old strings.
        it = m_Values.erase(it);
    }
    m_Values.emplace_hint(it, std::move(key), valueOf(std::move(text)));
}

void SectionImpl::appendValue(std::string key, std::string text) {
    const auto it = m_Values.lower_bound(key);
    if (it != m_Values.end() && !m_Values.key_comp()(key, it->first)) {
        // Adds to the stored value in place, so whoever already holds it sees the new string,
        // unlike after an overwrite. The key keeps its first spelling.
        it->second->add(std::move(text));
        return;
    }
    m_Values.emplace_hint(it, std::move(key), valueOf(std::move(text)));
}

// Hands out the stored value itself, not a copy. A missing key is not added to the section by
// asking for it.
boost::shared_ptr<IValue> SectionImpl::get(const std::string& key) const {
    const auto it = m_Values.find(key);
    if (it == m_Values.end()) {
        return emptyValue();
    }
    return it->second;
}

bool SectionImpl::has(const std::string& key) const {
    return m_Values.find(key) != m_Values.end();
}

bool SectionImpl::isEmpty() const {
    return m_Values.empty();
}

const std::string& SectionImpl::getName() const {
    return m_Name;
}

void SectionImpl::dump() const {
    // Checked up front so that no value is turned into text when the log would drop it.
    if (!detail::sectionLog().isDebugEnabled()) {
        return;
    }
    detail::sectionLog().debug("Section %s contains %zu values", m_Name.c_str(), m_Values.size());
    for (const auto& entry : m_Values) {
        detail::sectionLog().debug("%s.%s = %s", m_Name.c_str(), entry.first.c_str(), entry.second->toString().c_str());
    }
}

void SectionImpl::print(std::ostream& out, bool skipIncludeKeys) const {
    out << "[" << m_Name << "]" << std::endl;
    // Include keys have their meaning only in "main"; elsewhere they are plain keys and stay in
    // the output. Printed in "main", they would make a loader that reads the text load the files
    // again.
    const bool skip = skipIncludeKeys && m_Name == "main";
    for (const auto& entry : m_Values) {
        if (skip && isIncludeKey(entry.first)) {
            continue;
        }
        entry.second->print(out, entry.first);
    }
}

unsigned SectionImpl::count() const {
    return static_cast<unsigned>(m_Values.size());
}

std::pair<std::string, boost::shared_ptr<IValue>> SectionImpl::entryAt(int index) const {
    auto entry = entryAtIndex(m_Values, index);
    return {std::move(entry.first), std::move(entry.second)};
}

// -------------------------------------------------------- ConfigurationImpl

ConfigurationImpl::~ConfigurationImpl() = default;

// Drops the configuration's hold on its sections; a caller with its own shared pointer keeps its
// section. References returned by section and bare pointers from getSection must not be used
// afterwards.
void ConfigurationImpl::clear() {
    m_Sections.clear();
}

// The reference leads into the map or to the shared empty section, so copy the pointer to keep it.
// An unknown name is not created; writes to what it answers are lost.
const boost::shared_ptr<ISection>& ConfigurationImpl::section(const std::string& name) {
    const auto it = m_Sections.find(name);
    return it == m_Sections.end() ? emptySection() : it->second;
}

bool ConfigurationImpl::hasSection(const std::string& name) {
    return m_Sections.find(name) != m_Sections.end();
}

// Not null, even for an unknown name, so hasSection is the test for existence. The caller does not
// own the pointer.
ISection* ConfigurationImpl::getSection(const std::string& name) {
    return section(name).get();
}

ISection& ConfigurationImpl::getOrCreateSection(std::string_view name) {
    auto it = m_Sections.lower_bound(name);
    if (it == m_Sections.end() || m_Sections.key_comp()(name, it->first)) {
        std::string text(name);
        // The section copies its name from text before text is moved into the map as the key.
        auto section = boost::make_shared<SectionImpl>(text);
        it = m_Sections.emplace_hint(it, std::move(text), std::move(section));
    }
    return *it->second;
}

void ConfigurationImpl::dump(bool withSections) {
    detail::configurationLog().debug("Configuration contains %zu sections", m_Sections.size());
    if (!withSections) {
        return;
    }
    for (const auto& entry : m_Sections) {
        entry.second->dump();
    }
}

void ConfigurationImpl::print(std::ostream& out, bool skipIncludeKeys) {
    for (const auto& entry : m_Sections) {
        entry.second->print(out, skipIncludeKeys);
    }
}

unsigned ConfigurationImpl::sectionCount() {
    return static_cast<unsigned>(m_Sections.size());
}

std::pair<std::string, boost::shared_ptr<ISection>> ConfigurationImpl::sectionAt(int index) {
    return entryAtIndex(m_Sections, index);
}

// Works by whole sections, and those already here win: if both sides have [a] and the source also
// has [b], only [b] is taken, and no key of the source's [a] is added. A taken section is shared,
// not copied, so later writes through either configuration show in both.
void ConfigurationImpl::merge(IConfiguration& source) {
    const unsigned n = source.sectionCount();
    for (unsigned i = 0; i < n; ++i) {
        auto entry = source.sectionAt(static_cast<int>(i));
        if (entry.second && m_Sections.find(entry.first) == m_Sections.end()) {
            m_Sections.emplace(std::move(entry.first), std::move(entry.second));
        }
    }
}

// ---------------------------------------------------------------- factories

boost::shared_ptr<IConfiguration> createConfiguration() {
    return boost::make_shared<ConfigurationImpl>();
}

boost::shared_ptr<ISection> createSection(const std::string& name) {
    return boost::make_shared<SectionImpl>(name);
}

// Each call makes a separate object, while section answers every missing name with a single one.
boost::shared_ptr<ISection> createEmptySection() {
    return boost::make_shared<EmptySection>();
}

boost::shared_ptr<IValue> createValue() {
    return boost::make_shared<ValueImpl>();
}

}  // namespace ze::base::config
