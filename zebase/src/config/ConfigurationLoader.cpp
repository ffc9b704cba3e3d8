/*
 * Reads configuration text from files, streams, strings and command lines into the sections of a
 * configuration. A line either switches the current section or becomes an assignment, which finds
 * its target, substitutes variables, stores the text and, for an include key in "main", loads
 * another file on the spot. Each load builds its own loader; an include nests another that shares
 * the open files and load count but has its own path, line and section. Small files are parsed
 * from memory; larger ones, or small ones that failed before anything was applied, go through a
 * decryption filter. beginPass must precede the first line.
 */
#include "ConfigurationLoader.h"

#include <boost/bind/bind.hpp>
#include <boost/iostreams/filtering_stream.hpp>
#include <boost/make_shared.hpp>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <vector>

#include "ConfigLog.h"
#include "DecryptionFilters.h"
#include "config/EncryptionFilter.h"
#include "log/KPIMonitor.h"
#include "os/File.h"
#include "os/Path.h"
#include "strings/StringUtils.h"

namespace ze::base::config {

namespace {

const char* const kBlanks = " \t";
// Holds the carriage return too, which getline leaves at the end of a CRLF line.
const char* const kLineBlanks = " \t\r\n";
const uint32_t kKpiFlushIntervalMs = 1000;

// Reads a buffer that is already in memory, without copying it.
class OneShotReadBuf : public std::streambuf {
public:
    // The whole text is the get area, and the inherited underflow reports the end once it is used
    // up. Only pointers are kept, so the buffer has to outlive the stream.
    OneShotReadBuf(char* begin, size_t length) { setg(begin, begin, begin + length); }
};

// The identity of a file for cycle detection: two spellings of one file
// are one file.
std::string fileIdentity(const std::string& path) {
    char resolved[PATH_MAX];
    // realpath resolves symbolic links and "." or ".." parts. It fails for a path that does not
    // exist, and then the spelling as given has to serve.
    if (realpath(path.c_str(), resolved) != nullptr) {
        return resolved;
    }
    return path;
}

bool isRegularFile(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Marks a file as being read for as long as its pass runs.
class OpenFileGuard {
public:
    // The identity must not be in the set yet, which readFile checks first; otherwise the
    // destructor would remove the mark of an outer pass. Because the destructor also runs on early
    // returns and exceptions, the same file can be included again later.
    OpenFileGuard(std::set<std::string>& files, std::string identity)
        : m_Files(files), m_Identity(std::move(identity)) {
        m_Files.insert(m_Identity);
    }
    ~OpenFileGuard() { m_Files.erase(m_Identity); }
    OpenFileGuard(const OpenFileGuard&) = delete;
    OpenFileGuard& operator=(const OpenFileGuard&) = delete;

private:
    std::set<std::string>& m_Files;
    std::string m_Identity;
};

}  // namespace

ConfigurationImpl::Loader::Loader(ConfigurationImpl& configuration)
    : m_Configuration(&configuration), m_Shared(boost::make_shared<Shared>()) {
    beginPass();
}

ConfigurationImpl::Loader::Loader(const Loader& including, IncludeTag)
    : m_Configuration(including.m_Configuration),
      m_UndefinedRefsEmpty(including.m_UndefinedRefsEmpty),
      m_ExpandEnv(including.m_ExpandEnv),
      m_Shared(including.m_Shared),
      m_Depth(including.m_Depth + 1) {
    // A nested pass starts in "main", whatever section the including file has reached.
    beginPass();
}

ConfigurationImpl::Loader::~Loader() = default;

// A nested loader copies the flags when it is made, so they have to be set before loading starts.
void ConfigurationImpl::Loader::setFlags(bool undefinedRefsEmpty, bool expandEnv) {
    m_UndefinedRefsEmpty = undefinedRefsEmpty;
    m_ExpandEnv = expandEnv;
}

void ConfigurationImpl::Loader::beginPass() {
    // The bare pointer survives the adding of sections, since the map holds them by shared
    // pointer, but the configuration must not be cleared during a pass.
    m_Section = &m_Configuration->getOrCreateSection("main");
    m_Line = 0;
    m_FirstLine = true;
}

// ------------------------------------------------------------------- files

bool ConfigurationImpl::Loader::loadFile(const std::string& path, bool scrambled) {
    const bool read = readFile(path, scrambled);
    // An include's result is ignored, but a top-level load that was cut short
    // did not read its configuration.
    return read && (m_Depth > 0 || !m_Shared->m_LoadsCapped);
}

// The counter is shared by all nested loaders, so it limits the whole tree of includes and not one
// file's. The first refusal is logged and sets the flag; later ones stay silent, and the flag
// makes the top-level loadFile answer false.
bool ConfigurationImpl::Loader::mayLoadAnotherFile(const std::string& path) {
    if (m_Shared->m_FileLoads < kMaxFileLoads) {
        ++m_Shared->m_FileLoads;
        return true;
    }
    if (!m_Shared->m_LoadsCapped) {
        m_Shared->m_LoadsCapped = true;
        detail::configurationLog().error(
            "Configuration file '%s' not loaded: more than %u configuration files in one load", path.c_str(),
            kMaxFileLoads);
    }
    return false;
}

bool ConfigurationImpl::Loader::readFile(const std::string& path, bool scrambled) {
    const std::string identity = fileIdentity(path);
    // Catches a file that includes itself, directly or through others. Including one file twice in
    // a row is allowed, because the first guard is gone by then.
    if (m_Shared->m_OpenFiles.count(identity) != 0) {
        detail::configurationLog().error("Configuration file '%s' is already being loaded: include skipped",
                                         path.c_str());
        return false;
    }
    if (m_Depth > kMaxIncludeDepth) {
        detail::configurationLog().error("Configuration file '%s' not loaded: includes nested deeper than %d",
                                         path.c_str(), kMaxIncludeDepth);
        return false;
    }
    // Anything but a regular file (a directory, a FIFO without writer) would
    // read as empty or block: refuse it like a missing one.
    std::ifstream file;
    if (isRegularFile(path)) {
        file.open(path, std::ios::in | std::ios::binary | std::ios::ate);
    }
    // The file was opened at its end, so tellg gives its size. A file that was not opened and a
    // failed tellg both end up as -1.
    const std::streamoff size = file.is_open() ? static_cast<std::streamoff>(file.tellg()) : -1;
    if (size < 0) {
        detail::configurationLog().error("Can't open configuration file '%s'", path.c_str());
        return false;
    }
    // Asked only after the file has opened, so missing files do not use up the count.
    if (!mayLoadAnotherFile(path)) {
        return false;
    }
    // Needed before the first line is parsed: messages name this path, and relative includes start
    // from its directory.
    m_Path = path;
    OpenFileGuard guard(m_Shared->m_OpenFiles, identity);

    if (size < kBufferedReadLimit) {
        BufferedOutcome outcome = BufferedOutcome::Failed;
        try {
            outcome = loadBuffered(file, size, scrambled);
        } catch (...) {
            // loadBuffered turns parsing errors into an outcome itself. What arrives here was
            // thrown outside of that, for instance while allocating the buffer, and ends the load
            // without a second try.
            detail::configurationLog().warning("Buffered read of configuration file '%s' failed", path.c_str());
            return false;
        }
        if (outcome == BufferedOutcome::Done) {
            return true;
        }
        if (outcome == BufferedOutcome::FailedAfterApplying) {
            // Reading the file again would append its values a second time.
            detail::configurationLog().error("Can't read configuration file '%s'", path.c_str());
            return false;
        }
    }
    // Reached by files at or above the limit and by smaller ones whose buffered read gave up
    // before applying anything.
    return loadFiltered(file, scrambled);
}

ConfigurationImpl::Loader::BufferedOutcome ConfigurationImpl::Loader::loadBuffered(std::ifstream& file,
                                                                                   std::streamoff size,
                                                                                   bool scrambled) {
    log::KPIMonitor monitor(detail::loaderKpiLog(), "load_buffered", kKpiFlushIntervalMs, nullptr);
    monitor.start(m_Path.c_str());
    // A file without at least one byte after a full header is left to the filtered read, an empty
    // file included. This also keeps the header comparison below inside the buffer.
    if (size < static_cast<std::streamoff>(crypt::kScrambledHeaderSize + 1)) {
        return BufferedOutcome::Failed;
    }
    std::vector<char> buffer(static_cast<size_t>(size));
    file.seekg(0);
    file.read(buffer.data(), size);
    if (!file || file.gcount() != size) {
        return BufferedOutcome::Failed;
    }
    char* text = buffer.data();
    size_t length = buffer.size();
    // The header decides, not the caller: a file that carries it is descrambled even if it was not
    // announced as scrambled. One announced as scrambled but without the header goes to the
    // filtered read.
    if (std::memcmp(text, crypt::kScrambledHeader, crypt::kScrambledHeaderSize) == 0) {
        text += crypt::kScrambledHeaderSize;
        length -= crypt::kScrambledHeaderSize;
        if (!descramble(text, length)) {
            return BufferedOutcome::Failed;
        }
    } else if (scrambled) {
        return BufferedOutcome::Failed;
    }

    OneShotReadBuf readBuf(text, length);
    std::istream in(&readBuf);
    beginPass();
    // Tells whether a failed pass left traces. If the count has not moved, the file can be read
    // again; if three lines were stored before the error, a second read would append their "+="
    // values twice.
    const unsigned appliedBefore = m_Applied;
    try {
        processStream(in);
    } catch (...) {
        return m_Applied == appliedBefore ? BufferedOutcome::Failed : BufferedOutcome::FailedAfterApplying;
    }
    monitor.stop(nullptr);
    return BufferedOutcome::Done;
}

bool ConfigurationImpl::Loader::loadFiltered(std::ifstream& file, bool scrambled) {
    try {
        // A failed buffered read can leave error bits set, and seekg does nothing on a failed
        // stream, so they have to go first.
        file.clear();
        file.seekg(0);
        boost::iostreams::filtering_istream in;
        if (scrambled) {
            in.push(BinaryDecryptionFilter());
        } else {
            in.push(AutoDecryptionFilter());
        }
        // The file goes in last, because pushing the source completes the chain and anything in
        // front of it filters what it delivers.
        in.push(file);
        beginPass();
        processStream(in);
    } catch (...) {
        detail::configurationLog().error("Can't read configuration file '%s'", m_Path.c_str());
        return false;
    }
    return true;
}

// ------------------------------------------------------ streams and strings

bool ConfigurationImpl::Loader::loadStream(std::istream& in) {
    beginPass();
    try {
        processStream(in);
    } catch (...) {
        // Strings and streams answer true whatever happens; say that it did.
        detail::configurationLog().error("Can't read configuration stream");
    }
    return true;
}

void ConfigurationImpl::Loader::processStream(std::istream& in) {
    log::KPIMonitor monitor(detail::loaderKpiLog(), "ProcessFile", kKpiFlushIntervalMs, nullptr);
    monitor.start(m_Path.c_str());
    // One buffer for every line: what is kept is copied out of it once.
    std::string line;
    while (std::getline(in, line)) {
        ++m_Line;
        processLine(line);
    }
    // A normal end of input does not set the bad bit. getline turns an exception from the stream
    // buffer, such as one from a filter, into that bit, so without this test a broken read would
    // pass for a short file.
    if (in.bad()) {
        throw std::runtime_error("read error");
    }
    monitor.stop(nullptr);
}

void ConfigurationImpl::Loader::processLine(std::string_view line) {
    if (m_FirstLine) {
        m_FirstLine = false;
        // Just the first line of a pass can carry the byte order mark. Left in place, it would
        // become part of the first key or hide a leading '[' or '#'.
        if (line.substr(0, strings::kUtf8Bom.size()) == strings::kUtf8Bom) {
            line.remove_prefix(strings::kUtf8Bom.size());
        }
    }
    if (line.empty() || line[0] == '#' || line[0] == '\0' || line[0] == '\r' || line[0] == '\n') {
        return;
    }
    parseLine(line);
}

void ConfigurationImpl::Loader::parseLine(std::string_view line) {
    // A '#' cuts the line wherever it stands, also inside a value: "a=1#2" is read as "a=1".
    // Trimming comes after the cut, so blanks in front of a comment vanish as well.
    line = strings::trimmed(line.substr(0, line.find('#')), kLineBlanks);
    if (line.empty()) {
        return;
    }
    if (line[0] == '[') {
        // "[net]" makes net the current section for the lines that follow, and creates it even if
        // no key comes after.
        m_Section = &m_Configuration->getOrCreateSection(strings::trimmed(line, "[]"));
        return;
    }
    // The first '=' separates key and value, so a value may contain further ones: "opt=a=b" gives
    // opt the text "a=b".
    const size_t p = line.find('=');
    if (p == std::string_view::npos) {
        if (!m_Path.empty()) {
            detail::configurationLog().error("missing '=' sign line %d file \"%s\"", m_Line, m_Path.c_str());
        } else {
            detail::configurationLog().error("missing '=' sign in \"%s\"", std::string(line).c_str());
        }
        return;
    }
    // "port?=80" stores 80 only if port has no value yet. "port=?${p}" overwrites, but only with
    // text that is not empty and in which no name stayed unresolved. A plain "port=80" is stored
    // in any case.
    if (p != 0 && line[p - 1] == '?') {
        assign(line.substr(0, p - 1), line.substr(p + 1), false, true);
    } else if (p + 1 < line.size() && line[p + 1] == '?') {
        assign(line.substr(0, p), line.substr(p + 2), true, false);
    } else {
        assign(line.substr(0, p), line.substr(p + 1), true, true);
    }
}

// ------------------------------------------------------------- command line

bool ConfigurationImpl::Loader::loadArgs(int argc, char** argv) {
    beginPass();
    // Starts at 1 because argv[0] is by convention the program's name. Null and empty arguments
    // are passed over, and an invalid one does not stop those after it.
    for (int i = 1; i < argc && argv != nullptr; ++i) {
        m_Line = i;
        if (argv[i] == nullptr || argv[i][0] == '\0') {
            continue;
        }
        const std::string argument = argv[i];
        if (!strings::startsWith(argument, "--", true)) {
            detail::configurationLog().warning("skipping invalid command line option: '%s'", argument.c_str());
            continue;
        }
        const size_t eq = argument.find('=');
        if (eq == std::string::npos) {
            // A bare switch keeps its dashes: --verbose is stored as --verbose.
            m_Section->set(argument, "true", true);
            ++m_Applied;
            continue;
        }
        const std::string_view text(argument);
        // In "--net.port=80" the '=' is at 10, so the key is the 8 characters from 2, "net.port",
        // and 80 goes to section net. The '?' forms are recognised in lines only, not here.
        assign(text.substr(2, eq - 2), text.substr(eq + 1), true, true);
    }
    return true;
}

// -------------------------------------------------------------- assignments

void ConfigurationImpl::Loader::assign(std::string_view key, std::string_view value, bool overwrite, bool always) {
    bool append = false;
    // A run of '+' counts as one, so "list++=a" appends just like "list+=a". The marks go before
    // the blanks, which lets "list +=a" end up with the key "list".
    if (!key.empty() && key.back() == '+') {
        while (!key.empty() && key.back() == '+') {
            key.remove_suffix(1);
        }
        append = true;
    }
    key = strings::trimmedRight(key, kBlanks);

    ISection* target = m_Section;
    // The last dot splits the name: "net.tcp.port" means key port in section "net.tcp". This holds
    // for one assignment and leaves the current section as it was.
    const size_t dot = key.rfind('.');
    if (dot != std::string_view::npos) {
        target = &m_Configuration->getOrCreateSection(strings::trimmed(key.substr(0, dot), kBlanks));
        key.remove_prefix(dot + 1);
    }
    value = strings::trimmedLeft(value, kBlanks);

    // Cleared for each assignment, so that an unresolved name in one line does not hold back a
    // later one.
    m_Outcome = None;
    // Most values name nothing to substitute: copied once, as they stand.
    const bool substitutes = (m_ExpandEnv && value.find('%') != std::string_view::npos) ||
                             value.find("${") != std::string_view::npos;
    std::string text = substitutes ? substituted(value) : std::string(value);

    // Tests the target and not the current section, so "main.include=x" loads a file from within
    // any section.
    const bool includes = target->getName() == "main" && isIncludeKey(key);
    // Copied here because text is moved into the section below.
    std::string includePath = includes ? text : std::string();
    if (always || (!text.empty() && m_Outcome != Unresolved)) {
        store(*target, key, std::move(text), append, overwrite);
        ++m_Applied;
    }
    if (includes) {
        // Runs before the next line is read, so later lines of this file see the included values
        // and can overwrite them.
        include(key, includePath);
    }
}

std::string ConfigurationImpl::Loader::substituted(std::string_view value) {
    std::string text(value);
    if (m_ExpandEnv && text.find('%') != std::string::npos) {
        text = strings::expandVariables(text, "%", "%",
                                        boost::bind(&Loader::resolveEnvironment, this, boost::placeholders::_1));
    }
    // After the environment: a reference inside a variable's value is resolved.
    if (text.find("${") != std::string::npos) {
        text = strings::expandVariables(text, "${", "}",
                                        boost::bind(&Loader::resolveReference, this, boost::placeholders::_1));
    }
    return text;
}

void ConfigurationImpl::Loader::store(ISection& target, std::string_view key, std::string value, bool append,
                                      bool overwrite) {
    // Our own sections take the strings as they are; a section handed in
    // from another configuration gets them through its interface.
    if (typeid(target) == typeid(SectionImpl)) {
        // The exact type match makes the cast valid. It also keeps out classes derived from
        // SectionImpl, whose own set and append would otherwise be bypassed.
        auto& section = static_cast<SectionImpl&>(target);
        if (append) {
            section.appendValue(std::string(key), std::move(value));
        } else {
            section.setValue(std::string(key), std::move(value), overwrite);
        }
        return;
    }
    if (append) {
        target.append(std::string(key), value);
    } else {
        target.set(std::string(key), value, overwrite);
    }
}

// A value can hold several variables, and the highest outcome among them is kept, so the order of
// the enumerators in SubstResult matters.
void ConfigurationImpl::Loader::raiseOutcome(SubstResult outcome) {
    if (outcome > m_Outcome) {
        m_Outcome = outcome;
    }
}

std::string ConfigurationImpl::Loader::resolveEnvironment(const std::string& name) {
    std::string variable = name;
    strings::trimRight(variable, kBlanks);
    const char* value = std::getenv(variable.c_str());
    // Only an unset variable is unresolved; one that is set to nothing counts as resolved and
    // gives empty text.
    if (value == nullptr) {
        raiseOutcome(Unresolved);
        return std::string();
    }
    raiseOutcome(Resolved);
    return value;
}

std::string ConfigurationImpl::Loader::resolveReference(const std::string& name) {
    // The current section, not the assignment's target, answers a plain name.
    ISection* section = m_Section;
    std::string key = name;
    const size_t dot = name.find('.');
    if (dot != std::string::npos) {
        // Naming a section in a reference creates it if it is missing, so it then shows up, empty,
        // in counts and in printed output.
        section = &m_Configuration->getOrCreateSection(name.substr(0, dot));
        key = name.substr(dot + 1);
    }
    const boost::shared_ptr<IValue> value = section->get(key);
    if (!value->isEmpty()) {
        raiseOutcome(Resolved);
        // A key with several strings contributes its first one.
        return value->getFirst();
    }
    raiseOutcome(Unresolved);
    // With host undefined, "${host}" becomes either nothing or the bare word host, depending on
    // the flag.
    return m_UndefinedRefsEmpty ? std::string() : name;
}

void ConfigurationImpl::Loader::include(std::string_view key, const std::string& value) {
    std::string path = value;
    // Relative paths start at the including file: "extra.cfg" named in "/etc/app/main.cfg" means
    // "/etc/app/extra.cfg". Text from a stream, a string or the command line has no path of its
    // own, so there the name stays relative to the working directory.
    if (!os::Path::isAbsolute(path) && !m_Path.empty()) {
        std::string directory;
        std::string name;
        std::string extension;
        os::File::splitPath(m_Path, directory, name, extension);
        // A file named without a directory includes from the working
        // directory, where it lies itself, not from the root.
        if (!directory.empty()) {
            if (directory.back() == '/') {
                directory.pop_back();
            }
            path = directory + "/" + path;
        }
    }
    Loader nested(*this, IncludeTag());
    // The result is dropped on purpose of the rule in loadFile: a failed include is logged, and
    // the including file goes on with its next line.
    nested.loadFile(path, isBinaryIncludeKey(key));
    // Counted even if the include failed, because the nested loader may have stored values already
    // and its own count is not passed back. Without this, a later read error could lead to a
    // second read of this file.
    ++m_Applied;
}

// ----------------------------------------------- ConfigurationImpl loading

bool ConfigurationImpl::loadArgs(int argc, char** argv, bool undefinedRefsEmpty, bool expandEnv) {
    // A new loader per call starts with an empty set of open files and a fresh load count, while
    // the values go into the sections that earlier calls filled.
    Loader loader(*this);
    loader.setFlags(undefinedRefsEmpty, expandEnv);
    return loader.loadArgs(argc, argv);
}

bool ConfigurationImpl::loadFile(const std::string& path, bool scrambled) {
    Loader loader(*this);
    // setFlags is not called here, so files are read with the loader's default flags, as strings
    // are in loadString.
    return loader.loadFile(path, scrambled);
}

bool ConfigurationImpl::loadString(const std::string& text) {
    std::istringstream in(text);
    Loader loader(*this);
    return loader.loadStream(in);
}

bool ConfigurationImpl::loadStream(std::istream& in, bool undefinedRefsEmpty, bool expandEnv) {
    Loader loader(*this);
    loader.setFlags(undefinedRefsEmpty, expandEnv);
    return loader.loadStream(in);
}

}  // namespace ze::base::config
