#pragma once

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <istream>
#include <iterator>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "config/Color.h"
#include "config/IConfiguration.h"
#include "config/ISection.h"
#include "config/IValue.h"
#include "config/SplitOptions.h"
#include "strings/CaseInsensitiveComparer.h"

namespace ze::base::config {

// How components read configuration:
//
//     const Section section = Configuration::getSection("Positioning");
//     const std::string deploy = section.getString("deploy", "");
//     for (const std::string& rule : Configuration::getSection("DLT").getValue("Context")) { ... }
//
// A Section or Value handle stays valid however the configuration changes
// afterwards; take a new one to see later changes of the section list.
// Every read names its default; a missing section, key or unreadable text
// gives that default, and nothing is logged. Section and key names compare
// without ASCII case.

// A handle over one value: the list of strings stored under a key. It may
// hold no value at all; then every getter answers its default.
class Value {
public:
    using const_iterator = std::vector<std::string>::const_iterator;

    Value() = default;
    explicit Value(boost::shared_ptr<IValue> value) : m_Value(std::move(value)) {}

    std::string getString(unsigned index, const std::string& def) const;
    bool getBool(unsigned index, bool def) const;
    uint16_t getUInt16(unsigned index, uint16_t def) const;
    int16_t getInt16(unsigned index, int16_t def) const;
    int getInt(unsigned index, int def) const;
    unsigned getUInt(unsigned index, unsigned def) const;
    unsigned getHex(unsigned index, unsigned def) const;
    int64_t getInt64(unsigned index, int64_t def) const;
    uint64_t getUInt64(unsigned index, uint64_t def) const;
    uint64_t getHex64(unsigned index, uint64_t def) const;
    unsigned long getULong(unsigned index, unsigned long def) const;
    float getFloat(unsigned index, float def) const;
    double getDouble(unsigned index, double def) const;
    Color getColor(unsigned index, const Color& def) const;

    bool isEmpty() const;
    unsigned count() const;
    std::string toString() const;
    void print(std::ostream& out, const std::string& key) const;

    Value at(unsigned index) const;
    Value split(const std::string& separator, const std::string& trimChars, unsigned index) const;
    Value splitByOptions(const SplitOptions& options, unsigned index) const;

    // The strings, as far as the value has grown by appends when begin() or
    // end() is called. Iterators stay valid while the handle lives and is not
    // asked for begin() or end() again.
    const_iterator begin() const;
    const_iterator end() const;

private:
    void fillCache() const;

    boost::shared_ptr<IValue> m_Value;
    mutable std::vector<std::string> m_Cache;
};

// A handle over one section. It always holds a section (an empty one for a
// missing name) and stays valid whatever happens to the configuration later.
class Section {
public:
    using Values = std::map<std::string, Value, strings::CaseInsensitiveComparer>;

    explicit Section(boost::shared_ptr<ISection> section);
    // The section `name` of `configuration` (an empty one when it has none).
    Section(IConfiguration& configuration, const std::string& name);

    // A handle over a new, empty section.
    static Section create(const std::string& name);

    // The keys of section "main" that include files: "config", "bincfg" and
    // "include" (with case); "bincfg" names a scrambled one.
    static bool isIncludeKey(const std::string& key);
    static bool isBinaryIncludeKey(const std::string& key);

    // Reading: the string at index 0 of the key's value, or def.
    std::string getString(const std::string& key, const std::string& def) const;
    bool getBool(const std::string& key, bool def) const;
    int getInt(const std::string& key, int def) const;
    unsigned getUInt(const std::string& key, unsigned def) const;
    int64_t getInt64(const std::string& key, int64_t def) const;
    uint64_t getUInt64(const std::string& key, uint64_t def) const;
    float getFloat(const std::string& key, float def) const;
    double getDouble(const std::string& key, double def) const;
    Color getColor(const std::string& key, const Color& def) const;

    // The whole value (every string) of a key; an empty value when missing.
    Value getValue(const std::string& key) const;
    bool hasValue(const std::string& key) const;
    // Every key with its value, in case-insensitive order.
    Values getValues() const;

    bool isEmpty() const;
    const std::string& getName() const;
    void dump() const;
    void print(std::ostream& out, bool skipIncludeKeys) const;

    // Writing, for sections made with create(). The shared empty sections
    // (for missing names) ignore writes, logged at DEBUG.
    void set(const std::string& key, const std::string& text, bool overwrite);
    void append(const std::string& key, const std::string& text);

private:
    boost::shared_ptr<ISection> m_Section;
};

// The process-wide configuration: the main configuration, which the host's
// command line and files fill, and the external configurations that a host
// hands over. A section name is answered by the first of them that has it,
// the main configuration first; keys are never combined across them.
//
// Loading, clearing and printing concern the main configuration only;
// external ones are only read. The main configuration is filled while the
// host initialises the system, before other threads read it. External
// configurations may come and go at any time: readers on other threads
// always see one complete set of sections.
class Configuration {
public:
    using SectionMap = std::map<std::string, Section, strings::CaseInsensitiveComparer>;

    // One consistent set of the merged sections, held for as long as the
    // caller keeps it.
    class Sections {
    public:
        using const_iterator = SectionMap::const_iterator;
        explicit Sections(boost::shared_ptr<const SectionMap> map) : m_Map(std::move(map)) {}
        const_iterator begin() const { return m_Map->begin(); }
        const_iterator end() const { return m_Map->end(); }
        size_t size() const { return m_Map->size(); }

    private:
        boost::shared_ptr<const SectionMap> m_Map;
    };

    // Walks one snapshot of the merged sections (name, Section), in
    // case-insensitive order of the names. The begin iterator holds its
    // snapshot; the end iterator equals any iterator that reached the end of
    // its own, so a change of the configuration between taking the two
    // neither breaks nor mixes the walk:
    //
    //     for (auto it = Configuration::sectionsBegin(); it != Configuration::sectionsEnd(); ++it) {
    //         use(it->first, it->second);
    //     }
    class SectionIterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = SectionMap::value_type;
        using difference_type = SectionMap::difference_type;
        using pointer = const value_type*;
        using reference = const value_type&;

        // The end.
        SectionIterator() = default;

        reference operator*() const { return *m_It; }
        pointer operator->() const { return &*m_It; }
        SectionIterator& operator++() {
            ++m_It;
            return *this;
        }
        SectionIterator operator++(int) {
            SectionIterator before = *this;
            ++m_It;
            return before;
        }
        friend bool operator==(const SectionIterator& a, const SectionIterator& b) {
            if (a.atEnd() || b.atEnd()) {
                return a.atEnd() && b.atEnd();
            }
            return a.m_Map == b.m_Map && a.m_It == b.m_It;
        }
        friend bool operator!=(const SectionIterator& a, const SectionIterator& b) { return !(a == b); }

    private:
        friend class Configuration;
        explicit SectionIterator(boost::shared_ptr<const SectionMap> map)
            : m_Map(std::move(map)), m_It(m_Map->begin()) {}
        bool atEnd() const { return !m_Map || m_It == m_Map->end(); }

        boost::shared_ptr<const SectionMap> m_Map;
        SectionMap::const_iterator m_It;
    };

    Configuration() = delete;

    // The merged section of that name, or an empty section; never fails.
    // The empty section ignores writes, so that nothing written through one
    // missing name shows under another.
    static Section getSection(const std::string& name);
    // Whether any configuration has the section.
    static bool hasSection(const std::string& name);
    // Every merged section, in case-insensitive order of the names.
    static Sections getSections();
    static SectionIterator sectionsBegin();
    static SectionIterator sectionsEnd();

    // Loading into the main configuration; a failure is logged by the loader.
    static void loadArgs(int argc, char** argv, bool undefinedRefsEmpty, bool expandEnv);
    static void loadFile(const std::string& path, bool scrambled);
    static void loadString(const std::string& text);
    static void loadStream(std::istream& in, bool undefinedRefsEmpty, bool expandEnv);
    static void clear();
    static void print(std::ostream& out, bool skipIncludeKeys);
    static void dump();

    // false, with a warning, when that object is already registered.
    [[nodiscard]] static bool addExternal(const boost::shared_ptr<IConfiguration>& configuration);
    // Logs a warning when the object is not registered.
    static void removeExternal(const boost::shared_ptr<IConfiguration>& configuration);

    // A new configuration holding every registered one merged, section by
    // section, the main configuration first.
    static boost::shared_ptr<IConfiguration> getMerged();
};

}  // namespace ze::base::config
