// The camera shim: loads the camera control library from its own folder,
// lists the document cameras the library opened, then answers one JSON
// command per line on standard input until "Shutdown" or end of input.
//
// Standard output belongs to the protocol alone. It is taken over before
// anything else runs: replies go to a private copy of the descriptor and
// descriptor 1 is pointed at standard error, so whatever the library, Qt or
// the C library print cannot break the framing of the picture bytes.

#include "KIROSDK.h"
#include "ShimLog.h"

#include <QCoreApplication>
#include <json/json.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Device id (vendor << 16 | product) to model name, and back.
std::map<long, std::string> DeviceTypes;
std::map<std::string, long> DeviceStrings;
// Model names of the cameras found open, ascending by device id.
std::vector<std::string> m_cameraList;

// A picture larger than this is not believed, whatever the library says.
constexpr long kPictureCap = 64L * 1024 * 1024;
// Empty reads in a row after which the client is taken to be gone.
constexpr int kMaxEmptyReads = 100;

// Thrown when the client is gone, on either pipe; ends the command loop.
std::runtime_error processClosed()
{
    return std::runtime_error("Process closed");
}

int protocolFd = -1;

void claimStandardOutput()
{
    protocolFd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        // No standard error either: stray prints go nowhere.
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            close(null);
        }
    }
}

// Writes every byte or throws processClosed(); nothing is buffered, so each
// reply is on its way once this returns.
void writeProtocol(const char* bytes, size_t length)
{
    while (length > 0) {
        const ssize_t n = write(protocolFd, bytes, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw processClosed();
        bytes += n;
        length -= static_cast<size_t>(n);
    }
}

void writeProtocol(const std::string& text)
{
    writeProtocol(text.data(), text.size());
}

// The compact form ends with a line feed.
void writeReply(const Json::Value& reply)
{
    writeProtocol(Json::FastWriter().write(reply));
}

// Line-feed framed reads of standard input. At end of input every read
// returns an empty line at once; a last line without a line feed still counts.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}

    std::string next()
    {
        for (;;) {
            const auto lf = pending_.find('\n', scanned_);
            if (lf != std::string::npos) {
                std::string line = pending_.substr(0, lf);
                pending_.erase(0, lf + 1);
                scanned_ = 0;
                return line;
            }
            scanned_ = pending_.size();
            if (ended_) {
                std::string line;
                line.swap(pending_);
                scanned_ = 0;
                return line;
            }
            char buffer[4096];
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                ended_ = true;
            else
                pending_.append(buffer, static_cast<size_t>(n));
        }
    }

private:
    int fd_;
    std::string pending_;
    size_t scanned_ = 0;
    bool ended_ = false;
};

LineReader input(STDIN_FILENO);

void fillDeviceTable()
{
    static const std::pair<long, const char*> rows[] = {
        {0x09A10008, "D22T"}, {0x09A1000E, "ZR-44/W5J"}, {0x09A1000F, "D480"},
        {0x09A10012, "HH7"}, {0x09A10013, "D64T"}, {0x09A10015, "W5QX"},
        {0x09A10019, "D22"}, {0x09A1001B, "BN4QX"}, {0x09A1001D, "ZR-58/Marigold"},
        {0x09A1001F, "BV7"}, {0x04FC0156, "GA26"},
    };
    for (const auto& row : rows) {
        DeviceTypes[row.first] = row.second;
        DeviceStrings[row.second] = row.first;
    }
}

void detectDevices()
{
    m_cameraList.clear();
    for (const auto& row : DeviceTypes) {
        if (KIRO::openDevice(row.first)) {
            m_cameraList.push_back(row.second);
            shimLog("Found KIRO camera: ", row.second);
        }
    }
}

void outputDeviceList()
{
    Json::Value list(Json::arrayValue);
    for (const auto& name : m_cameraList)
        list.append(name);
    writeProtocol(Json::FastWriter().write(list) + "\n");
}

std::string getCommand()
{
    shimLog("Waiting for command...");
    for (int empty = 0; empty < kMaxEmptyReads; ++empty) {
        std::string line = input.next();
        if (!line.empty()) {
            shimLog("Received command: ", line);
            return line;
        }
    }
    throw processClosed();
}

// jsoncpp would turn a number into text when asked; the command and the
// camera name must be text, true/false or absent, anything else ends the loop.
std::string textOf(const Json::Value& value)
{
    switch (value.type()) {
    case Json::nullValue:
        return std::string();
    case Json::stringValue:
        return value.asString();
    case Json::booleanValue:
        return value.asBool() ? "true" : "false";
    default:
        throw std::runtime_error("Command member is not text");
    }
}

Json::Value memberOf(const Json::Value& root, const char* key)
{
    return root.isObject() ? root.get(key, Json::Value()) : Json::Value();
}

bool parseLine(const std::string& line, Json::Value& root)
{
    Json::CharReaderBuilder builder;
    builder["allowComments"] = false;
    builder["failIfExtra"] = true;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    try {
        return reader->parse(line.data(), line.data() + line.size(), &root, nullptr);
    } catch (const Json::Exception& e) {
        // Nesting deeper than the reader allows throws instead of failing;
        // such a line is answered like any other we cannot read.
        shimLog(e.what());
        return false;
    }
}

void outputFrame(const std::string& name)
{
    // Unknown names are not added to the table: the client controls them.
    const auto known = DeviceStrings.find(name);
    const long id = known == DeviceStrings.end() ? 0 : known->second;
    shimLog("Attempting to capture jpeg from camera with prodId: ", id);

    char* data = nullptr;
    long size = 0;
    int result = KIRO::captureJpeg(id, &data, KIRO::_stParameter{1, 80}, &size);
    if (result == 0 && (!data || size <= 0 || size >= kPictureCap)) {
        shimLog("Refusing picture of ", size, " bytes at ", static_cast<void*>(data));
        result = ERR_NO_IMAGE;
    }

    Json::Value reply(Json::objectValue);
    reply["camera"] = name;
    if (result == 0) {
        reply["format"] = "jpeg";
        reply["message"] = "Success";
        reply["size"] = static_cast<Json::Int64>(size);
    } else {
        reply["code"] = result;
        reply["message"] = "Error";
        reply["size"] = 0;
    }
    try {
        writeReply(reply);
        if (result == 0)
            writeProtocol(data, static_cast<size_t>(size));
    } catch (...) {
        KIRO::releaseData(data);
        throw;
    }
    KIRO::releaseData(data);
}

void replyWithOriginal(const char* message, const std::string& line)
{
    Json::Value reply(Json::objectValue);
    reply["message"] = message;
    reply["orig"] = line;
    writeReply(reply);
}

void runLoop()
{
    for (;;) {
        const std::string line = getCommand();
        Json::Value root;
        if (!parseLine(line, root)) {
            replyWithOriginal("Error", line);
            continue;
        }
        const std::string command = textOf(memberOf(root, "command"));
        if (command == "Shutdown")
            return;
        if (command == "GetImage") {
            const Json::Value args = memberOf(root, "args");
            outputFrame(args.isArray() && !args.empty() ? textOf(args[0]) : std::string());
        } else {
            replyWithOriginal("Unknown", line);
        }
    }
}

} // namespace

int main()
{
    claimStandardOutput();
    // A closed reader must surface as a failed write, not kill us before
    // the cameras are released.
    std::signal(SIGPIPE, SIG_IGN);

    // The library's objects need an application object; no event loop runs.
    QCoreApplication::setAttribute(Qt::AA_PluginApplication, true);
    int argc = 0;
    QCoreApplication application(argc, nullptr);

    if (!KIRO::initSDK()) {
        try {
            writeProtocol("Could not load SDK\n");
        } catch (const std::exception&) {
        }
        return 1;
    }

    if (DeviceTypes.empty())
        fillDeviceTable();
    try {
        detectDevices();
        outputDeviceList();
        runLoop();
    } catch (const std::exception& e) {
        shimLog(e.what());
    } catch (...) {
    }
    KIRO::destroy();
    return 0;
}
