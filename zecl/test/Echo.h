#pragma once

// Echo: a small internal interface for the framework's tests and benchmark,
// with one operation whose argument says how the implementation completes
// it and one attribute, and an implementation of it.
//
// Threads: EchoImpl's slots run on the agent its proxy names; kept calls and
// the level may be touched from the test's thread.

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "comm/Interface.h"
#include "comm/detail/SubscriberList.h"
#include "core/thread/Thread.h"

namespace ze::test {

class Echo : public ze::comm::Interface {
public:
    enum Mode { kComplete = 0, kRespond = 1, kFail = 2, kKeep = 3, kRespondTwice = 4 };
    struct PingArg {
        int id = 0;
        int mode = kRespond;
    };
    struct PingRes {
        int value = 0;
    };
    struct PingOp : Operation<PingArg, PingRes> {
        static void invoke(Echo& target, Call<PingOp> call) { target.Ping(call); }
    };

    using LevelStatus = int;
    struct LevelAttr : Attribute<LevelStatus> {
        static void signIn(Echo& target, Registration r) { target.LevelSignIn(r); }
        static void signOut(Echo& target, Registration r) { target.LevelSignOut(r); }
    };

    virtual void Ping(Call<PingOp> call) = 0;
    virtual void LevelSignIn(LevelAttr::Registration registration) = 0;
    virtual void LevelSignOut(LevelAttr::Registration registration) = 0;

protected:
    ~Echo() = default;
};

class EchoImpl final : public Echo {
public:
    using PingCall = Call<PingOp>;

    void Ping(PingCall call) override {
        m_Tid.store(ze::core::thread::getTid());
        PingRes result;
        result.value = call.argument().id * 2;
        switch (call.argument().mode) {
            case kRespond: call.respond(result); break;
            case kFail: call.fail(); break;
            case kKeep: {
                std::lock_guard<std::mutex> lock(m_Mutex);
                m_Kept.push_back(call);
                break;
            }
            case kRespondTwice: {
                PingCall copy = call;
                call.respond(result);
                call.respond(result);  // the handle is clear: nothing
                (void)copy;
                break;
            }
            default: call.complete(); break;
        }
    }
    void LevelSignIn(LevelAttr::Registration registration) override {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Registrations.push_back(registration);
        m_Level.add(registration, m_Value);
    }
    void LevelSignOut(LevelAttr::Registration registration) override {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Registrations.erase(std::remove(m_Registrations.begin(), m_Registrations.end(), registration),
                              m_Registrations.end());
        (void)m_Level.remove(registration);
    }

    void setLevel(int value) {
        m_Level.notifyAll(value, [&] { m_Value = value; });
    }
    // Lets every subscriber go by itself, not after a sign-out.
    void dropAll() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        for (LevelAttr::Registration r : m_Registrations) {
            (void)m_Level.remove(r);
        }
        m_Registrations.clear();
    }
    std::size_t subscribers() { return m_Level.size(); }

    // Calls kept with kKeep, taken out.
    std::vector<PingCall> takeKept() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        std::vector<PingCall> kept;
        kept.swap(m_Kept);
        return kept;
    }
    int32_t lastTid() const { return m_Tid.load(); }

private:
    std::mutex m_Mutex;
    std::vector<PingCall> m_Kept;
    std::vector<LevelAttr::Registration> m_Registrations;
    ze::comm::detail::SubscriberList<LevelStatus> m_Level;
    int m_Value = 1;  // read and written under m_Level's lock
    std::atomic<int32_t> m_Tid{0};
};

}  // namespace ze::test
