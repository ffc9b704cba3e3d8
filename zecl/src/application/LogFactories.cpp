#include "application/LogFactories.h"

#include <boost/make_shared.hpp>

#include "application/Deploy.h"

namespace ze::app::deploy {

namespace {

// Registered after "SystemInformationServer": the object order of the
// library fixes the registry order.
const ManagerFactory s_Registration(boost::make_shared<ManagerFactoryLogFactories>());

}  // namespace

ManagerFactory::Factories& logFactoriesFactories() { return ManagerFactory::getFactories(); }

LogFactories::LogFactories() { Deploy::informationDump(true); }

LogFactories::~LogFactories() = default;

}  // namespace ze::app::deploy
