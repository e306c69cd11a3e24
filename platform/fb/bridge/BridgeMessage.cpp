#include "fb/bridge/BridgeMessage.h"

#include "fb/Utf8.h"

#include <json/reader.h>
#include <json/writer.h>

#include <memory>

namespace FB {
namespace Bridge {
namespace {

bool isUnsigned(const Json::Value& v) { return v.isIntegral() && v.isUInt64(); }

const Json::Value& member(const Json::Value& object, const char* key) {
    static const Json::Value none;
    const Json::Value* v = object.find(key, key + std::char_traits<char>::length(key));
    return v ? *v : none;
}

Json::Value answer(const Json::Value& id, const char* status) {
    Json::Value a(Json::objectValue);
    a["cmd"] = "Answer";
    a["id"] = id;
    a["status"] = status;
    return a;
}

// At most limit values in text, or more. Every value but the first follows
// a comma or opens a container, so their count bounds it from above.
bool fewValues(const std::string& text, std::size_t limit) {
    std::size_t values = 1;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if ((c == ',' || c == '[' || c == '{') && ++values > limit) {
            return false;
        }
    }
    return true;
}

// Every string and member name is UTF-8 (depth is bounded by the reader).
bool stringsAreUtf8(const Json::Value& value) {
    if (value.isString()) {
        const char* begin = nullptr;
        const char* end = nullptr;
        value.getString(&begin, &end);
        return validUtf8(std::string(begin, end));
    }
    for (auto it = value.begin(); it != value.end(); ++it) {
        if ((value.isObject() && !validUtf8(it.name())) || !stringsAreUtf8(*it))
            return false;
    }
    return true;
}

} // namespace

bool parseJson(const std::string& text, Json::Value& out, std::string& error) {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    builder["failIfExtra"] = true;
    builder["rejectDupKeys"] = true;
    builder["stackLimit"] = 64;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string detail;
    if (!fewValues(text, kJsonValues(text.size()))) {
        error = "Too many values";
        return false;
    }
    // Native messaging carries UTF-8 only; a message that is not would come
    // back to the browser as an answer it refuses.
    bool ok = validUtf8(text);
    try {
        ok = ok && reader->parse(text.data(), text.data() + text.size(), &out, &detail);
    } catch (const std::exception&) {
        ok = false; // nesting deeper than the stack limit
    }
    // Only an escape can decode to what is not UTF-8 ("\udc00").
    if (ok && text.find("\\u") != std::string::npos)
        ok = stringsAreUtf8(out);
    if (!ok)
        error = "Not JSON";
    return ok;
}

bool parseRequest(Json::Value& message, Request& out, Json::Value& id, std::string& error) {
    id = Json::Value();
    if (!message.isObject()) {
        error = "Not a message";
        return false;
    }
    const Json::Value& cmd = member(message, "cmd");
    std::string name = cmd.isString() ? cmd.asString() : std::string();
    if (name == "Release") {
        const Json::Value& function = member(message, "function");
        if (!isUnsigned(function)) {
            error = "Bad function";
            return false;
        }
        out = Request();
        out.command = Command::Release;
        out.function = function.asUInt64();
        return true;
    }
    const Json::Value& idValue = member(message, "id");
    if (!isUnsigned(idValue)) {
        error = "Missing id";
        return false;
    }
    id = idValue;
    out = Request();
    out.id = idValue;
    if (name == "New") {
        out.command = Command::New;
        const Json::Value& mime = member(message, "mimetype");
        const Json::Value& params = member(message, "params");
        if (!mime.isString()) {
            error = "Bad mimetype";
            return false;
        }
        out.mimetype = mime.asString();
        if (!params.isNull()) {
            if (!params.isObject()) {
                error = "Bad parameters";
                return false;
            }
            for (const std::string& key : params.getMemberNames()) {
                if (!params[key].isString()) {
                    error = "Bad parameters";
                    return false;
                }
                out.params[key] = params[key].asString();
            }
        }
        return true;
    }
    if (name == "Invoke")
        out.command = Command::Invoke;
    else if (name == "GetP")
        out.command = Command::GetP;
    else if (name == "Destroy")
        out.command = Command::Destroy;
    else {
        error = "Unknown command";
        return false;
    }
    const Json::Value& object = member(message, "object");
    if (!isUnsigned(object)) {
        error = "Bad object";
        return false;
    }
    out.object = object.asUInt64();
    if (out.command == Command::Invoke) {
        const Json::Value& method = member(message, "method");
        const Json::Value& args = member(message, "args");
        if (!method.isString()) {
            error = "Bad method";
            return false;
        }
        if (!args.isNull() && !args.isArray()) {
            error = "Bad arguments";
            return false;
        }
        out.name = method.asString();
        if (args.isArray())
            out.args.swap(message["args"]); // there: no member is made
    } else if (out.command == Command::GetP) {
        const Json::Value& property = member(message, "property");
        if (!property.isString()) {
            error = "Bad property";
            return false;
        }
        out.name = property.asString();
    }
    return true;
}

std::string write(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    std::string text = Json::writeString(builder, value);
    // Bytes that are not UTF-8 can only stand inside strings, so the repair
    // keeps the JSON whole.
    return validUtf8(text) ? text : repairedUtf8(text);
}

std::string resolved(const Json::Value& id, const Json::Value& value) {
    Json::Value a = answer(id, "resolve");
    a["value"] = value;
    return write(a);
}

std::string rejected(const Json::Value& id, const std::string& error) {
    Json::Value a = answer(id, "reject");
    a["error"] = error;
    return write(a);
}

std::string callMessage(std::uint64_t function, const Json::Value& args) {
    Json::Value m(Json::objectValue);
    m["cmd"] = "Call";
    m["function"] = Json::UInt64(function);
    m["args"] = args;
    return write(m);
}

std::string releaseMessage(std::uint64_t function) {
    Json::Value m(Json::objectValue);
    m["cmd"] = "Release";
    m["function"] = Json::UInt64(function);
    return write(m);
}

bool isFunctionReference(const Json::Value& value, std::uint64_t& id) {
    if (!value.isObject() || value.size() != 1)
        return false;
    const Json::Value& n = member(value, "$function");
    if (!isUnsigned(n))
        return false;
    id = n.asUInt64();
    return true;
}

} // namespace Bridge
} // namespace FB
