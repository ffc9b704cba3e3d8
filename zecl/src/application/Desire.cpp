/*
 * Appends a desire for an agent or a string to the caller's list, without looking for an equal
 * entry.
 */
#include "application/Desire.h"

namespace ze::app::manager::Desire {

void addAgent(List& list, const std::string& name, uint32_t flags) {
    list.push_back(boost::make_shared<AgentNature>(name, flags, true));
}

void addString(List& list, const std::string& key) {
    list.push_back(boost::make_shared<StringNature>(key, std::string(), true));
}

}  // namespace ze::app::manager::Desire
