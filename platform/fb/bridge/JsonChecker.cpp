/*
 * Checks JSON text fed in chunks, one byte at a time, without building a tree. depth and the
 * objects bitmask track the open containers, and past kMaxDepth it only counts brackets. Strings
 * are checked for valid UTF-8 and surrogate pairs, while badText notes bad text without stopping.
 * For the root members id, object and function, it records how often each occurs and whether its
 * value is a whole number that fits in 64 bits. finish() must follow the last feed() before
 * wholeMember() answers, and a byte that step() returns false for is fed again in the new state.
 */
#include "fb/bridge/JsonChecker.h"

#include <iterator>
#include <string_view>

namespace FB {
namespace Bridge {
namespace {

bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Gives -1 for a non-hex byte, which the Unicode state turns into Broken.
int hexValue(unsigned char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Printable ASCII that a string holds as it is.
bool isPlain(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

// Where a number's digit counts and exponent stop growing: no text is this
// long, and no whole number from 0 to 2^64 - 1 is written with a power of
// ten this far from its digits.
constexpr std::int64_t kCountLimit = std::int64_t(1) << 50;

// The Member a root member name of that many bytes (at most nine kept)
// names, -1 for none; in the order of JsonChecker::Member.
int memberNamed(const char* name, int length) {
    // The order must match JsonChecker::Member. A key longer than the kept bytes is compared as
    // its kept prefix, which is already longer than "function", so it matches none of these.
    static constexpr std::string_view names[] = {"id", "object", "function"};
    const std::string_view read(name, static_cast<std::size_t>(length));
    for (int i = 0; i < static_cast<int>(std::size(names)); ++i) {
        if (names[i] == read)
            return i;
    }
    return -1;
}

} // namespace

void JsonChecker::feed(const char* data, std::size_t size) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
    std::size_t i = 0;
    // Once Broken, the rest of the input is ignored.
    while (i < size && state != State::Broken) {
        // Long strings (a picture's data URL, a padded argument) are mostly
        // plain: skip them without the state machine.
        if (state == State::String && utf8Left == 0 && !highSurrogate && !namingTopMember()) {
            while (i < size && isPlain(p[i]))
                ++i;
            // Stops at the chunk's end without reading p[size]; any other stop leaves a non-plain
            // byte for step().
            if (i == size)
                break;
        }
        if (step(p[i]))
            ++i;
    }
}

void JsonChecker::finish() {
    // A number at the very end, such as the root "42", has no following byte to end it.
    if (state == State::Number)
        endNumber();
    finished = true;
}

bool JsonChecker::wholeMember(Member member, std::uint64_t& value) const {
    const MemberReading& m = members[static_cast<int>(member)];
    // A repeated member is refused. For example, {"id":1,"id":2} gives count 2, so neither value
    // is reported.
    if (!finished || !wellFormed() || m.count != 1 || !m.valid)
        return false;
    value = m.value;
    return true;
}

// Returns false when c was not consumed (a number ended, or a UTF-8 sequence was cut short).
bool JsonChecker::step(unsigned char c) {
    switch (state) {
    case State::Value:
    case State::ValueOrClose:
        if (isSpace(c))
            return true;
        // ']' is accepted only right after '['; after a ',' it reaches beginValue and breaks, so
        // trailing commas are rejected.
        if (c == ']' && state == State::ValueOrClose)
            return close(false);
        return beginValue(c);
    case State::KeyOrClose:
    case State::Key:
        if (isSpace(c))
            return true;
        if (c == '}' && state == State::KeyOrClose)
            return close(true);
        if (c != '"') {
            state = State::Broken;
            return true;
        }
        inKey = true;
        nameLength = 0;
        state = State::String;
        return true;
    case State::Colon:
        if (isSpace(c))
            return true;
        state = c == ':' ? State::Value : State::Broken;
        return true;
    case State::AfterValue:
        if (isSpace(c))
            return true;
        if (c == ',') {
            state = topIsObject() ? State::Key : State::Value;
            return true;
        }
        if (c == ']' || c == '}')
            return close(c == '}');
        state = State::Broken;
        return true;
    case State::AfterRoot:
        if (!isSpace(c))
            state = State::Broken;
        return true;
    case State::String:
        // The range allowed for the next continuation byte; the lead byte may narrow it for the
        // first one, after which it is 80–BF again.
        if (utf8Left > 0) {
            if (c >= utf8Low && c <= utf8High) {
                --utf8Left;
                utf8Low = 0x80;
                utf8High = 0xBF;
                stringByte(c);
                return true;
            }
            // A sequence cut short; c starts afresh (it may end the string).
            badText = true;
            utf8Left = 0;
            return false;
        }
        if (c == '"') {
            endString();
            return true;
        }
        if (c == '\\') {
            state = State::Escape;
            return true;
        }
        if (c < 0x20) {
            state = State::Broken;
            return true;
        }
        if (highSurrogate) {
            badText = true;
            highSurrogate = false;
        }
        if (c >= 0x80) {
            utf8Low = 0x80;
            utf8High = 0xBF;
            if (c >= 0xC2 && c <= 0xDF) {
                utf8Left = 1;
            } else if (c >= 0xE0 && c <= 0xEF) {
                utf8Left = 2;
                if (c == 0xE0)
                    utf8Low = 0xA0; // no overlong form
                else if (c == 0xED)
                    utf8High = 0x9F; // no surrogate
            } else if (c >= 0xF0 && c <= 0xF4) {
                utf8Left = 3;
                if (c == 0xF0)
                    utf8Low = 0x90;
                else if (c == 0xF4)
                    utf8High = 0x8F; // nothing above U+10FFFF
            } else {
                // C0, C1, F5–FF and stray continuation bytes mark the text bad, but the string
                // keeps being read.
                badText = true;
            }
        }
        stringByte(c);
        return true;
    case State::Escape:
        state = State::String;
        switch (c) {
        case '"': escaped('"'); return true;
        case '\\': escaped('\\'); return true;
        case '/': escaped('/'); return true;
        case 'b': escaped('\b'); return true;
        case 'f': escaped('\f'); return true;
        case 'n': escaped('\n'); return true;
        case 'r': escaped('\r'); return true;
        case 't': escaped('\t'); return true;
        case 'u':
            state = State::Unicode;
            hexLeft = 4;
            unit = 0;
            return true;
        default: state = State::Broken; return true;
        }
    case State::Unicode: {
        const int h = hexValue(c);
        if (h < 0) {
            state = State::Broken;
            return true;
        }
        unit = unit << 4 | static_cast<std::uint32_t>(h);
        if (--hexLeft == 0) {
            state = State::String;
            const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
            if (highSurrogate && low) {
                highSurrogate = false;
                escaped(0x10000); // any character outside ASCII
            } else {
                if (highSurrogate || low)
                    badText = true;
                highSurrogate = unit >= 0xD800 && unit <= 0xDBFF;
                if (!highSurrogate)
                    escaped(unit);
            }
        }
        return true;
    }
    case State::Number:
        return numberByte(c);
    case State::Literal:
        // literal was chosen by its first letter in beginValue; each later byte must match until
        // the terminator.
        if (static_cast<unsigned char>(literal[literalAt]) != c) {
            state = State::Broken;
            return true;
        }
        if (literal[++literalAt] == '\0')
            endValue();
        return true;
    // Inside a too-deep container only brackets outside strings are counted; the value ends when
    // the count returns to zero.
    case State::Deep:
        if (c == '"') {
            state = State::DeepString;
        } else if (c == '[' || c == '{') {
            ++deepOpen;
        } else if ((c == ']' || c == '}') && --deepOpen == 0) {
            // Back at the limit: this bracket closes the container that went
            // past it.
            if ((c == '}') != deepObject)
                state = State::Broken;
            else
                endValue();
        }
        return true;
    case State::DeepString:
        if (c == '\\')
            state = State::DeepEscape;
        else if (c == '"')
            state = State::Deep;
        return true;
    // The escaped byte is skipped, so \" does not end the string.
    case State::DeepEscape:
        state = State::DeepString;
        return true;
    case State::Broken:
        return true;
    }
    return true;
}

bool JsonChecker::beginValue(unsigned char c) {
    ++valueCount;
    // Only values directly in the root object, whose key named a member, are read as numbers; root
    // array elements find named already -1.
    reading = depth == 1 ? named : -1;
    if (reading >= 0) {
        ++members[reading].count;
        // Counted now, and made valid only if a whole number completes.
        members[reading].valid = false;
    }
    named = -1;
    if (c == '{' || c == '[')
        return open(c == '{');
    if (c == '"') {
        inKey = false;
        state = State::String;
        return true;
    }
    if (c == '-' || isDigit(c)) {
        state = State::Number;
        part = NumberPart::Minus;
        number = NumberValue();
        number.negative = c == '-';
        // A lone '-' is consumed; the first digit must follow.
        if (c == '-')
            return true;
        return numberByte(c);
    }
    static const char* const literals[] = {"true", "false", "null"};
    for (const char* l : literals) {
        if (c == static_cast<unsigned char>(l[0])) {
            literal = l;
            literalAt = 1;
            state = State::Literal;
            return true;
        }
    }
    state = State::Broken;
    return true;
}

void JsonChecker::endValue() {
    reading = -1;
    state = depth == 0 ? State::AfterRoot : State::AfterValue;
}

// Past kMaxDepth no depth bit is set; deep records that the limit was reached.
bool JsonChecker::open(bool object) {
    // A container is no number, whatever it holds.
    reading = -1;
    if (depth == kMaxDepth) {
        deep = true;
        deepObject = object;
        deepOpen = 1;
        state = State::Deep;
        return true;
    }
    // Bit depth marks whether the container opened at that depth is an object or an array.
    if (object)
        objects |= std::uint64_t(1) << depth;
    else
        objects &= ~(std::uint64_t(1) << depth);
    ++depth;
    state = object ? State::KeyOrClose : State::ValueOrClose;
    return true;
}

bool JsonChecker::close(bool object) {
    // A closing bracket at the root, or of the wrong kind, breaks the text.
    if (depth == 0 || topIsObject() != object) {
        state = State::Broken;
        return true;
    }
    --depth;
    endValue();
    return true;
}

void JsonChecker::stringByte(unsigned char c) {
    // Only root-object key names are recorded, and only up to the buffer's size.
    if (namingTopMember() && nameLength < static_cast<int>(sizeof name))
        name[nameLength++] = static_cast<char>(c);
}

void JsonChecker::escaped(std::uint32_t decoded) {
    // A high surrogate must be followed by its low half at once.
    if (highSurrogate) {
        badText = true;
        highSurrogate = false;
    }
    // Outside ASCII a name is none of ours; one byte of it is enough to say so.
    stringByte(decoded < 0x80 ? static_cast<unsigned char>(decoded) : 0x80);
}

// An unfinished UTF-8 sequence or a lone high surrogate at the closing quote makes the text bad.
void JsonChecker::endString() {
    if (utf8Left > 0 || highSurrogate)
        badText = true;
    utf8Left = 0;
    highSurrogate = false;
    if (inKey) {
        // Only keys at depth 1 can name a member; the value's beginValue consumes named.
        named = depth == 1 ? memberNamed(name, nameLength) : -1;
        inKey = false;
        state = State::Colon;
        return;
    }
    endValue();
}

// Follows the JSON number grammar. For example, "01" ends after the 0 (Zero takes no digit), and
// the 1 then breaks the text in AfterValue.
bool JsonChecker::numberByte(unsigned char c) {
    const bool digit = isDigit(c);
    const unsigned d = digit ? static_cast<unsigned>(c - '0') : 0;
    switch (part) {
    case NumberPart::Minus:
        if (!digit)
            break;
        part = c == '0' ? NumberPart::Zero : NumberPart::Integer;
        number.digit(d, false);
        return true;
    case NumberPart::Zero:
    case NumberPart::Integer:
        if (digit && part == NumberPart::Integer) {
            number.digit(d, false);
            return true;
        }
        if (c == '.') {
            part = NumberPart::Point;
            return true;
        }
        return exponentOrEnd(c);
    case NumberPart::Point:
    case NumberPart::Fraction:
        if (digit) {
            part = NumberPart::Fraction;
            number.digit(d, true);
            return true;
        }
        if (part == NumberPart::Point)
            break;
        return exponentOrEnd(c);
    case NumberPart::Exponent:
        if (c == '+' || c == '-') {
            part = NumberPart::ExponentSign;
            number.exponentNegative = c == '-';
            return true;
        }
        if (!digit)
            break;
        part = NumberPart::ExponentDigits;
        number.exponentDigit(d);
        return true;
    case NumberPart::ExponentSign:
    case NumberPart::ExponentDigits:
        if (digit) {
            part = NumberPart::ExponentDigits;
            number.exponentDigit(d);
            return true;
        }
        if (part == NumberPart::ExponentSign)
            break;
        // Returns false so the ending byte is read again in AfterValue or AfterRoot.
        endNumber();
        return false;
    }
    state = State::Broken;
    return true;
}

bool JsonChecker::exponentOrEnd(unsigned char c) {
    if (c == 'e' || c == 'E') {
        part = NumberPart::Exponent;
        return true;
    }
    endNumber();
    return false;
}

void JsonChecker::endNumber() {
    const bool complete = part == NumberPart::Zero || part == NumberPart::Integer || part == NumberPart::Fraction ||
                          part == NumberPart::ExponentDigits;
    // "-", "1.", "1e" and "1e+" end here, incomplete, and break the text.
    if (!complete) {
        state = State::Broken;
        return;
    }
    if (reading >= 0)
        members[reading].valid = number.whole(members[reading].value);
    endValue();
}

// Keeps the value as digits times ten to the power of zeros. For example, "1000" holds digits 1
// and zeros 3; with 12 and two zeros held back, a 3 multiplies three times and gives 12003.
void JsonChecker::NumberValue::digit(unsigned d, bool inFraction) {
    if (inFraction && fractionDigits < kCountLimit)
        ++fractionDigits;
    if (d == 0) {
        // Leading zeros are nothing; trailing ones wait for what follows.
        if (digits != 0 && zeros < kCountLimit)
            ++zeros;
        return;
    }
    // Once too long, later digits only grow the counts above.
    if (tooLong)
        return;
    // The zeros held back and d join the digits. At most twenty steps:
    // digits is not zero while zeros are held back.
    for (std::int64_t i = 0; i <= zeros; ++i) {
        if (digits > UINT64_MAX / 10) {
            tooLong = true;
            return;
        }
        digits *= 10;
    }
    if (digits > UINT64_MAX - d) {
        tooLong = true;
        return;
    }
    digits += d;
    zeros = 0;
}

void JsonChecker::NumberValue::exponentDigit(unsigned d) {
    // Saturates at kCountLimit, so later arithmetic on the power cannot overflow.
    exponent = exponent >= kCountLimit / 10 ? kCountLimit : exponent * 10 + static_cast<std::int64_t>(d);
}

bool JsonChecker::NumberValue::whole(std::uint64_t& out) const {
    // Zero however it is written: "-0", "0.0e5".
    if (digits == 0 && !tooLong) {
        out = 0;
        return true;
    }
    // Anything else whole is at least its significant digits.
    if (negative || tooLong)
        return false;
    // For example, "2.0" gives 1 - 1 = 0, so the value is 2. "1.50" gives 1 - 2 = -1, not whole.
    // "1e2" gives 2, so the value is 100.
    std::int64_t power = zeros - fractionDigits + (exponentNegative ? -exponent : exponent);
    // The digits end in one that is not zero: a negative power leaves a
    // fraction.
    if (power < 0)
        return false;
    std::uint64_t value = digits;
    for (; power > 0; --power) {
        // A power that would pass 2^64 - 1 is not a whole number that fits.
        if (value > UINT64_MAX / 10)
            return false;
        value *= 10;
    }
    out = value;
    return true;
}

} // namespace Bridge
} // namespace FB
