#pragma once
// Pointer names and the script error of the kit. Page methods report
// failures to the page as script errors whose text the page sees.

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <stdexcept>
#include <string>

namespace FB {

class BrowserHost;
class FactoryBase;
class JSAPI;
class JSObject;
class PluginCore;

typedef boost::shared_ptr<BrowserHost> BrowserHostPtr;
typedef boost::weak_ptr<BrowserHost> BrowserHostWeakPtr;
typedef boost::shared_ptr<FactoryBase> FactoryBasePtr;
typedef boost::shared_ptr<JSAPI> JSAPIPtr;
typedef boost::weak_ptr<JSAPI> JSAPIWeakPtr;
typedef boost::shared_ptr<JSObject> JSObjectPtr;
typedef boost::shared_ptr<PluginCore> PluginCorePtr;
typedef boost::weak_ptr<PluginCore> PluginCoreWeakPtr;

// An error the page receives as an exception with this text. The text may
// hold a NUL (a method name the page chose): hand the page text(), not
// what(), which ends there.
class script_error : public std::runtime_error {
public:
    explicit script_error(const std::string& text) : std::runtime_error(text), whole(text) {}
    const std::string& text() const noexcept { return whole; }

private:
    std::string whole;
};

// The texts of the kit's own script errors.
namespace Errors {
// A page value that cannot be converted to the method's parameter type, or
// the wrong number of arguments.
inline const char* const invalidArguments = "Invalid arguments";
inline const char* const noSuchMethod = "No such method: ";
// A call into the page after the browser let the page go.
inline const char* const hostShutDown = "Browser host shut down";
inline const char* const unknownError = "Unknown error";
// InvokeAsync after the browser let the page go.
inline const char* const cannotInvokeAsync = "Cannot invoke asynchronously";
} // namespace Errors

} // namespace FB
