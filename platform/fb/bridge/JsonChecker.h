#pragma once
// A strict reading of JSON (RFC 8259) that keeps nothing of the text: fed
// piece by piece in constant memory, it tells whether the text is one JSON
// value, how many values it holds and which request id its top level
// names. The bridge runs it before the parser, so that the values it counts
// are the values the parser builds and nothing the parser would take
// loosely (comments, trailing commas, "01", "+1", a trailing NUL) gets
// that far; and over a message too long to keep, so that its refusal
// still names the request, wherever its "id" stands.
//
// Not thread-safe; one text per checker.

#include <cstddef>
#include <cstdint>
#include <string>

namespace FB {
namespace Bridge {

class JsonChecker {
public:
    // Arrays and objects nest at most this deep; deeper is a broken text.
    static constexpr int kMaxDepth = 64;

    void feed(const char* data, std::size_t size);
    void feed(const std::string& text) { feed(text.data(), text.size()); }
    // The text ends here.
    void finish();

    // The grammar holds so far; after finish, the text is one value with
    // white space (space, tab, line feed, carriage return) around it.
    // Checking stops at the first fault.
    bool wellFormed() const { return state != State::Broken && (!finished || state == State::AfterRoot); }
    // Every string is UTF-8, escapes decoded: no stray byte, no lone
    // surrogate. Such a text is JSON, but not one a browser sends.
    bool textValid() const { return !badText; }
    // Values begun so far: the root, every element and member value, at
    // any depth (member names are not values).
    std::size_t values() const { return valueCount; }
    // After finish, for a well-formed text: its root is an object with one
    // member named "id" (escaped or not) whose value is a whole number from
    // 0 to 2^64 - 1 ("7" or "7.0"); id receives it.
    bool requestId(std::uint64_t& id) const;

private:
    enum class State {
        Value,        // a value must come
        ValueOrClose, // after "[": a value or "]"
        KeyOrClose,   // after "{": a member name or "}"
        Key,          // after "," in an object: a member name
        Colon,        // after a member name
        AfterValue,   // "," or the container's closing bracket
        AfterRoot,    // white space only
        String,
        Escape,
        Unicode,      // the hex digits of "\u"
        Number,
        Literal,      // true, false, null
        Broken,
    };
    enum class NumberPart { Minus, Zero, Integer, Point, Fraction, Exponent, ExponentSign, ExponentDigits };

    // False when c must be read again in the state step left behind (the
    // end of a number, or of a broken UTF-8 sequence).
    bool step(unsigned char c);
    bool beginValue(unsigned char c);
    void endValue();
    bool open(bool object);
    bool close(bool object);
    void stringByte(unsigned char c);
    void escaped(std::uint32_t unit);
    void endString();
    bool numberByte(unsigned char c);
    // After the digits of the integer or fraction part.
    bool exponentOrEnd(unsigned char c);
    void endNumber();
    bool topIsObject() const { return depth > 0 && (objects >> (depth - 1) & 1) != 0; }
    // Inside the root object's member names, where "id" is looked for.
    bool namingTopMember() const { return inKey && depth == 1; }

    State state = State::Value;
    bool finished = false;
    bool badText = false;
    std::size_t valueCount = 0;
    int depth = 0;
    std::uint64_t objects = 0; // bit d - 1: the container at depth d is an object

    // Strings.
    bool inKey = false;
    int utf8Left = 0;                 // continuation bytes still due
    unsigned char utf8Low = 0x80, utf8High = 0xBF; // range of the next one
    bool highSurrogate = false;       // "\uD800".."\uDBFF" waits for its pair
    int hexLeft = 0;
    std::uint32_t unit = 0;

    // Numbers and literals.
    NumberPart part = NumberPart::Minus;
    // The number being read, while it is a whole one from 0 to 2^64 - 1.
    bool numberWhole = true;
    std::uint64_t numberValue = 0;
    const char* literal = nullptr;
    int literalAt = 0;

    // The root object's "id": the member name being read (up to three bytes
    // kept, enough to tell "id" from anything else), whether the value
    // being read belongs to it, and what it came to.
    char name[3] = {};
    int nameLength = 0;
    bool nameIsId = false;
    bool readingId = false;
    int idMembers = 0;
    bool idValid = false;
    std::uint64_t idValue = 0;
};

} // namespace Bridge
} // namespace FB
