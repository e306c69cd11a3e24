#include "fb/variant.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace FB {

// type_info::name is implementation-defined, so the message may show mangled names.
bad_variant_cast::bad_variant_cast(const std::type_info& from, const std::type_info& to)
    : message(std::string("cannot convert variant holding ") + from.name() + " to " + to.name()) {}

namespace variant_detail {
namespace {

enum class Kind { Other, Bool, Signed, Unsigned, Floating, String };

// Only the field that matches kind is meaningful. text points into the variant, so it is valid
// only while that variant lives unchanged.
struct Number {
    Kind kind = Kind::Other;
    bool b = false;
    long long s = 0;
    unsigned long long u = 0;
    double d = 0;
    const std::string* text = nullptr;
};

template <class T>
bool take(const variant& v, Number& n) {
    if (!v.is_of_type<T>())
        return false;
    const T& x = v.cast<T>();
    if constexpr (std::is_same_v<T, bool>) {
        n.kind = Kind::Bool;
        n.b = x;
    } else if constexpr (std::is_floating_point_v<T>) {
        n.kind = Kind::Floating;
        n.d = static_cast<double>(x);
    } else if constexpr (std::is_signed_v<T>) {
        n.kind = Kind::Signed;
        n.s = x;
    } else {
        n.kind = Kind::Unsigned;
        n.u = x;
    }
    return true;
}

Number classify(const variant& v) {
    Number n;
    if (v.is_of_type<std::string>()) {
        n.kind = Kind::String;
        n.text = &v.cast<std::string>();
        return n;
    }
    // The chain stops at the first exact match; a type not listed leaves kind Other.
    take<bool>(v, n) || take<char>(v, n) || take<signed char>(v, n) || take<unsigned char>(v, n) ||
        take<short>(v, n) || take<unsigned short>(v, n) || take<int>(v, n) || take<unsigned int>(v, n) ||
        take<long>(v, n) || take<unsigned long>(v, n) || take<long long>(v, n) ||
        take<unsigned long long>(v, n) || take<float>(v, n) || take<double>(v, n);
    return n;
}

template <class T>
bool parseWhole(const std::string& text, T& out) {
    const char* end = text.data() + text.size();
    auto r = std::from_chars(text.data(), end, out);
    // The whole text must be consumed: "12abc" or " 12" fails. Integer parsing takes a leading '-'
    // but not '+'.
    return r.ec == std::errc() && r.ptr == end && !text.empty();
}

// A string becomes the number it spells: an integer when it is one, else a
// floating value; anything else does not convert.
Number parseNumber(const Number& n, const variant& v, const std::type_info& to) {
    Number out;
    const std::string& t = *n.text;
    // Signed is tried first, unsigned then catches integers above the long long maximum, and
    // double takes the rest: "300" gives Signed 300, "1e3" gives Floating 1000.
    if (parseWhole(t, out.s)) {
        out.kind = Kind::Signed;
    } else if (parseWhole(t, out.u)) {
        out.kind = Kind::Unsigned;
    } else if (parseWhole(t, out.d)) {
        out.kind = Kind::Floating;
    } else {
        throw bad_variant_cast(v.get_type(), to);
    }
    return out;
}

// Bool passes through unchanged, so every numeric target also accepts true and false.
Number numeric(const variant& v, const std::type_info& to) {
    Number n = classify(v);
    if (n.kind == Kind::String)
        return parseNumber(n, v, to);
    if (n.kind == Kind::Other)
        throw bad_variant_cast(v.get_type(), to);
    return n;
}

} // namespace

bool toBool(const variant& v) {
    Number n = classify(v);
    if (n.kind == Kind::String) {
        // Only these exact spellings count. "1" parses to Signed 1 and gives true, "0.0" gives
        // false, and "True" fails to parse and throws.
        if (*n.text == "true")
            return true;
        if (*n.text == "false")
            return false;
        n = parseNumber(n, v, typeid(bool));
    }
    switch (n.kind) {
    case Kind::Bool: return n.b;
    case Kind::Signed: return n.s != 0;
    case Kind::Unsigned: return n.u != 0;
    case Kind::Floating: return n.d != 0;
    default: throw bad_variant_cast(v.get_type(), typeid(bool));
    }
}

long long toSigned(const variant& v, long long lo, long long hi, const std::type_info& to) {
    Number n = numeric(v, to);
    switch (n.kind) {
    case Kind::Bool: return n.b ? 1 : 0;
    case Kind::Signed:
        if (n.s >= lo && n.s <= hi)
            return n.s;
        break;
    case Kind::Unsigned:
        // lo is never above 0 for a signed target, so only the upper bound matters: unsigned 200
        // into signed char exceeds 127 and throws.
        if (n.u <= static_cast<unsigned long long>(hi))
            return static_cast<long long>(n.u);
        break;
    case Kind::Floating: {
        // Page numbers arrive as doubles; the fraction is dropped.
        double t = std::trunc(n.d);
        // The t < -lo bound keeps the cast into long long in range before hi is checked. For int,
        // 3.9 gives 3 and -7.9 gives -7. For long long, 1e19 fails the bound and NaN fails
        // isfinite, and both throw.
        if (std::isfinite(t) && t >= static_cast<double>(lo) && t < -static_cast<double>(lo) &&
            static_cast<long long>(t) <= hi)
            return static_cast<long long>(t);
        break;
    }
    default: break;
    }
    throw bad_variant_cast(v.get_type(), to);
}

unsigned long long toUnsigned(const variant& v, unsigned long long hi, const std::type_info& to) {
    Number n = numeric(v, to);
    switch (n.kind) {
    case Kind::Bool: return n.b ? 1 : 0;
    case Kind::Signed:
        // A negative value throws rather than wrapping, so -1 into unsigned int fails.
        if (n.s >= 0 && static_cast<unsigned long long>(n.s) <= hi)
            return static_cast<unsigned long long>(n.s);
        break;
    case Kind::Unsigned:
        if (n.u <= hi)
            return n.u;
        break;
    case Kind::Floating: {
        double t = std::trunc(n.d);
        // Truncation makes -0.5 into -0, which passes t >= 0 and gives 0. 300.7 into unsigned char
        // truncates to 300, which exceeds 255 and throws.
        if (std::isfinite(t) && t >= 0 && t < 18446744073709551616.0 &&
            static_cast<unsigned long long>(t) <= hi)
            return static_cast<unsigned long long>(t);
        break;
    }
    default: break;
    }
    throw bad_variant_cast(v.get_type(), to);
}

double toDouble(const variant& v, const std::type_info& to) {
    Number n = numeric(v, to);
    switch (n.kind) {
    case Kind::Bool: return n.b ? 1.0 : 0.0;
    case Kind::Signed: return static_cast<double>(n.s);
    case Kind::Unsigned: return static_cast<double>(n.u);
    case Kind::Floating: return n.d;
    default: throw bad_variant_cast(v.get_type(), to);
    }
}

std::string toString(const variant& v) {
    Number n = classify(v);
    // 64 chars hold the shortest form of any double or 64-bit integer.
    char buf[64];
    std::to_chars_result r{};
    switch (n.kind) {
    case Kind::String: return *n.text;
    case Kind::Bool: return n.b ? "true" : "false";
    case Kind::Signed: r = std::to_chars(buf, buf + sizeof buf, n.s); break;
    case Kind::Unsigned: r = std::to_chars(buf, buf + sizeof buf, n.u); break;
    case Kind::Floating:
        // A float is written at its own precision, so 0.1f reads "0.1".
        if (v.is_of_type<float>())
            r = std::to_chars(buf, buf + sizeof buf, v.cast<float>());
        else
            r = std::to_chars(buf, buf + sizeof buf, n.d);
        break;
    default: throw bad_variant_cast(v.get_type(), typeid(std::string));
    }
    // to_chars writes no terminator; r.ptr marks where the text ends.
    return std::string(buf, r.ptr);
}

} // namespace variant_detail
} // namespace FB
