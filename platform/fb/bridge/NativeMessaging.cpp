/*
 * Carries messages as a 4-byte length in the machine's byte order followed by the JSON text.
 * FrameReader::next reads the length, turns away empty frames and lengths above framing, and reads
 * past those above limit through a JsonChecker so a refusal can still name the request.
 * FrameWriter::write sends one frame under its mutex. When a text is over limit, slicesOf cuts it
 * and each slice goes out as a "Part" message that shares one part id. SendQueue feeds texts to
 * that write on its own thread, and PartJoiner puts incoming parts back together.
 */
#include "fb/bridge/NativeMessaging.h"

#include "fb/bridge/BridgeMessage.h"
#include "fb/bridge/JsonScan.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <system_error>
#include <unistd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>

namespace FB {
namespace NativeMessaging {
namespace {

// Extra bytes that escaping [p, p + n) adds (2 for a quote or backslash, 6
// for a control character, in place of 1). Blocks without any are skipped
// whole.
std::size_t escapeExtra(const char* p, std::size_t n) {
    // Every 4096-byte block is checked at once with needsEscape, and only a block that has
    // something to escape is walked byte by byte. A 10000-byte text is read as 0–4095, 4096–8191
    // and 8192–9999.
    constexpr std::size_t kBlock = 4096;
    std::size_t extra = 0;
    for (std::size_t at = 0; at < n; at += kBlock) {
        std::size_t len = std::min(kBlock, n - at);
        if (!JsonScan::needsEscape(p + at, len))
            continue;
        for (std::size_t i = at; i < at + len; ++i) {
            unsigned char c = static_cast<unsigned char>(p[i]);
            extra += c < 0x20 ? 5 : (c == '"' || c == '\\') ? 1 : 0;
        }
    }
    return extra;
}

// Room for {"cmd":"Part","count":N,"data":"","index":I,"part":P} with
// 20-digit numbers.
constexpr std::size_t kEnvelope = 128;

void appendEscaped(std::string& out, const std::string& text, std::size_t from, std::size_t to) {
    static const char hex[] = "0123456789abcdef";
    constexpr std::size_t kBlock = 4096;
    std::size_t i = from;
    while (i < to) {
        std::size_t block = std::min(kBlock, to - i);
        if (!JsonScan::needsEscape(text.data() + i, block)) {
            out.append(text, i, block);
            i += block;
            continue;
        }
        // The inner loop moves i itself, so when the block is done i equals end and the outer
        // while goes on from there.
        for (std::size_t end = i + block; i < end; ++i) {
            unsigned char c = static_cast<unsigned char>(text[i]);
            if (c == '"' || c == '\\') {
                out += '\\';
                out += static_cast<char>(c);
            } else if (c < 0x20) {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += static_cast<char>(c);
            }
        }
    }
}

// part, index and count must pass this before asUInt64 reads them.
bool isUnsigned(const Json::Value& v) { return v.isUInt64() && v.isIntegral(); }

} // namespace

// For a pipe or character device, this opens /proc/self/fd/N to get a new open file description,
// so setting O_NONBLOCK there leaves other holders of fd alone. In every other case, or if that
// open fails, it returns a dup at 3 or above with close-on-exec. A dup shares the file status
// flags, which is why writeFrame reads them. It returns −1 when fstat or fcntl fails.
int openNonBlockingWriter(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return -1;
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
        // A new open file description of the same pipe: O_NONBLOCK set on it
        // is ours alone. Fails when the pipe has no reader left, and then a
        // plain copy fails its first write anyway.
        const int fresh = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fresh >= 0)
            return fresh;
    }
    return ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

std::string frame(const std::string& payload) {
    // On a little-endian machine, "hi" is framed as 02 00 00 00 'h' 'i'.
    std::uint32_t n = static_cast<std::uint32_t>(payload.size());
    std::string out(sizeof n, '\0');
    std::memcpy(&out[0], &n, sizeof n);
    return out + payload;
}

namespace {

// One part: text[from, to) and whether any of it needs escaping.
struct Slice {
    std::size_t from, to;
    // Holds when escapeExtra for the slice is zero, so its bytes can be written straight from the
    // text.
    bool plain;
};

// Cuts a text that does not fit in limit into the slices of its parts.
std::vector<Slice> slicesOf(const std::string& text, std::size_t limit) {
    // This is the room each part leaves for data after the envelope. With a limit of 1000 the
    // budget is 872. At a limit of 256 or below it stays at 128.
    const std::size_t budget = limit > 2 * kEnvelope ? limit - kEnvelope : kEnvelope;
    std::vector<Slice> slices;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t cut = std::min(text.size(), from + budget);
        // Never inside a UTF-8 sequence.
        while (cut < text.size() && cut > from + 1 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            --cut;
        // Shrink until the escaped slice fits; every byte takes at least one.
        std::size_t extra = escapeExtra(text.data() + from, cut - from);
        // Moves the cut back by the overshoot, then recounts, since escapes may have left with the
        // bytes cut off. Example: with a budget of 872, 872 raw bytes holding 10 quotes overshoot
        // by 10, so the cut moves back 10. A slice always keeps at least one byte, so the loop
        // always advances.
        while (cut - from + extra > budget && cut > from + 1) {
            cut = std::max(from + 1, cut - (cut - from + extra - budget));
            while (cut < text.size() && cut > from + 1 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
                --cut;
            extra = escapeExtra(text.data() + from, cut - from);
        }
        slices.push_back({from, cut, extra == 0});
        // Each slice starts where the last one ended, so the slices cover the text with no gap.
        from = cut;
    }
    return slices;
}

std::string partHead(std::size_t count) {
    // count does not change between parts, so FrameWriter::write builds this head once and reuses
    // it for every part.
    return "{\"cmd\":\"Part\",\"count\":" + std::to_string(count) + ",\"data\":\"";
}

std::string partTail(std::size_t index, std::uint64_t id) {
    // index counts from 0. part is the id shared by every part of one text.
    return "\",\"index\":" + std::to_string(index) + ",\"part\":" + std::to_string(id) + "}";
}

} // namespace

// Builds the same parts as FrameWriter::write, but as whole strings in memory. A text that fits is
// returned unchanged as the only element.
std::vector<std::string> split(const std::string& text, std::size_t limit, std::uint64_t partId) {
    if (text.size() <= limit)
        return {text};
    std::vector<Slice> slices = slicesOf(text, limit);
    std::vector<std::string> out;
    for (std::size_t k = 0; k < slices.size(); ++k) {
        std::string part = partHead(slices.size());
        appendEscaped(part, text, slices[k].from, slices[k].to);
        out.push_back(part + partTail(k, partId));
    }
    return out;
}

const char* describe(ReadStatus status) {
    switch (status) {
    case ReadStatus::Message: return "message";
    case ReadStatus::End: return "end of input";
    case ReadStatus::Truncated: return "Truncated message";
    case ReadStatus::Empty: return "Empty message";
    // TooLong is a length up to framing but over limit, whose bytes were read and dropped.
    // Oversized is a length over framing, whose bytes are not read.
    case ReadStatus::TooLong: return "Message too long";
    case ReadStatus::Oversized: return "Message too long";
    case ReadStatus::ReadError: return "Read error";
    case ReadStatus::Stopped: return "Stopped";
    }
    return "unknown";
}

// Returns the bytes read, which is fewer than n only when input ends. It returns −1 on a read
// error and −2 when stop interrupts the wait. Without stop, the read blocks. EINTR is retried.
long FrameReader::readFully(char* out, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        if (stop && process::waitReady(fd, POLLIN, stop) == process::Wait::Interrupted)
            return -2;
        ssize_t r = ::read(fd, out + got, n - got);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (r == 0)
            break;
        got += static_cast<std::size_t>(r);
    }
    return static_cast<long>(got);
}

// Reads and drops n bytes through a 64 KiB buffer, feeding every byte to the checker so skippedId
// can hold the request id. It stops at the first short read and returns the bytes consumed, or
// readFully's negative code.
long FrameReader::skip(std::size_t n) {
    char buffer[64 * 1024];
    Bridge::JsonChecker check;
    std::size_t done = 0;
    while (done < n) {
        const std::size_t want = std::min(sizeof buffer, n - done);
        const long r = readFully(buffer, want);
        if (r < 0)
            return r;
        check.feed(buffer, static_cast<std::size_t>(r));
        done += static_cast<std::size_t>(r);
        if (static_cast<std::size_t>(r) < want)
            break;
    }
    check.finish();
    skippedId = Bridge::requestIdOf(check);
    return static_cast<long>(done);
}

ReadStatus FrameReader::next(std::string& payload) {
    payload.clear();
    // Cleared first, so skippedId only ever describes the frame being read now.
    skippedId = Json::Value();
    std::uint32_t n = 0;
    long got = readFully(reinterpret_cast<char*>(&n), sizeof n);
    if (got == -2)
        return ReadStatus::Stopped;
    if (got < 0)
        return ReadStatus::ReadError;
    if (got == 0)
        return ReadStatus::End;
    if (got < static_cast<long>(sizeof n))
        return ReadStatus::Truncated;
    if (n == 0)
        return ReadStatus::Empty;
    // framing is tested before limit. A length over framing is refused without touching its bytes,
    // and only one up to framing is skipped.
    if (n > framing)
        return ReadStatus::Oversized;
    if (n > limit) {
        const long r = skip(n);
        if (r == -2)
            return ReadStatus::Stopped;
        if (r < 0)
            return ReadStatus::ReadError;
        // If the input ended before all n bytes were skipped, the frame is reported as Truncated,
        // not TooLong.
        return static_cast<std::size_t>(r) < n ? ReadStatus::Truncated : ReadStatus::TooLong;
    }
    // Grown as bytes arrive, so a lying length costs no memory up front.
    constexpr std::size_t kChunk = 1 << 20;
    // Example: n = 3 MiB is read as three 1 MiB chunks, and memory grows only as each chunk
    // arrives.
    while (payload.size() < n) {
        std::size_t want = std::min<std::size_t>(kChunk, n - payload.size());
        std::size_t at = payload.size();
        payload.resize(at + want);
        long r = readFully(&payload[at], want);
        if (r == -2)
            return ReadStatus::Stopped;
        if (r < 0)
            return ReadStatus::ReadError;
        if (static_cast<std::size_t>(r) < want) {
            // A short read leaves in payload exactly the bytes that did arrive.
            payload.resize(at + static_cast<std::size_t>(r));
            return ReadStatus::Truncated;
        }
    }
    return ReadStatus::Message;
}

bool FrameWriter::writeFrame(std::initializer_list<std::pair<const char*, std::size_t>> pieces) {
    // The length and the pieces go out without being copied together: a
    // frame's data URL is large, and fresh memory is not free.
    std::size_t total = 0;
    for (const auto& p : pieces)
        total += p.second;
    // The prefix counts only the pieces, not its own four bytes. Those four are added to total
    // afterwards.
    std::uint32_t n = static_cast<std::uint32_t>(total);
    std::vector<iovec> parts;
    parts.push_back({&n, sizeof n});
    for (const auto& p : pieces)
        parts.push_back({const_cast<char*>(p.first), p.second});
    total += sizeof n;
    // A blocking descriptor (no non-blocking copy could be had) is written
    // PIPE_BUF bytes at a time once poll finds room, so a write never sits
    // in the kernel where a stop cannot reach it.
    const int flags = stop ? ::fcntl(fd, F_GETFL) : 0;
    // Writes are chunked and polled only when a stop exists and the descriptor's flags show it
    // blocking.
    const bool blocking = stop && flags >= 0 && !(flags & O_NONBLOCK);
    std::size_t done = 0;
    while (done < total) {
        if (blocking && process::waitReady(fd, POLLOUT, stop) == process::Wait::Interrupted)
            return false;
        std::vector<iovec> rest;
        // rest is rebuilt from parts, skipping the done bytes already sent. Example: parts of 4,
        // 30 and 2000 bytes with done = 10 give the last 24 bytes of the second part, then the
        // third. On a blocking descriptor, rest is capped at PIPE_BUF.
        std::size_t skip = done, room = blocking ? PIPE_BUF : total;
        for (const iovec& p : parts) {
            if (skip >= p.iov_len) {
                skip -= p.iov_len;
                continue;
            }
            if (room == 0)
                break;
            const std::size_t len = std::min(p.iov_len - skip, room);
            rest.push_back({static_cast<char*>(p.iov_base) + skip, len});
            room -= len;
            skip = 0;
        }
        msghdr message{};
        message.msg_iov = rest.data();
        message.msg_iovlen = rest.size();
        // sendmsg with MSG_NOSIGNAL where the descriptor is a socket; a plain
        // pipe relies on SIGPIPE being ignored by the host program.
        ssize_t w = ::sendmsg(fd, &message, MSG_NOSIGNAL | (stop ? MSG_DONTWAIT : 0));
        if (w < 0 && errno == ENOTSOCK)
            w = ::writev(fd, rest.data(), static_cast<int>(rest.size()));
        if (w < 0) {
            if (errno == EINTR)
                continue;
            if ((errno == EAGAIN || errno == EWOULDBLOCK) &&
                process::waitReady(fd, POLLOUT, stop) != process::Wait::Interrupted)
                continue;
            return false;
        }
        // A partial write only advances done, and the next pass resends from there.
        done += static_cast<std::size_t>(w);
    }
    return true;
}

bool FrameWriter::write(const std::string& text) {
    // The mutex keeps the parts of one text from mixing with other frames. failed is sticky: after
    // one failed write, every later call returns false.
    std::lock_guard<std::mutex> g(mutex);
    if (failed)
        return false;
    if (text.size() <= limit) {
        failed = !writeFrame({{text.data(), text.size()}});
        return !failed;
    }
    // Each text that needs splitting takes the next part id.
    const std::uint64_t id = nextPart++;
    std::vector<Slice> slices = slicesOf(text, limit);
    const std::string head = partHead(slices.size());
    for (std::size_t k = 0; k < slices.size() && !failed; ++k) {
        const Slice& slice = slices[k];
        const std::string tail = partTail(k, id);
        if (slice.plain) {
            failed = !writeFrame({{head.data(), head.size()},
                                  {text.data() + slice.from, slice.to - slice.from},
                                  {tail.data(), tail.size()}});
        } else {
            std::string data;
            appendEscaped(data, text, slice.from, slice.to);
            // Only a slice with escapes is copied, escaped, into a temporary string. A plain slice
            // is sent straight from text.
            failed = !writeFrame({{head.data(), head.size()}, {data.data(), data.size()}, {tail.data(), tail.size()}});
        }
    }
    return !failed;
}

bool isCall(const std::string& text, std::uint64_t& function) {
    // The form the colony writes: {"args":[...],"cmd":"Call","function":N}.
    static const std::string head = "{\"args\":[";
    static const std::string tail = "],\"cmd\":\"Call\",\"function\":";
    // The text must start with head, end in '}' and be long enough for tail plus at least one
    // digit and the brace. args is never parsed.
    if (text.size() < head.size() + tail.size() + 2 || text.compare(0, head.size(), head) != 0 || text.back() != '}')
        return false;
    std::size_t digits = text.size() - 1;
    // Scans back from just before the closing '}' over decimal digits. digits ends as the index of
    // the first one.
    while (digits > 0 && text[digits - 1] >= '0' && text[digits - 1] <= '9')
        --digits;
    const std::size_t count = text.size() - 1 - digits;
    if (count == 0 || digits < tail.size() || text.compare(digits - tail.size(), tail.size(), tail) != 0)
        return false;
    std::uint64_t n = 0;
    for (std::size_t i = digits; i + 1 < text.size(); ++i) {
        const unsigned d = static_cast<unsigned>(text[i] - '0');
        // Refuses a number above 2^64 − 1 before it wraps. Leading zeros pass, so "007" gives 7.
        // Example: {"args":[1],"cmd":"Call","function":42} gives function 42.
        if (n > (UINT64_MAX - d) / 10)
            return false;
        n = n * 10 + d;
    }
    function = n;
    return true;
}

bool isFrameCall(const std::string& text, std::uint64_t& function) {
    // A frame is a call whose first argument is a string beginning with "data:image/".
    static const std::string image = "{\"args\":[\"data:image/";
    return text.compare(0, image.size(), image) == 0 && isCall(text, function);
}

SendQueue::SendQueue(std::function<bool(const std::string&)> write)
    : write(std::move(write)), writer([this] { run(); }) {}

SendQueue::~SendQueue() { close(); }

bool SendQueue::push(std::string text) {
    // The text is classified before the lock is taken, so the scan does not hold up the writer.
    Entry entry{std::move(text), false, false, 0};
    entry.call = isCall(entry.text, entry.function);
    entry.frame = entry.call && isFrameCall(entry.text, entry.function);
    std::lock_guard<std::mutex> g(mutex);
    if (failed || closing)
        return false;
    // A new frame takes the place of the queued frame for the same function, so each function has
    // at most one image waiting.
    if (entry.frame) {
        for (auto it = queue.begin(); it != queue.end(); ++it) {
            if (it->frame && it->function == entry.function) {
                queue.erase(it);
                break; // never more than one
            }
        }
    }
    // Frames are not counted in bytes, so waitForRoom limits only other text.
    if (!entry.frame)
        bytes += entry.text.size();
    queue.push_back(std::move(entry));
    wake.notify_one();
    return true;
}

void SendQueue::forget(std::uint64_t function) {
    std::lock_guard<std::mutex> g(mutex);
    // Removes every queued call to that function, frames included, and keeps the others in order.
    // An entry that run is already writing is not in the queue and still goes out.
    const auto gone = std::stable_partition(queue.begin(), queue.end(), [function](const Entry& e) {
        return !(e.call && e.function == function);
    });
    for (auto it = gone; it != queue.end(); ++it) {
        if (!it->frame)
            bytes -= it->text.size();
    }
    queue.erase(gone, queue.end());
    // What it took out may have been all that a drain or a wait for room
    // waits for.
    idle.notify_all();
}

std::size_t SendQueue::waiting() const {
    std::lock_guard<std::mutex> g(mutex);
    return queue.size();
}

std::size_t SendQueue::waitingBytes() const {
    std::lock_guard<std::mutex> g(mutex);
    return bytes;
}

bool SendQueue::waitForRoom(std::size_t limit, std::chrono::steady_clock::time_point until) {
    std::unique_lock<std::mutex> lock(mutex);
    // Waits until bytes fit, the queue fails or closes, or the deadline passes. It returns only
    // whether bytes fit at that moment.
    idle.wait_until(lock, until, [&] { return failed || closing || bytes <= limit; });
    return bytes <= limit;
}

bool SendQueue::broken() const {
    std::lock_guard<std::mutex> g(mutex);
    return failed;
}

bool SendQueue::drain(std::chrono::steady_clock::time_point until) {
    std::unique_lock<std::mutex> lock(mutex);
    // True only if, before until, the queue emptied with no write in flight, and nothing failed.
    return idle.wait_until(lock, until, [this] { return failed || (queue.empty() && !writing); }) && !failed;
}

void SendQueue::close() {
    {
        std::lock_guard<std::mutex> g(mutex);
        // run leaves only once the queue is empty or failed, so close waits for every queued entry
        // to be written before join returns. A second close finds the thread no longer joinable
        // and skips the join.
        closing = true;
        wake.notify_one();
    }
    if (writer.joinable())
        writer.join();
}

void SendQueue::run() {
    // Takes the front entry and writes it with the lock released, so push, forget and waits go on
    // meanwhile. writing tells drain that an entry is still in flight while the queue looks empty.
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return closing || !queue.empty(); });
        if (queue.empty() || failed)
            return; // closing
        Entry entry = std::move(queue.front());
        queue.pop_front();
        writing = true;
        lock.unlock();
        const bool ok = write(entry.text);
        const std::size_t written = entry.frame ? 0 : entry.text.size();
        entry.text = std::string(); // freed before the lock is taken again
        lock.lock();
        writing = false;
        // bytes drops only after the write ends, so waitingBytes includes the entry in flight.
        bytes -= written;
        // A failed write drops everything queued, and every later push returns false.
        if (!ok) {
            failed = true;
            queue.clear();
            bytes = 0;
        }
        idle.notify_all();
    }
}

// Returns NotPart for any message whose cmd is not "Part". Otherwise the first part, index 0,
// opens a text under its part id, up to kMaxOpen open texts. Each later part must carry the next
// index and the same count. Example: count 3 with indices 0, 1, 2 gives Pending, Pending,
// Complete, with whole holding the joined data.
PartJoiner::Status PartJoiner::feed(const Json::Value& message, std::string& whole, std::string& error) {
    if (!message.isObject() || !message.isMember("cmd") || message["cmd"] != "Part")
        return Status::NotPart;
    const Json::Value& id = message["part"];
    const Json::Value& index = message["index"];
    const Json::Value& count = message["count"];
    const Json::Value& data = message["data"];
    if (!isUnsigned(id) || !isUnsigned(index) || !isUnsigned(count) || !data.isString() ||
        count.asUInt64() == 0 || index.asUInt64() >= count.asUInt64()) {
        error = "Malformed part";
        // The pending text for a malformed part's id is dropped whenever that id can be read.
        if (isUnsigned(id))
            open.erase(id.asUInt64());
        return Status::Error;
    }
    std::uint64_t key = id.asUInt64();
    auto it = open.find(key);
    if (it == open.end()) {
        // A first part that is missing or a full table stores nothing, so no open text is erased.
        if (index.asUInt64() != 0) {
            error = "Part out of order";
            return Status::Error;
        }
        if (open.size() >= kMaxOpen) {
            error = "Too many unfinished parts";
            return Status::Error;
        }
        it = open.emplace(key, Pending{count.asUInt64(), 0, {}}).first;
    }
    Pending& p = it->second;
    if (index.asUInt64() != p.next || count.asUInt64() != p.count) {
        open.erase(it);
        error = "Part out of order";
        return Status::Error;
    }
    const char* begin = nullptr;
    const char* end = nullptr;
    data.getString(&begin, &end);
    std::size_t held = 0;
    // The sum covers all open texts, so limit bounds the memory they hold together. With a limit
    // of 10 MB and two texts of 4 MB each, a 3 MB piece is refused.
    for (const auto& o : open)
        held += o.second.text.size();
    if (held + static_cast<std::size_t>(end - begin) > limit) {
        open.erase(it);
        error = "Message too long";
        return Status::Error;
    }
    p.text.append(begin, end);
    ++p.next;
    if (p.next < p.count)
        return Status::Pending;
    // The joined text is moved out and its entry removed, so the id can open again.
    whole = std::move(p.text);
    open.erase(it);
    return Status::Complete;
}

} // namespace NativeMessaging
} // namespace FB
