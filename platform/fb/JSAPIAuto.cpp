/*
 * Keeps a name-to-functor registry for a scripting object and dispatches page calls through it. An
 * unregistered toString answers with the description, and any failure leaving a method reaches the
 * caller as a script_error.
 */
#include <fb/JSAPIAuto.h>

namespace FB {

JSAPIAuto::JSAPIAuto(const std::string& description) : description(description) {}

void JSAPIAuto::registerMethod(const std::string& name, CallMethodFunctor method) {
    // A name registered again replaces its functor but keeps its first place in order, so
    // getMethodNames lists each name once.
    if (methods.find(name) == methods.end())
        order.push_back(name);
    methods[name] = std::move(method);
}

bool JSAPIAuto::HasMethod(const std::string& name) const {
    return name == "toString" || methods.find(name) != methods.end();
}

variant JSAPIAuto::Invoke(const std::string& name, const VariantList& args) {
    auto it = methods.find(name);
    if (it == methods.end()) {
        if (name == "toString")
            return ToString();
        throw script_error(Errors::noSuchMethod + name);
    }
    try {
        return it->second(args);
    } catch (const script_error&) {
        throw;
    } catch (const std::exception& e) {
        throw script_error(e.what());
    } catch (...) {
        throw script_error(Errors::unknownError);
    }
}

} // namespace FB
