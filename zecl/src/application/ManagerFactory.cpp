#include "application/ManagerFactory.h"

#include <boost/regex.hpp>

namespace ze::app::deploy {

// Zero-initialised before any static registration runs.
ManagerFactory::Factories* ManagerFactory::s_Registry = nullptr;

ManagerFactory::ManagerFactory(const Factory& factory) { getFactories().push_back(factory); }

ManagerFactory::Factories& ManagerFactory::getFactories() {
    if (s_Registry == nullptr) {
        // Never deleted at exit: a static registration object of another
        // library may still read it while statics are destroyed.
        s_Registry = new Factories();
    }
    return *s_Registry;
}

void ManagerFactory::registerFactories(const Factories& factories) {
    Factories& registry = getFactories();
    registry.insert(registry.end(), factories.begin(), factories.end());
}

void ManagerFactory::clearFactories() {
    delete s_Registry;
    s_Registry = nullptr;
}

ManagerFactory::Factories ManagerFactory::find(const std::string& name) {
    Factories found;
    for (const Factory& factory : getFactories()) {
        if (factory->name() == name) {
            found.push_back(factory);
        }
    }
    return found;
}

ManagerFactory::Factory ManagerFactory::findFirst(const std::string& name) {
    for (const Factory& factory : getFactories()) {
        if (factory->name() == name) {
            return factory;
        }
    }
    return Factory();
}

ManagerFactory::Factories ManagerFactory::findRegex(const std::string& expression) {
    const boost::regex pattern(expression);
    Factories found;
    for (const Factory& factory : getFactories()) {
        try {
            if (boost::regex_match(factory->name(), pattern)) {
                found.push_back(factory);
            }
        } catch (const std::exception&) {
            // Too complex to match this name: not a match.
        }
    }
    return found;
}

}  // namespace ze::app::deploy
