#pragma once

// LogFactories: a simple manager (factory "LogFactories") whose only work is
// done when it is made: it logs the factory dump with sample simple managers
// (Deploy::informationDump(true)), so that deploying an instance of it lists
// every registered factory with its desires and publications.
//
// Threads: made on the thread that runs the deployment.
//
// Example:
//   { "Instances": [ { "Name": "LogFactories" } ] }

#include <string>

#include "application/ManagerFactory.h"
#include "application/Manager.h"

namespace ze::app::deploy {

class LogFactories : public manager::Common {
public:
    LogFactories();
    ~LogFactories() override;
};

class ManagerFactoryLogFactories final : public manager::SimpleManagerFactory<LogFactories> {
public:
    std::string name() const override { return "LogFactories"; }
};

// The registry, as seen from the object that registers this factory.
ManagerFactory::Factories& logFactoriesFactories();

}  // namespace ze::app::deploy
