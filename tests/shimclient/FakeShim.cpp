// A scripted stand-in for the camera shim, for the shim client's tests. It
// speaks the shim's command line on its standard streams and misbehaves the
// way its scenario says. Everything comes from the environment, which the
// client copies into its child:
//
//   FAKE_SHIM_SCENARIO  blank-separated items (all optional):
//     list=D22T,W5QX   the camera list (the default); "list=" an empty one
//     rawlist=TEXT     TEXT as the first line instead of a list
//     nosdk            "Could not load SDK", then exit 1
//     silent           never write the first line
//     replies=A,B,...  what each "GetImage" gets, in order; the last repeats.
//                      Each is [delayMS+][blankN+]KIND with KIND one of
//                      jpeg (FAKE_SHIM_JPEG's bytes), error, size=V (a
//                      Success line with "size" V: an integer, a number
//                      with a point, huge or abc, nothing after it),
//                      garbage (bytes no decoder takes), exitmid,
//                      crashmid (line and half the picture, then exit 0 or
//                      SIGKILL), hangmid (line and half the picture, then
//                      nothing more, nor reading), hang (never answer), exit
//                      (end, no answer)
//     noshutdown       stay on "Shutdown" instead of ending
//     noterm           ignore SIGTERM
//   FAKE_SHIM_JPEG      file whose bytes a jpeg reply sends
//   FAKE_SHIM_LOG       file that receives "pid N", "argv0 X", "cwd X",
//                       "stderr X", "path X" (its PATH), then "recv MS LINE"
//                       for every line read
//                       (MS: the monotonic clock in milliseconds)
//
// Waiting "for ever" ends after a minute, so a test that dies cannot leave
// the fake behind for long.

#include <json/json.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

void logLine(const std::string& text) {
    const std::string path = env("FAKE_SHIM_LOG");
    if (!path.empty())
        std::ofstream(path, std::ios::app) << text << '\n';
}

long long monotonicMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void writeAll(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            _exit(3);
        done += static_cast<size_t>(n);
    }
}

[[noreturn]] void waitForEver() {
    std::this_thread::sleep_for(std::chrono::seconds(60));
    _exit(4);
}

std::string compact(const Json::Value& value) {
    Json::FastWriter writer;
    return writer.write(value);
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream stream(text);
    for (std::string part; std::getline(stream, part, separator);)
        parts.push_back(part);
    return parts;
}

std::string picture() {
    std::ifstream file(env("FAKE_SHIM_JPEG"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

Json::Value successLine(const std::string& camera) {
    Json::Value reply;
    reply["camera"] = camera;
    reply["format"] = "jpeg";
    reply["message"] = "Success";
    return reply;
}

void answer(std::string action, const std::string& camera) {
    // Modifiers first: a delay, then blank lines.
    for (;;) {
        const auto plus = action.find('+');
        if (plus == std::string::npos)
            break;
        const std::string modifier = action.substr(0, plus);
        action.erase(0, plus + 1);
        if (modifier.rfind("delay", 0) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(modifier.substr(5))));
        else if (modifier.rfind("blank", 0) == 0)
            writeAll(std::string(static_cast<size_t>(std::stoi(modifier.substr(5))), '\n'));
    }
    if (action == "hang")
        waitForEver();
    if (action == "exit")
        _exit(0);
    if (action == "error") {
        Json::Value reply;
        reply["camera"] = camera;
        reply["code"] = -13;
        reply["message"] = "Error";
        reply["size"] = 0;
        writeAll(compact(reply));
        return;
    }
    if (action.rfind("size=", 0) == 0) {
        Json::Value reply = successLine(camera);
        const std::string value = action.substr(5);
        if (value == "huge")
            reply["size"] = Json::Int64(1) << 40;
        else if (value == "abc")
            reply["size"] = "abc";
        else if (value.find('.') != std::string::npos)
            reply["size"] = std::stod(value);
        else
            reply["size"] = std::stoi(value);
        writeAll(compact(reply));
        return;
    }
    std::string bytes = action == "garbage" ? std::string(1000, '\x5A') : picture();
    Json::Value reply = successLine(camera);
    reply["size"] = static_cast<Json::UInt64>(bytes.size());
    writeAll(compact(reply));
    if (action == "exitmid" || action == "crashmid" || action == "hangmid") {
        writeAll(bytes.substr(0, bytes.size() / 2));
        if (action == "hangmid")
            waitForEver();
        if (action == "crashmid")
            raise(SIGKILL);
        _exit(0);
    }
    writeAll(bytes);
}

}  // namespace

int main(int, char** argv) {
    std::string list = "D22T,W5QX";
    std::string rawList;
    bool hasRawList = false;
    bool noSdk = false;
    bool silent = false;
    bool noShutdown = false;
    std::vector<std::string> replies{"jpeg"};
    std::stringstream scenario(env("FAKE_SHIM_SCENARIO"));
    for (std::string item; scenario >> item;) {
        if (item.rfind("list=", 0) == 0)
            list = item.substr(5);
        else if (item.rfind("rawlist=", 0) == 0) {
            rawList = item.substr(8);
            hasRawList = true;
        } else if (item == "nosdk")
            noSdk = true;
        else if (item == "silent")
            silent = true;
        else if (item.rfind("replies=", 0) == 0)
            replies = split(item.substr(8), ',');
        else if (item == "noshutdown")
            noShutdown = true;
        else if (item == "noterm")
            signal(SIGTERM, SIG_IGN);
    }

    char cwd[4096] = "";
    char errTarget[4096] = "";
    if (!getcwd(cwd, sizeof cwd))
        cwd[0] = '\0';
    const ssize_t n = readlink("/proc/self/fd/2", errTarget, sizeof errTarget - 1);
    errTarget[n > 0 ? n : 0] = '\0';
    logLine("pid " + std::to_string(getpid()));
    logLine(std::string("argv0 ") + argv[0]);
    logLine(std::string("cwd ") + cwd);
    logLine(std::string("stderr ") + errTarget);
    logLine("path " + env("PATH"));

    if (silent)
        waitForEver();
    if (noSdk) {
        writeAll("Could not load SDK\n");
        return 1;
    }
    if (hasRawList) {
        writeAll(rawList + "\n\n");
    } else {
        Json::Value cameras(Json::arrayValue);
        for (const auto& name : split(list, ','))
            cameras.append(name);
        writeAll(compact(cameras) + "\n");
    }

    size_t next = 0;
    for (std::string line; std::getline(std::cin, line);) {
        logLine("recv " + std::to_string(monotonicMs()) + " " + line);
        if (line.empty())
            continue;
        Json::Value command;
        Json::Reader reader;
        if (!reader.parse(line, command) || !command.isObject())
            continue;
        const std::string name = command["command"].asString();
        if (name == "Shutdown") {
            if (noShutdown)
                waitForEver();
            return 0;
        }
        if (name == "GetImage") {
            const Json::Value& args = command["args"];
            const std::string camera = args.isArray() && !args.empty() ? args[0].asString() : "";
            answer(replies[std::min(next, replies.size() - 1)], camera);
            ++next;
        }
    }
    return 0;
}
