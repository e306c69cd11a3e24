#pragma once
// A page object as the plug-in sees it: in practice a page function handed
// to a page method. Invoke with the method name "" calls the function.
//
// Threads: Invoke and InvokeAsync may be called from any thread; the page
// side always runs on the plug-in thread (see BrowserHost).

#include <fb/BrowserHost.h>
#include <fb/JSAPI.h>

#include <functional>

namespace FB {

class JSObject : public JSAPIImpl {
public:
    explicit JSObject(const BrowserHostPtr& host);

    // On the plug-in thread: the call at once. From another thread: the
    // call is posted to the plug-in thread and the caller waits for it.
    // Raises script_error (Errors::hostShutDown) when the host has shut down
    // or goes away, so a worker never waits on a page that is gone; the
    // page's own failure arrives as the script error it raised.
    variant Invoke(const std::string& method, const VariantList& args) override;
    // Posts the call to the plug-in thread and returns at once, never
    // waiting. The object stays alive until the call has run; failures of
    // the call are dropped. Once the host has shut down (or is gone) it
    // raises std::runtime_error (Errors::cannotInvokeAsync) instead.
    // A camera frame (an image data URL as the first argument) takes the
    // place of this object's frame that still waits, so a busy plug-in
    // thread holds the newest frame per page function, never a backlog.
    // args by value: a caller that moves them in (a frame) is not copied.
    void InvokeAsync(const std::string& method, VariantList args);

    BrowserHostPtr getHost() const { return host.lock(); }

protected:
    // The page side of a call. Plug-in thread.
    virtual variant invokeOnPage(const std::string& method, const VariantList& args) = 0;

private:
    BrowserHostWeakPtr host;
};

// A page function: Invoke("", args) runs body; other names are not methods.
class JSFunction : public JSObject {
public:
    typedef std::function<variant(const VariantList&)> Body;
    JSFunction(const BrowserHostPtr& host, Body body);

    bool HasMethod(const std::string& name) const override { return name.empty(); }

protected:
    variant invokeOnPage(const std::string& method, const VariantList& args) override;

private:
    Body body;
};

namespace variant_detail {
// A page function argument: a held JSObjectPtr, or an empty pointer for
// null or a missing value (the method decides what that means).
template <>
struct converter<JSObjectPtr> {
    static JSObjectPtr convert(const variant& v);
};
} // namespace variant_detail

} // namespace FB
