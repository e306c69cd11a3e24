#pragma once
// Scripting objects: what the page sees of a plug-in (JSAPIAuto) and what
// the plug-in sees of the page (JSObject, in JSObject.h).
//
// Threads: a scripting object's methods run on the plug-in thread. Only
// invalidate and isValid may be called from other threads.

#include <fb/APITypes.h>
#include <fb/variant.h>

#include <boost/enable_shared_from_this.hpp>

#include <atomic>
#include <string>
#include <vector>

namespace FB {

class JSAPI : public boost::enable_shared_from_this<JSAPI> {
public:
    virtual ~JSAPI() = default;

    virtual bool HasMethod(const std::string& name) const = 0;
    // The page's call. Failures are script_error with the text the page sees.
    virtual variant Invoke(const std::string& name, const VariantList& args) = 0;
};

// Adds validity: the browser invalidates an object when it lets go of the
// page-side wrapper around it.
class JSAPIImpl : public JSAPI {
public:
    virtual void invalidate() { valid = false; }
    bool isValid() const { return valid; }

private:
    std::atomic<bool> valid{true};
};

} // namespace FB
