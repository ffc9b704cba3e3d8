#pragma once

// Conjunctions: what the deploy step can hand to a manager. A manager
// publishes conjunctions (a proxy to an interface it implements, a pointer
// to an object it owns); the deploy step matches them against the desires of
// other managers by their qualified names and hands each manager the
// conjunctions it found (its assignments), together with the agents and
// strings it asked for.
//
// Names: a proxy or pointer conjunction is named by the mangled type name of
// its interface or type, as the platform's type information spells it
// (typeName<T>()); an agent conjunction by the agent's name, a string
// conjunction by the desire it answers.
//
// Threads: created, qualified and read on the thread that runs the
// deployment, while no manager code runs; afterwards only read.
//
// Example:
//   auto proxy = boost::make_shared<ProxyConjunction<Persistence>>(
//       comm::LocalProxy<Persistence>(getAgent(), ControlledPtr<Persistence>::unmanaged(this)), "");
//   publishConjunction(publications, proxy);   // Manager.h

#include <boost/shared_ptr.hpp>

#include <string>
#include <typeinfo>

#include "comm/DynamicProxy.h"
#include "comm/LocalProxy.h"
#include "core/Agent.h"
#include "core/memory/ControlledPtr.h"

namespace ze::app::manager {

// The mangled name of T's type information, without a leading '*'.
std::string mangledName(const std::type_info& type);
template <class T>
std::string typeName() {
    return mangledName(typeid(T));
}

class IConjunction {
public:
    enum Kind { kProxy = 0, kPointer = 1, kAgent = 2, kString = 3 };

    virtual ~IConjunction() = default;
    virtual const std::string& name() const = 0;
    virtual int kind() const = 0;
    // "PROXY", "POINTER", "AGENT" or "STRING".
    virtual std::string kindName() const = 0;
    // Empty for none.
    virtual const std::string& taste() const = 0;
    virtual void setQualifiedName(const std::string& name) = 0;
    virtual const std::string& qualifiedName() const = 0;

    // The kind's word; "UNKNOWN" outside the four kinds.
    static std::string kindWord(int kind);
};

namespace detail {

// Name, taste and stored qualified name of proxy and pointer conjunctions.
class NamedConjunction : public IConjunction {
public:
    NamedConjunction(std::string name, std::string taste) : m_Name(std::move(name)), m_Taste(std::move(taste)) {}
    const std::string& name() const override { return m_Name; }
    std::string kindName() const override { return kindWord(kind()); }
    const std::string& taste() const override { return m_Taste; }
    void setQualifiedName(const std::string& name) override { m_QualifiedName = name; }
    const std::string& qualifiedName() const override { return m_QualifiedName; }

private:
    std::string m_Name;
    std::string m_Taste;
    std::string m_QualifiedName;
};

}  // namespace detail

// A proxy to an implementation of I: a local proxy bound to the publisher
// and its agent, or a dynamic proxy attached to the publisher's proxy
// master. A user accepts either (isDynamic tells which is held).
template <class I>
class ProxyConjunction final : public detail::NamedConjunction {
public:
    ProxyConjunction(const comm::LocalProxy<I>& proxy, const std::string& taste)
        : NamedConjunction(typeName<I>(), taste), m_Local(proxy) {}
    ProxyConjunction(const comm::DynamicProxy<I>& proxy, const std::string& taste)
        : NamedConjunction(typeName<I>(), taste), m_Dynamic(proxy), m_IsDynamic(true) {}

    int kind() const override { return kProxy; }

    bool isDynamic() const { return m_IsDynamic; }
    // The local form; unbound when the dynamic form is held.
    const comm::LocalProxy<I>& localProxy() const { return m_Local; }
    // The dynamic form; unbound and without master when the local one is held.
    const comm::DynamicProxy<I>& dynamicProxy() const { return m_Dynamic; }

private:
    comm::LocalProxy<I> m_Local;
    comm::DynamicProxy<I> m_Dynamic;
    bool m_IsDynamic = false;
};

// A pointer to a T: shared, controlled, or both; either may be empty.
template <class T>
class PointerConjunction final : public detail::NamedConjunction {
public:
    PointerConjunction(const boost::shared_ptr<T>& shared, const std::string& taste)
        : NamedConjunction(typeName<T>(), taste), m_Shared(shared) {}
    PointerConjunction(const core::memory::ControlledPtr<T>& controlled, const std::string& taste)
        : NamedConjunction(typeName<T>(), taste), m_Controlled(controlled) {}

    int kind() const override { return kPointer; }

    const boost::shared_ptr<T>& shared() const { return m_Shared; }
    const core::memory::ControlledPtr<T>& controlled() const { return m_Controlled; }
    // Whichever pointer is set, the shared one first; null when neither is.
    T* get() const { return m_Shared ? m_Shared.get() : m_Controlled.get(); }

private:
    boost::shared_ptr<T> m_Shared;
    core::memory::ControlledPtr<T> m_Controlled;
};

namespace detail {

// Agent and string conjunctions: named by what they answer, never tasted
// or qualified.
class PlainConjunction : public IConjunction {
public:
    explicit PlainConjunction(std::string name) : m_Name(std::move(name)) {}
    const std::string& name() const override { return m_Name; }
    std::string kindName() const override { return kindWord(kind()); }
    const std::string& taste() const override { return m_Taste; }
    void setQualifiedName(const std::string&) override {}
    const std::string& qualifiedName() const override { return m_Name; }

private:
    std::string m_Name;
    const std::string m_Taste;
};

}  // namespace detail

// An agent that a manager asked for, named by the agent's name.
class AgentConjunction final : public detail::PlainConjunction {
public:
    AgentConjunction(std::string name, const core::Agent& agent) : PlainConjunction(std::move(name)), m_Agent(agent) {}
    int kind() const override { return kAgent; }
    const core::Agent& agent() const { return m_Agent; }

private:
    core::Agent m_Agent;
};

// A string that a manager asked for (its alias, or a property of its
// instance), named by the desire it answers.
class StringConjunction final : public detail::PlainConjunction {
public:
    StringConjunction(std::string name, std::string value) : PlainConjunction(std::move(name)), m_Value(std::move(value)) {}
    int kind() const override { return kString; }
    virtual const std::string& value() const { return m_Value; }

private:
    std::string m_Value;
};

}  // namespace ze::app::manager
