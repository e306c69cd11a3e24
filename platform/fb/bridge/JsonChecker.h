#pragma once
// A strict reading of JSON (RFC 8259) that keeps nothing of the text: fed
// piece by piece in constant memory, it tells whether the text is one JSON
// value, how many values it holds and which request id, object and
// function its top level names. The bridge runs it before the parser, so
// that the values it counts are the values the parser builds, nothing the
// parser would take loosely (comments, trailing commas, "01", "+1", a
// trailing NUL) gets that far, and the numbers a request acts on are read
// exactly, not as doubles; and over a message too long to keep, so that
// its refusal still names the request, wherever its "id" stands.
//
// Nesting is followed to kMaxDepth. A container that goes deeper cannot
// have its inner containers' kinds remembered in constant memory, so past
// the limit only brackets and strings (with their escapes) are followed,
// until the depth is back at the limit; there the closing bracket must
// match the container that went past it, and the reading goes on as before.
// Such a text is refused for its depth, still naming its request.
//
// Not thread-safe; one text per checker.

#include <cstddef>
#include <cstdint>
#include <string>

namespace FB {
namespace Bridge {

class JsonChecker {
public:
    // Arrays and objects nest at most this deep for the parser.
    static constexpr int kMaxDepth = 64;

    void feed(const char* data, std::size_t size);
    void feed(const std::string& text) { feed(text.data(), text.size()); }
    // The text ends here.
    void finish();

    // The grammar holds so far; after finish, the text is one value with
    // white space (space, tab, line feed, carriage return) around it.
    // Checking stops at the first fault. Past kMaxDepth only brackets and
    // strings are followed; a text that ends there is not well-formed.
    bool wellFormed() const { return state != State::Broken && (!finished || state == State::AfterRoot); }
    // Some container nests deeper than kMaxDepth.
    bool tooDeep() const { return deep; }
    // Every string is UTF-8, escapes decoded: no stray byte, no lone
    // surrogate. Such a text is JSON, but not one a browser sends.
    bool textValid() const { return !badText; }
    // Values begun so far: the root, every element and member value down
    // to kMaxDepth (member names are not values).
    std::size_t values() const { return valueCount; }
    // The root object's members whose numbers the bridge acts on.
    enum class Member { Id, Object, Function };
    // The one rule for such a number, wherever a message is refused or
    // answered. After finish, for a well-formed text: its root is an object
    // with one member of that name ("id", "object", "function"; escaped or
    // not) whose value is a number that is exactly a whole number from 0 to
    // 2^64 - 1, however it is written: "7", "7.0", "700e-2", "1e2" (100),
    // "-0" (0); not "0.5", "-1", "1e20", "1.0000000000000001". value
    // receives it.
    bool wholeMember(Member member, std::uint64_t& value) const;
    // The request id: the "id" member by that rule.
    bool requestId(std::uint64_t& id) const { return wholeMember(Member::Id, id); }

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
        Deep,         // past kMaxDepth, outside strings
        DeepString,
        DeepEscape,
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
    // Inside the root object's member names, where Member names are looked for.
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

    // Past kMaxDepth: containers open beyond it, and the kind of the one
    // that went past it.
    bool deep = false;
    std::uint64_t deepOpen = 0;
    bool deepObject = false;

    // A number's exact value as its digits go by, without doubles: its
    // significant digits with their trailing zeros held back (a zero only
    // counts as a digit once a nonzero one follows it), and the power of
    // ten they stand at. Counts saturate far beyond any text's length.
    struct NumberValue {
        bool negative = false;
        bool tooLong = false;     // significant digits beyond 2^64 - 1
        std::uint64_t digits = 0; // no trailing zero
        std::int64_t zeros = 0;   // held back
        std::int64_t fractionDigits = 0;
        bool exponentNegative = false;
        std::int64_t exponent = 0;

        void digit(unsigned d, bool inFraction);
        void exponentDigit(unsigned d);
        // The value is a whole number from 0 to 2^64 - 1; out receives it.
        bool whole(std::uint64_t& out) const;
    };

    // Numbers and literals.
    NumberPart part = NumberPart::Minus;
    NumberValue number;
    const char* literal = nullptr;
    int literalAt = 0;

    // The root object's Members: the member name being read (up to nine
    // bytes kept, enough to tell "function" from anything longer), the
    // Member it names and the one whose value is being read (-1: none),
    // and what each came to.
    static constexpr int kMembers = 3;
    struct MemberReading {
        int count = 0; // members of that name
        bool valid = false;
        std::uint64_t value = 0;
    };
    char name[9] = {};
    int nameLength = 0;
    int named = -1;
    int reading = -1;
    MemberReading members[kMembers];
};

} // namespace Bridge
} // namespace FB
