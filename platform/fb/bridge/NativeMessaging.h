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
#include <process/WakeUp.h>

#include <chrono>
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
// A page sends calls and small arguments, never pictures.
constexpr std::size_t kBrowserToHostLimit = 4 * 1024 * 1024;
// The longest frame a browser sends. A longer length means the stream is
// out of step; a frame between the two limits is read past and refused.
constexpr std::size_t kFramingLimit = 64 * 1024 * 1024;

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
    TooLong,   // a frame over the message limit, read past unkept; the stream stays in step
    Oversized, // a length above the framing limit; the stream cannot be trusted further
    ReadError, // the descriptor failed
    Stopped,   // the stop signal was raised
};
const char* describe(ReadStatus status);

// Ends the waits of FrameReaders and FrameWriters from another thread: once
// raised, a read or write that would wait gives up. Cannot be lowered.
typedef process::WakeUp StopSignal;

// Reads frames from a descriptor. Not thread-safe. With a stop signal every
// wait for input also ends when it is raised (Stopped); without one the
// reads block.
class FrameReader {
public:
    FrameReader(int fd, std::size_t limit = kBrowserToHostLimit, std::size_t framing = kFramingLimit,
                const StopSignal* stop = nullptr)
        : fd(fd), limit(limit), framing(framing < limit ? limit : framing), stop(stop) {}
    // A message over the limit is never kept: it costs one small buffer.
    ReadStatus next(std::string& payload);
    // After TooLong: the request id the message read past names
    // (Bridge::requestIdOf), found as it went by; null when none.
    const Json::Value& tooLongId() const { return skippedId; }

private:
    // Reads exactly n bytes; the number read when the stream ends early, -1
    // on a read error, -2 when stopped.
    long readFully(char* out, std::size_t n);
    // Reads n bytes and keeps none but the request id they name.
    long skip(std::size_t n);
    int fd;
    std::size_t limit;
    std::size_t framing;
    const StopSignal* stop;
    Json::Value skippedId;
};

// A descriptor that writes to where fd writes, for a FrameWriter with a stop
// signal: its writes never wait, so the signal can end a write that the
// reader never takes. fd's own mode is left alone, since whoever else holds
// that end shares it: a pipe or terminal is opened anew, non-blocking; a
// socket is duplicated (the writer sends with MSG_DONTWAIT); so is anything
// else. Close-on-exec, so no child of ours holds the browser's pipe open.
// -1 with errno on failure.
int openNonBlockingWriter(int fd);

// Writes messages as frames, splitting long ones. Any thread may write; each
// message's frames go out together. Broken pipes are reported, not signalled.
// With a stop signal, a write waits for room only until it is raised, which
// needs a descriptor from openNonBlockingWriter.
class FrameWriter {
public:
    FrameWriter(int fd, std::size_t limit = kHostToBrowserLimit, const StopSignal* stop = nullptr)
        : fd(fd), limit(limit), stop(stop) {}
    // False once a write failed (the reader went away, or stopped); later
    // writes fail too.
    bool write(const std::string& text);

private:
    // One frame whose payload is the pieces one after the other.
    bool writeFrame(std::initializer_list<std::pair<const char*, std::size_t>> pieces);
    std::mutex mutex;
    int fd;
    std::size_t limit;
    const StopSignal* stop;
    std::uint64_t nextPart = 1; // guarded by mutex
    bool failed = false;        // guarded by mutex
};

// Whether text is a "Call" of a page function, and which function.
bool isCall(const std::string& text, std::uint64_t& function);
// The same for a call whose first argument is an image data URL (a camera
// frame).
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
    // Any thread: the calls of that page function that wait are dropped
    // (the page let go of it); one being written goes out whole.
    void forget(std::uint64_t function);
    // Messages waiting, not counting one being written.
    std::size_t waiting() const;
    // Bytes of the messages that are not frames (answers, alerts, other
    // calls) waiting or being written: what a browser that stops reading
    // would let grow, unlike the frames, which replace one another.
    std::size_t waitingBytes() const;
    // Waits until at most limit such bytes wait, a write failed or close
    // began, or until passes; true when at most limit wait.
    bool waitForRoom(std::size_t limit, std::chrono::steady_clock::time_point until);
    // A write failed: the reader went away.
    bool broken() const;
    // Waits until everything pushed is written, or a write failed, or until
    // passes; true when nothing is left to write.
    bool drain(std::chrono::steady_clock::time_point until);
    // Writes what is waiting (or drops it after a failed write), then ends
    // the writing thread. A write the reader never takes keeps it waiting:
    // drain first, and stop the writer when that did not do.
    void close();

private:
    struct Entry {
        std::string text;
        bool call;
        bool frame;
        std::uint64_t function; // of a call
    };
    void run();
    std::function<bool(const std::string&)> write;
    mutable std::mutex mutex;
    std::condition_variable wake; // something to write, or closing
    std::condition_variable idle; // the writer finished an entry, or entries were dropped
    std::deque<Entry> queue; // guarded by mutex
    std::size_t bytes = 0;   // guarded by mutex; see waitingBytes
    bool writing = false;    // guarded by mutex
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
