#pragma once
// The bridge's messages: one JSON object each, carried between a browser
// extension and the plug-in host (over native messaging, see
// NativeMessaging.h). Requests from the extension:
//
//   {"cmd":"New","id":1,"mimetype":"application/x-svplugin2","params":{"k":"v"}}
//   {"cmd":"Invoke","id":2,"object":1,"method":"getChallenge","args":[]}
//   {"cmd":"GetP","id":3,"object":1,"property":"featureMap"}
//   {"cmd":"Destroy","id":4,"object":1}
//
// Every request gets one answer with its id, resolved or rejected:
//
//   {"cmd":"Answer","id":1,"status":"resolve","value":1}      (New: the object id)
//   {"cmd":"Answer","id":2,"status":"reject","error":"bad_auth"}
//
// A request refused unparsed (too long, nested too deeply, too many values,
// not UTF-8) still gets its id when its top level names one, wherever it
// stands; one whose id cannot be read is answered with "id":null. Whatever
// refuses or answers it, a request's id is read by one rule
// (JsonChecker::wholeMember): a number that is exactly a whole number from
// 0 to 2^64 - 1, however it is written, answered as digits ("1e2" as 100);
// so are "object" and "function", and a request whose number breaks the
// rule acts on nothing. A page function passed as an argument is
// {"$function":N}, N chosen by the extension; calling it from the plug-in
// sends, with no answer expected,
//
//   {"args":["data:image/jpeg;base64,..."],"cmd":"Call","function":N}
//
// and when the plug-in lets go of the function, {"cmd":"Release","function":N}.
// The extension sends the same Release, without an id and unanswered, when
// the page lets go of a function it handed over: no Call for N follows it.
// Keys are written sorted, in compact form.

#include <fb/bridge/JsonChecker.h>

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace FB {
namespace Bridge {

enum class Command { New, Invoke, GetP, Destroy, Release };

struct Request {
    Command command = Command::New;
    Json::Value id;                            // an unsigned integer, as the checker read it
    std::string mimetype;                      // New
    std::map<std::string, std::string> params; // New
    std::uint64_t object = 0;                  // Invoke, GetP, Destroy
    std::string name;                          // Invoke: method; GetP: property
    Json::Value args{Json::arrayValue};        // Invoke
    std::uint64_t function = 0;                // Release; id stays null
};

// The whole numbers the top level of a message names, as the checker read
// them from its text (JsonChecker::wholeMember): each null where its member
// is missing, given twice or not exactly a whole number from 0 to 2^64 - 1.
struct MessageNumbers {
    Json::Value id;
    Json::Value object;   // Invoke, GetP, Destroy
    Json::Value function; // Release
};

// Parses text as one JSON value, strictly (RFC 8259: no comments, no
// trailing commas, no leading zeros or "+", nothing after the value) and
// with every member name once. False with error "Not JSON" when it is not
// such a text; "Nested too deeply" when it nests deeper than
// JsonChecker::kMaxDepth; "Too many values" when it holds more values than
// its size warrants (kJsonValues); "Not JSON" when it is not UTF-8, also
// where an escape decodes to something that is not (a lone surrogate). All
// of these are found, in this order, before anything is built. numbers
// receives what the text names, also when it is refused, unless its
// grammar is broken; all null then.
bool parseJson(const std::string& text, Json::Value& out, std::string& error, MessageNumbers& numbers);
bool parseJson(const std::string& text, Json::Value& out, std::string& error);

// The request id a text names by JsonChecker::requestId's rule, as
// parseJson finds it, without parsing it; null when it names none. The
// second form reads a checker that has finished.
Json::Value requestIdOf(const std::string& text);
Json::Value requestIdOf(const JsonChecker& finished);

// The values a text of that many bytes may hold: a page's longest list
// (ten thousand scores) at any size, and for a long text a tree within a
// small multiple of it (a parsed value and its page value cost about two
// hundred bytes; 4 MiB of text come to some 30 MiB).
constexpr std::size_t kJsonValues(std::size_t bytes) { return 16384 + bytes / 32; }

// Reads a request out of a parsed message; its arguments are moved out of
// message rather than copied. numbers come as parseJson found them in the
// message's text, and its id, object and function are those: the
// checker's readings by the one rule, never the parser's values of the
// members, so an answer after parsing names the request as a refusal
// before it does, and a number that is not exactly a whole number acts on
// nothing ("Bad object", "Bad function"). A request without an id fails
// ("Missing id"). On failure error tells why and id holds what to answer
// with: the request's id, null where it has none and always for a
// Release, which is never answered.
bool parseRequest(Json::Value& message, const MessageNumbers& numbers, Request& out, Json::Value& id,
                  std::string& error);

// Compact one-line text of a value, keys sorted, UTF-8 written as is. Bytes
// of a string that are not UTF-8 are written as U+FFFD: a browser takes
// nothing else.
std::string write(const Json::Value& value);

std::string resolved(const Json::Value& id, const Json::Value& value);
std::string rejected(const Json::Value& id, const std::string& error);
std::string callMessage(std::uint64_t function, const Json::Value& args);
std::string releaseMessage(std::uint64_t function);

// True when value is {"$function":N}; N goes to id.
bool isFunctionReference(const Json::Value& value, std::uint64_t& id);

} // namespace Bridge
} // namespace FB
