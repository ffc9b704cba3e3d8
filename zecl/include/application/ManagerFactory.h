#pragma once

// Manager factories and their process-wide registry. Every manager class
// comes with one stateless factory (IManagerFactory) that makes simple
// managers (no resources) or full ones (a model and an agent). Each object
// file that defines managers registers its factories through static
// ze::app::deploy::ManagerFactory objects, so the registry is complete before
// any code of the library runs, in the link order of those objects; the
// deploy step looks factories up by exact name or by a regular expression
// over the whole name.
//
// Failure: a create operation that does not fit the factory's kind answers
// an empty pointer. A regular expression that cannot be built throws
// boost::regex_error out of findRegex.
//
// Threads: the registry has no lock. It is written during static
// initialisation (and by tests before anything reads it), afterwards only
// read by the thread that runs a deployment.
//
// Example:
//   class ManagerFactoryTracker final : public FullManagerFactory<Tracker> {
//   public:
//       std::string name() const override { return "Tracker"; }
//   };
//   static ze::app::deploy::ManagerFactory s_Tracker(boost::make_shared<ManagerFactoryTracker>());

#include <boost/shared_ptr.hpp>

#include <string>
#include <vector>

#include "application/Manager.h"
#include "core/Binders.h"

namespace ze::app::manager {

class IManagerFactory {
public:
    virtual ~IManagerFactory() = default;
    virtual boost::shared_ptr<Common> createSimple() = 0;
    virtual boost::shared_ptr<Common> create(const core::ResourcesBinder& resources) = 0;
    virtual std::string name() const = 0;
    virtual bool isSimple() const = 0;
};

// The factory of a simple manager M (default-constructed, no agent).
template <class M>
class SimpleManagerFactory : public IManagerFactory {
public:
    boost::shared_ptr<Common> createSimple() override { return boost::shared_ptr<Common>(new M()); }
    boost::shared_ptr<Common> create(const core::ResourcesBinder&) override { return boost::shared_ptr<Common>(); }
    bool isSimple() const override { return true; }
};

// The factory of a full manager M, constructed from its resources.
template <class M>
class FullManagerFactory : public IManagerFactory {
public:
    boost::shared_ptr<Common> createSimple() override { return boost::shared_ptr<Common>(); }
    boost::shared_ptr<Common> create(const core::ResourcesBinder& resources) override {
        return boost::shared_ptr<Common>(new M(resources));
    }
    bool isSimple() const override { return false; }
};

}  // namespace ze::app::manager

namespace ze::app::deploy {

// The static registration object, and the registry's operations.
class ManagerFactory {
public:
    using Factory = boost::shared_ptr<manager::IManagerFactory>;
    using Factories = std::vector<Factory>;

    // Appends the factory to the registry.
    explicit ManagerFactory(const Factory& factory);

    // The registry, created when absent; never destroyed at exit.
    static Factories& getFactories();
    static void registerFactories(const Factories& factories);
    // Releases every factory and the registry itself; the next use starts
    // an empty one.
    static void clearFactories();

    // Every factory of exactly that name, in registry order.
    static Factories find(const std::string& name);
    // The first factory of exactly that name; empty when there is none.
    static Factory findFirst(const std::string& name);
    // Every factory whose whole name matches the expression (Perl syntax);
    // a name whose matching throws is skipped.
    static Factories findRegex(const std::string& expression);

private:
    static Factories* s_Registry;
};

}  // namespace ze::app::deploy
