/*
 * Produces two views of a deployment: a debug listing of the registered factories with what their
 * sample managers desire and publish, and a protobuf record of one start. The dump creates its
 * samples through the factories, while the record is filled only by copying from finished instance
 * records. Both kindOf overloads number resources on one scale, so publications, desires and
 * assignments in the record can be compared by kind.
 */
#include "DeployReport.h"

#include "application/ManagerFactory.h"
#include "core/Agent.h"
#include "core/Binders.h"
#include "log/Context.h"

namespace ze::app::deploy {

namespace {

using manager::Common;
namespace Desire = manager::Desire;

constexpr const char* kLogFactories = "LogFactories";

// An empty taste drops the '#' as well: name "a" with taste "b" gives "a#b" in quotes, and without
// a taste just "a".
std::string quoted(const std::string& name, const std::string& taste) {
    return "\"" + name + (taste.empty() ? "" : "#" + taste) + "\"";
}

// " \n<label>(<n>):{1:KIND "name#taste", ...}", or nothing for no items.
template <class Items, class Describe>
std::string part(const char* label, const Items& items, Describe describe) {
    if (items.empty()) {
        return std::string();
    }
    std::string text = std::string(" \n") + label + "(" + std::to_string(items.size()) + "):{";
    int number = 0;
    for (const auto& item : items) {
        if (number > 0) {
            text += ", ";
        }
        // The increment comes before the conversion, so items count from 1 while the comma test
        // still sees 0 for the first one.
        text += std::to_string(++number) + ":" + describe(item);
    }
    return text + "}";
}

// Each call of add must append a new entry to the message and return it; the message keeps the
// ownership, so nothing is freed here.
template <class Add>
void addRoles(const RoleList& roles, Add add) {
    for (const Role& role : roles) {
        NDeployLog::Role* entry = add();
        entry->set_pattern(role.expression);
        entry->set_rolename(role.rolename);
        // Copied as stored: ScriptReader already puts a '#' before a taste that is not empty.
        entry->set_taste(role.taste);
    }
}

}  // namespace

void DeployReport::informationDump(bool createSimple) {
    base::log::ContextStandard log(typeid(Deploy*), "InformationDump");
    // Full sample managers get a model of the dump's own and no agent.
    static core::memory::DefaultModel s_Model;
    // A copy of the list, so the loop does not depend on the registry staying unchanged while
    // samples are created.
    const ManagerFactory::Factories factories = ManagerFactory::getFactories();
    const int count = static_cast<int>(factories.size());
    log.debug("manager factories in current binary:%d", count);
    int number = 0;
    for (const ManagerFactory::Factory& factory : factories) {
        // Counted before any skip, so [3/7] gives the position in the list even when an earlier
        // creation failed.
        ++number;
        const std::string name = factory->name();
        const bool simple = factory->isSimple();
        const char* kind = simple ? "simple" : "full";
        boost::shared_ptr<Common> sample;
        bool wanted = true;
        if (simple) {
            // The constructor of LogFactories itself asks for a dump with simple managers, so
            // creating one here would start another dump from within this one.
            wanted = createSimple && name != kLogFactories;
            if (wanted) {
                sample = factory->createSimple();
            }
        } else {
            sample = factory->create(core::ResourcesBinder(&s_Model, core::Agent()));
        }
        // A simple factory left out on purpose has no sample either. The wanted flag keeps the two
        // cases apart: a failed creation is an error and gets no listing, a skipped one is still
        // listed, without desires or publications.
        if (wanted && !sample) {
            log.error("%s instance[%d/%d] \"%s\" creation failed", kind, number, count, name.c_str());
            continue;
        }
        std::string desirePart;
        std::string publishPart;
        if (sample) {
            Common::DesireList desires;
            Common::PublicationList publications;
            sample->desires(desires);
            sample->publish(publications);
            desirePart = part("desire", desires, [](const boost::shared_ptr<Desire::Nature>& desire) {
                return desire->kindName() + " " + quoted(desire->name(), desire->taste());
            });
            publishPart = part("publish", publications, [](const manager::ConjunctionEntry& publication) {
                const manager::IConjunction& conjunction = *publication.conjunction;
                return conjunction.kindName() + " " + quoted(conjunction.name(), conjunction.taste());
            });
        }
        log.debug("%s instance[%d/%d] \"%s\"%s%s", kind, number, count, name.c_str(), desirePart.c_str(),
                  publishPart.c_str());
    }
}

// Shifts the conjunction's own zero-based kind up by one, which frees 0 for values out of range: 0
// becomes 1, while -1 or anything above kString becomes 0.
int32_t DeployReport::kindOf(const manager::IConjunction& conjunction) {
    const int kind = conjunction.kind();
    return kind >= 0 && kind <= manager::IConjunction::kString ? kind + 1 : 0;
}

// Goes by the dynamic type of the desire. The first cast that succeeds decides, so the order would
// matter for a type that matches more than one.
int32_t DeployReport::kindOf(const Desire::Nature& desire) {
    if (dynamic_cast<const Desire::ProxyNature*>(&desire) != nullptr) {
        return 1;
    }
    if (dynamic_cast<const Desire::PointerNature*>(&desire) != nullptr) {
        return 2;
    }
    if (dynamic_cast<const Desire::AgentNature*>(&desire) != nullptr) {
        return 3;
    }
    if (dynamic_cast<const Desire::StringNature*>(&desire) != nullptr) {
        return 4;
    }
    return 0;
}

// Alias, service agent, delay, optional and ambiguous are set only when they say something: a
// reader of the record has to take a missing alias as equal to the name and a missing delay as 0.
NDeployLog::DeployLog DeployReport::build(uint32_t sequence, bool result, const Deploy::Instances& records,
                                          const std::string& path) {
    NDeployLog::DeployLog log;
    log.set_sequence(sequence);
    log.set_script(path);
    log.set_success(result);
    for (const DeployInfo& record : records) {
        NDeployLog::Deployable* out = log.add_deployable();
        out->set_name(record.name);
        if (record.alias != record.name) {
            out->set_alias(record.alias);
        }
        if (!record.serviceAgent.empty()) {
            out->set_service_agent(record.serviceAgent);
        }
        if (record.startupDelay != 0) {
            out->set_startup_delay(record.startupDelay);
        }
        if (record.optional) {
            out->set_optional(true);
        }
        // Without a manager nothing was created, so the assignment result and the wire time stay
        // unset instead of reading as a failure or as 0 ms.
        if (record.manager) {
            out->set_created(true);
            out->set_assigned(record.assigned);
            out->set_wire_time_ms(record.wireTimeMs);
        }
        for (const manager::ConjunctionEntry& publication : record.publications) {
            NDeployLog::Resource* resource = out->add_publication();
            resource->set_kind(kindOf(*publication.conjunction));
            resource->set_name(publication.conjunction->qualifiedName());
        }
        for (const auto& desire : record.desires) {
            NDeployLog::Resource* resource = out->add_desire();
            resource->set_kind(kindOf(*desire));
            resource->set_name(desire->qualifiedName());
            resource->set_mandatory(desire->isMandatory());
        }
        for (std::size_t i = 0; i < record.assignments.size(); ++i) {
            NDeployLog::Resource* resource = out->add_assignment();
            resource->set_kind(kindOf(*record.assignments[i].conjunction));
            // Assignments and missing desires go by name(), whereas publications and desires above
            // go by qualifiedName(), so the texts need not be equal for the same resource.
            resource->set_name(record.assignments[i].conjunction->name());
            // Providers match assignments by index but may be fewer: with 3 assignments and 2
            // providers the third entry goes out without one.
            if (i < record.providers.size()) {
                resource->set_provider(record.providers[i]);
            }
        }
        for (const auto& desire : record.missing) {
            NDeployLog::Resource* resource = out->add_missing();
            resource->set_kind(kindOf(*desire));
            resource->set_name(desire->name());
            resource->set_mandatory(desire->isMandatory());
        }
        if (record.ambiguous != 0) {
            out->set_ambiguous(static_cast<uint32_t>(record.ambiguous));
        }
        // The lambdas capture the pointer, so the roles land in this deployable. A script role
        // with several expressions is already split into one Role per expression and gives as many
        // entries.
        addRoles(record.exports, [out] { return out->add_export_role(); });
        addRoles(record.imports, [out] { return out->add_import_role(); });
    }
    return log;
}

}  // namespace ze::app::deploy
