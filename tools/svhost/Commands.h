#pragma once
// svhost's command tables. Each plug-in's commands live in a source file of
// their own, which registers one table at start:
//
//   static const svhost::RegisterTable table({"SVPlugin", mimetype, library, {
//       {"read", "FILE", "read one picture through processBase64", &readCommand}}});
//
// main.cpp finds a command by name in every registered table, makes the
// page session with the table's plug-in and runs the command.

#include "PageSession.h"

#include <process/WakeUp.h>

#include <string>
#include <vector>

namespace svhost {

// What follows the command name on the command line.
typedef std::vector<std::string> Args;

// Thrown for a wrong command line; main prints the command's usage.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Command {
    std::string name;
    std::string usage;  // the arguments, e.g. "[--seconds N] FILE"
    std::string help;   // one line
    // The exit status. Errors: throw (std::exception; UsageError for a bad
    // command line). Commands that need no page session get none.
    int (*run)(const SessionOptions& options, const Args& args);
};

struct CommandTable {
    std::string plugin;          // the plug-in's name, for the help text
    std::string mimetype;        // what the page embeds
    std::string defaultLibrary;  // where the plug-in library is, unless --plugin says
    std::vector<Command> commands;
};

std::vector<CommandTable>& tables();

// Raised together with `interrupted` (SIGINT, SIGTERM), for a thread that
// waits in poll rather than looking at the flag now and then.
const process::WakeUp& interruption();

struct RegisterTable {
    explicit RegisterTable(CommandTable table) { tables().push_back(std::move(table)); }
};

// Parsing helpers for commands.
// The value after args[i] (which is an option name); advances i.
const std::string& optionValue(const Args& args, std::size_t& i);
// A whole number in [lo, hi], else UsageError naming the option.
long numberValue(const std::string& option, const std::string& text, long lo, long hi);

} // namespace svhost
