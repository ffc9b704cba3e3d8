#pragma once

#include "log/Context.h"

namespace ze::base::config::detail {

// The log contexts of the configuration module. They are made on first use
// and never destroyed, so that configuration may be loaded and read from
// static initialisers and during exit.

// "ze::base::config::Configuration": the store, the loader and the facade.
log::Context& configurationLog();
// Named after ze::base::config::Section: what sections report.
log::Context& sectionLog();
// "ze::base::config::ConfigurationImpl::Loader::KPI": the loader's KPI
// monitors.
log::Context& loaderKpiLog();

}  // namespace ze::base::config::detail
