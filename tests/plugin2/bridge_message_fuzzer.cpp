// Feeds arbitrary bytes to the bridge's reading side: the JSON checker, the
// message parser, the part joiner and the framing reader.
#include <fb/bridge/BridgeMessage.h>
#include <fb/bridge/NativeMessaging.h>

#include <cstdint>
#include <string>
#include <utility>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    // The checker reads a text in pieces as it reads it whole, as it must
    // over a message too long to keep.
    FB::Bridge::JsonChecker whole, pieces;
    whole.feed(text);
    whole.finish();
    const std::size_t cut = size ? data[0] % size : 0;
    pieces.feed(text.data(), cut);
    pieces.feed(text.data() + cut, size - cut);
    pieces.finish();
    if (whole.wellFormed() != pieces.wellFormed() || whole.textValid() != pieces.textValid() ||
        whole.tooDeep() != pieces.tooDeep() || whole.values() != pieces.values())
        __builtin_trap();
    using Member = FB::Bridge::JsonChecker::Member;
    for (const Member member : {Member::Id, Member::Object, Member::Function}) {
        std::uint64_t a = 0, b = 0;
        if (whole.wholeMember(member, a) != pieces.wholeMember(member, b) || a != b)
            __builtin_trap();
    }
    Json::Value v;
    FB::Bridge::MessageNumbers numbers;
    std::string error;
    static FB::NativeMessaging::PartJoiner joiner(1 << 16);
    if (FB::Bridge::parseJson(text, v, error, numbers)) {
        // The checker reads each number exactly; the parser does too for a
        // number written as an integer, and its double for one below 2^53.
        const std::pair<std::string, const Json::Value*> read[] = {
            {"id", &numbers.id}, {"object", &numbers.object}, {"function", &numbers.function}};
        for (const auto& [key, exact] : read) {
            const Json::Value* parsed = v.isObject() ? v.find(key.data(), key.data() + key.size()) : nullptr;
            if (!parsed || !parsed->isNumeric())
                continue;
            const bool integer = parsed->type() == Json::intValue || parsed->type() == Json::uintValue;
            if (integer && parsed->isUInt64() && (exact->isNull() || exact->asUInt64() != parsed->asUInt64()))
                __builtin_trap();
            if (!exact->isNull() && exact->asUInt64() < (std::uint64_t(1) << 53) &&
                parsed->asDouble() != static_cast<double>(exact->asUInt64()))
                __builtin_trap();
        }
        FB::Bridge::Request r;
        Json::Value id;
        FB::Bridge::parseRequest(v, numbers, r, id, error);
        std::string whole;
        joiner.feed(v, whole, error);
    }
    if (size <= 65536) {
        int fds[2];
        if (::pipe(fds) == 0) {
            if (::write(fds[1], data, size) == static_cast<ssize_t>(size)) {
                ::close(fds[1]);
                FB::NativeMessaging::FrameReader reader(fds[0], 1 << 16);
                std::string payload;
                for (;;) {
                    auto status = reader.next(payload);
                    if (status != FB::NativeMessaging::ReadStatus::Message &&
                        status != FB::NativeMessaging::ReadStatus::Empty)
                        break;
                }
            } else {
                ::close(fds[1]);
            }
            ::close(fds[0]);
        }
    }
    return 0;
}
