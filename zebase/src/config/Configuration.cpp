/*
 * Serves the process-wide configuration from published snapshots, through Value and Section
 * handles that forward to shared implementation objects. A load or registry change holds
 * writeMutex, alters the main configuration or a copy of the registry, then publishes a snapshot
 * whose merged map is rebuilt from the registered configurations in order. getSection copies the
 * current snapshot pointer under a second, briefly held mutex and looks the name up after
 * releasing it. Missing data turns into defaults: a null value answers the caller's default, and a
 * null section is replaced by an unnamed one.
 */
#include "config/Configuration.h"

#include <boost/make_shared.hpp>

#include <algorithm>

#include "ConfigLog.h"
#include "config/ConfigurationImpl.h"
#include "os/Mutex.h"

namespace ze::base::config {

namespace {

using Registry = std::vector<boost::shared_ptr<IConfiguration>>;

// What readers see: the registry and the merged sections of one moment.
// A snapshot is never changed once published; every change publishes a new
// one, so a reader holding one is never disturbed.
struct Snapshot {
    // The order is the precedence: for a section name found in several configurations, the
    // earliest one supplies the merged entry.
    Registry registry;
    boost::shared_ptr<const Configuration::SectionMap> merged;
};

// Lock order: writers take writeMutex first, and snapshotMutex only inside current() and
// publish(). Taking them the other way round could deadlock.
struct State {
    // Serialises the writers: loads, clear, add and remove.
    os::Mutex writeMutex;
    // Guards only the exchange of the published snapshot, so readers never
    // wait for a load or for a host's configuration.
    os::Mutex snapshotMutex;
    boost::shared_ptr<const Snapshot> snapshot;
    // The main configuration, always element 0 of the registry.
    boost::shared_ptr<IConfiguration> main;

    // The body runs after all members are constructed, so publish() can already lock
    // snapshotMutex, and the snapshot is non-null before state() hands the object out.
    State() : main(createConfiguration()) { publish(Registry{main}); }

    // The pointer is copied under the lock. The caller's copy then keeps that snapshot alive,
    // however many newer ones are published meanwhile.
    boost::shared_ptr<const Snapshot> current() {
        os::MutexLocker lock(snapshotMutex);
        return snapshot;
    }

    // With writeMutex held (or from the constructor).
    void publish(Registry registry) {
        // The map is built in full before snapshotMutex is taken, so readers are held up only for
        // the pointer exchange below.
        auto merged = boost::make_shared<Configuration::SectionMap>();
        for (const auto& configuration : registry) {
            const unsigned n = configuration->sectionCount();
            for (unsigned i = 0; i < n; ++i) {
                auto entry = configuration->sectionAt(static_cast<int>(i));
                // The first configuration to supply a name wins with its whole section; sections
                // are not combined key by key. If main has A and an external one has A and B, the
                // map holds main's A and the external B.
                if (entry.second && merged->find(entry.first) == merged->end()) {
                    merged->emplace(entry.first, Section(entry.second));
                }
            }
        }
        auto next = boost::make_shared<Snapshot>();
        next->registry = std::move(registry);
        next->merged = std::move(merged);
        os::MutexLocker lock(snapshotMutex);
        snapshot = std::move(next);
    }

    // Needed after the main configuration changed in place: the registry stays the same, but the
    // merged map must be collected again or new sections would not reach getSection.
    void republish() { publish(current()->registry); }
};

// The process-wide objects are never destroyed: threads and static objects
// of other files may still read configuration while the process exits.
State& state() {
    static State* const instance = new State;
    return *instance;
}

const Section& emptySection() {
    // createEmptySection runs once; each getSection miss returns a copy of this Section.
    static const Section* const section = new Section(createEmptySection());
    return *section;
}

// Serialises the filling of every Value handle's cache.
os::Mutex& valueMutex() {
    static os::Mutex* const mutex = new os::Mutex;
    return *mutex;
}

}  // namespace

// ------------------------------------------------------------------- Value

std::string Value::getString(unsigned index, const std::string& def) const {
    // A null m_Value means there is nothing to ask, so the default comes back whatever the index.
    // The typed getters below keep the same rule.
    return m_Value ? m_Value->getString(index, def) : def;
}

bool Value::getBool(unsigned index, bool def) const {
    return m_Value ? m_Value->getBool(index, def) : def;
}

uint16_t Value::getUInt16(unsigned index, uint16_t def) const {
    return m_Value ? m_Value->getUInt16(index, def) : def;
}

int16_t Value::getInt16(unsigned index, int16_t def) const {
    return m_Value ? m_Value->getInt16(index, def) : def;
}

int Value::getInt(unsigned index, int def) const {
    return m_Value ? m_Value->getInt(index, def) : def;
}

unsigned Value::getUInt(unsigned index, unsigned def) const {
    return m_Value ? m_Value->getUInt(index, def) : def;
}

unsigned Value::getHex(unsigned index, unsigned def) const {
    return m_Value ? m_Value->getHex(index, def) : def;
}

int64_t Value::getInt64(unsigned index, int64_t def) const {
    return m_Value ? m_Value->getInt64(index, def) : def;
}

uint64_t Value::getUInt64(unsigned index, uint64_t def) const {
    return m_Value ? m_Value->getUInt64(index, def) : def;
}

uint64_t Value::getHex64(unsigned index, uint64_t def) const {
    return m_Value ? m_Value->getHex64(index, def) : def;
}

unsigned long Value::getULong(unsigned index, unsigned long def) const {
    return m_Value ? m_Value->getULong(index, def) : def;
}

float Value::getFloat(unsigned index, float def) const {
    return m_Value ? m_Value->getFloat(index, def) : def;
}

double Value::getDouble(unsigned index, double def) const {
    return m_Value ? m_Value->getDouble(index, def) : def;
}

Color Value::getColor(unsigned index, const Color& def) const {
    return m_Value ? m_Value->getColor(index, def) : def;
}

bool Value::isEmpty() const {
    return !m_Value || m_Value->isEmpty();
}

unsigned Value::count() const {
    return m_Value ? m_Value->count() : 0;
}

std::string Value::toString() const {
    return m_Value ? m_Value->toString() : std::string();
}

void Value::print(std::ostream& out, const std::string& key) const {
    if (m_Value) {
        m_Value->print(out, key);
    }
}

Value Value::at(unsigned index) const {
    // A null value gives a default-constructed Value instead of failing, so calls such as
    // at(1).getInt(0, 5) can be chained without a check in between; split and splitByOptions do
    // the same.
    return m_Value ? Value(m_Value->at(index)) : Value();
}

Value Value::split(const std::string& separator, const std::string& trimChars, unsigned index) const {
    return m_Value ? Value(m_Value->split(separator, trimChars, index)) : Value();
}

Value Value::splitByOptions(const SplitOptions& options, unsigned index) const {
    return m_Value ? Value(m_Value->splitByOptions(options, index)) : Value();
}

// Copies the entries into m_Cache as strings, so that begin() and end() have a container to
// iterate over. Both are const yet may fill the cache, hence the lock.
void Value::fillCache() const {
    os::MutexLocker lock(valueMutex());
    // Equal sizes count as already filled. A loop calls begin() and then end(), and the second
    // call must leave the cache alone, or the iterator from the first would be invalidated.
    if (!m_Value || m_Cache.size() == m_Value->count()) {
        return;
    }
    // Reached only when the sizes differ, for example 2 cached strings against 3 entries; the
    // refill starts from nothing and invalidates iterators taken earlier.
    m_Cache.clear();
    const unsigned n = m_Value->count();
    for (unsigned i = 0; i < n; ++i) {
        // The empty default still adds a string when an entry gives none, so the cache ends with
        // one string per index and the size test above holds next time.
        m_Cache.push_back(m_Value->getString(i, std::string()));
    }
}

Value::const_iterator Value::begin() const {
    fillCache();
    return m_Cache.cbegin();
}

Value::const_iterator Value::end() const {
    fillCache();
    return m_Cache.cend();
}

// ----------------------------------------------------------------- Section

Section::Section(boost::shared_ptr<ISection> section) : m_Section(std::move(section)) {
    // Keeps m_Section non-null after construction; the methods below dereference it without a
    // test. It also covers a null answer from configuration.section(name) in the next constructor.
    if (!m_Section) {
        m_Section = createSection("");
    }
}

Section::Section(IConfiguration& configuration, const std::string& name) : Section(configuration.section(name)) {}

Section Section::create(const std::string& name) {
    return Section(createSection(name));
}

bool Section::isIncludeKey(const std::string& key) {
    // The config:: qualifier is required: the bare name would find this member function first and
    // recurse without end.
    return config::isIncludeKey(key);
}

bool Section::isBinaryIncludeKey(const std::string& key) {
    return config::isBinaryIncludeKey(key);
}

std::string Section::getString(const std::string& key, const std::string& def) const {
    // Reads entry 0 of the key. The result of get() is used unchecked, so an ISection must return
    // a non-null value object even for an unknown key.
    return m_Section->get(key)->getString(0, def);
}

bool Section::getBool(const std::string& key, bool def) const {
    return m_Section->get(key)->getBool(0, def);
}

int Section::getInt(const std::string& key, int def) const {
    return m_Section->get(key)->getInt(0, def);
}

unsigned Section::getUInt(const std::string& key, unsigned def) const {
    return m_Section->get(key)->getUInt(0, def);
}

int64_t Section::getInt64(const std::string& key, int64_t def) const {
    return m_Section->get(key)->getInt64(0, def);
}

uint64_t Section::getUInt64(const std::string& key, uint64_t def) const {
    return m_Section->get(key)->getUInt64(0, def);
}

float Section::getFloat(const std::string& key, float def) const {
    return m_Section->get(key)->getFloat(0, def);
}

double Section::getDouble(const std::string& key, double def) const {
    return m_Section->get(key)->getDouble(0, def);
}

Color Section::getColor(const std::string& key, const Color& def) const {
    return m_Section->get(key)->getColor(0, def);
}

Value Section::getValue(const std::string& key) const {
    return Value(m_Section->get(key));
}

bool Section::hasValue(const std::string& key) const {
    return m_Section->has(key);
}

Section::Values Section::getValues() const {
    Values values;
    // The count is read once, so the section must not shrink while the loop fetches its entries by
    // position.
    const unsigned n = m_Section->count();
    for (unsigned i = 0; i < n; ++i) {
        auto entry = m_Section->entryAt(static_cast<int>(i));
        values.emplace(std::move(entry.first), Value(std::move(entry.second)));
    }
    return values;
}

bool Section::isEmpty() const {
    return m_Section->isEmpty();
}

const std::string& Section::getName() const {
    return m_Section->getName();
}

void Section::dump() const {
    m_Section->dump();
}

void Section::print(std::ostream& out, bool skipIncludeKeys) const {
    m_Section->print(out, skipIncludeKeys);
}

void Section::set(const std::string& key, const std::string& text, bool overwrite) {
    // Writes straight into the ISection behind this handle, so other handles holding the same
    // pointer see the change without a new snapshot.
    m_Section->set(key, text, overwrite);
}

void Section::append(const std::string& key, const std::string& text) {
    m_Section->append(key, text);
}

// ----------------------------------------------------------- Configuration

Section Configuration::getSection(const std::string& name) {
    const boost::shared_ptr<const Snapshot> snapshot = state().current();
    const auto it = snapshot->merged->find(name);
    // Returns a copy made while the local snapshot pointer still keeps the map alive, so the
    // result does not depend on the snapshot afterwards.
    return it == snapshot->merged->end() ? emptySection() : it->second;
}

bool Configuration::hasSection(const std::string& name) {
    const boost::shared_ptr<const Snapshot> snapshot = state().current();
    // Asks the registered configurations themselves, in order, rather than the merged map, and
    // stops at the first that has the section.
    return std::any_of(snapshot->registry.begin(), snapshot->registry.end(),
                       [&name](const boost::shared_ptr<IConfiguration>& c) { return c->hasSection(name); });
}

Configuration::Sections Configuration::getSections() {
    return Sections(state().current()->merged);
}

Configuration::SectionIterator Configuration::sectionsBegin() {
    // Each call takes the snapshot current at that moment, so two begin iterators may walk
    // different maps when a load was published between them.
    return SectionIterator(state().current()->merged);
}

Configuration::SectionIterator Configuration::sectionsEnd() {
    // Built without a map, so it is not tied to the snapshot a begin iterator took.
    return SectionIterator();
}

// The loads answer nothing: a failure is the loader's log line.
void Configuration::loadArgs(int argc, char** argv, bool undefinedRefsEmpty, bool expandEnv) {
    State& s = state();
    // Held from the load to the republish, so writers cannot interleave. Readers need only
    // snapshotMutex and get the previous snapshot until republish() ends.
    os::MutexLocker lock(s.writeMutex);
    static_cast<void>(s.main->loadArgs(argc, argv, undefinedRefsEmpty, expandEnv));
    s.republish();
}

void Configuration::loadFile(const std::string& path, bool scrambled) {
    State& s = state();
    os::MutexLocker lock(s.writeMutex);
    static_cast<void>(s.main->loadFile(path, scrambled));
    // Runs whatever loadFile answered, so sections added before a failure are published too. The
    // other loads work the same way.
    s.republish();
}

void Configuration::loadString(const std::string& text) {
    State& s = state();
    os::MutexLocker lock(s.writeMutex);
    static_cast<void>(s.main->loadString(text));
    s.republish();
}

void Configuration::loadStream(std::istream& in, bool undefinedRefsEmpty, bool expandEnv) {
    State& s = state();
    os::MutexLocker lock(s.writeMutex);
    static_cast<void>(s.main->loadStream(in, undefinedRefsEmpty, expandEnv));
    s.republish();
}

void Configuration::clear() {
    State& s = state();
    os::MutexLocker lock(s.writeMutex);
    // Only the main configuration is cleared. External ones stay registered, so a section of
    // theirs that main used to hide shows through after the republish.
    s.main->clear();
    s.republish();
}

void Configuration::print(std::ostream& out, bool skipIncludeKeys) {
    State& s = state();
    // Print works on the main configuration itself, not on a snapshot, so the writer lock keeps a
    // load from changing it midway. A slow stream delays writers, not getSection.
    os::MutexLocker lock(s.writeMutex);
    s.main->print(out, skipIncludeKeys);
}

void Configuration::dump() {
    State& s = state();
    os::MutexLocker lock(s.writeMutex);
    s.main->dump(true);
}

bool Configuration::addExternal(const boost::shared_ptr<IConfiguration>& configuration) {
    if (!configuration) {
        detail::configurationLog().warning("add external configuration failed, no configuration given");
        return false;
    }
    State& s = state();
    os::MutexLocker lock(s.writeMutex);
    // Works on a copy, because readers may hold the published registry.
    Registry registry = s.current()->registry;
    // Compares pointers, not contents: two separate objects with equal sections can both be
    // registered.
    if (std::find(registry.begin(), registry.end(), configuration) != registry.end()) {
        detail::configurationLog().warning("external configuration already added");
        return false;
    }
    // Goes last, so its sections appear only under names that no earlier configuration supplies.
    // Sections it gains later enter the merged map at the next publish.
    registry.push_back(configuration);
    detail::configurationLog().debug("add external configuration");
    s.publish(std::move(registry));
    return true;
}

void Configuration::removeExternal(const boost::shared_ptr<IConfiguration>& configuration) {
    State& s = state();
    os::MutexLocker lock(s.writeMutex);
    Registry registry = s.current()->registry;
    // Element 0 is the main configuration, which is not external.
    const auto it = std::find(registry.begin() + 1, registry.end(), configuration);
    // The search starts after element 0, which always exists, so passing the main configuration
    // ends here as not found, like a null or unregistered pointer.
    if (!configuration || it == registry.end()) {
        detail::configurationLog().warning("remove external configuration failed, given ptr not exist");
        return;
    }
    registry.erase(it);
    detail::configurationLog().debug("remove external configuration");
    s.publish(std::move(registry));
}

boost::shared_ptr<IConfiguration> Configuration::getMerged() {
    const boost::shared_ptr<const Snapshot> snapshot = state().current();
    // Builds a new ConfigurationImpl on each call by merging the whole configurations, main first,
    // instead of reusing the snapshot's merged map; how sections of the same name combine is up to
    // merge().
    auto merged = boost::make_shared<ConfigurationImpl>();
    for (const auto& configuration : snapshot->registry) {
        merged->merge(*configuration);
    }
    return merged;
}

}  // namespace ze::base::config
