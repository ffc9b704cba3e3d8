#pragma once

#include <boost/shared_ptr.hpp>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "config/IConfiguration.h"
#include "config/ISection.h"
#include "config/IValue.h"
#include "strings/CaseInsensitiveComparer.h"

namespace ze::base::config {

// The store behind every configuration of the process. It takes no lock:
// it is written while the host initialises the system, before other threads
// read it.

class ValueImpl : public IValue {
public:
    ValueImpl() = default;
    explicit ValueImpl(std::vector<std::string> strings) : m_Strings(std::move(strings)) {}
    ~ValueImpl() override = default;

    boost::shared_ptr<IValue> at(unsigned index) const override;
    const std::string& getString(unsigned index, const std::string& def) const override;
    const std::string& getFirst() const override;
    bool getBool(unsigned index, bool def) const override;
    uint16_t getUInt16(unsigned index, uint16_t def) const override;
    int16_t getInt16(unsigned index, int16_t def) const override;
    int getInt(unsigned index, int def) const override;
    unsigned getUInt(unsigned index, unsigned def) const override;
    unsigned getHex(unsigned index, unsigned def) const override;
    int64_t getInt64(unsigned index, int64_t def) const override;
    uint64_t getUInt64(unsigned index, uint64_t def) const override;
    uint64_t getHex64(unsigned index, uint64_t def) const override;
    unsigned long getULong(unsigned index, unsigned long def) const override;
    float getFloat(unsigned index, float def) const override;
    double getDouble(unsigned index, double def) const override;
    Color getColor(unsigned index, const Color& def) const override;
    boost::shared_ptr<IValue> split(const std::string& separator, const std::string& trimChars,
                                    unsigned index) const override;
    boost::shared_ptr<IValue> splitByOptions(const SplitOptions& options, unsigned index) const override;
    bool isEmpty() const override;
    unsigned count() const override;
    std::string toString() const override;
    void print(std::ostream& out, const std::string& key) const override;

    // A value only grows: the loader's appends.
    void add(std::string text) { m_Strings.push_back(std::move(text)); }

private:
    const std::string* stringAt(unsigned index) const;

    std::vector<std::string> m_Strings;
};

class SectionImpl : public ISection {
public:
    using ValueMap = std::map<std::string, boost::shared_ptr<ValueImpl>, strings::CaseInsensitiveComparer>;

    explicit SectionImpl(std::string name) : m_Name(std::move(name)) {}
    ~SectionImpl() override = default;

    void set(const std::string& key, const std::string& text, bool overwrite) override;
    void append(const std::string& key, const std::string& text) override;
    // set and append on strings made for them, which move into the store (the
    // loader's stores: each string is copied once, from its line).
    void setValue(std::string key, std::string text, bool overwrite);
    void appendValue(std::string key, std::string text);
    boost::shared_ptr<IValue> get(const std::string& key) const override;
    bool has(const std::string& key) const override;
    bool isEmpty() const override;
    const std::string& getName() const override;
    void dump() const override;
    void print(std::ostream& out, bool skipIncludeKeys) const override;
    unsigned count() const override;
    std::pair<std::string, boost::shared_ptr<IValue>> entryAt(int index) const override;

private:
    std::string m_Name;
    ValueMap m_Values;
};

class ConfigurationImpl : public IConfiguration {
public:
    using SectionMap = std::map<std::string, boost::shared_ptr<ISection>, strings::CaseInsensitiveComparer>;
    class Loader;

    ConfigurationImpl() = default;
    ConfigurationImpl(const ConfigurationImpl&) = delete;
    ConfigurationImpl& operator=(const ConfigurationImpl&) = delete;

    void clear() override;
    const boost::shared_ptr<ISection>& section(const std::string& name) override;
    bool hasSection(const std::string& name) override;
    [[nodiscard]] bool loadArgs(int argc, char** argv, bool undefinedRefsEmpty, bool expandEnv) override;
    [[nodiscard]] bool loadFile(const std::string& path, bool scrambled) override;
    [[nodiscard]] bool loadString(const std::string& text) override;
    [[nodiscard]] bool loadStream(std::istream& in, bool undefinedRefsEmpty, bool expandEnv) override;
    void dump(bool withSections) override;
    void print(std::ostream& out, bool skipIncludeKeys) override;
    unsigned sectionCount() override;
    std::pair<std::string, boost::shared_ptr<ISection>> sectionAt(int index) override;

    virtual ~ConfigurationImpl();
    // The section object, or the shared empty section; never null.
    virtual ISection* getSection(const std::string& name);

    // Inserts every section of `source` whose name this configuration lacks,
    // as the same (shared) object; same-named sections are never combined.
    void merge(IConfiguration& source);

private:
    ISection& getOrCreateSection(std::string_view name);

    SectionMap m_Sections;
};

// Factories: the only way configurations, sections and values are made, so
// that a configuration is always owned by a pointer that destroys its
// implementing type.
boost::shared_ptr<IConfiguration> createConfiguration();
boost::shared_ptr<ISection> createSection(const std::string& name);
// A section named "" that stays empty: what a missing section name answers.
// Its set and append change nothing and log that at DEBUG.
boost::shared_ptr<ISection> createEmptySection();
boost::shared_ptr<IValue> createValue();

// The keys of section "main" that name a file to include, compared with
// case: "config", "include" and "bincfg" (a scrambled file).
bool isIncludeKey(std::string_view key);
bool isBinaryIncludeKey(std::string_view key);

}  // namespace ze::base::config
