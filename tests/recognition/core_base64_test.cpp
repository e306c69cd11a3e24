#include <gtest/gtest.h>

#include <string>

#include "Base64.h"

using SVIPTypes::base64_decode;
using SVIPTypes::base64_encode;

namespace {

std::string encode(const std::string& s) {
    return base64_encode(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

const std::pair<const char*, const char*> kRfcVectors[] = {
    {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
};

}  // namespace

TEST(Base64, EncodesAndDecodesTheRfcVectors) {
    for (const auto& v : kRfcVectors) {
        EXPECT_EQ(encode(v.first), v.second) << v.first;
        EXPECT_EQ(base64_decode(v.second), v.first) << v.second;
        // The fill characters are optional for the decoder.
        std::string bare = v.second;
        bare.erase(bare.find_last_not_of('=') + 1);
        EXPECT_EQ(base64_decode(bare), v.first) << bare;
    }
}

TEST(Base64, RoundTripsEveryByteValue) {
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    for (size_t n : {size_t(253), size_t(254), size_t(256)}) {
        const std::string bytes = all.substr(0, n);
        const std::string text = encode(bytes);
        EXPECT_EQ(text.size(), (n + 2) / 3 * 4);
        EXPECT_EQ(base64_decode(text), bytes);
    }
    EXPECT_EQ(base64_encode(nullptr, 0), "");
}

TEST(Base64, DecoderStopsAtTheFirstCharacterOutsideTheAlphabet) {
    const struct {
        const char* text;
        const char* bytes;
    } cases[] = {
        {"Zm9v Zm9v", "foo"},    // a blank ends it
        {"Zm9v\nYmFy", "foo"},   // so does a line break
        {"Zm9vYmFy\r\n", "foobar"},
        {"Zm9v=Zm9v", "foo"},    // and a fill character in the middle
        {"=Zm9v", ""},           // a leading "=" gives nothing
        {"Z", ""},               // one character alone gives no byte
        {"Zm9vY", "foo"},        // ... also as the final group
        {"Zm9v*Ym", "foo"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(base64_decode(c.text), c.bytes) << c.text;
}

TEST(Base64, DecodedLengthCountsTheFinalPartialGroup) {
    // 3 per full group of four, then k - 1 for a final group of k.
    EXPECT_EQ(base64_decode("AAAAAA").size(), 4u);
    EXPECT_EQ(base64_decode("AAAAAAA").size(), 5u);
    EXPECT_EQ(base64_decode("AAAAA").size(), 3u);
}
