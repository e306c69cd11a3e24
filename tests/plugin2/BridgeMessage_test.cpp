/*
 * Exercises the bridge's message layer. parseJson checks a text strictly and fills MessageNumbers,
 * including the request id, even when it refuses the text. parseRequest then turns the parsed
 * value into a Request. A JsonChecker can be fed the same text in pieces and reports wellFormed
 * and tooDeep, and requestIdOf reads the id from it, so a refusal made before parsing can still
 * name the request. The tests check each refusal message, which id a refusal carries, the size and
 * depth bounds, and the compact, key-sorted UTF-8 form of outgoing answers and calls.
 */
#include <fb/bridge/BridgeMessage.h>

#include <gtest/gtest.h>

using namespace FB::Bridge;

namespace {

// Parses as the bridge does. When parseJson refuses the text, it returns false with error set and
// takes id from the numbers the checker found, so the refusal can still name the request.
// Otherwise parseRequest fills r and id from the parsed value.
bool parse(const std::string& text, Request& r, Json::Value& id, std::string& error) {
    Json::Value v;
    MessageNumbers numbers;
    if (!parseJson(text, v, error, numbers)) {
        id = numbers.id;
        return false;
    }
    return parseRequest(v, numbers, r, id, error);
}

// A checker fed the text a few bytes at a time, as a message too long to
// keep is read past, and finished.
JsonChecker fedInPieces(const std::string& text, std::size_t piece) {
    JsonChecker check;
    // std::min cuts the last piece: 10 bytes fed in pieces of 3 go in as 3, 3, 3 and 1.
    for (std::size_t at = 0; at < text.size(); at += piece)
        check.feed(text.data() + at, std::min(piece, text.size() - at));
    // finish is called after the last byte, so a text that stops inside a value, such as "[\"abc",
    // is judged as ending there.
    check.finish();
    return check;
}

// Opens depth arrays and then closes them around an empty innermost one: nested(3) is "[[[]]]",
// three levels deep.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

} // namespace

TEST(BridgeMessageTest, ReadsTheRequests) {
    Request r;
    Json::Value id;
    std::string error;
    // The params object becomes a map of strings, read here with at.
    ASSERT_TRUE(parse(R"({"cmd":"New","id":1,"mimetype":"application/x-svplugin2","params":{"a":"b"}})", r, id, error));
    EXPECT_EQ(r.command, Command::New);
    EXPECT_EQ(r.mimetype, "application/x-svplugin2");
    EXPECT_EQ(r.params.at("a"), "b");

    // A {"$function":n} argument stands for a page function. isFunctionReference reports n through
    // its out parameter and returns false for a plain string.
    ASSERT_TRUE(parse(R"({"cmd":"Invoke","id":2,"object":7,"method":"supports","args":["typer",{"$function":3}]})",
                      r, id, error));
    EXPECT_EQ(r.command, Command::Invoke);
    EXPECT_EQ(r.object, 7u);
    EXPECT_EQ(r.name, "supports");
    ASSERT_EQ(r.args.size(), 2u);
    std::uint64_t fn = 0;
    EXPECT_TRUE(isFunctionReference(r.args[1], fn));
    EXPECT_EQ(fn, 3u);
    EXPECT_FALSE(isFunctionReference(r.args[0], fn));

    // With no "args" member, the arguments are still an empty array, not null.
    ASSERT_TRUE(parse(R"({"cmd":"Invoke","id":3,"object":7,"method":"getVersion"})", r, id, error));
    EXPECT_TRUE(r.args.isArray() && r.args.empty());

    ASSERT_TRUE(parse(R"({"cmd":"GetP","id":4,"object":7,"property":"featureMap"})", r, id, error));
    EXPECT_EQ(r.command, Command::GetP);
    EXPECT_EQ(r.name, "featureMap");

    // A surrogate pair is one character.
    ASSERT_TRUE(parse(R"({"cmd":"GetP","id":4,"object":7,"property":"\ud83d\ude00"})", r, id, error));
    // The escaped pair comes out as one four-byte UTF-8 sequence, not as two separate three-byte
    // ones.
    EXPECT_EQ(r.name, "\xF0\x9F\x98\x80");

    ASSERT_TRUE(parse(R"({"cmd":"Destroy","id":5,"object":7})", r, id, error));
    EXPECT_EQ(r.command, Command::Destroy);
    // The id out parameter holds the unsigned number written in the text.
    EXPECT_EQ(id.asUInt64(), 5u);

    // An object is read as ids are: exactly, whatever the spelling.
    for (const auto& [object, read] : {std::pair<const char*, std::uint64_t>{"1.0", 1}, {"1e0", 1}, {"-0", 0},
                                       {"9007199254740993.0", 9007199254740993u}}) {
        // 9007199254740993 is 2^53 + 1, which a double cannot hold. Only an exact decimal read
        // yields it; a read through a double would give 2^53.
        ASSERT_TRUE(parse(std::string(R"({"cmd":"Destroy","id":5,"object":)") + object + "}", r, id, error)) << object;
        EXPECT_EQ(r.object, read) << object;
    }

    // The page's release of a function: no id, none answered.
    for (const char* text : {R"({"cmd":"Release","function":18446744073709551615})",
                             R"({"cmd":"Release","function":18446744073709551615,"id":6})",
                             R"({"cmd":"Release","function":1.8446744073709551615e19})"}) {
        // 18446744073709551615 is 2^64 − 1, the largest std::uint64_t, and
        // 1.8446744073709551615e19 is the same value exactly. An id written on a Release is not
        // returned in either r.id or id, so nothing is answered.
        ASSERT_TRUE(parse(text, r, id, error)) << text;
        EXPECT_EQ(r.command, Command::Release);
        EXPECT_EQ(r.function, 18446744073709551615u);
        EXPECT_TRUE(r.id.isNull() && id.isNull());
    }
}

TEST(BridgeMessageTest, MalformedRequestTable) {
    // hasId says whether the refusal still names the request, that is, whether id comes back
    // non-null.
    struct Case {
        const char* text;
        const char* error;
        bool hasId;
    };
    // Refusals made before parsing ("Not JSON", "Not a message", duplicate keys, strings that are
    // not UTF-8) sit beside refusals made after it. An id that is negative, a string or fractional
    // counts as no id, giving "Missing id" with none. A duplicate "id" loses the id, while a
    // duplicate "object" keeps it. Release rows never carry one.
    const Case cases[] = {
        {"", "Not JSON", false},
        {"{\"cmd\":", "Not JSON", false},
        {"{} {}", "Not JSON", false},
        {"[1,2]", "Not a message", false},
        {"\"Invoke\"", "Not a message", false},
        {R"({"cmd":"Invoke","object":1,"method":"x"})", "Missing id", false},
        {R"({"cmd":"Invoke","id":-1,"object":1,"method":"x"})", "Missing id", false},
        {R"({"cmd":"Invoke","id":"7","object":1,"method":"x"})", "Missing id", false},
        {R"({"cmd":"Invoke","id":1.5,"object":1,"method":"x"})", "Missing id", false},
        {R"({"cmd":"Fly","id":1})", "Unknown command", true},
        {R"({"id":1})", "Unknown command", true},
        {R"({"cmd":"New","id":1})", "Bad mimetype", true},
        {R"({"cmd":"New","id":1,"mimetype":"a","params":[1]})", "Bad parameters", true},
        {R"({"cmd":"New","id":1,"mimetype":"a","params":{"k":1}})", "Bad parameters", true},
        {R"({"cmd":"Invoke","id":1,"method":"x"})", "Bad object", true},
        {R"({"cmd":"Invoke","id":1,"object":"1","method":"x"})", "Bad object", true},
        {R"({"cmd":"Invoke","id":1,"object":1})", "Bad method", true},
        {R"({"cmd":"Invoke","id":1,"object":1,"method":"x","args":{"a":1}})", "Bad arguments", true},
        {R"({"cmd":"GetP","id":1,"object":1,"property":5})", "Bad property", true},
        {R"({"cmd":"Destroy","id":1,"object":-4})", "Bad object", true},
        {R"({"cmd":"Destroy","id":1,"object":1.0000000000000001})", "Bad object", true},
        {R"({"cmd":"Destroy","id":1,"object":18446744073709551617})", "Bad object", true},
        {R"({"cmd":"Invoke","id":1,"object":7.5e-1,"method":"x"})", "Bad object", true},
        {R"({"cmd":"Release","function":1.0000000000000001})", "Bad function", false},
        {R"({"cmd":"Release","function":18446744073709551616})", "Bad function", false},
        {R"({"cmd":"Release"})", "Bad function", false},
        {R"({"cmd":"Release","function":"3"})", "Bad function", false},
        {R"({"cmd":"Release","function":-3})", "Bad function", false},
        {R"({"cmd":"Release","function":3.5})", "Bad function", false},
        {R"({"cmd":"Release","function":{"$function":3},"id":4})", "Bad function", false},
        {R"({"cmd":"Invoke","id":1,"id":2,"object":1,"method":"x"})", "Not JSON", false},
        {R"({"cmd":"Invoke","id":1,"object":1,"object":1,"method":"x"})", "Not JSON", true},
        // Not UTF-8, but the grammar holds: the refusal names the request.
        {"{\"cmd\":\"Invoke\",\"id\":1,\"object\":1,\"method\":\"\xff\"}", "Not JSON", true},
        // Escapes of lone surrogates decode to bytes that are not UTF-8.
        {R"({"cmd":"Invoke","id":1,"object":1,"method":"\udc00"})", "Not JSON", true},
        {R"({"cmd":"Invoke","id":1,"object":1,"method":"supports","args":["a\uDFFFb"]})", "Not JSON", true},
        {R"({"cmd":"New","id":1,"mimetype":"a","params":{"\udc00":"v"}})", "Not JSON", true},
        {R"({"cmd":"Invoke","id":1,"object":1,"method":"\ud800\n"})", "Not JSON", true},
        {R"({"cmd":"Invoke","id":1,"object":1,"method":"x"/**/})", "Not JSON", false},
    };
    // Each case gets fresh outputs, so an id left over from an earlier case cannot satisfy hasId.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Request r;
        Json::Value id;
        std::string error;
        EXPECT_FALSE(parse(c.text, r, id, error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(!id.isNull(), c.hasId);
    }
}

// The bound on values grows with the text's size. These cases show where it holds, with 10000
// zeros passing and 20000 refused; they do not give the formula.
TEST(BridgeMessageTest, ValuesBeyondWhatTheSizeWarrantsAreRefusedBeforeParsing) {
    // zeros(3) is "[0,0,0]": n values in about 2n bytes, the densest a text of numbers gets.
    const auto zeros = [](std::size_t n) {
        std::string text = "[";
        for (std::size_t i = 0; i < n; ++i)
            text += i ? ",0" : "0";
        return text + "]";
    };
    struct Case {
        const char* name;
        std::string text;
        bool parses;
    };
    // Commas and brackets inside a string are not values, and an escaped quote keeps the string
    // open. An escaped backslash, though, ends its escape, so the quote after it closes the string
    // and the zeros that follow do count.
    const Case cases[] = {
        {"ten thousand scores", zeros(10000), true},
        {"commas and brackets inside a string", "[\"" + std::string(200000, ',') + "[{\"]", true},
        {"an escaped quote does not end the string", "[\"\\\"" + std::string(200000, '[') + "\"]", true},
        {"a few MiB of text in one value", "[\"" + std::string(4000000, 'a') + "\"]", true},
        {"dense values in a small text", zeros(20000), false},
        {"three million zeros", zeros(3000000), false},
        {"values hidden behind an escaped backslash", "[\"\\\\\"," + zeros(20000) + "]", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json::Value v;
        std::string error;
        // parseJson itself makes the refusal, reported as "Too many values" rather than "Not
        // JSON".
        EXPECT_EQ(parseJson(c.text, v, error), c.parses) << error;
        if (!c.parses) {
            EXPECT_EQ(error, "Too many values");
        }
    }
}

// JSON as RFC 8259 has it and nothing looser, fed whole or a byte at a time.
TEST(BridgeMessageTest, OnlyStrictJsonIsRead) {
    struct Case {
        std::string text;
        bool json;
    };
    const Case cases[] = {
        {"0", true},
        {"-0.5e-3", true},
        {"1E+2", true},
        {" [ 1 , true , false , null ] \r\n\t", true},
        {"{\"a\":{},\"b\":[]}", true},
        {R"(["\" \\ \/ \b \f \n \r \t \u00e9 \ud83d\ude00"])", true},
        {"\"\x7f\xc3\xa9\"", true},
        {nested(JsonChecker::kMaxDepth), true},
        {"", false},
        {" ", false},
        {"[1]//", false},
        {"[1/* */]", false},
        {"[1,]", false},
        {"{\"a\":1,}", false},
        {"[1,,2]", false},
        {"[,1]", false},
        {"01", false},
        {"-01", false},
        {"+1", false},
        {".5", false},
        {"1.", false},
        {"1e", false},
        {"1e+", false},
        {"-", false},
        {"0x10", false},
        {"NaN", false},
        {"-Infinity", false},
        {"'a'", false},
        {"{a:1}", false},
        {"{1:2}", false},
        {"{\"a\" 1}", false},
        {"{\"a\":}", false},
        {"[1]]", false},
        {"[1}", false},
        {"{\"a\":1]", false},
        {"tru", false},
        {"nulll", false},
        {"[1] [2]", false},
        {std::string("[1]\0", 4), false},
        {std::string("[\"a\0\"]", 6), false},
        {"[\"a\tb\"]", false},
        {"\xEF\xBB\xBF[1]", false},
        {"[1]\f", false},
        {R"(["\x41"])", false},
        {R"(["\u12"])", false},
        {R"(["\u12G4"])", false},
        {"[\"abc", false},
    };
    for (const Case& c : cases) {
        // Only the first 80 bytes are printed, escaped, so NULs and very long texts stay readable
        // in a failure message.
        SCOPED_TRACE(testing::PrintToString(c.text.substr(0, 80)));
        Json::Value v;
        std::string error;
        EXPECT_EQ(parseJson(c.text, v, error), c.json) << error;
        if (!c.json) {
            EXPECT_EQ(error, "Not JSON");
        }
        // Fed one byte at a time, every escape and UTF-8 sequence is split across feeds, and the
        // checker must still agree with parseJson on each case.
        EXPECT_EQ(fedInPieces(c.text, 1).wellFormed(), c.json);
    }
}

// The request a text names, found without parsing it, wherever "id"
// stands: browsers may write the members in sorted order, after megabytes
// of arguments.
TEST(BridgeMessageTest, TheRequestIdIsFoundWhereverItStands) {
    struct Case {
        std::string text;
        Json::Value id; // null: none
    };
    // The one-MiB string puts "id" far from the start. The {"id":3} and [{"id":4}] inside args are
    // nested, so only the top-level id 8 counts.
    const std::string args = "\"args\":[\"" + std::string(1 << 20, 'a') + "\",{\"id\":3},[{\"id\":4}]]";
    // An id is read by exact decimal arithmetic on its value: 1844674407370955161.5e1 is
    // 18446744073709551615, and a huge exponent on 0 still gives 0. Bytes that are not UTF-8
    // elsewhere do not hide the id. The id is null for these: values that are fractional, negative
    // and non-zero, or past 2^64 − 1; non-numbers; repeated keys; keys outside a top-level object;
    // and texts that are truncated or followed by more text.
    const Case cases[] = {
        {R"({"id":7})", Json::UInt64(7)},
        {"{" + args + ",\"cmd\":\"Invoke\",\"id\":8,\"method\":\"x\"}", Json::UInt64(8)},
        {R"({"cmd":"x", "id" : 9 , "z":1})", Json::UInt64(9)},
        {R"({"\u0069\u0064":10})", Json::UInt64(10)},
        {R"({"id":11.0})", Json::UInt64(11)},
        {R"({"id":0})", Json::UInt64(0)},
        {R"({"id":18446744073709551615})", Json::UInt64(18446744073709551615u)},
        {"{\"id\":12,\"args\":[\"\xff\"]}", Json::UInt64(12)},
        // A number's value, not its spelling, makes it an id.
        {R"({"id":1e2})", Json::UInt64(100)},
        {R"({"id":1.5E+1})", Json::UInt64(15)},
        {R"({"id":700e-2})", Json::UInt64(7)},
        {R"({"id":-0})", Json::UInt64(0)},
        {R"({"id":-0.0e3})", Json::UInt64(0)},
        {R"({"id":0e999999999999})", Json::UInt64(0)},
        {R"({"id":0.00000000000000000000000001e26})", Json::UInt64(1)},
        {R"({"id":100000000000000000000000000000e-29})", Json::UInt64(1)},
        {R"({"id":1e19})", Json::UInt64(10000000000000000000u)},
        {R"({"id":1844674407370955161.5e1})", Json::UInt64(18446744073709551615u)},
        // Exact where a double is not.
        {R"({"id":9007199254740993.0})", Json::UInt64(9007199254740993u)},
        {R"({"id":1.8446744073709551616e19})", Json::Value()},
        {R"({"id":18446744073709551616})", Json::Value()},
        {R"({"id":1e20})", Json::Value()},
        {R"({"id":1e-999999999999})", Json::Value()},
        {R"({"id":1e999999999999})", Json::Value()},
        {R"({"id":1.5})", Json::Value()},
        {R"({"id":0.5})", Json::Value()},
        {R"({"id":1.0000000000000000000001})", Json::Value()},
        {R"({"id":-1})", Json::Value()},
        {R"({"id":-1e-1})", Json::Value()},
        {R"({"id":"7"})", Json::Value()},
        {R"({"id":null})", Json::Value()},
        {R"({"id":{"id":5}})", Json::Value()},
        {R"({"id":1,"id":1})", Json::Value()},
        {R"({"ids":1,"i":2,"d":3})", Json::Value()},
        {R"({"args":{"id":4}})", Json::Value()},
        {R"([{"id":1}])", Json::Value()},
        {R"({"id":5,)", Json::Value()},
        {R"({"id":5} x)", Json::Value()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 80));
        // Each case is read both from the whole text and from a checker fed three bytes at a time,
        // and the two results must write the same.
        EXPECT_EQ(write(requestIdOf(c.text)), write(c.id));
        EXPECT_EQ(write(requestIdOf(fedInPieces(c.text, 3))), write(c.id));
    }
}

// Whichever step refuses a request, before parsing or after, it names the
// same id.
TEST(BridgeMessageTest, ARefusalBeforeParsingAndOneAfterNameTheSameId) {
    struct Case {
        const char* id;       // as written
        const char* answered; // as answered
    };
    const Case cases[] = {
        {"7", "7"},     {"7.0", "7"},    {"1e2", "100"},  {"-0", "0"},          {"-1", "null"},
        {"0.5", "null"}, {"1e20", "null"}, {"null", "null"}, {"\"7\"", "null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const std::string id = c.id;
        Request r;
        Json::Value answered;
        std::string error;
        // Not UTF-8 in the arguments: refused by the checker.
        EXPECT_FALSE(parse("{\"args\":[\"\xff\"],\"cmd\":\"Invoke\",\"id\":" + id + ",\"method\":\"x\",\"object\":1}",
                           r, answered, error));
        // The first text breaks only UTF-8 inside args, so parseJson refuses it before parsing and
        // the id comes from the checker.
        EXPECT_EQ(error, "Not JSON");
        EXPECT_EQ(write(answered), c.answered);
        // The second text parses and parseRequest refuses it. When the written value is not an id,
        // the refusal is "Missing id" rather than "Unknown command", and it carries null as well.
        EXPECT_FALSE(parse("{\"cmd\":\"Fly\",\"id\":" + id + "}", r, answered, error));
        EXPECT_EQ(error, std::string(c.answered) == "null" ? "Missing id" : "Unknown command");
        EXPECT_EQ(write(answered), c.answered);
    }
}

// Nesting is JSON at any depth, but past the limit it is refused for its
// depth and still names the request, wherever the id stands; the checker
// follows it in constant memory, whole or a byte at a time.
TEST(BridgeMessageTest, DeepNestingIsRefusedNotRecursed) {
    // Under {"a": these reach one past the limit.
    const std::size_t limit = JsonChecker::kMaxDepth;
    const std::string opened = std::string(limit, '[');
    const std::string closed = std::string(limit, ']');
    std::string zeros = "0";
    // zeros holds kJsonValues(0) + 1 values: the initial 0 plus one per turn of the loop.
    for (std::size_t i = 0; i < kJsonValues(0); ++i)
        zeros += ",0";
    struct Case {
        const char* name;
        std::string text;
        const char* error; // "": parsed
        Json::Value id;
    };
    // The depth refusal outranks too many values and bytes that are not UTF-8. A grammar break
    // outside the deep part instead gives "Not JSON" and no id, and so do a bracket of the wrong
    // kind and a text ending inside the deep part or inside a string there.
    const Case cases[] = {
        {"at the limit", "{\"id\":5,\"a\":" + nested(limit - 1) + "}", "", Json::UInt64(5)},
        {"past it, the id before", "{\"id\":5,\"a\":" + nested(limit) + "}", "Nested too deeply", Json::UInt64(5)},
        {"past it, the id after", "{\"a\":" + nested(limit) + ",\"id\":6}", "Nested too deeply", Json::UInt64(6)},
        {"a hundred thousand deep", "{\"a\":" + nested(100000) + ",\"id\":7}", "Nested too deeply", Json::UInt64(7)},
        {"objects past it", "{\"a\":" + opened + "{\"b\":{\"c\":[]}}" + closed + ",\"id\":8}", "Nested too deeply",
         Json::UInt64(8)},
        {"brackets and escaped quotes in strings past it",
         "{\"a\":" + opened + "\"]}\\\"]\"" + closed + ",\"id\":9}", "Nested too deeply", Json::UInt64(9)},
        {"more values than the size warrants too", "{\"a\":[" + zeros + "],\"b\":" + nested(limit) + ",\"id\":10}",
         "Nested too deeply", Json::UInt64(10)},
        {"not UTF-8 too", "{\"a\":\"\xff\",\"b\":" + nested(limit) + ",\"id\":11}", "Nested too deeply",
         Json::UInt64(11)},
        // The grammar outside the deep part still holds first.
        {"a broken top level", "{\"a\":" + nested(limit) + ",\"id\":12,}", "Not JSON", Json::Value()},
        {"closed by the other kind of bracket", "{\"a\":" + opened + "}" + closed.substr(1) + ",\"id\":13}", "Not JSON",
         Json::Value()},
        {"ending inside the deep part", "{\"id\":14,\"a\":" + opened, "Not JSON", Json::Value()},
        {"ending inside a string there", "{\"id\":15,\"a\":" + opened + "\"" + closed + "}", "Not JSON",
         Json::Value()},
        {"unclosed, a hundred thousand deep", std::string(100000, '['), "Not JSON", Json::Value()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json::Value v;
        MessageNumbers numbers;
        std::string error;
        // A case whose expected error is "" must parse.
        EXPECT_EQ(parseJson(c.text, v, error, numbers), *c.error == '\0');
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(write(numbers.id), write(c.id));
        const JsonChecker bytes = fedInPieces(c.text, 1);
        // A text refused only for its depth is still well-formed to the checker; only a grammar
        // break makes it ill-formed.
        EXPECT_EQ(bytes.wellFormed(), std::string(c.error) != "Not JSON");
        // Every refused case here reaches past the limit, so tooDeep holds for all of them, the
        // "Not JSON" ones included.
        EXPECT_EQ(bytes.tooDeep(), *c.error != '\0');
        EXPECT_EQ(write(requestIdOf(bytes)), write(c.id));
    }
}

// Answers hold cmd, id, status and either value or error. Keys come out sorted with no spaces, and
// a null id is written as null.
TEST(BridgeMessageTest, AnswersAndCallsAreCompactWithSortedKeys) {
    EXPECT_EQ(resolved(Json::Value(3), Json::Value("2.4.2.2")),
              R"({"cmd":"Answer","id":3,"status":"resolve","value":"2.4.2.2"})");
    EXPECT_EQ(rejected(Json::Value(), "Not JSON"), R"({"cmd":"Answer","error":"Not JSON","id":null,"status":"reject"})");
    Json::Value args(Json::arrayValue);
    args.append("data:image/jpeg;base64,AA==");
    EXPECT_EQ(callMessage(9, args), R"({"args":["data:image/jpeg;base64,AA=="],"cmd":"Call","function":9})");
    EXPECT_EQ(releaseMessage(9), R"({"cmd":"Release","function":9})");
    // Quotes inside the error are escaped, while valid UTF-8 passes through unchanged.
    EXPECT_EQ(rejected(Json::Value(1), "a \"quoted\" \xC3\xA9"),
              "{\"cmd\":\"Answer\",\"error\":\"a \\\"quoted\\\" \xC3\xA9\",\"id\":1,\"status\":\"reject\"}");
    // What the plug-in says may hold any bytes (a file name); the browser
    // takes UTF-8 only.
    EXPECT_EQ(rejected(Json::Value(2), "No such file: \xFF\xED\xB0\x80.jpg"),
              "{\"cmd\":\"Answer\",\"error\":\"No such file: \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD.jpg\","
              "\"id\":2,\"status\":\"reject\"}");
    // As with the error above, where four bytes gave four three-byte replacement sequences, write
    // replaces the byte that is not UTF-8 in a key as well.
    Json::Value named(Json::objectValue);
    named["\xC0"] = true;
    EXPECT_EQ(write(named), "{\"\xEF\xBF\xBD\":true}");
}
