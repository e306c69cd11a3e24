/*
 * Runs page calls and property reads at once and turns their result, or whatever they throw, into
 * a settled variantPromise through settleWith. PropertyRegistry's lookup raises the same not-found
 * text that getPropertyAsPromise rejects with.
 */
#include <fb/Promise.h>
#include <fb/PropertyRegistry.h>

#include <boost/pointer_cast.hpp>

#include <exception>

namespace FB {
namespace {

template <class Call>
variantPromise settleWith(Call call) {
    try {
        variant result = call();
        // A result that is already a promise is passed on, not wrapped in another.
        if (result.is_of_type<variantPromise>())
            return result.cast<variantPromise>();
        return variantPromise::resolved(std::move(result));
    } catch (const script_error& e) {
        return variantPromise::rejected(e.text());
    } catch (const std::exception& e) {
        return variantPromise::rejected(e.what());
    } catch (...) {
        return variantPromise::rejected(Errors::unknownError);
    }
}

} // namespace

void PropertyRegistry::registerProperty(const std::string& name, Getter getter) {
    // Only a first registration appends, so registering a, b, a lists a, b and keeps the second
    // getter for a.
    if (!properties.count(name))
        order.push_back(name);
    properties[name] = std::move(getter);
}

variant PropertyRegistry::GetProperty(const std::string& name) const {
    auto it = properties.find(name);
    if (it == properties.end())
        throw script_error("No such property: " + name);
    return it->second();
}

variantPromise invokeAsPromise(const JSAPIPtr& api, const std::string& method, const VariantList& args) {
    return settleWith([&] {
        if (!api)
            throw script_error(Errors::noSuchMethod + method);
        return api->Invoke(method, args);
    });
}

variantPromise getPropertyAsPromise(const JSAPIPtr& api, const std::string& name) {
    return settleWith([&] {
        // Also null for a null api, or for one that is not a PropertyRegistry.
        auto registry = boost::dynamic_pointer_cast<PropertyRegistry>(api);
        if (!registry)
            throw script_error("No such property: " + name);
        return registry->GetProperty(name);
    });
}

} // namespace FB
