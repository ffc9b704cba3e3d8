#pragma once

#include <boost/shared_ptr.hpp>

#include <fstream>
#include <istream>
#include <set>
#include <string>
#include <string_view>

#include "config/ConfigurationImpl.h"

namespace ze::base::config {

// One pass of configuration text into a ConfigurationImpl: files (plain or
// scrambled), strings, streams and command lines. An include runs a nested
// loader over the same configuration; the nested loaders of one top-level
// pass share the set of files being read, so that an include cycle is cut
// instead of followed, and the count of files read, so that files including
// each other several times over cannot multiply without end.
class ConfigurationImpl::Loader {
public:
    // How the substitutions of one assignment went; one unresolved name makes
    // the whole assignment unresolved.
    enum SubstResult { None = 0, Resolved = 1, Unresolved = 2 };

    // Files below this size are read with one read and processed in memory.
    static constexpr std::streamoff kBufferedReadLimit = 512 * 1024;
    // How deep includes may nest before a file is refused.
    static constexpr int kMaxIncludeDepth = 16;
    // How many files one top-level load may read, includes counted. A file
    // load beyond it is refused (logged once) and the top-level loadFile
    // answers false.
    static constexpr unsigned kMaxFileLoads = 256;

    explicit Loader(ConfigurationImpl& configuration);
    virtual ~Loader();
    Loader(const Loader&) = delete;
    Loader& operator=(const Loader&) = delete;

    void setFlags(bool undefinedRefsEmpty, bool expandEnv);

    bool loadFile(const std::string& path, bool scrambled);
    bool loadStream(std::istream& in);
    bool loadArgs(int argc, char** argv);

protected:
    // One line as read (line end removed, carriage return kept); valid
    // during the call only.
    virtual void processLine(std::string_view line);

private:
    struct IncludeTag {};
    Loader(const Loader& including, IncludeTag);

    // What the loaders of one top-level load share.
    struct Shared {
        std::set<std::string> m_OpenFiles;
        unsigned m_FileLoads = 0;
        bool m_LoadsCapped = false;
    };

    enum class BufferedOutcome { Done, Failed, FailedAfterApplying };
    BufferedOutcome loadBuffered(std::ifstream& file, std::streamoff size, bool scrambled);
    bool loadFiltered(std::ifstream& file, bool scrambled);
    bool readFile(const std::string& path, bool scrambled);
    // False once the load was cut at kMaxFileLoads; logs that once.
    bool mayLoadAnotherFile(const std::string& path);

    void beginPass();
    void processStream(std::istream& in);
    void parseLine(std::string_view line);
    void assign(std::string_view key, std::string_view value, bool overwrite, bool always);
    // The value after the environment (when on) and reference substitutions.
    std::string substituted(std::string_view value);
    void store(ISection& target, std::string_view key, std::string value, bool append, bool overwrite);
    void include(std::string_view key, const std::string& value);
    std::string resolveEnvironment(const std::string& name);
    std::string resolveReference(const std::string& name);
    void raiseOutcome(SubstResult outcome);

    ConfigurationImpl* m_Configuration;
    bool m_UndefinedRefsEmpty = true;
    bool m_ExpandEnv = true;
    std::string m_Path;
    int m_Line = 0;
    bool m_FirstLine = true;
    ISection* m_Section = nullptr;
    SubstResult m_Outcome = None;
    // Values stored and files included by this pass: whether a failed pass
    // may be run again without doubling appended values.
    unsigned m_Applied = 0;
    boost::shared_ptr<Shared> m_Shared;
    int m_Depth = 0;
};

}  // namespace ze::base::config
