#include "process/ChildProcess.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace process {

namespace {

void closeFd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

std::string errnoText(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

// A pipe whose ends are above the standard descriptors, both close-on-exec.
// An end that landed on 0, 1 or 2 (our own standard streams closed) would be
// dup2'ed onto itself, which keeps close-on-exec on some systems.
void makePipe(int fds[2]) {
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw SpawnError(errnoText("Could not create a pipe", errno));
    for (int i = 0; i < 2; ++i) {
        if (fds[i] > 2)
            continue;
        const int moved = ::fcntl(fds[i], F_DUPFD_CLOEXEC, 3);
        const int error = errno;
        ::close(fds[i]);
        fds[i] = moved;
        if (moved < 0) {
            closeFd(fds[1 - i]);
            throw SpawnError(errnoText("Could not create a pipe", error));
        }
    }
}

// Holds SIGPIPE off the calling thread for one write and swallows the one a
// write to a gone reader raises, so the process never sees it.
class SigpipeBlock {
public:
    SigpipeBlock() {
        sigemptyset(&pipeSet);
        sigaddset(&pipeSet, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSet, &previous);
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        wasPending = sigismember(&pending, SIGPIPE) == 1;
    }
    ~SigpipeBlock() { pthread_sigmask(SIG_SETMASK, &previous, nullptr); }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

    void swallow() {
        if (wasPending)
            return;
        const timespec zero{0, 0};
        while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }

private:
    sigset_t pipeSet;
    sigset_t previous;
    bool wasPending = false;
};

// Holds every signal off the calling thread while it forks, so that no
// handler of ours runs in the child before the child has reset them.
class AllSignalsBlocked {
public:
    AllSignalsBlocked() {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &previous);
    }
    ~AllSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous, nullptr); }
    AllSignalsBlocked(const AllSignalsBlocked&) = delete;
    AllSignalsBlocked& operator=(const AllSignalsBlocked&) = delete;

private:
    sigset_t previous;
};

// What the child needs between fork and exec, made before the fork: the
// child may only make async-signal-safe calls.
struct ChildSetup {
    const char* executable;
    char* const* argv;
    char* const* envp;
    const char* workingDirectory;  // null keeps ours
    int input;                     // becomes standard input
    int output;                    // becomes standard output
    int report;                    // receives errno when the start fails
    pid_t parent;
    int descriptorLimit;           // above every descriptor we may hold
};

int descriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > INT_MAX)
        return 1 << 20;
    return static_cast<int>(limit.rlim_cur);
}

[[noreturn]] void failInChild(int report) {
    const int error = errno;
    (void)!::write(report, &error, sizeof error);
    ::_exit(127);
}

// The child's side of the fork: it dies with the thread that started it,
// gets default signal handling with nothing blocked, our pipes as its
// standard input and output and /dev/null as its standard error, then
// becomes the program.
[[noreturn]] void becomeChild(const ChildSetup& setup) {
    // SIGKILL: when we are gone nobody is left to end a child that ignores
    // or outlasts SIGTERM, and one left behind holds its camera for good.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
        failInChild(setup.report);
    // We died before the line above: nothing would signal the child now.
    if (::getppid() != setup.parent)
        ::_exit(127);
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal)
        ::sigaction(signal, &byDefault, nullptr);  // refused for SIGKILL, SIGSTOP and the C library's own
    if (::dup2(setup.input, STDIN_FILENO) < 0 || ::dup2(setup.output, STDOUT_FILENO) < 0)
        failInChild(setup.report);
    // Close-on-exec, unless it lands on standard error itself.
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0 || ::dup2(null, STDERR_FILENO) < 0 ||
        (null == STDERR_FILENO && ::fcntl(STDERR_FILENO, F_SETFD, 0) < 0))
        failInChild(setup.report);
    if (setup.workingDirectory && ::chdir(setup.workingDirectory) != 0)
        failInChild(setup.report);
    // Nothing above standard error passes into the program: what we were
    // handed without close-on-exec (a lock file, a socket of our parent's)
    // is not the child's to hold. Our own pipes are close-on-exec already;
    // the report pipe must stay open until the exec.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        // Kernels before 5.11: one descriptor at a time.
        for (int fd = 3; fd < setup.descriptorLimit; ++fd)
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(setup.executable, setup.argv, setup.envp);
    failInChild(setup.report);
}

// Forks and runs the child; its pid. Throws SpawnError naming the step's
// error when the child cannot be had or cannot become the program.
pid_t startChild(ChildSetup setup, const std::string& executable) {
    int report[2];
    makePipe(report);
    setup.report = report[1];
    pid_t pid;
    int forkError = 0;
    {
        AllSignalsBlocked blocked;
        pid = ::fork();
        if (pid == 0)
            becomeChild(setup);
        forkError = errno;
    }
    closeFd(report[1]);
    if (pid < 0) {
        closeFd(report[0]);
        throw SpawnError(errnoText("Could not start " + executable, forkError));
    }
    // The report pipe closes on exec: nothing in it means the program runs.
    int error = 0;
    ssize_t n;
    while ((n = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    closeFd(report[0]);
    if (n <= 0)
        return pid;
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    throw SpawnError(errnoText("Could not start " + executable, error));
}

}  // namespace

std::vector<std::string> currentEnvironment() {
    std::vector<std::string> entries;
    for (char** e = environ; e && *e; ++e)
        entries.emplace_back(*e);
    return entries;
}

ChildProcess::ChildProcess(const SpawnOptions& options) {
    if (options.arguments.empty())
        throw SpawnError("No program name for " + options.executable);

    int inPipe[2];
    int outPipe[2];
    makePipe(inPipe);
    try {
        makePipe(outPipe);
    } catch (...) {
        closeFd(inPipe[0]);
        closeFd(inPipe[1]);
        throw;
    }

    std::vector<char*> argv;
    for (const auto& a : options.arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : options.environment)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    const ChildSetup setup{options.executable.c_str(),
                           argv.data(),
                           envp.data(),
                           options.workingDirectory.empty() ? nullptr : options.workingDirectory.c_str(),
                           inPipe[0],
                           outPipe[1],
                           -1,
                           ::getpid(),
                           descriptorLimit()};
    try {
        pid_ = startChild(setup, options.executable);
    } catch (...) {
        closeFd(inPipe[0]);
        closeFd(inPipe[1]);
        closeFd(outPipe[0]);
        closeFd(outPipe[1]);
        throw;
    }
    closeFd(inPipe[0]);
    closeFd(outPipe[1]);
    in_ = inPipe[1];
    out_ = outPipe[0];
    // A picture of a few hundred kilobytes then crosses in a handful of
    // reads rather than one per 64 KiB; refused sizes just keep the default.
    ::fcntl(out_, F_SETPIPE_SZ, 1 << 20);
    ::fcntl(in_, F_SETFL, ::fcntl(in_, F_GETFL) | O_NONBLOCK);
    ::fcntl(out_, F_SETFL, ::fcntl(out_, F_GETFL) | O_NONBLOCK);
}

ChildProcess::~ChildProcess() {
    closeFd(in_);
    closeFd(out_);
    if (!reaped_)
        killAndReap();
}

WriteStatus ChildProcess::write(const std::string& bytes, Clock::time_point until) {
    if (in_ < 0)
        return WriteStatus::Closed;
    SigpipeBlock block;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(in_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EPIPE) {
            block.swallow();
            return WriteStatus::Closed;
        }
        if (n < 0 && errno != EAGAIN)
            return WriteStatus::Failed;
        switch (waitReady(in_, POLLOUT, wake_, until, otherWake_)) {
        case Wait::Ready: break;
        case Wait::TimedOut: return WriteStatus::TimedOut;
        case Wait::Interrupted: return WriteStatus::Interrupted;
        }
    }
    return WriteStatus::Ok;
}

bool ChildProcess::fill(Clock::time_point until, ReadStatus& status) {
    // Drop what was handed out, so the buffer never holds more than one
    // line in progress and one chunk.
    buffer_.erase(0, bufferPos_);
    bufferPos_ = 0;
    for (;;) {
        if (out_ < 0) {
            status = ReadStatus::EndOfFile;
            return false;
        }
        char chunk[65536];
        const ssize_t n = ::read(out_, chunk, sizeof chunk);
        if (n > 0) {
            buffer_.append(chunk, static_cast<std::size_t>(n));
            return true;
        }
        if (n == 0) {
            status = ReadStatus::EndOfFile;
            return false;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN) {
            status = ReadStatus::Failed;
            return false;
        }
        switch (waitReady(out_, POLLIN, wake_, until, otherWake_)) {
        case Wait::Ready: break;
        case Wait::TimedOut: status = ReadStatus::TimedOut; return false;
        case Wait::Interrupted: status = ReadStatus::Interrupted; return false;
        }
    }
}

ReadStatus ChildProcess::readLine(std::string& line, Clock::time_point until) {
    line.clear();
    std::size_t scanned = 0;  // bytes after bufferPos_ known to hold no line feed
    for (;;) {
        const std::size_t lf = buffer_.find('\n', bufferPos_ + scanned);
        const std::size_t length = (lf == std::string::npos ? buffer_.size() : lf) - bufferPos_;
        if (length > maxLineLength)
            return ReadStatus::Failed;
        if (lf != std::string::npos) {
            line.assign(buffer_, bufferPos_, length);
            bufferPos_ = lf + 1;
            return ReadStatus::Ok;
        }
        scanned = length;
        ReadStatus status = ReadStatus::Ok;
        if (!fill(until, status)) {
            if (status == ReadStatus::EndOfFile && length > 0) {
                line.assign(buffer_, bufferPos_, length);
                bufferPos_ += length;
                return ReadStatus::Ok;
            }
            return status;
        }
    }
}

ReadStatus ChildProcess::readExact(uint8_t* dest, std::size_t n, Clock::time_point until, std::size_t& got) {
    got = std::min(n, buffer_.size() - bufferPos_);
    std::memcpy(dest, buffer_.data() + bufferPos_, got);
    bufferPos_ += got;
    while (got < n) {
        if (out_ < 0)
            return ReadStatus::EndOfFile;
        const ssize_t r = ::read(out_, dest + got, n - got);
        if (r > 0) {
            got += static_cast<std::size_t>(r);
            continue;
        }
        if (r == 0)
            return ReadStatus::EndOfFile;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN)
            return ReadStatus::Failed;
        switch (waitReady(out_, POLLIN, wake_, until, otherWake_)) {
        case Wait::Ready: break;
        case Wait::TimedOut: return ReadStatus::TimedOut;
        case Wait::Interrupted: return ReadStatus::Interrupted;
        }
    }
    return ReadStatus::Ok;
}

ReadStatus ChildProcess::skipToEnd(Clock::time_point until) {
    ReadStatus status = ReadStatus::Ok;
    while (fill(until, status))
        bufferPos_ = buffer_.size();
    return status;
}

void ChildProcess::closeInput() {
    closeFd(in_);
}

bool ChildProcess::tryReap() {
    if (reaped_)
        return true;
    int raw = 0;
    const pid_t r = ::waitpid(pid_, &raw, WNOHANG);
    if (r == pid_) {
        reaped_ = true;
        status_ = raw;
    } else if (r < 0 && errno == ECHILD) {
        // Reaped behind our back (SIGCHLD ignored by the host): gone all the same.
        reaped_ = true;
        status_ = 0;
    }
    return reaped_;
}

bool ChildProcess::waitForExit(Clock::time_point until) {
    for (;;) {
        if (tryReap())
            return true;
        if (Clock::now() >= until || (wake_ && wake_->raised()) || (otherWake_ && otherWake_->raised()))
            return false;
        std::this_thread::sleep_for(Millis(2));
    }
}

void ChildProcess::signal(int signal) {
    if (!reaped_ && pid_ > 0)
        ::kill(pid_, signal);
}

void ChildProcess::killAndReap() {
    signal(SIGKILL);
    while (!tryReap()) {
        int raw = 0;
        if (::waitpid(pid_, &raw, 0) == pid_) {
            reaped_ = true;
            status_ = raw;
        }
    }
}

}  // namespace process
