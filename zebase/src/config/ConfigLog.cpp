/*
 * Builds each log context once, in a function-local static whose initialisation C++ makes
 * thread-safe. Only the pointer is static, so no destructor runs at exit and late log calls still
 * find the context.
 */
#include "ConfigLog.h"

#include "config/Configuration.h"
#include "config/ConfigurationImpl.h"
#include "ConfigurationLoader.h"

namespace ze::base::config::detail {

log::Context& configurationLog() {
    static log::ContextStandard* const context = new log::ContextStandard("ze::base::config::Configuration");
    return *context;
}

log::Context& sectionLog() {
    static log::ContextStandard* const context = new log::ContextStandard(typeid(Section));
    return *context;
}

log::Context& loaderKpiLog() {
    static log::ContextStandard* const context = new log::ContextStandard(typeid(ConfigurationImpl::Loader), "KPI");
    return *context;
}

}  // namespace ze::base::config::detail
