#include <fb/JSObject.h>

namespace FB {
namespace {

bool isFrame(const VariantList& args) {
    static const std::string prefix = "data:image/";
    return !args.empty() && args[0].is_of_type<std::string>() &&
           args[0].cast<std::string>().compare(0, prefix.size(), prefix) == 0;
}

} // namespace

JSObject::JSObject(const BrowserHostPtr& host) : host(host) {}

variant JSObject::Invoke(const std::string& method, const VariantList& args) {
    BrowserHostPtr h = host.lock();
    if (!h)
        throw script_error(Errors::hostShutDown);
    // The task holds this object, so a page object released by the worker
    // meanwhile is still there when the plug-in thread runs the call.
    boost::shared_ptr<JSAPI> self = shared_from_this();
    return h->CallOnMainThread([self, this, method, args] { return invokeOnPage(method, args); });
}

void JSObject::InvokeAsync(const std::string& method, VariantList args) {
    BrowserHostPtr h = host.lock();
    boost::shared_ptr<JSAPI> self = shared_from_this();
    // The waiting task holds self, so no other object can take this address
    // as its key while it waits.
    const void* key = isFrame(args) ? this : nullptr;
    // Raised on the calling thread, so a worker knows its call went nowhere.
    if (!h || !h->ScheduleLatestOnMainThread(key, [self, this, method, args = std::move(args)] {
            try {
                invokeOnPage(method, args);
            } catch (...) {
                // nobody waits for the outcome
            }
        }))
        throw std::runtime_error(Errors::cannotInvokeAsync);
}

JSFunction::JSFunction(const BrowserHostPtr& host, Body body) : JSObject(host), body(std::move(body)) {}

variant JSFunction::invokeOnPage(const std::string& method, const VariantList& args) {
    if (!method.empty())
        throw script_error(Errors::noSuchMethod + method);
    return body(args);
}

JSObjectPtr variant_detail::converter<JSObjectPtr>::convert(const variant& v) {
    if (v.empty() || v.is_null())
        return JSObjectPtr();
    return v.cast<JSObjectPtr>();
}

} // namespace FB
