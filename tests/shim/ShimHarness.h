// Runs the shim as a real child process with pipes on its standard input and
// output and its standard error in a file. Every read and write has a
// deadline, so a shim that hangs fails the test instead of blocking the run;
// the destructor kills and reaps a child that is still running.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace shimtest {

using Millis = std::chrono::milliseconds;
constexpr Millis kDeadline{10000};

struct Launch {
    std::string executable;
    std::vector<std::string> arguments; // arguments[0] is the name the child sees
    std::map<std::string, std::string> environment; // added to ours
    std::string workingDirectory;
    std::string stderrPath;
};

class ShimProcess {
public:
    explicit ShimProcess(const Launch& launch);
    ~ShimProcess();
    ShimProcess(const ShimProcess&) = delete;
    ShimProcess& operator=(const ShimProcess&) = delete;

    // False when the bytes could not all be written before the deadline.
    bool send(const std::string& bytes, Millis deadline = kDeadline);
    void closeInput();
    void closeOutput();

    // Up to n bytes; fewer when the stream ends or the deadline passes.
    std::string read(size_t n, Millis deadline = kDeadline);
    // One line with its line feed, or what came before the end or deadline.
    std::string readLine(Millis deadline = kDeadline);
    // Everything until end of stream; timedOut tells whether it never came.
    std::string readToEnd(bool& timedOut, Millis deadline = kDeadline);

    // Exit status, 128 + signal for a signalled child, -1 when the child had
    // to be killed at the deadline.
    int wait(Millis deadline = kDeadline);

    pid_t pid() const { return pid_; }

private:
    // One read of at most max bytes into out; false at end or deadline.
    bool readSome(size_t max, std::string& out, std::chrono::steady_clock::time_point until,
                  bool& timedOut);

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffered_;
    int status_ = 0;
    bool reaped_ = false;
};

// A throw-away copy of the install layout: the shim executable with one fake
// library beside it, a call log, a picture file and a standard-error file.
// Everything is removed with the object.
class ShimFolder {
public:
    ShimFolder(const std::string& shimExecutable, const std::string& fakeLibraryDir);
    ~ShimFolder();
    ShimFolder(const ShimFolder&) = delete;
    ShimFolder& operator=(const ShimFolder&) = delete;

    // Copies a fake library variant next to the shim, or into another folder.
    void install(const std::string& variant, const std::filesystem::path& folder = {});

    // Starts the shim with the log and picture set in its environment, a
    // bare "KiroShim" as argv[0] unless told otherwise, in its own folder
    // unless told otherwise.
    std::unique_ptr<ShimProcess> start(std::map<std::string, std::string> env = {},
                                       const std::string& argv0 = {},
                                       const std::filesystem::path& cwd = {});

    std::vector<std::string> calls() const;
    long callCount(const std::string& call) const;
    std::string diagnostics() const;

    std::filesystem::path root() const { return root_; }
    std::filesystem::path appDir() const { return appDir_; }
    std::string logPath() const { return (root_ / "calls.log").string(); }
    std::string picturePath() const { return (root_ / "picture.jpg").string(); }

private:
    std::filesystem::path root_;
    std::filesystem::path appDir_;
    std::string fakeLibraryDir_;
};

// Whole contents of a file; "" when it does not exist.
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);

} // namespace shimtest
