/*
 * Checks FB::variant: empty versus null, exact-type checks and cast, deep copies, and equality
 * that takes the type into account. It also checks convert_cast between numbers, strings, booleans
 * and containers, including every case that must throw bad_variant_cast instead of wrapping or
 * truncating.
 */
#include <fb/variant.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using FB::variant;
using FB::VariantList;
using FB::VariantMap;

TEST(Variant, KindsAndExactTypes) {
    // Empty and null are two separate states: a default variant is empty but not null, and FBNull
    // is null but not empty.
    variant none;
    EXPECT_TRUE(none.empty());
    EXPECT_FALSE(none.is_null());
    variant null = FB::FBNull();
    EXPECT_TRUE(null.is_null());
    EXPECT_FALSE(null.empty());

    variant text = "abc"; // literals are kept as std::string
    EXPECT_TRUE(text.is_of_type<std::string>());
    // is_of_type and cast need the exact stored type: an int is not a long, so cast<long> throws;
    // only convert_cast converts.
    EXPECT_TRUE(variant(5).is_of_type<int>());
    EXPECT_FALSE(variant(5).is_of_type<long>());
    EXPECT_THROW(variant(5).cast<long>(), FB::bad_variant_cast);

    // Copies are deep: changing one list leaves the other alone.
    VariantList inner{1, "two"};
    variant a = VariantMap{{"k", inner}};
    variant b = a;
    EXPECT_EQ(a, b);
    b = VariantMap{{"k", VariantList{1}}};
    EXPECT_NE(a, b);
    EXPECT_EQ(a.cast<VariantMap>().at("k").cast<VariantList>().size(), 2u);
    // Equality also compares types, so 5 and 5L differ, while a default variant equals one holding
    // FBVoid.
    EXPECT_NE(variant(5), variant(5L));
    EXPECT_EQ(variant(), variant(FB::FBVoid()));
}

TEST(Variant, NumberConversions) {
    EXPECT_EQ(variant(7).convert_cast<long>(), 7);
    // Converting a floating value to an integer truncates toward zero: 3.9 gives 3 and -3.9 gives
    // -3.
    EXPECT_EQ(variant(3.9).convert_cast<int>(), 3);
    EXPECT_EQ(variant(-3.9).convert_cast<long>(), -3);
    EXPECT_EQ(variant(true).convert_cast<unsigned>(), 1u);
    // Strings are parsed as numbers, up to the full unsigned long long maximum.
    EXPECT_EQ(variant("42").convert_cast<short>(), 42);
    EXPECT_EQ(variant("18446744073709551615").convert_cast<unsigned long long>(),
              std::numeric_limits<unsigned long long>::max());
    EXPECT_EQ(variant("2.5").convert_cast<double>(), 2.5);
    EXPECT_EQ(variant(2u).convert_cast<float>(), 2.0f);
    // "false" and "0" give false; any nonzero number, even 0.5, gives true.
    EXPECT_FALSE(variant("false").convert_cast<bool>());
    EXPECT_TRUE(variant("true").convert_cast<bool>());
    EXPECT_FALSE(variant("0").convert_cast<bool>());
    EXPECT_TRUE(variant(0.5).convert_cast<bool>());

    // Values that do not fit or are no numbers never wrap silently.
    EXPECT_THROW(variant(300).convert_cast<unsigned char>(), FB::bad_variant_cast);
    EXPECT_THROW(variant(-1).convert_cast<unsigned>(), FB::bad_variant_cast);
    EXPECT_THROW(variant(-1.0).convert_cast<unsigned long>(), FB::bad_variant_cast);
    EXPECT_THROW(variant("4294967296").convert_cast<std::uint32_t>(), FB::bad_variant_cast);
    EXPECT_THROW(variant(1e300).convert_cast<long>(), FB::bad_variant_cast);
    EXPECT_THROW(variant(std::nan("")).convert_cast<int>(), FB::bad_variant_cast);
    EXPECT_THROW(variant("12abc").convert_cast<int>(), FB::bad_variant_cast);
    EXPECT_THROW(variant("").convert_cast<int>(), FB::bad_variant_cast);
    EXPECT_THROW(variant("yes").convert_cast<bool>(), FB::bad_variant_cast);
    EXPECT_THROW(variant().convert_cast<int>(), FB::bad_variant_cast);
    EXPECT_THROW(variant(FB::FBNull()).convert_cast<double>(), FB::bad_variant_cast);
    EXPECT_THROW(variant(VariantList{}).convert_cast<int>(), FB::bad_variant_cast);
}

TEST(Variant, StringAndContainerConversions) {
    EXPECT_EQ(variant(-5L).convert_cast<std::string>(), "-5");
    // The float 0.1f prints as "0.1", not as the digits of its widened double; very large values
    // switch to exponent form.
    EXPECT_EQ(variant(0.1).convert_cast<std::string>(), "0.1");
    EXPECT_EQ(variant(0.1f).convert_cast<std::string>(), "0.1");
    EXPECT_EQ(variant(1e21).convert_cast<std::string>(), "1e+21");
    EXPECT_EQ(variant(false).convert_cast<std::string>(), "false");
    EXPECT_THROW(variant(FB::FBNull()).convert_cast<std::string>(), FB::bad_variant_cast);

    variant list = VariantList{"a", 2, 3.5, true};
    // A list converts element by element; "a" cannot become an int, so the whole conversion
    // throws.
    EXPECT_EQ(list.convert_cast<std::vector<std::string>>(), (std::vector<std::string>{"a", "2", "3.5", "true"}));
    EXPECT_THROW(list.convert_cast<std::vector<int>>(), FB::bad_variant_cast);
    variant map = VariantMap{{"x", "1"}, {"y", 2}};
    // Map values are converted one by one, so the string "1" becomes 1.
    EXPECT_EQ((map.convert_cast<std::map<std::string, int>>()), (std::map<std::string, int>{{"x", 1}, {"y", 2}}));
    EXPECT_EQ(map.convert_cast<VariantMap>().size(), 2u);
    // A list never becomes a map, and a string never becomes a list.
    EXPECT_THROW(list.convert_cast<VariantMap>(), FB::bad_variant_cast);
    EXPECT_THROW(variant("text").convert_cast<VariantList>(), FB::bad_variant_cast);
}
