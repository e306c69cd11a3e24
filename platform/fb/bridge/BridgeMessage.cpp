#include "fb/bridge/BridgeMessage.h"

#include "fb/Utf8.h"
#include "fb/bridge/JsonChecker.h"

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

Json::Value wholeMemberOf(const JsonChecker& finished, JsonChecker::Member member) {
    std::uint64_t value = 0;
    return finished.wholeMember(member, value) ? Json::Value(Json::UInt64(value)) : Json::Value();
}

} // namespace

Json::Value requestIdOf(const JsonChecker& finished) { return wholeMemberOf(finished, JsonChecker::Member::Id); }

Json::Value requestIdOf(const std::string& text) {
    JsonChecker check;
    check.feed(text);
    check.finish();
    return requestIdOf(check);
}

bool parseJson(const std::string& text, Json::Value& out, std::string& error, MessageNumbers& numbers) {
    // The checker first: the parser below would also take what is not JSON
    // (comments, "01", a trailing NUL), and its tree is built only for a
    // text whose values were counted.
    JsonChecker check;
    check.feed(text);
    check.finish();
    numbers.id = requestIdOf(check);
    numbers.object = wholeMemberOf(check, JsonChecker::Member::Object);
    numbers.function = wholeMemberOf(check, JsonChecker::Member::Function);
    if (!check.wellFormed()) {
        error = "Not JSON";
        return false;
    }
    // JSON still, but the parser recurses and the page's values never nest
    // this deep.
    if (check.tooDeep()) {
        error = "Nested too deeply";
        return false;
    }
    if (check.values() > kJsonValues(text.size())) {
        error = "Too many values";
        return false;
    }
    // Native messaging carries UTF-8 only; a message that is not would come
    // back to the browser as an answer it refuses.
    if (!check.textValid()) {
        error = "Not JSON";
        return false;
    }
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    // Any value may stand at the top, as the checker allows.
    builder["strictRoot"] = false;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string detail;
    bool ok = false;
    try {
        // Fails on what the checker leaves to it: a member name given twice,
        // a number beyond a double.
        ok = reader->parse(text.data(), text.data() + text.size(), &out, &detail);
    } catch (const std::exception&) {
    }
    if (!ok)
        error = "Not JSON";
    return ok;
}

bool parseJson(const std::string& text, Json::Value& out, std::string& error) {
    MessageNumbers numbers;
    return parseJson(text, out, error, numbers);
}

bool parseRequest(Json::Value& message, const MessageNumbers& numbers, Request& out, Json::Value& id,
                  std::string& error) {
    id = Json::Value();
    if (!message.isObject()) {
        error = "Not a message";
        return false;
    }
    const Json::Value& cmd = member(message, "cmd");
    std::string name = cmd.isString() ? cmd.asString() : std::string();
    // The numbers are the checker's readings of the text, not the parser's
    // values: a refusal before parsing names the request by its id, so
    // every answer after must too, and the parser's double would round a
    // number written with a fraction or an exponent (1.0000000000000001 to
    // 1, 9007199254740993.0 to 9007199254740992) and act on another object.
    if (name == "Release") {
        if (numbers.function.isNull()) {
            error = "Bad function";
            return false;
        }
        out = Request();
        out.command = Command::Release;
        out.function = numbers.function.asUInt64();
        return true;
    }
    if (numbers.id.isNull()) {
        error = "Missing id";
        return false;
    }
    id = numbers.id;
    out = Request();
    out.id = numbers.id;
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
    if (numbers.object.isNull()) {
        error = "Bad object";
        return false;
    }
    out.object = numbers.object.asUInt64();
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
