/*
 * Carries the same two operations in both directions between a call-based interface and a
 * token-based one. On the provider side, an SDK client's Fetch or Put is packed into an argument
 * struct and sent as a request that names the three listener callbacks for its outcome. On the
 * facade side, an internal Call is forwarded to the host under a token. The host's answer comes
 * back through StorePort to the facade, which uses that token to finish the matching call.
 */
#pragma once

// A toy pair of interfaces for the adaptor templates' tests: an internal
// framework interface Store (Fetch with a result, Put without) and an SDK
// interface sdk::Store of the same operations, shaped like every SDK
// interface of the system; and the two adaptors a generator would write
// for the pair, StoreProvider (SDK clients on the internal interface) and
// StoreFacade (the internal interface on a host's SDK object).
//
// Threads: as the templates say.

#include <cstdint>
#include <string>
#include <vector>

#include "comm/Interface.h"
#include "fcallcpp/ListenerPort.h"
#include "fcallcpp/SimpleFacade.h"
#include "fcallcpp/SimpleProvider.h"

namespace ze::test::toy {

namespace sdk {

struct FetchResult {
    std::vector<uint8_t> data;
};

namespace detail {

class IStore {
public:
    // The empty bodies let a listener override just the outcomes it cares about.
    class IListener {
    public:
        virtual void FetchResponse(void* /*token*/, const FetchResult& /*result*/) {}
        virtual void FetchError(void* /*token*/) {}
        virtual void FetchCancelled(void* /*token*/) {}
        virtual void PutResponse(void* /*token*/) {}
        virtual void PutError(void* /*token*/) {}
        virtual void PutCancelled(void* /*token*/) {}

    protected:
        // Protected and non-virtual, so a listener can't be deleted through this interface; its
        // lifetime stays with whoever made the concrete object.
        ~IListener() = default;
    };

    virtual void Fetch(const std::string& key, void* token) = 0;
    virtual void Put(const std::string& key, const std::vector<uint8_t>& data, void* token) = 0;

protected:
    ~IStore() = default;
};

}  // namespace detail

class Store : public detail::IStore {
public:
    class IListener : public detail::IStore::IListener {
    public:
        virtual void ServiceAvailable(Store* /*object*/) {}
        virtual void ServiceUnavailable(Store* /*object*/) {}
        // Drains the queue on the calling thread: DispatchNotification is repeated until it
        // returns false. If two calls return true, a third one ends the loop. An override may
        // postpone this, but must then see to the dispatching itself.
        virtual void NotificationsPending(Store* object) {
            while (object->DispatchNotification(this)) {
            }
        }

    protected:
        ~IListener() = default;
    };

    virtual void Release() {}
    virtual bool AddListener(IListener* listener) = 0;
    virtual bool RemoveListener(IListener* listener) = 0;
    // Returning false means nothing was delivered, so the default drain loop stops after one call.
    virtual bool DispatchNotification(IListener* /*listener*/) { return false; }

protected:
    ~Store() = default;
};

}  // namespace sdk

class Store : public ze::comm::Interface {
public:
    struct FetchArg {
        std::string key;
    };
    using FetchRes = sdk::FetchResult;
    struct FetchOp : Operation<FetchArg, FetchRes> {
        // Ties the operation type to its virtual method, so generic code can start an operation
        // knowing only FetchOp.
        static void invoke(Store& target, Call<FetchOp> call) { target.Fetch(call); }
    };
    struct PutArg {
        std::string key;
        std::vector<uint8_t> data;
    };
    // Empty, but it gives Put a result type, so both operations fit the same Operation shape.
    struct PutRes {};
    struct PutOp : Operation<PutArg, PutRes> {
        static void invoke(Store& target, Call<PutOp> call) { target.Put(call); }
    };

    virtual void Fetch(Call<FetchOp> call) = 0;
    virtual void Put(Call<PutOp> call) = 0;

protected:
    ~Store() = default;
};

class StoreProvider final : public ze::iface::adaptor::fcallcpp::SimpleProvider<Store, sdk::Store> {
public:
    using SimpleProvider::SimpleProvider;

    class ClientImpl final : public Client<ClientImpl> {
    public:
        using Client::Client;
        void Fetch(const std::string& key, void* token) override {
            // The callbacks go in the order response, error, cancelled. The last two have the same
            // signature, so swapping them would still compile and report the wrong outcome.
            request<toy::Store::FetchOp, &Listener::FetchResponse, &Listener::FetchError, &Listener::FetchCancelled>(
                toy::Store::FetchArg{key}, token);
        }
        void Put(const std::string& key, const std::vector<uint8_t>& data, void* token) override {
            request<toy::Store::PutOp, &Listener::PutResponse, &Listener::PutError, &Listener::PutCancelled>(
                toy::Store::PutArg{key, data}, token);
        }
        void detach() override {}
    };

    ze::core::memory::ControlledPtr<ClientBase> createClient() override { return makeClient<ClientImpl>(); }
};

// What the host is given in the facade's place.
class StorePort final : public ze::iface::adaptor::fcallcpp::ListenerPort<sdk::Store::IListener> {
public:
    void FetchResponse(void* t, const sdk::FetchResult& r) override {
        // The lambda captures t and r by reference, so it must run before this method returns.
        toTarget([&](Target& facade) { facade.FetchResponse(t, r); });
    }
    void FetchError(void* t) override { toTarget([&](Target& facade) { facade.FetchError(t); }); }
    void FetchCancelled(void* t) override { toTarget([&](Target& facade) { facade.FetchCancelled(t); }); }
    void PutResponse(void* t) override { toTarget([&](Target& facade) { facade.PutResponse(t); }); }
    void PutError(void* t) override { toTarget([&](Target& facade) { facade.PutError(t); }); }
    void PutCancelled(void* t) override { toTarget([&](Target& facade) { facade.PutCancelled(t); }); }
    void ServiceAvailable(sdk::Store* object) override {
        toTarget([&](Target& facade) { facade.ServiceAvailable(object); });
    }
    void ServiceUnavailable(sdk::Store* object) override {
        toTarget([&](Target& facade) { facade.ServiceUnavailable(object); });
    }
};

class StoreFacade final : public ze::iface::adaptor::fcallcpp::SimpleFacade<Store, sdk::Store, StorePort> {
public:
    using SimpleFacade::SimpleFacade;
    // Detaches here rather than leaving it to a base destructor, because this class's overrides
    // and m_Closings still exist at this point.
    ~StoreFacade() override { (void)detach(); }

    void Fetch(Call<FetchOp> call) override {
        // The host may answer before its Fetch returns, as FakeHost does in answerInside mode: key
        // "a" then brings FetchResponse with "inside a" while this lambda is still running.
        forward(call, [](sdk::Store& host, const FetchArg& argument, void* token) { host.Fetch(argument.key, token); });
    }
    void Put(Call<PutOp> call) override {
        forward(call, [](sdk::Store& host, const PutArg& argument, void* token) {
            host.Put(argument.key, argument.data, token);
        });
    }
    // There are no subscriptions to close, so the call is merely counted for tests to check
    // through closings().
    void closeSubscriptions() override { ++m_Closings; }

    void FetchResponse(void* token, const sdk::FetchResult& result) override {
        // FetchRes is an alias of sdk::FetchResult, so a plain assignment copies the host's bytes
        // into the call's result without conversion.
        tokenResponded<FetchOp>(token, [&](FetchRes& res) { res = result; });
    }
    void FetchError(void* token) override { tokenFailed<FetchOp>(token); }
    void FetchCancelled(void* token) override { tokenCancelled<FetchOp>(token); }
    // The operation type must match the one the token was issued for: Put answers use PutOp, Fetch
    // answers FetchOp. No fill function is passed because PutRes has no fields.
    void PutResponse(void* token) override { tokenResponded<PutOp>(token); }
    void PutError(void* token) override { tokenFailed<PutOp>(token); }
    void PutCancelled(void* token) override { tokenCancelled<PutOp>(token); }

    int closings() const { return m_Closings.load(); }

private:
    std::atomic<int> m_Closings{0};
};

}  // namespace ze::test::toy
