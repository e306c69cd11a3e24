/*
 * Tests the native-messaging layer: length-prefixed framing with frame, FrameReader and
 * FrameWriter, the splitting of long texts into "Part" messages and their rejoining by PartJoiner,
 * the recognition of call and image-frame messages, and the SendQueue placed in front of a writer.
 * Pipes and a socket pair carry the bytes, and readAllMessages plays the browser by reading frames
 * and joining parts. The stop tests block a reader and a writer on their own threads and raise a
 * StopSignal from the test thread, so a blocked read or write has to return once it is raised. The
 * queue tests hold the sender blocked so that they can see what waits, what replaces what, and the
 * order in which texts go out.
 */
#include <fb/bridge/BridgeMessage.h>
#include <fb/bridge/NativeMessaging.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

using namespace FB::NativeMessaging;

namespace {

// Both ends of a pipe, closed with the object.
struct Pipe {
    // pipe() puts the read end in fds[0] and the write end in fds[1]. If it fails, the EXPECT
    // records the failure and both stay -1, so the close helpers skip them.
    Pipe() { EXPECT_EQ(::pipe(fds), 0); }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    // Resetting the descriptor to -1 after closing makes a later call, and the destructor, do
    // nothing. A test can close one end early, to give end of input or a gone reader, without
    // closing it twice.
    void closeRead() {
        if (fds[0] >= 0)
            ::close(fds[0]);
        fds[0] = -1;
    }
    void closeWrite() {
        if (fds[1] >= 0)
            ::close(fds[1]);
        fds[1] = -1;
    }
    // Every test here writes all its input before anything reads it, so that input has to fit in
    // the pipe's buffer or this write blocks. ASSERT_EQ inside a helper only returns from put, but
    // the test is still marked failed.
    void put(const std::string& bytes) {
        ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    int fds[2] = {-1, -1};
};

// Gives the four raw bytes of n in host byte order, the layout frame() uses. A case can then
// declare a length that disagrees with the payload that follows it.
std::string lengthBytes(std::uint32_t n) { return std::string(reinterpret_cast<const char*>(&n), 4); }

// What a browser does with our output: read frames, join parts.
std::vector<std::string> readAllMessages(int fd) {
    // The loop stops at the first status other than Message, so a truncated or oversized frame
    // ends it without a failure of its own. Each frame must fit kHostToBrowserLimit and parse as
    // JSON.
    FrameReader reader(fd);
    PartJoiner joiner;
    std::vector<std::string> out;
    std::string payload, whole, error;
    while (reader.next(payload) == ReadStatus::Message) {
        EXPECT_LE(payload.size(), kHostToBrowserLimit);
        Json::Value v;
        EXPECT_TRUE(FB::Bridge::parseJson(payload, v, error)) << payload.substr(0, 200);
        // A message that is not a part is kept as received, and a finished set of parts adds its
        // joined text once. A Pending part adds nothing yet, so a split message counts as one
        // entry in the result.
        switch (joiner.feed(v, whole, error)) {
        case PartJoiner::Status::NotPart: out.push_back(payload); break;
        case PartJoiner::Status::Complete: out.push_back(whole); break;
        case PartJoiner::Status::Pending: break;
        case PartJoiner::Status::Error: ADD_FAILURE() << error; break;
        }
    }
    return out;
}

} // namespace

// frame() puts the payload's byte count in front as a native-order 32-bit integer. "{\"a\":1}" is
// 7 bytes, which gives 4 + 7 = 11 bytes in all.
TEST(NativeMessagingTest, FrameIsNativeLengthThenPayload) {
    std::string f = frame("{\"a\":1}");
    ASSERT_EQ(f.size(), 4u + 7u);
    std::uint32_t n;
    std::memcpy(&n, f.data(), 4);
    EXPECT_EQ(n, 7u);
    EXPECT_EQ(f.substr(4), "{\"a\":1}");
}

TEST(NativeMessagingTest, ReaderStatusTable) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<ReadStatus> expected;
    };
    // By these cases, the reader's limits are 1024 for a message and 4096 for framing. A length of
    // 3000 is at most 4096, so the reader consumes and discards that message (TooLong) and reads
    // the next frame in step. 0xFFFFFFFF is over 4096, so the status is Oversized. End comes only
    // from a clean end of input at a frame boundary. Two of the four length bytes, or fewer
    // payload bytes than declared, give Truncated. A zero length gives Empty, and reading goes on.
    const Case cases[] = {
        {"nothing", "", {ReadStatus::End}},
        {"one message", frame("{}"), {ReadStatus::Message, ReadStatus::End}},
        {"half a length", std::string("\x05\x00", 2), {ReadStatus::Truncated}},
        {"short payload", lengthBytes(10) + "{}", {ReadStatus::Truncated}},
        {"empty frame stays in step", lengthBytes(0) + frame("[]"),
         {ReadStatus::Empty, ReadStatus::Message, ReadStatus::End}},
        {"over the framing limit", lengthBytes(0xFFFFFFFFu) + "xx", {ReadStatus::Oversized}},
        {"over the message limit is read past", lengthBytes(3000) + std::string(3000, '[') + frame("[]"),
         {ReadStatus::TooLong, ReadStatus::Message, ReadStatus::End}},
        {"ends inside a message over the limit", lengthBytes(3000) + std::string(2000, '['), {ReadStatus::Truncated}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pipe p;
        p.put(c.bytes);
        // Closing the write end is what lets the reader see end of input instead of blocking after
        // the last frame.
        p.closeWrite();
        FrameReader reader(p.fds[0], 1024, 4096);
        std::string payload;
        // Each case gives the exact order of statuses that successive next() calls must return.
        for (ReadStatus want : c.expected) {
            EXPECT_EQ(reader.next(payload), want) << describe(want);
            if (want == ReadStatus::TooLong) {
                EXPECT_EQ(payload, ""); // nothing of it kept
            }
        }
    }
}

// A message too long to keep is read past, yet names its request as the
// same message parsed does.
TEST(NativeMessagingTest, AMessageReadPastNamesItsRequestAsOneParsedDoes) {
    // The 2000-character argument pushes every case past the reader's 1024-byte message limit.
    // tooLongId must then find the id in a message the reader never kept.
    const std::string args = "{\"args\":[\"" + std::string(2000, 'a') + "\"],";
    const std::string opened(100, '[');
    struct Case {
        std::string text;
        const char* id;
    };
    // The id is reported as an integer when the number is whole (7.0 gives 7, 1e2 gives 100, -0
    // gives 0) and as null when it is not (0.5). It is also null when the message ends while
    // brackets are still open, even though an id follows them.
    const Case cases[] = {
        {args + "\"id\":7.0}", "7"},
        {args + "\"id\":1e2}", "100"},
        {args + "\"id\":-0}", "0"},
        {args + "\"id\":0.5}", "null"},
        {args + "\"a\":" + opened + std::string(100, ']') + ",\"id\":8}", "8"},
        {args + "\"a\":" + opened + ",\"id\":9}", "null"}, // ends a hundred deep
    };
    for (const Case& c : cases) {
        // The first 2000 characters are mostly padding, so the trace shows the tail where the id
        // sits.
        SCOPED_TRACE(c.text.substr(2000));
        Pipe p;
        p.put(frame(c.text));
        p.closeWrite();
        FrameReader reader(p.fds[0], 1024, 4096);
        std::string payload;
        ASSERT_EQ(reader.next(payload), ReadStatus::TooLong);
        EXPECT_EQ(FB::Bridge::write(reader.tooLongId()), c.id);
        Json::Value v;
        FB::Bridge::MessageNumbers numbers;
        std::string error;
        // The result is not checked, because the last case is not well-formed JSON. Only the id
        // that parseJson reports is compared with the reader's.
        FB::Bridge::parseJson(c.text, v, error, numbers);
        EXPECT_EQ(FB::Bridge::write(numbers.id), c.id);
    }
}

TEST(NativeMessagingTest, AStopEndsAReadAndAWriteThatWouldWaitForever) {
    // With SIGPIPE ignored, a write to a pipe with no reader returns an error instead of ending
    // the process.
    std::signal(SIGPIPE, SIG_IGN);
    // The writer's own non-blocking description, and the pipe's blocking end
    // itself (where no such description can be had).
    for (const bool ownDescription : {true, false}) {
        SCOPED_TRACE(ownDescription ? "own description" : "blocking end");
        Pipe input, output;
        StopSignal stop;
        // openNonBlockingWriter gives a descriptor of its own, which can be non-blocking.
        // F_DUPFD_CLOEXEC instead duplicates onto the lowest free number from 3 up and shares the
        // blocking description of the original end.
        const int fd = ownDescription ? openNonBlockingWriter(output.fds[1]) : ::fcntl(output.fds[1], F_DUPFD_CLOEXEC, 3);
        ASSERT_GE(fd, 0);
        // The pipe's end stays blocking for whoever else holds it, and no
        // child of ours inherits the writer.
        EXPECT_FALSE(::fcntl(output.fds[1], F_GETFL) & O_NONBLOCK);
        EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
        // The starting values are the opposite of the expected ones, so a thread that never stores
        // its result fails the checks below.
        ReadStatus read = ReadStatus::Message;
        bool wrote = true;
        std::thread reader([&] {
            FrameReader frames(input.fds[0], kBrowserToHostLimit, kFramingLimit, &stop);
            std::string payload;
            read = frames.next(payload); // nothing ever comes, and the pipe stays open
        });
        std::thread writer([&] {
            FrameWriter frames(fd, kHostToBrowserLimit, &stop);
            // Nobody reads: the pipe fills during the first message.
            while (wrote)
                wrote = frames.write(std::string(512 * 1024, 'x'));
        });
        // The sleep lets both threads reach their blocking read or write before the stop is
        // raised.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop.raise();
        // These joins would hang if raising the stop did not wake the blocked read and the blocked
        // write.
        reader.join();
        writer.join();
        EXPECT_EQ(read, ReadStatus::Stopped);
        EXPECT_FALSE(wrote);
        ::close(fd);
    }
}

TEST(NativeMessagingTest, DrainTellsWhetherEverythingWentOut) {
    Pipe p;
    StopSignal stop;
    const int fd = openNonBlockingWriter(p.fds[1]);
    ASSERT_GE(fd, 0);
    FrameWriter writer(fd, kHostToBrowserLimit, &stop);
    // The queue hands each text to this function, and a false result from it later shows up as
    // broken().
    SendQueue queue([&](const std::string& text) { return writer.write(text); });
    const auto soon = [] { return std::chrono::steady_clock::now() + std::chrono::milliseconds(200); };
    ASSERT_TRUE(queue.push("{\"a\":1}"));
    // One small message fits in the empty pipe, so drain sees everything sent before the 200 ms
    // deadline.
    EXPECT_TRUE(queue.drain(soon()));
    // More than the pipe holds, and nobody reads.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(queue.push("[\"" + std::string(400 * 1024, 'y') + "\"]"));
    // Four messages of about 400 KiB each are more than the pipe holds. drain times out and
    // returns false, but a timeout alone does not mark the queue broken.
    EXPECT_FALSE(queue.drain(soon()));
    EXPECT_FALSE(queue.broken());
    // The stop has to come first, so that the write blocked on the full pipe returns false and
    // close() can finish.
    stop.raise();
    queue.close(); // returns: the waiting write gave up
    EXPECT_TRUE(queue.broken());
    ::close(fd);
}

TEST(NativeMessagingTest, SplitKeepsShortTextsWhole) {
    // A text under the limit comes back as one part, unchanged and not wrapped as a Part message.
    // Here the part id is 1.
    auto parts = split("{\"cmd\":\"Call\"}", 1024, 1);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0], "{\"cmd\":\"Call\"}");
}

TEST(NativeMessagingTest, SplitPartsFitAndJoinBackExactly) {
    // Quotes, backslashes, control characters and multi-byte characters
    // all sit where cuts fall with a small limit.
    std::string text = "{\"args\":[\"";
    // The tests are checked in order, so 7 wins over 5. For example, i = 0 and i = 35 give a quote
    // and a backslash, i = 55 gives the multi-byte characters, i = 11 gives the control byte, and
    // i = 1 gives "ab".
    for (int i = 0; i < 400; ++i)
        text += (i % 7 == 0) ? "\"\\" : (i % 5 == 0) ? "\xC3\xA9\xE2\x82\xAC" : (i % 11 == 0) ? "\x01" : "ab";
    text += "\"]}";
    const std::size_t limit = 300;
    // 42 is the part id. The 300-byte limit covers each whole serialized part, as the size check
    // below shows, and not only its data.
    auto parts = split(text, limit, 42);
    ASSERT_GT(parts.size(), 3u);
    PartJoiner joiner;
    std::string whole, error;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        EXPECT_LE(parts[i].size(), limit);
        Json::Value v;
        ASSERT_TRUE(FB::Bridge::parseJson(parts[i], v, error)) << parts[i];
        // Each slice is whole UTF-8: a cut inside a character would not
        // survive the JSON round trip byte for byte.
        auto status = joiner.feed(v, whole, error);
        // Every part but the last must be Pending, and only the last returns Complete with whole
        // filled in.
        EXPECT_EQ(status, i + 1 < parts.size() ? PartJoiner::Status::Pending : PartJoiner::Status::Complete);
    }
    EXPECT_EQ(whole, text);
}

TEST(NativeMessagingTest, JoinerRefusesMalformedParts) {
    // Builds a Part message from any JSON values, so a case can put the wrong type in any field.
    auto part = [](Json::Value id, Json::Value index, Json::Value count, Json::Value data) {
        Json::Value m;
        m["cmd"] = "Part";
        m["part"] = id;
        m["index"] = index;
        m["count"] = count;
        m["data"] = data;
        return m;
    };
    struct Case {
        const char* name;
        std::vector<Json::Value> messages; // the last one must fail
    };
    // These joiners hold at most 64 bytes. Two open sets of 40 bytes each, 80 in all, fail on the
    // second. With eight sets open, a ninth one is refused even with empty data.
    const Case cases[] = {
        {"count zero", {part(1, 0, 0, "x")}},
        {"index past count", {part(1, 2, 2, "x")}},
        {"first part missing", {part(1, 1, 2, "x")}},
        {"repeated index", {part(1, 0, 3, "x"), part(1, 0, 3, "x")}},
        {"count changes", {part(1, 0, 3, "x"), part(1, 1, 4, "x")}},
        {"data not text", {part(1, 0, 2, 5)}},
        {"negative id", {part(-1, 0, 2, "x")}},
        {"fractional index", {part(1, 0.5, 2, "x")}},
        {"over the limit", {part(1, 0, 2, std::string(40, 'x')), part(2, 0, 2, std::string(40, 'y'))}},
        {"too many open",
         {part(1, 0, 2, ""), part(2, 0, 2, ""), part(3, 0, 2, ""), part(4, 0, 2, ""), part(5, 0, 2, ""),
          part(6, 0, 2, ""), part(7, 0, 2, ""), part(8, 0, 2, ""), part(9, 0, 2, "")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PartJoiner joiner(64);
        std::string whole, error;
        // Every message before the last must be accepted as Pending. For example, the first copy
        // of a repeated index is taken, and only the second fails.
        for (std::size_t i = 0; i + 1 < c.messages.size(); ++i)
            EXPECT_EQ(joiner.feed(c.messages[i], whole, error), PartJoiner::Status::Pending);
        EXPECT_EQ(joiner.feed(c.messages.back(), whole, error), PartJoiner::Status::Error);
        EXPECT_FALSE(error.empty());
    }
    PartJoiner joiner;
    std::string whole, error;
    Json::Value other;
    other["cmd"] = "Invoke";
    // A message whose cmd is not "Part" is passed through as NotPart, not treated as an error.
    EXPECT_EQ(joiner.feed(other, whole, error), PartJoiner::Status::NotPart);
}

TEST(NativeMessagingTest, WriterSplitsLongMessagesForTheBrowser) {
    Pipe p;
    // About 1.5 MB is over the host-to-browser limit, so the writer must split it. The small
    // message in between checks that whole messages keep their order and that the parts of one
    // message are not mixed with another.
    std::string big = "{\"args\":[\"data:image/jpeg;base64," + std::string(1500000, 'Q') + "\"],\"cmd\":\"Call\"}";
    std::string small = "{\"cmd\":\"Answer\"}";
    std::vector<std::string> got;
    // The reader runs on its own thread because the pipe cannot hold all the writer's output at
    // once.
    std::thread reader([&] { got = readAllMessages(p.fds[0]); });
    {
        FrameWriter writer(p.fds[1]);
        EXPECT_TRUE(writer.write(big));
        EXPECT_TRUE(writer.write(small));
        EXPECT_TRUE(writer.write(big));
    }
    // Closing the write end gives the reader end of input, which ends readAllMessages.
    p.closeWrite();
    reader.join();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], big);
    EXPECT_EQ(got[1], small);
    EXPECT_EQ(got[2], big);
}

TEST(NativeMessagingTest, WriterReportsAGoneReader) {
    std::signal(SIGPIPE, SIG_IGN); // as the host program does
    Pipe p;
    // With the read end already closed, every write fails, and the writer reports false both times
    // instead of raising a signal.
    p.closeRead();
    FrameWriter writer(p.fds[1]);
    EXPECT_FALSE(writer.write("{}"));
    EXPECT_FALSE(writer.write("{}"));
}

TEST(NativeMessagingTest, OnlyImageCallsOfPageFunctionsAreFrames) {
    const struct {
        std::string text;
        bool call;
        bool frame;
        std::uint64_t function;
    } cases[] = {
        {"{\"args\":[\"data:image/jpeg;base64,AAAA\"],\"cmd\":\"Call\",\"function\":7}", true, true, 7},
        {"{\"args\":[\"data:image/jpeg;base64,\",2],\"cmd\":\"Call\",\"function\":12}", true, true, 12},
        {"{\"args\":[\"hello\"],\"cmd\":\"Call\",\"function\":7}", true, false, 7},
        {"{\"args\":[],\"cmd\":\"Call\",\"function\":18446744073709551615}", true, false, 18446744073709551615u},
        {"{\"args\":[],\"cmd\":\"Call\",\"function\":18446744073709551616}", false, false, 0},
        {"{\"args\":[\"data:image/jpeg;base64,AAAA\"],\"cmd\":\"Call\",\"function\":}", false, false, 0},
        {"{\"args\":[\"data:image/jpeg;base64,AAAA\"],\"cmd\":\"New\",\"function\":7}", false, false, 0},
        {"{\"cmd\":\"Resolve\",\"id\":3,\"value\":\"data:image/jpeg;base64,AAAA\"}", false, false, 0},
        {"{\"cmd\":\"Answer\",\"id\":3,\"status\":\"resolve\",\"value\":7}", false, false, 0},
        {"", false, false, 0},
    };
    // isCall accepts a "Call" whose function fits in 64 bits: 2^64 - 1 is accepted, while 2^64 and
    // a missing value are refused. isFrameCall also needs the first argument to start with the
    // JPEG data-URL prefix, even when nothing follows the prefix. The function out-value is
    // compared only when the call is accepted.
    for (const auto& c : cases) {
        std::uint64_t function = 0;
        EXPECT_EQ(isCall(c.text, function), c.call) << c.text;
        if (c.call) {
            EXPECT_EQ(function, c.function) << c.text;
        }
        function = 0;
        EXPECT_EQ(isFrameCall(c.text, function), c.frame) << c.text;
        if (c.frame) {
            EXPECT_EQ(function, c.function) << c.text;
        }
    }
}

TEST(NativeMessagingTest, TheWaitingCallsOfAForgottenFunctionAreDroppedAndOnlyAnswersTakeRoom) {
    std::mutex mutex;
    std::condition_variable open;
    bool reading = false;
    std::vector<std::string> written;
    // The sender blocks until reading is set, so the first text stays inside it and every later
    // push has to wait in the queue.
    SendQueue queue([&](const std::string& text) {
        std::unique_lock<std::mutex> lock(mutex);
        open.wait(lock, [&] { return reading; });
        written.push_back(text);
        return true;
    });
    const auto call = [](int function, const std::string& argument) {
        return "{\"args\":[\"" + argument + "\"],\"cmd\":\"Call\",\"function\":" + std::to_string(function) + "}";
    };
    const std::string answer = "{\"cmd\":\"Answer\",\"id\":3,\"status\":\"resolve\",\"value\":2}";
    ASSERT_TRUE(queue.push(call(2, "data:image/jpeg;base64,A")));
    // The writer holds the first while the rest waits.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waits, for at most 10 s, until the queue has handed the first text to the blocked sender and
    // nothing is left waiting.
    while (queue.waiting() > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (const std::string& text : {call(2, "hello"), answer, call(2, "data:image/jpeg;base64,B"),
                                    call(3, "data:image/jpeg;base64,C")})
        ASSERT_TRUE(queue.push(text));
    // Frames replace one another; the rest is what a reader waits to drain.
    EXPECT_EQ(queue.waitingBytes(), call(2, "hello").size() + answer.size());
    // forget(2) drops both waiting calls of function 2, "hello" and frame B. The answer and frame
    // C of function 3 remain, so two texts wait and only the answer's bytes count.
    queue.forget(2);
    EXPECT_EQ(queue.waiting(), 2u);
    EXPECT_EQ(queue.waitingBytes(), answer.size());
    // waitForRoom succeeds once no more than the given number of bytes wait. With the answer's
    // full size still waiting and a limit one byte lower, it times out.
    EXPECT_FALSE(queue.waitForRoom(answer.size() - 1, std::chrono::steady_clock::now() + std::chrono::milliseconds(20)));
    {
        std::lock_guard<std::mutex> lock(mutex);
        reading = true;
    }
    open.notify_all();
    EXPECT_TRUE(queue.waitForRoom(0, std::chrono::steady_clock::now() + std::chrono::seconds(10)));
    ASSERT_TRUE(queue.drain(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
    // The held frame A goes first, then the answer and frame C in push order. The forgotten calls
    // are never written.
    EXPECT_EQ(written, (std::vector<std::string>{call(2, "data:image/jpeg;base64,A"), answer,
                                                 call(3, "data:image/jpeg;base64,C")}));
    queue.close();
}

TEST(NativeMessagingTest, SlowReaderGetsTheNewestFramesAndEveryAnswerInOrder) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    // A small buffer: the first frame fills it and the writer blocks.
    const int small = 16 * 1024;
    ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ::setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    // A 10 s receive timeout makes a stuck read fail the test instead of hanging it.
    const timeval deadline{10, 0};
    ::setsockopt(fds[0], SOL_SOCKET, SO_RCVTIMEO, &deadline, sizeof deadline);
    FrameWriter writer(fds[1]);
    SendQueue queue([&](const std::string& text) { return writer.write(text); });
    // Closing the ends first ends a writer still blocked when a check fails.
    struct Ends {
        int* fds;
        // Ends is declared after the writer and the queue, so it is destroyed before them.
        // Shutting the sockets down lets a blocked write return before the queue is torn down.
        ~Ends() {
            ::shutdown(fds[0], SHUT_RDWR);
            ::close(fds[0]);
            ::close(fds[1]);
        }
    } ends{fds};

    const std::string filler(256 * 1024, 'A');
    // The counter n sits right after the prefix's comma, the first comma in the payload. For
    // example, "37-AAA..." after that comma gives stoi a value of 37.
    const auto frameOf = [&](int function, int n) {
        return "{\"args\":[\"data:image/jpeg;base64," + std::to_string(n) + "-" + filler +
               "\"],\"cmd\":\"Call\",\"function\":" + std::to_string(function) + "}";
    };
    const auto answerOf = [](int id) { return "{\"cmd\":\"Resolve\",\"id\":" + std::to_string(id) + "}"; };
    // Frames of two page functions, answers in between, nothing read yet.
    int answers = 0;
    // Over 100 rounds, two frames are pushed in each, with an answer after n = 9, 19, ..., 99,
    // which makes 10 answers. The push after the loop makes 11.
    for (int n = 0; n < 100; ++n) {
        ASSERT_TRUE(queue.push(frameOf(1, n)));
        ASSERT_TRUE(queue.push(frameOf(2, n)));
        if (n % 10 == 9) {
            ASSERT_TRUE(queue.push(answerOf(++answers)));
        }
        // One frame per function and the answers, whatever the reader does.
        EXPECT_LE(queue.waiting(), 2u + answers);
    }
    ASSERT_TRUE(queue.push(answerOf(++answers))); // the stopCamera answer

    FrameReader reader(fds[0]);
    std::string payload;
    std::vector<int> answerIds;
    int frames = 0, last[3] = {-1, -1, -1};
    // Reads until all answers have arrived, counting every frame that comes in between.
    while (static_cast<int>(answerIds.size()) < answers) {
        ASSERT_EQ(reader.next(payload), ReadStatus::Message) << "stuck after " << frames << " frames";
        std::uint64_t function = 0;
        if (isFrameCall(payload, function)) {
            ++frames;
            const int n = std::stoi(payload.substr(payload.find(',') + 1));
            ASSERT_TRUE(function == 1 || function == 2);
            EXPECT_GT(n, last[function]); // never an older frame after a newer one
            last[function] = n;
        } else {
            // Five characters skip "\"id\":", and stoi stops at the closing brace.
            answerIds.push_back(std::stoi(payload.substr(payload.find("\"id\":") + 5)));
        }
    }
    std::vector<int> expected;
    for (int id = 1; id <= answers; ++id)
        expected.push_back(id);
    EXPECT_EQ(answerIds, expected);
    // The one being written when the backlog built up, then the newest of each.
    EXPECT_LE(frames, 3);
    EXPECT_EQ(last[1], 99);
    EXPECT_EQ(last[2], 99);
    queue.close();
}
