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
// A request whose id cannot be read is answered with "id":null. A page
// function passed as an argument is {"$function":N}, N chosen by the
// extension; calling it from the plug-in sends, with no answer expected,
//
//   {"args":["data:image/jpeg;base64,..."],"cmd":"Call","function":N}
//
// and when the plug-in lets go of the function, {"cmd":"Release","function":N}.
// The extension sends the same Release, without an id and unanswered, when
// the page lets go of a function it handed over: no Call for N follows it.
// Keys are written sorted, in compact form.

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
    Json::Value id;                            // an unsigned integer
    std::string mimetype;                      // New
    std::map<std::string, std::string> params; // New
    std::uint64_t object = 0;                  // Invoke, GetP, Destroy
    std::string name;                          // Invoke: method; GetP: property
    Json::Value args{Json::arrayValue};        // Invoke
    std::uint64_t function = 0;                // Release; id stays null
};

// Parses text as one JSON value. False with error "Not JSON" when it is not
// JSON or not UTF-8, also where an escape decodes to something that is not
// (a lone surrogate); "Too many values" when it holds more values than its
// size warrants (kJsonValues), found before parsing: a parsed value costs
// about a hundred bytes, fifty times its shortest text.
bool parseJson(const std::string& text, Json::Value& out, std::string& error);

// The values a text of that many bytes may hold: plenty for any call of a
// page, and a tree within a small multiple of the text.
constexpr std::size_t kJsonValues(std::size_t bytes) { return 1024 + bytes / 32; }

// Reads a request out of a parsed message; its arguments are moved out of
// message rather than copied. On failure error tells why and id holds the
// request's id when it could be read (null otherwise, and always for a
// Release, which has none).
bool parseRequest(Json::Value& message, Request& out, Json::Value& id, std::string& error);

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
