#pragma once
// FB::variant: the kit's script value. Holds any copyable C++ value; the
// kinds that travel between page and plug-in (null, empty, bool, the integer
// and floating kinds, string, array, map of string to variant) convert into
// one another with convert_cast. Other held types (page objects, for
// instance) are reached with cast<T>() or by specialising
// FB::variant_detail::converter<T>.

#include <limits>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

namespace FB {

class variant;
using VariantList = std::vector<variant>;
using VariantMap = std::map<std::string, variant>;

// The page's null (JavaScript null), distinct from "no value at all".
struct FBNull {
    bool operator==(const FBNull&) const { return true; }
};
// No value: a default-constructed variant holds this.
struct FBVoid {
    bool operator==(const FBVoid&) const { return true; }
};

// Raised when a variant cannot give the requested type: the held kind does
// not convert, or the value does not fit (e.g. 300 into unsigned char).
class bad_variant_cast : public std::bad_cast {
public:
    bad_variant_cast(const std::type_info& from, const std::type_info& to);
    const char* what() const noexcept override { return message.c_str(); }

private:
    std::string message;
};

namespace variant_detail {

template <class T, class = void>
struct has_equal : std::false_type {};
template <class T>
struct has_equal<T, std::void_t<decltype(std::declval<const T&>() == std::declval<const T&>())>>
    : std::true_type {};

struct holder_base {
    virtual ~holder_base() = default;
    virtual std::unique_ptr<holder_base> clone() const = 0;
    virtual const std::type_info& type() const = 0;
    virtual bool equals(const holder_base& other) const = 0;
};

template <class T>
struct holder final : holder_base {
    explicit holder(T v) : value(std::move(v)) {}
    std::unique_ptr<holder_base> clone() const override { return std::make_unique<holder>(value); }
    const std::type_info& type() const override { return typeid(T); }
    bool equals(const holder_base& other) const override {
        if (other.type() != typeid(T))
            return false;
        if constexpr (has_equal<T>::value)
            return value == static_cast<const holder&>(other).value;
        else
            return this == &other;
    }
    T value;
};

// String literals and char arrays are stored as std::string.
template <class T>
using stored_t = std::conditional_t<std::is_array_v<std::remove_reference_t<T>> ||
                                        std::is_same_v<std::decay_t<T>, const char*> ||
                                        std::is_same_v<std::decay_t<T>, char*>,
                                    std::string, std::decay_t<T>>;

// Specialise to teach convert_cast a new target type. The primary form
// accepts only the exact held type.
template <class T, class = void>
struct converter {
    static T convert(const variant& v);
};

} // namespace variant_detail

class variant {
public:
    variant() = default;
    variant(const variant& other) : content(other.content ? other.content->clone() : nullptr) {}
    variant(variant&& other) noexcept = default;
    variant& operator=(const variant& other) {
        if (this != &other)
            content = other.content ? other.content->clone() : nullptr;
        return *this;
    }
    variant& operator=(variant&& other) noexcept = default;

    template <class T, class = std::enable_if_t<!std::is_same_v<std::decay_t<T>, variant>>>
    variant(T&& value) // NOLINT: implicit on purpose, like the page's values
        : content(make(std::forward<T>(value))) {}

    template <class T, class = std::enable_if_t<!std::is_same_v<std::decay_t<T>, variant>>>
    variant& operator=(T&& value) {
        content = make(std::forward<T>(value));
        return *this;
    }

    // True when nothing is held (default-constructed or reset).
    bool empty() const { return get_type() == typeid(FBVoid); }
    bool is_null() const { return get_type() == typeid(FBNull); }
    void reset() { content.reset(); }

    const std::type_info& get_type() const { return content ? content->type() : typeid(FBVoid); }

    // Exact type test: an int is not a long here.
    template <class T>
    bool is_of_type() const {
        return get_type() == typeid(T);
    }

    // The held value itself; throws bad_variant_cast unless T is the held type.
    template <class T>
    const T& cast() const {
        if (!content || content->type() != typeid(T))
            throw bad_variant_cast(get_type(), typeid(T));
        return static_cast<const variant_detail::holder<T>&>(*content).value;
    }

    // The held value converted to T by the kit's rules (see converter).
    template <class T>
    T convert_cast() const {
        return variant_detail::converter<T>::convert(*this);
    }

    // Same held type and equal value. Values of types without == are equal
    // only to themselves.
    friend bool operator==(const variant& a, const variant& b) {
        if (!a.content || !b.content)
            return a.get_type() == b.get_type();
        return a.content->equals(*b.content);
    }
    friend bool operator!=(const variant& a, const variant& b) { return !(a == b); }

private:
    template <class T>
    static std::unique_ptr<variant_detail::holder_base> make(T&& value) {
        using S = variant_detail::stored_t<T>;
        if constexpr (std::is_same_v<S, FBVoid>)
            return nullptr;
        else
            return std::make_unique<variant_detail::holder<S>>(S(std::forward<T>(value)));
    }

    std::unique_ptr<variant_detail::holder_base> content;
};

namespace variant_detail {

template <class T, class E>
T converter<T, E>::convert(const variant& v) {
    return v.cast<T>();
}

// Numbers and bool: from any numeric kind, bool, or a string holding a
// number ("true"/"false" for bool). Out-of-range values throw.
bool toBool(const variant& v);
long long toSigned(const variant& v, long long lo, long long hi, const std::type_info& to);
unsigned long long toUnsigned(const variant& v, unsigned long long hi, const std::type_info& to);
double toDouble(const variant& v, const std::type_info& to);
// Text of a string, bool or number; numbers in their shortest exact form.
std::string toString(const variant& v);

template <class T>
struct converter<T, std::enable_if_t<std::is_arithmetic_v<T>>> {
    static T convert(const variant& v) {
        if constexpr (std::is_same_v<T, bool>)
            return toBool(v);
        else if constexpr (std::is_floating_point_v<T>)
            return static_cast<T>(toDouble(v, typeid(T)));
        else if constexpr (std::is_signed_v<T>)
            return static_cast<T>(toSigned(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), typeid(T)));
        else
            return static_cast<T>(toUnsigned(v, std::numeric_limits<T>::max(), typeid(T)));
    }
};

template <>
struct converter<std::string> {
    static std::string convert(const variant& v) { return toString(v); }
};

template <>
struct converter<variant> {
    static variant convert(const variant& v) { return v; }
};

// An array converts element by element into a vector of any convertible type.
template <class U>
struct converter<std::vector<U>> {
    static std::vector<U> convert(const variant& v) {
        const VariantList& list = v.cast<VariantList>();
        std::vector<U> out;
        out.reserve(list.size());
        for (const variant& e : list)
            out.push_back(e.convert_cast<U>());
        return out;
    }
};

template <class U>
struct converter<std::map<std::string, U>> {
    static std::map<std::string, U> convert(const variant& v) {
        const VariantMap& map = v.cast<VariantMap>();
        std::map<std::string, U> out;
        for (const auto& entry : map)
            out.emplace(entry.first, entry.second.convert_cast<U>());
        return out;
    }
};

} // namespace variant_detail

} // namespace FB

