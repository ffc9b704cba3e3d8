/*
 * Creates the managers of a deployment's records and connects what they desire to what others
 * publish. createInstances has to run before wire, which passes over records without a manager.
 * Within wire, all managers publish before the first one states its desires, so a record can be
 * served by one that comes later in the list. A desire ends either as an assignment paired with a
 * provider name or as an entry in the record's missing list, and the manager's own assign then
 * decides whether the result is enough.
 */
#include "Wiring.h"

#include <boost/make_shared.hpp>
#include <boost/regex.hpp>

#include <map>

#include "application/ManagerFactory.h"
#include "config/Configuration.h"
#include "os/Stopwatch.h"
#include "os/Timer.h"

namespace ze::app::deploy {

using manager::AgentConjunction;
using manager::IConjunction;
using manager::PointerConjunction;
using manager::StringConjunction;
namespace Desire = manager::Desire;

namespace {

constexpr const char* kAgentProvider = "AgentProvider";
constexpr const char* kDeploymentProvider = "Deployment";
constexpr uint16_t kPoolThreads = 5;

std::string withTaste(const std::string& name, const std::string& taste) {
    return taste.empty() ? name : name + "#" + taste;
}

// The subject a role's expression is matched against.
std::string subjectOf(const std::string& name, const std::string& taste) {
    // The taste is appended before matching, so an expression has to cover it too: name "class
    // a::B" with taste "x" gives the subject "a::B#x".
    std::string subject = withTaste(name, taste);
    static const std::string kClassPrefix = "class ";
    if (subject.compare(0, kClassPrefix.size(), kClassPrefix) == 0) {
        return subject.substr(kClassPrefix.size());
    }
    // A type outside every namespace is mangled as its length and its name.
    const std::size_t digits = subject.find_first_not_of("0123456789");
    // Strips the leading length, so "3Foo" is matched as "Foo". A subject that is empty or all
    // digits becomes the empty string.
    return digits == std::string::npos ? std::string() : subject.substr(digits);
}

}  // namespace

// The first matching role wins, so the order of the roles matters. The subject serves the match
// only; the result is built from the unchanged name. With rolename "R", name "Foo" and taste "a",
// a role without a taste gives "R::Foo#a".
std::string Wiring::qualify(const std::string& name, const std::string& taste, const RoleList& roles,
                            base::log::Context& log) {
    if (roles.empty()) {
        return withTaste(name, taste);
    }
    const std::string subject = subjectOf(name, taste);
    for (const Role& role : roles) {
        bool matches = false;
        try {
            matches = boost::regex_match(subject, boost::regex(role.expression));
        } catch (const std::exception&) {
            // boost::regex throws on a malformed expression. That role is skipped and the later
            // ones still get their turn.
            log.error("exception searching '%s' with regex '%s' ", subject.c_str(), role.expression.c_str());
            continue;
        }
        if (!matches) {
            continue;
        }
        std::string qualified = role.rolename.empty() ? name : role.rolename + "::" + name;
        if (role.taste.empty()) {
            if (!taste.empty()) {
                qualified += "#" + taste;
            }
        } else if (role.taste.compare(0, 2, "# ") != 0) {
            // The role's taste replaces the given one and is appended as it stands, with no "#"
            // added: "#b" gives "Foo#b". A role taste that begins with "# " drops the taste
            // altogether, leaving "Foo".
            qualified += role.taste;
        }
        return qualified;
    }
    return withTaste(name, taste);
}

bool Wiring::createInstances(Deploy::Instances& records, uint32_t serviceAgentTimeout, core::memory::Model* model) {
    std::map<std::string, int> created;
    const ManagerFactory::Factories& factories = ManagerFactory::getFactories();
    for (const ManagerFactory::Factory& factory : factories) {
        // Starting at zero makes factories that no record uses show up in the closing log with
        // count 0.
        created[factory->name()] = 0;
    }
    bool failed = false;
    int instances = 0;
    for (DeployInfo& record : records) {
        const char* name = record.name.c_str();
        const ManagerFactory::Factory factory = ManagerFactory::findFirst(record.name);
        if (!factory) {
            if (record.optional) {
                m_Log.debug("create %s not existing but optional", name);
            } else {
                m_Log.error("create %s not existing", name);
                failed = true;
            }
            continue;
        }
        // The configuration can override the record's own flag under a key made from the alias,
        // such as "enable_Log" for alias "Log". A disabled record keeps an empty manager and is no
        // failure.
        const bool enabled =
            base::config::Configuration::getSection("manager").getBool("enable_" + record.alias, record.enabled);
        if (!enabled) {
            m_Log.debug("create %s disabled", name);
            continue;
        }
        record.factory = factory;
        // A simple manager needs neither model nor agent, so the check for a service agent name
        // applies to the other kind only.
        if (factory->isSimple()) {
            record.manager = factory->createSimple();
        } else {
            if (record.serviceAgent.empty()) {
                m_Log.warning("service agent name must not empty creating %s", name);
                failed = true;
                continue;
            }
            record.model = model;
            const core::Agent agent = m_Deploy.agents().getAgent(record.serviceAgent, serviceAgentTimeout, 1);
            record.manager = factory->create(core::ResourcesBinder(model, agent));
        }
        m_Log.verbose("create %s", name);
        ++created[record.name];
        ++instances;
    }
    m_Log.debug("available manager implementations:%d instances:%d", static_cast<int>(factories.size()), instances);
    for (const auto& [factoryName, count] : created) {
        // A count of one is the normal case and stays out of the log; unused factories and those
        // with several instances are listed.
        if (count != 1) {
            m_Log.debug("instance:%s count:%d", factoryName.c_str(), count);
        }
    }
    return !failed;
}

bool Wiring::wire(Deploy::Instances& records, const std::vector<DeployInfo*>& searchList,
                  uint32_t workerAgentTimeout) {
    for (DeployInfo& record : records) {
        if (record.manager) {
            record.manager->publish(record.publications);
        }
    }
    bool failed = false;
    double totalMs = 0.0;
    base::os::Stopwatch stopwatch(false, m_Clock);
    for (DeployInfo& record : records) {
        stopwatch.restart();
        if (record.manager) {
            record.manager->desires(record.desires);
            for (const auto& desire : record.desires) {
                resolve(record, desire, searchList, workerAgentTimeout);
            }
            // Must follow the loop above, because assign works on the assignments that resolve has
            // collected. A failure does not stop the loop, so one run reports each record that is
            // incomplete.
            record.assigned = record.manager->assign(record.assignments);
            if (!record.assigned) {
                m_Log.error("assign incomplete: %s", record.longText().c_str());
                failed = true;
            }
        }
        stopwatch.stop();
        // The time covers desires, resolving and assign, but not publishing. Records without a
        // manager still count in the average: two managers at 3 ms each among four records give 6
        // / 4 = 1.5 ms.
        record.wireTimeMs = static_cast<double>(stopwatch.getElapsedTicks()) / base::os::Timer::kTicksPerMs;
        totalMs += record.wireTimeMs;
        m_Log.debug("%s took %lf ms to wire", record.longText().c_str(), record.wireTimeMs);
    }
    const int count = static_cast<int>(records.size());
    // No records: an average of 0 rather than 0/0.
    m_Log.debug("%d instances took %lf ms to wire, %lf ms on average.", count, totalMs,
                count != 0 ? totalMs / count : 0.0);
    return !failed;
}

// The kinds are tried in a fixed order: agent, string, the deployment itself, then the
// publications. A publication that bears the deployment's name is therefore not reached. Each
// assignment is pushed together with its provider, so the two lists grow in step.
void Wiring::resolve(DeployInfo& record, const boost::shared_ptr<Desire::Nature>& desire,
                     const std::vector<DeployInfo*>& searchList, uint32_t workerAgentTimeout) {
    if (const auto* agentDesire = dynamic_cast<const Desire::AgentNature*>(desire.get())) {
        // A desire with the pool flag asks for an agent with 5 threads, others for one with a
        // single thread.
        const uint16_t threads = (agentDesire->flags() & Desire::AgentNature::kPool) != 0 ? kPoolThreads : 1;
        const core::Agent agent = m_Deploy.agents().getAgent(desire->name(), workerAgentTimeout, threads);
        record.assignments.push_back({desire->name(), boost::make_shared<AgentConjunction>(desire->name(), agent)});
        record.providers.push_back(kAgentProvider);
        return;
    }
    if (dynamic_cast<const Desire::StringNature*>(desire.get()) != nullptr) {
        const std::string& key = desire->name();
        // The alias is answered before the properties are looked at, so a property with the key
        // "Alias" has no effect here.
        if (key == "Alias") {
            record.assignments.push_back({key, boost::make_shared<StringConjunction>(key, record.alias)});
            record.providers.push_back(kDeploymentProvider);
            return;
        }
        const auto property = record.properties.find(key);
        if (property == record.properties.end()) {
            reportMissing(record, desire, key);
            return;
        }
        record.assignments.push_back({key, boost::make_shared<StringConjunction>(key, property->second)});
        record.providers.push_back(kDeploymentProvider);
        return;
    }
    if (desire->name() == m_Deploy.name()) {
        // Points to the deployment without owning it: the deployment
        // outlives its managers.
        const boost::shared_ptr<Deploy> self(&m_Deploy, [](Deploy*) {});
        record.assignments.push_back(
            {m_Deploy.name(), boost::make_shared<PointerConjunction<Deploy>>(self, std::string())});
        record.providers.push_back(m_Deploy.name());
        return;
    }
    searchPublications(record, desire, searchList);
}

void Wiring::searchPublications(DeployInfo& record, const boost::shared_ptr<Desire::Nature>& desire,
                                const std::vector<DeployInfo*>& searchList) {
    // The desire is qualified with the importing record's roles and the publication with the
    // publisher's exports; they meet only if both give the same text. An import rolename "A" turns
    // "Foo" into "A::Foo", which a plain "Foo" does not satisfy.
    desire->setQualifiedName(qualify(desire->name(), desire->taste(), record.imports, m_Log));
    const std::string& wanted = desire->qualifiedName();
    std::vector<const DeployInfo*> matches;
    for (DeployInfo* publisher : searchList) {
        // Compares names, not records, so a second instance of the same manager is passed over as
        // well.
        if (publisher->name == record.name) {
            continue;
        }
        for (manager::ConjunctionEntry& publication : publisher->publications) {
            IConjunction& conjunction = *publication.conjunction;
            // The qualified name is worked out on first use and kept in the conjunction, so later
            // changes to the publisher's exports would not show.
            if (conjunction.qualifiedName().empty()) {
                conjunction.setQualifiedName(
                    qualify(publication.name, conjunction.taste(), publisher->exports, m_Log));
            }
            if (conjunction.qualifiedName() != wanted) {
                continue;
            }
            // Only the first match in search order is assigned; later ones are gathered for the
            // report below.
            if (matches.empty()) {
                record.assignments.push_back(publication);
                record.providers.push_back(publisher->name);
            }
            matches.push_back(publisher);
        }
    }
    if (matches.empty()) {
        reportMissing(record, desire, wanted);
        return;
    }
    if (matches.size() > 1) {
        const std::string text = record.longText();
        for (const DeployInfo* match : matches) {
            // Counts each match, the assigned one included: three matches add 3. The assignment
            // made above stays in place.
            ++record.ambiguous;
            m_Log.error("Desired '%s' %s '%s' ambiguous '%s'", text.c_str(), desire->kindName().c_str(),
                        wanted.c_str(), match->longText().c_str());
        }
    }
}

void Wiring::reportMissing(DeployInfo& record, const boost::shared_ptr<Desire::Nature>& desire,
                           const std::string& shownName) {
    record.missing.push_back(desire);
    const std::string text = record.longText();
    // Being mandatory changes only the log level. The result of wire still depends on the
    // manager's assign.
    if (desire->isMandatory()) {
        m_Log.error("Desired '%s' %s '%s' not available", text.c_str(), desire->kindName().c_str(),
                    shownName.c_str());
    } else {
        m_Log.warning("Desired '%s' %s '%s' not available", text.c_str(), desire->kindName().c_str(),
                      shownName.c_str());
    }
}

}  // namespace ze::app::deploy
