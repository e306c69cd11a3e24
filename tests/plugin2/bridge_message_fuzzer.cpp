// Feeds arbitrary bytes to the bridge's reading side: the message parser,
// the part joiner and the framing reader.
#include <fb/bridge/BridgeMessage.h>
#include <fb/bridge/NativeMessaging.h>

#include <cstdint>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    Json::Value v;
    std::string error;
    static FB::NativeMessaging::PartJoiner joiner(1 << 16);
    if (FB::Bridge::parseJson(text, v, error)) {
        FB::Bridge::Request r;
        Json::Value id;
        FB::Bridge::parseRequest(v, r, id, error);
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
                while (reader.next(payload) == FB::NativeMessaging::ReadStatus::Message ||
                       reader.next(payload) == FB::NativeMessaging::ReadStatus::Empty) {
                }
            } else {
                ::close(fds[1]);
            }
            ::close(fds[0]);
        }
    }
    return 0;
}
