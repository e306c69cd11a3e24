// The child-process layer against ordinary programs of the system: what the
// child gets, the readers' framing and deadlines, broken pipes, and ending
// a child on every road without leaving a zombie.

#include "ProcessState.h"

#include <process/ChildProcess.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace process;

namespace {

constexpr Millis kDeadline{5000};

Clock::time_point soon(Millis d = kDeadline) {
    return Clock::now() + d;
}

SpawnOptions shell(const std::string& script) {
    SpawnOptions o;
    o.executable = "/bin/sh";
    o.arguments = {"sh", "-c", script};
    o.environment = currentEnvironment();
    return o;
}

std::vector<std::string> allLines(ChildProcess& child) {
    std::vector<std::string> lines;
    std::string line;
    while (child.readLine(line, soon()) == ReadStatus::Ok)
        lines.push_back(line);
    return lines;
}

// Gone for good: reaped by us, so neither waitpid nor kill finds it.
void expectGone(pid_t pid) {
    errno = 0;
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid)));
}

}  // namespace

TEST(ChildProcess, ChildGetsArgumentsEnvironmentFolderAndNoStandardError) {
    const std::string folder = std::filesystem::temp_directory_path().string();
    SpawnOptions o;
    o.executable = "/bin/sh";
    // Arguments are passed as they are: nothing expands "$HOME" or ";".
    o.arguments = {"sh", "-c",
                   "echo \"$0\"; echo \"$1\"; echo \"$SCRIVO_A\"; pwd; readlink /proc/self/fd/2; "
                   "grep -E '^(SigBlk|SigIgn)' /proc/self/status",
                   "named-by-us", "$HOME;echo x"};
    o.environment = {"SCRIVO_A=two words", "PATH=/usr/bin:/bin"};
    o.workingDirectory = folder;
    ChildProcess child(o);
    const auto lines = allLines(child);
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "named-by-us");
    EXPECT_EQ(lines[1], "$HOME;echo x");
    EXPECT_EQ(lines[2], "two words");
    EXPECT_EQ(lines[3], std::filesystem::canonical(folder).string());
    EXPECT_EQ(lines[4], "/dev/null");
    // Nothing blocked, SIGPIPE (bit 13) not ignored, whatever our thread does.
    EXPECT_EQ(lines[5], "SigBlk:\t0000000000000000");
    EXPECT_EQ(std::stoull(lines[6].substr(8), nullptr, 16) & (1ull << (SIGPIPE - 1)), 0u);
    EXPECT_TRUE(child.waitForExit(soon()));
    EXPECT_TRUE(WIFEXITED(child.waitStatus()));

    // Descriptors we hold without close-on-exec, as a host may have been
    // handed them by its own parent, stay ours: the program holds its
    // three standard ones and nothing else.
    const int held = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(held, 0);
    const int heldHigh = ::fcntl(held, F_DUPFD, 200);
    ASSERT_GE(heldHigh, 0);
    SpawnOptions cat;
    cat.executable = "/bin/cat";
    cat.arguments = {"cat"};
    ChildProcess reader(cat);
    // Once it echoes a line it has started up: the loader's own files,
    // opened above 2 for a moment, are closed again.
    std::string echoed;
    ASSERT_EQ(reader.write("started\n", soon()), WriteStatus::Ok);
    ASSERT_EQ(reader.readLine(echoed, soon()), ReadStatus::Ok);
    std::vector<std::string> open;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(reader.pid()) + "/fd"))
        open.push_back(fd.path().filename().string());
    std::sort(open.begin(), open.end());
    EXPECT_EQ(open, (std::vector<std::string>{"0", "1", "2"}));
    ::close(held);
    ::close(heldHigh);
    reader.closeInput();
    EXPECT_TRUE(reader.waitForExit(soon()));
}

TEST(ChildProcess, StartFailuresAreSpawnErrors) {
    SpawnOptions missing;
    missing.executable = "/nonexistent/KiroShim";
    missing.arguments = {"KiroShim"};
    EXPECT_THROW(ChildProcess{missing}, SpawnError);

    SpawnOptions badFolder = shell("true");
    badFolder.workingDirectory = "/nonexistent/folder";
    EXPECT_THROW(ChildProcess{badFolder}, SpawnError);

    SpawnOptions noArguments = shell("true");
    noArguments.arguments.clear();
    EXPECT_THROW(ChildProcess{noArguments}, SpawnError);
}

TEST(ChildProcess, LinesAndExactBytesShareOneStream) {
    // A header line, eight raw bytes holding a line feed, blank lines, and a
    // last line without its line feed.
    ChildProcess child(shell("printf 'head\\nAB\\nCDEFG\\n\\nlast'"));
    std::string line;
    ASSERT_EQ(child.readLine(line, soon()), ReadStatus::Ok);
    EXPECT_EQ(line, "head");
    uint8_t bytes[8];
    size_t got = 0;
    ASSERT_EQ(child.readExact(bytes, sizeof bytes, soon(), got), ReadStatus::Ok);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), got), "AB\nCDEFG");
    EXPECT_EQ(allLines(child), (std::vector<std::string>{"", "", "last"}));
    EXPECT_EQ(child.readLine(line, soon()), ReadStatus::EndOfFile);
    EXPECT_EQ(child.readExact(bytes, 1, soon(), got), ReadStatus::EndOfFile);
    EXPECT_EQ(got, 0u);
}

TEST(ChildProcess, ShortPictureAndEndlessLineAreReported) {
    ChildProcess shortBytes(shell("printf 'abc'"));
    uint8_t bytes[10];
    size_t got = 0;
    EXPECT_EQ(shortBytes.readExact(bytes, sizeof bytes, soon(), got), ReadStatus::EndOfFile);
    EXPECT_EQ(got, 3u);

    ChildProcess endless(shell("head -c 3000000 /dev/zero"));
    std::string line;
    EXPECT_EQ(endless.readLine(line, soon()), ReadStatus::Failed);
}

TEST(ChildProcess, ReadsAndWritesEndAtTheirDeadlines) {
    ChildProcess child(shell("sleep 5"));
    const auto start = Clock::now();
    std::string line;
    EXPECT_EQ(child.readLine(line, soon(Millis(100))), ReadStatus::TimedOut);
    uint8_t byte;
    size_t got = 0;
    EXPECT_EQ(child.readExact(&byte, 1, soon(Millis(100)), got), ReadStatus::TimedOut);
    // Nobody reads the child's input: the pipe fills, then the write gives up.
    EXPECT_EQ(child.write(std::string(1 << 20, 'x'), soon(Millis(100))), WriteStatus::TimedOut);
    EXPECT_LT(Clock::now() - start, Millis(2000));
}

TEST(ChildProcess, AWakeUpEndsWaitsAtOnceAndWhatIsThereIsStillRead) {
    ChildProcess child(shell("echo early; exec sleep 5"));
    WakeUp wake;
    child.interruptWith(&wake);
    std::string line;
    ASSERT_EQ(child.readLine(line, soon()), ReadStatus::Ok);
    EXPECT_EQ(line, "early");
    const auto start = Clock::now();
    std::thread other([&] {
        std::this_thread::sleep_for(Millis(100));
        wake.raise();
    });
    EXPECT_EQ(child.readLine(line, soon()), ReadStatus::Interrupted);
    other.join();
    // Raised for good: every later wait ends at once.
    uint8_t byte;
    size_t got = 0;
    EXPECT_EQ(child.readExact(&byte, 1, soon(), got), ReadStatus::Interrupted);
    EXPECT_EQ(child.write(std::string(1 << 20, 'x'), soon()), WriteStatus::Interrupted);
    EXPECT_FALSE(child.waitForExit(soon()));
    // Either of two wake-ups will do.
    WakeUp second;
    child.interruptWith(nullptr, &second);
    second.raise();
    EXPECT_EQ(child.readLine(line, soon()), ReadStatus::Interrupted);
    EXPECT_FALSE(child.waitForExit(soon()));
    EXPECT_LT(Clock::now() - start, Millis(2000));
    child.interruptWith(nullptr);
    EXPECT_EQ(child.readLine(line, soon(Millis(100))), ReadStatus::TimedOut);

    // Output nobody wants is read past to its end.
    ChildProcess talker(shell("head -c 3000000 /dev/zero; echo; echo last"));
    EXPECT_EQ(talker.skipToEnd(soon()), ReadStatus::EndOfFile);
    EXPECT_EQ(talker.readLine(line, soon()), ReadStatus::EndOfFile);
}

TEST(ChildProcess, WriteToAGoneChildIsClosedNotSigpipe) {
    // SIGPIPE keeps its default action here: if the layer let it through,
    // the test program would die.
    ASSERT_EQ(signal(SIGPIPE, SIG_DFL), SIG_DFL);
    ChildProcess child(shell("exit 0"));
    ASSERT_TRUE(child.waitForExit(soon()));
    EXPECT_EQ(child.write("{\"args\":[],\"command\":\"Shutdown\"}\n", soon()), WriteStatus::Closed);
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
    child.closeInput();
    EXPECT_EQ(child.write("x", soon()), WriteStatus::Closed);
}

TEST(ChildProcess, SigtermThenSigkillAlwaysReaps) {
    struct Case {
        const char* script;
        int signal;
    };
    const Case cases[] = {
        {"exec sleep 30", SIGTERM},
        // Ignores SIGTERM: SIGKILL after the grace period.
        {"trap '' TERM; echo ready; while :; do sleep 0.05; done", SIGKILL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        ChildProcess child(shell(c.script));
        std::string line;
        if (c.signal == SIGKILL) {
            ASSERT_EQ(child.readLine(line, soon()), ReadStatus::Ok);  // the trap is set
        }
        const pid_t pid = child.pid();
        EXPECT_FALSE(child.waitForExit(soon(Millis(20))));
        const auto start = Clock::now();
        child.signal(SIGTERM);
        if (!child.waitForExit(soon(Millis(200))))
            child.killAndReap();
        EXPECT_LT(Clock::now() - start, Millis(3000));
        ASSERT_TRUE(child.reaped());
        EXPECT_TRUE(WIFSIGNALED(child.waitStatus()));
        EXPECT_EQ(WTERMSIG(child.waitStatus()), c.signal);
        expectGone(pid);
    }
}

TEST(ChildProcess, DestructorKillsAndReapsARunningChild) {
    pid_t pid = -1;
    {
        ChildProcess child(shell("exec sleep 30"));
        pid = child.pid();
        ASSERT_TRUE(std::filesystem::exists("/proc/" + std::to_string(pid)));
    }
    expectGone(pid);
}

// However the starting process dies, nobody is left to end its child: the
// kernel does, also for a child that ignores SIGTERM.
TEST(ChildProcess, AChildDiesWithTheProcessThatStartedIt) {
    int pids[2];
    ASSERT_EQ(pipe(pids), 0);
    const pid_t starter = fork();
    ASSERT_GE(starter, 0);
    if (starter == 0) {
        ChildProcess child(shell("trap '' TERM; echo ready; exec sleep 30"));
        std::string line;
        const pid_t pid = child.readLine(line, soon()) == ReadStatus::Ok ? child.pid() : -1;
        (void)!write(pids[1], &pid, sizeof pid);
        pause();
        _exit(0);
    }
    close(pids[1]);
    pid_t child = -1;
    ASSERT_EQ(read(pids[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
    close(pids[0]);
    ASSERT_GT(child, 0);
    kill(starter, SIGKILL);
    ASSERT_EQ(waitpid(starter, nullptr, 0), starter);
    // Reparented and reaped elsewhere: gone, or a zombie at most for a moment.
    const auto until = soon(Millis(1000));
    while (testtools::processRunning(child) && Clock::now() < until)
        std::this_thread::sleep_for(Millis(10));
    EXPECT_FALSE(testtools::processRunning(child)) << "child " << child << " outlived the process that started it";
}

TEST(ChildProcess, AChildReapedBehindOurBackCountsAsGone) {
    // A host that ignores SIGCHLD has its children reaped by the system.
    const auto previous = signal(SIGCHLD, SIG_IGN);
    {
        ChildProcess child(shell("exit 3"));
        EXPECT_TRUE(child.waitForExit(soon()));
    }
    signal(SIGCHLD, previous);
}
