/*
 * Spawns the shim as a child process and talks to it over two non-blocking pipes, with its
 * standard error sent to a file, while ShimFolder builds the temporary install tree to run it
 * from. Every blocking step (writing input, reading output, waiting for exit) turns its deadline
 * into an absolute steady-clock time and polls against what is left of it. Output reads all go
 * through readSome, which hands out bytes held in buffered_ before touching the pipe, so readLine
 * can push back what it read past a line feed. The ShimProcess destructor closes both pipes, then
 * kills and reaps a child that wait has not reaped.
 */
#include "ShimHarness.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <algorithm>
#include <cstdlib>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace shimtest {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 so a passed deadline makes poll return at once; a negative timeout would make poll
// wait with no limit.
int remainingMs(Clock::time_point until)
{
    const auto left = std::chrono::duration_cast<Millis>(until - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Closes at most once: the descriptor becomes -1 and a negative one is left alone, so closeInput
// and closeOutput may be called repeatedly and again by the destructor.
void closeFd(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

} // namespace

ShimProcess::ShimProcess(const Launch& launch)
{
    // Our own writes to a gone child must fail, not end the test run.
    std::signal(SIGPIPE, SIG_IGN);

    // Inherited variables go into the map first, then launch.environment overwrites those with the
    // same name; the map also sorts the result by name, and an inherited entry without '=' is
    // dropped.
    std::vector<std::string> envStrings;
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const auto eq = entry.find('=');
        if (eq != std::string::npos)
            merged[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& kv : launch.environment)
        merged[kv.first] = kv.second;
    for (const auto& kv : merged)
        envStrings.push_back(kv.first + "=" + kv.second);

    // Both arrays point into strings that stay alive through the fork and end with the null
    // pointer execve needs.
    std::vector<char*> argv;
    for (const auto& a : launch.arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : envStrings)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    // The pipes and the stderr file are close-on-exec; dup2 onto 0, 1 and 2 in the child makes
    // copies without that flag, so only the standard streams survive execve.
    int inPipe[2], outPipe[2];
    if (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    // O_TRUNC: every start from the same folder replaces what an earlier run wrote.
    const int errFd = open(launch.stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (errFd < 0)
        throw std::runtime_error("cannot open " + launch.stderrPath);

    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // The shim must protect itself; do not hand it our ignored SIGPIPE.
        signal(SIGPIPE, SIG_DFL);
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        dup2(errFd, 2);
        // Exit status 126 marks a failed chdir and 127 a failed execve, so wait can tell the two
        // apart.
        if (!launch.workingDirectory.empty() && chdir(launch.workingDirectory.c_str()) != 0)
            _exit(126);
        execve(launch.executable.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    // The parent drops the child's ends; a parent copy of the output's write end would keep
    // readToEnd from ever seeing end of stream.
    close(inPipe[0]);
    close(outPipe[1]);
    close(errFd);
    in_ = inPipe[1];
    out_ = outPipe[0];
    // Non-blocking, so a full or empty pipe gives EAGAIN instead of blocking, and poll with the
    // remaining time enforces the deadline.
    fcntl(in_, F_SETFL, O_NONBLOCK);
    fcntl(out_, F_SETFL, O_NONBLOCK);
}

ShimProcess::~ShimProcess()
{
    // Closing the pipes first lets the child see end of input; a child not yet reaped is then
    // killed and reaped so no zombie outlives the test.
    closeInput();
    closeOutput();
    if (!reaped_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

bool ShimProcess::send(const std::string& bytes, Millis deadline)
{
    // Loops over partial writes: when the pipe has room for only part of the bytes, the rest waits
    // for POLLOUT. With SIGPIPE ignored, a gone reader shows up as EPIPE and returns false.
    const auto until = Clock::now() + deadline;
    size_t done = 0;
    while (done < bytes.size()) {
        if (in_ < 0)
            return false;
        const ssize_t n = write(in_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        pollfd p{in_, POLLOUT, 0};
        if (poll(&p, 1, remainingMs(until)) <= 0)
            return false;
    }
    return true;
}

void ShimProcess::closeInput()
{
    closeFd(in_);
}

void ShimProcess::closeOutput()
{
    closeFd(out_);
}

// Takes bytes held in buffered_ first, without reading the pipe, so data pushed back by readLine
// comes before anything newer. Otherwise it returns after the first non-empty read; false means
// end of stream, a read error, a closed output, or the deadline when timedOut is set.
bool ShimProcess::readSome(size_t max, std::string& out, Clock::time_point until, bool& timedOut)
{
    timedOut = false;
    if (!buffered_.empty()) {
        const size_t n = std::min(max, buffered_.size());
        out.append(buffered_, 0, n);
        buffered_.erase(0, n);
        return true;
    }
    while (out_ >= 0) {
        char chunk[65536];
        // Never more than max, so read cannot overshoot what its caller asked for.
        const ssize_t n = ::read(out_, chunk, std::min(max, sizeof chunk));
        if (n > 0) {
            out.append(chunk, static_cast<size_t>(n));
            return true;
        }
        if (n == 0)
            return false;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN)
            return false;
        pollfd p{out_, POLLIN, 0};
        if (poll(&p, 1, remainingMs(until)) <= 0) {
            timedOut = true;
            return false;
        }
    }
    return false;
}

std::string ShimProcess::read(size_t n, Millis deadline)
{
    const auto until = Clock::now() + deadline;
    std::string out;
    bool timedOut = false;
    // Asks readSome only for the shortfall each time, so the result never exceeds n; a short
    // result may mean end of stream or deadline.
    while (out.size() < n && readSome(n - out.size(), out, until, timedOut)) {
    }
    return out;
}

std::string ShimProcess::readLine(Millis deadline)
{
    const auto until = Clock::now() + deadline;
    std::string out;
    bool timedOut = false;
    for (;;) {
        // After each chunk the whole text is searched; whatever followed the first line feed goes
        // back to the front of buffered_. Example: one chunk holding a 20-byte header line and
        // 1000 picture bytes returns the 20 and keeps the 1000 for the next read.
        const auto lf = out.find('\n');
        if (lf != std::string::npos) {
            buffered_.insert(0, out, lf + 1, std::string::npos);
            out.resize(lf + 1);
            return out;
        }
        if (!readSome(65536, out, until, timedOut))
            return out;
    }
}

std::string ShimProcess::readToEnd(bool& timedOut, Millis deadline)
{
    const auto until = Clock::now() + deadline;
    std::string out;
    // timedOut ends up true only when poll ran out of time; at end of stream it stays false.
    while (readSome(65536, out, until, timedOut)) {
    }
    return out;
}

// Polls waitpid with WNOHANG every 5 ms so the deadline can be checked, and later calls return the
// stored status. A waitpid error other than EINTR returns -1 without marking the child reaped.
int ShimProcess::wait(Millis deadline)
{
    if (reaped_)
        return status_;
    const auto until = Clock::now() + deadline;
    int raw = 0;
    for (;;) {
        const pid_t r = waitpid(pid_, &raw, WNOHANG);
        if (r == pid_)
            break;
        if (r < 0 && errno != EINTR)
            return -1;
        if (Clock::now() >= until) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            reaped_ = true;
            status_ = -1;
            return status_;
        }
        std::this_thread::sleep_for(Millis(5));
    }
    reaped_ = true;
    // Example: exit(3) gives 3, and death by SIGKILL (signal 9) gives 137.
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return status_;
}

namespace fs = std::filesystem;

ShimFolder::ShimFolder(const std::string& shimExecutable, const std::string& fakeLibraryDir)
    : fakeLibraryDir_(fakeLibraryDir)
{
    // mkdtemp rewrites the trailing XXXXXX in place and creates the directory, hence the mutable
    // string.
    std::string pattern = (fs::temp_directory_path() / "shimtest-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    // A bundle-style Contents/MacOS tree under the temporary root; the shim is copied in as
    // KiroShim, and fake libraries later go beside it.
    appDir_ = root_ / "KiroShim.app" / "Contents" / "MacOS";
    fs::create_directories(appDir_);
    fs::copy_file(shimExecutable, appDir_ / "KiroShim");
}

ShimFolder::~ShimFolder()
{
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(root_, ignored);
}

void ShimFolder::install(const std::string& variant, const fs::path& folder)
{
    // overwrite_existing lets a test swap one variant for another; an empty folder means beside
    // the shim.
    fs::copy_file(fs::path(fakeLibraryDir_) / variant / "libKiroUsbCtrlDll.so",
                  (folder.empty() ? appDir_ : folder) / "libKiroUsbCtrlDll.so",
                  fs::copy_options::overwrite_existing);
}

std::unique_ptr<ShimProcess> ShimFolder::start(std::map<std::string, std::string> env,
                                               const std::string& argv0, const fs::path& cwd)
{
    // emplace keeps a caller-given FAKE_KIRO_LOG or FAKE_KIRO_JPEG; otherwise they point at this
    // folder's log and picture.
    env.emplace("FAKE_KIRO_LOG", logPath());
    env.emplace("FAKE_KIRO_JPEG", picturePath());
    Launch launch;
    launch.executable = (appDir_ / "KiroShim").string();
    launch.arguments = {argv0.empty() ? "KiroShim" : argv0};
    launch.environment = env;
    launch.workingDirectory = (cwd.empty() ? appDir_ : cwd).string();
    // Shared by all starts from this folder; each start truncates it, so diagnostics shows only
    // the latest run.
    launch.stderrPath = (root_ / "stderr.txt").string();
    return std::make_unique<ShimProcess>(launch);
}

std::vector<std::string> ShimFolder::calls() const
{
    std::vector<std::string> lines;
    // The log is reread on every call; a missing log reads as empty and yields no lines.
    std::istringstream log(readFile(logPath()));
    for (std::string line; std::getline(log, line);)
        lines.push_back(line);
    return lines;
}

long ShimFolder::callCount(const std::string& call) const
{
    const auto all = calls();
    // Whole-line equality, so "initialize" does not count "decoy initialize".
    return std::count(all.begin(), all.end(), call);
}

std::string ShimFolder::diagnostics() const
{
    return readFile((root_ / "stderr.txt").string());
}

std::string readFile(const std::string& path)
{
    // Binary mode keeps bytes such as line feeds and zeros exactly as stored.
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

} // namespace shimtest
