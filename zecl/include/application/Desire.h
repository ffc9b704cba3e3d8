#pragma once

// Desires: what a manager needs from the deployment, declared as natures in
// its desire list. A proxy or pointer desire is named by the mangled type
// name of the interface or type it wants, an agent desire by the agent's
// name, a string desire by the key it asks for ("Alias", or a property of
// its script entry). The deploy step resolves each one (by the nature's
// class, never by its kind word) and writes the qualified name it matched
// with into it.
//
// Threads: declared and resolved on the thread that runs the deployment.
//
// Example:
//   void MyManager::desires(DesireList& list) {
//       Desire::addProxy<Persistence>(list);
//       Desire::addAgent(list, "PosPhysicalTracking", 0);
//   }

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "application/Conjunction.h"

namespace ze::app::manager::Desire {

class Nature {
public:
    Nature(std::string name, std::string taste, bool mandatory)
        : m_Name(std::move(name)), m_Taste(std::move(taste)), m_Mandatory(mandatory) {}
    virtual ~Nature() = default;
    virtual std::string kindName() const = 0;

    const std::string& name() const { return m_Name; }
    const std::string& taste() const { return m_Taste; }
    bool isMandatory() const { return m_Mandatory; }
    const std::string& qualifiedName() const { return m_QualifiedName; }
    void setQualifiedName(const std::string& name) { m_QualifiedName = name; }

private:
    std::string m_Name;
    std::string m_Taste;
    bool m_Mandatory;
    std::string m_QualifiedName;
};

class ProxyNature final : public Nature {
public:
    using Nature::Nature;
    std::string kindName() const override { return IConjunction::kindWord(IConjunction::kProxy); }
};

class PointerNature final : public Nature {
public:
    using Nature::Nature;
    std::string kindName() const override { return IConjunction::kindWord(IConjunction::kPointer); }
};

class AgentNature final : public Nature {
public:
    // Bit 0 of the flags asks for a pool of five threads.
    static constexpr uint32_t kPool = 1;

    AgentNature(std::string name, uint32_t flags, bool mandatory)
        : Nature(std::move(name), std::string(), mandatory), m_Flags(flags) {}
    std::string kindName() const override { return IConjunction::kindWord(IConjunction::kAgent); }
    uint32_t flags() const { return m_Flags; }

private:
    uint32_t m_Flags;
};

class StringNature final : public Nature {
public:
    using Nature::Nature;
    std::string kindName() const override { return IConjunction::kindWord(IConjunction::kString); }
};

using List = std::vector<boost::shared_ptr<Nature>>;

// A mandatory agent desire with empty taste.
void addAgent(List& list, const std::string& name, uint32_t flags);
// A mandatory string desire: the key "Alias" or a property of the entry.
void addString(List& list, const std::string& key);

// A mandatory desire for a proxy to I, or for a pointer to T.
template <class I>
void addProxy(List& list, const std::string& taste = std::string()) {
    list.push_back(boost::make_shared<ProxyNature>(typeName<I>(), taste, true));
}
template <class T>
void addPointer(List& list, const std::string& taste = std::string()) {
    list.push_back(boost::make_shared<PointerNature>(typeName<T>(), taste, true));
}

}  // namespace ze::app::manager::Desire
