#pragma once
// The browsers' native-messaging framing: each message is a 32-bit length in
// native byte order followed by that many bytes of UTF-8 JSON. Browsers refuse
// host-to-browser messages over 1 MiB, and a frame's data URL can be larger,
// so a long message travels as "Part" messages that the other side joins:
//
//   {"cmd":"Part","count":N,"data":"<slice of the message text>","index":I,"part":P}
//
// Slices are cut on UTF-8 character boundaries; joined in index order they
// give the original message text. The reader and joiner accept parts in the
// browser-to-host direction too.

#include <json/value.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace FB {
namespace NativeMessaging {

// The largest payload a browser accepts from its host.
constexpr std::size_t kHostToBrowserLimit = 1024 * 1024;
// The largest message we take from the browser (one frame, or parts joined).
constexpr std::size_t kBrowserToHostLimit = 64 * 1024 * 1024;

// The length prefix followed by the payload.
std::string frame(const std::string& payload);

// The payloads that carry text within limit bytes each: the text itself
// when it fits, else Part messages with the given part id. limit must leave
// room for a part's envelope (at least 256 bytes).
std::vector<std::string> split(const std::string& text, std::size_t limit, std::uint64_t partId);

enum class ReadStatus {
    Message,   // payload holds one message
    End,       // the stream ended between messages
    Truncated, // the stream ended inside a length or a payload
    Empty,     // a length of 0; the stream stays in step
    Oversized, // a length above the limit; the stream cannot be trusted further
    ReadError, // the descriptor failed
};
const char* describe(ReadStatus status);

// Reads frames from a blocking descriptor. Not thread-safe.
class FrameReader {
public:
    FrameReader(int fd, std::size_t limit = kBrowserToHostLimit) : fd(fd), limit(limit) {}
    ReadStatus next(std::string& payload);

private:
    // Reads exactly n bytes; the number read when the stream ends early, or
    // -1 on a read error.
    long readFully(char* out, std::size_t n);
    int fd;
    std::size_t limit;
};

// Writes messages as frames, splitting long ones. Any thread may write; each
// message's frames go out together. Broken pipes are reported, not signalled.
class FrameWriter {
public:
    FrameWriter(int fd, std::size_t limit = kHostToBrowserLimit) : fd(fd), limit(limit) {}
    // False once a write failed (the reader went away); later writes fail too.
    bool write(const std::string& text);

private:
    // One frame whose payload is the pieces one after the other.
    bool writeFrame(std::initializer_list<std::pair<const char*, std::size_t>> pieces);
    std::mutex mutex;
    int fd;
    std::size_t limit;
    std::uint64_t nextPart = 1; // guarded by mutex
    bool failed = false;        // guarded by mutex
};

// Whether text is a "Call" of a page function whose first argument is an
// image data URL (a camera frame), and which function.
bool isFrameCall(const std::string& text, std::uint64_t& function);

// The host's outgoing messages, written in order on a thread of their own so
// that a browser that reads slowly never holds up the plug-in. Frames come
// faster than such a browser reads them; an unsent frame call is replaced by
// the next frame for the same function (which goes to the back), so at most
// one frame per function waits and an answer never waits behind a backlog.
// Every other message is kept and keeps its place.
class SendQueue {
public:
    // write returns false once the reader went away.
    explicit SendQueue(std::function<bool(const std::string&)> write);
    // close()
    ~SendQueue();
    SendQueue(const SendQueue&) = delete;
    SendQueue& operator=(const SendQueue&) = delete;

    // Any thread. False once a write failed (the message is dropped).
    bool push(std::string text);
    // Messages waiting, not counting one being written.
    std::size_t waiting() const;
    // Writes what is waiting (or drops it after a failed write), then ends
    // the writing thread.
    void close();

private:
    struct Entry {
        std::string text;
        bool frame;
        std::uint64_t function;
    };
    void run();
    std::function<bool(const std::string&)> write;
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::deque<Entry> queue; // guarded by mutex
    bool closing = false;    // guarded by mutex
    bool failed = false;     // guarded by mutex
    std::thread writer;
};

// Joins Part messages back into message texts.
class PartJoiner {
public:
    enum class Status { NotPart, Pending, Complete, Error };
    explicit PartJoiner(std::size_t limit = kBrowserToHostLimit) : limit(limit) {}
    // message is one parsed message. Complete: whole holds the joined text.
    // Error: error says why; that part id is forgotten.
    Status feed(const Json::Value& message, std::string& whole, std::string& error);

private:
    struct Pending {
        std::uint64_t count = 0;
        std::uint64_t next = 0;
        std::string text;
    };
    static constexpr std::size_t kMaxOpen = 8;
    std::map<std::uint64_t, Pending> open;
    std::size_t limit;
};

} // namespace NativeMessaging
} // namespace FB
