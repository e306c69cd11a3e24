#pragma once
// A scripting object whose page methods are C++ member functions, looked up
// by name in a registry filled by the constructor:
//
//   registerMethod("getVersion", make_method(this, &MyAPI::getVersion));
//
// Page values are converted to the parameter types (numbers to long or
// unsigned with range checks, bool, std::string, boost::optional<T> for an
// argument the page may leave out, std::vector<std::string> from an array,
// JSObjectPtr for a page function); a value that does not convert, a
// missing argument or an extra one is the script error
// Errors::invalidArguments. The result goes back through method_result<R>,
// the place a later kit teaches new result kinds (promises, for instance)
// without touching the registry. Any exception other than script_error that
// leaves a method reaches the page as a script error with its text.
//
// The registry is filled during construction and read-only afterwards.

#include <fb/JSAPI.h>

#include <boost/optional.hpp>

#include <functional>
#include <map>
#include <tuple>
#include <type_traits>
#include <utility>

namespace FB {

typedef std::function<variant(const VariantList&)> CallMethodFunctor;

// How a method's result becomes the page's value.
template <class R, class = void>
struct method_result {
    static variant wrap(R&& value) { return variant(std::forward<R>(value)); }
};

namespace detail {

template <class T>
struct method_arg {
    static constexpr bool optional = false;
    static T get(const VariantList& args, std::size_t i) {
        if (i >= args.size())
            throw script_error(Errors::invalidArguments);
        return args[i].convert_cast<T>();
    }
};

template <class T>
struct method_arg<boost::optional<T>> {
    static constexpr bool optional = true;
    static boost::optional<T> get(const VariantList& args, std::size_t i) {
        boost::optional<T> value;
        if (i < args.size() && !args[i].empty() && !args[i].is_null())
            value.emplace(args[i].convert_cast<T>());
        return value;
    }
};

template <class... A, std::size_t... I>
std::tuple<std::decay_t<A>...> convertArgs(const VariantList& args, std::index_sequence<I...>) {
    if (args.size() > sizeof...(A))
        throw script_error(Errors::invalidArguments);
    try {
        return std::tuple<std::decay_t<A>...>(method_arg<std::decay_t<A>>::get(args, I)...);
    } catch (const script_error&) {
        throw;
    } catch (const std::exception&) {
        throw script_error(Errors::invalidArguments);
    }
}

} // namespace detail

template <class C, class R, class... A>
CallMethodFunctor make_method(C* instance, R (C::*fn)(A...)) {
    return [instance, fn](const VariantList& args) -> variant {
        auto converted = detail::convertArgs<A...>(args, std::index_sequence_for<A...>());
        auto call = [&](auto&&... a) -> R { return (instance->*fn)(std::forward<decltype(a)>(a)...); };
        if constexpr (std::is_void_v<R>) {
            std::apply(call, std::move(converted));
            return variant();
        } else {
            return method_result<R>::wrap(std::apply(call, std::move(converted)));
        }
    };
}

class JSAPIAuto : public JSAPIImpl {
public:
    // description: what the built-in toString gives.
    explicit JSAPIAuto(const std::string& description = "<JSAPI-Auto Javascript Object>");

    void registerMethod(const std::string& name, CallMethodFunctor method);

    bool HasMethod(const std::string& name) const override;
    // Registered names in registration order ("toString" is built in).
    std::vector<std::string> getMethodNames() const { return order; }
    variant Invoke(const std::string& name, const VariantList& args) override;

    virtual std::string ToString() const { return description; }

private:
    const std::string description;
    std::map<std::string, CallMethodFunctor> methods;
    std::vector<std::string> order;
};

} // namespace FB
