// svhost: plays a web page with one of our plug-ins, from the command line.
//
//   svhost [--plugin LIB] [--param NAME=VALUE]... [--data-home DIR] COMMAND [ARGS]
//
// Each plug-in's commands are in a table of their own (Commands.h). Errors
// end the program with one line on standard error and status 1; a wrong
// command line with the usage and status 2.
#include "Commands.h"

#include <csignal>
#include <cstdlib>
#include <iostream>

namespace svhost {

std::vector<CommandTable>& tables() {
    static std::vector<CommandTable> all;
    return all;
}

namespace {
// Made in main before the signal handlers are installed: raising it is all
// a handler may do with it.
process::WakeUp* interruptionWake = nullptr;
} // namespace

const process::WakeUp& interruption() {
    return *interruptionWake;
}

const std::string& optionValue(const Args& args, std::size_t& i) {
    if (i + 1 >= args.size())
        throw UsageError(args[i] + " needs a value");
    return args[++i];
}

long numberValue(const std::string& option, const std::string& text, long lo, long hi) {
    try {
        std::size_t used = 0;
        long n = std::stol(text, &used);
        if (used == text.size() && n >= lo && n <= hi)
            return n;
    } catch (const std::exception&) {
    }
    throw UsageError(option + " takes a whole number from " + std::to_string(lo) + " to " + std::to_string(hi));
}

} // namespace svhost

namespace {

using namespace svhost;

void usage(std::ostream& out) {
    out << "usage: svhost [--plugin LIB] [--param NAME=VALUE]... [--data-home DIR] COMMAND [ARGS]\n"
           "  --plugin LIB        the plug-in library (default: the one built beside svhost)\n"
           "  --param NAME=VALUE  an object parameter of the embedding (disable_camera, svip_v2, ...)\n"
           "  --data-home DIR     use DIR/Scrivo as the application-data folder\n";
    for (const CommandTable& table : tables()) {
        out << "commands of " << table.plugin << ":\n";
        for (const Command& c : table.commands)
            out << "  " << c.name << (c.usage.empty() ? "" : " ") << c.usage << "\n      " << c.help << "\n";
    }
}

void onSignal(int) {
    interrupted = true;
    svhost::interruptionWake->raise(); // a write to an eventfd: safe in a handler
}

} // namespace

int main(int argc, char** argv) {
    static process::WakeUp wake;
    svhost::interruptionWake = &wake;
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGPIPE, SIG_IGN);

    Args args(argv + 1, argv + argc);
    std::string library;
    FB::VariantMap params;
    std::size_t i = 0;
    try {
        for (; i < args.size() && args[i].rfind("--", 0) == 0; ++i) {
            const std::string& option = args[i];
            if (option == "--help") {
                usage(std::cout);
                return 0;
            } else if (option == "--plugin") {
                library = optionValue(args, i);
            } else if (option == "--param") {
                const std::string& pair = optionValue(args, i);
                const std::size_t eq = pair.find('=');
                if (eq == std::string::npos || eq == 0)
                    throw UsageError("--param takes NAME=VALUE");
                params[pair.substr(0, eq)] = pair.substr(eq + 1);
            } else if (option == "--data-home") {
                setenv("XDG_DATA_HOME", optionValue(args, i).c_str(), 1);
            } else {
                throw UsageError("unknown option " + option);
            }
        }
        if (i >= args.size())
            throw UsageError("no command");
    } catch (const UsageError& e) {
        std::cerr << "svhost: " << e.what() << "\n";
        usage(std::cerr);
        return 2;
    }

    const std::string name = args[i];
    for (const CommandTable& table : tables()) {
        for (const Command& command : table.commands) {
            if (command.name != name)
                continue;
            SessionOptions options{library.empty() ? table.defaultLibrary : library, table.mimetype, params};
            try {
                return command.run(options, Args(args.begin() + i + 1, args.end()));
            } catch (const UsageError& e) {
                std::cerr << "svhost: " << e.what() << "\nusage: svhost " << command.name << " " << command.usage
                          << "\n";
                return 2;
            } catch (const std::exception& e) {
                std::cerr << "svhost: " << e.what() << "\n";
                return 1;
            }
        }
    }
    std::cerr << "svhost: unknown command " << name << "\n";
    usage(std::cerr);
    return 2;
}
