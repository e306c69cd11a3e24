#pragma once
// A private X server for one test: Xvfb picks a free display number itself
// and reports it; the server is ended when this goes. When Xvfb is missing
// or does not come up in time, problem() says why and tests skip.

#include <string>
#include <sys/types.h>

class XvfbServer {
public:
    XvfbServer();
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool running() const { return problemText.empty(); }
    const std::string& problem() const { return problemText; }
    // ":N"
    const std::string& display() const { return name; }

private:
    void stop();
    pid_t pid = -1;
    std::string name;
    std::string problemText;
};
