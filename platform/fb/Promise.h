#pragma once
// Version 2 of the kit answers every page call through a promise: resolved
// with the method's result, or rejected with the text (what()) of the
// standard exception the method raised.
//
// Threads: a promise may be settled and observed from any thread; the first
// settlement wins and later ones are ignored. then() callbacks run on the
// thread that settles the promise (at once when it is settled already), never
// under the promise's lock.

#include <fb/APITypes.h>
#include <fb/JSAPI.h>
#include <fb/variant.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace FB {

template <class T>
class Promise {
public:
    enum class State { Pending, Resolved, Rejected };
    typedef std::function<void(const T&)> ResolveCallback;
    typedef std::function<void(const std::string&)> RejectCallback;

    Promise() : shared(std::make_shared<Shared>()) {}
    static Promise resolved(T value) {
        Promise p;
        p.resolve(std::move(value));
        return p;
    }
    static Promise rejected(const std::string& error) {
        Promise p;
        p.reject(error);
        return p;
    }

    void resolve(T value) const { settle(State::Resolved, std::move(value), std::string()); }
    void reject(const std::string& error) const { settle(State::Rejected, T(), error); }

    void then(ResolveCallback onResolve, RejectCallback onReject) const {
        std::unique_lock<std::mutex> lock(shared->mutex);
        if (shared->state == State::Pending) {
            shared->waiting.push_back({std::move(onResolve), std::move(onReject)});
            return;
        }
        lock.unlock();
        run({std::move(onResolve), std::move(onReject)});
    }

    State state() const {
        std::lock_guard<std::mutex> lock(shared->mutex);
        return shared->state;
    }
    T value() const {
        std::lock_guard<std::mutex> lock(shared->mutex);
        return shared->value;
    }
    std::string error() const {
        std::lock_guard<std::mutex> lock(shared->mutex);
        return shared->error;
    }

private:
    struct Callbacks {
        ResolveCallback onResolve;
        RejectCallback onReject;
    };
    struct Shared {
        std::mutex mutex;
        State state = State::Pending;
        T value{};
        std::string error;
        std::vector<Callbacks> waiting;
    };

    void settle(State to, T value, const std::string& error) const {
        std::vector<Callbacks> callbacks;
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            if (shared->state != State::Pending)
                return;
            shared->state = to;
            shared->value = std::move(value);
            shared->error = error;
            callbacks.swap(shared->waiting);
        }
        for (Callbacks& c : callbacks)
            run(c);
    }

    // Settled state is final, so reading it without the lock is safe here.
    void run(const Callbacks& c) const {
        if (shared->state == State::Resolved) {
            if (c.onResolve)
                c.onResolve(shared->value);
        } else if (c.onReject) {
            c.onReject(shared->error);
        }
    }

    std::shared_ptr<Shared> shared;
};

typedef Promise<variant> variantPromise;

// A page call as version 2 of the kit answers it: the method runs now (on
// the plug-in thread) and its outcome settles the returned promise. A method
// that itself returns a variantPromise passes it on unchanged.
variantPromise invokeAsPromise(const JSAPIPtr& api, const std::string& method, const VariantList& args);

// The same for reading a registered property (PropertyRegistry.h).
variantPromise getPropertyAsPromise(const JSAPIPtr& api, const std::string& name);

} // namespace FB
