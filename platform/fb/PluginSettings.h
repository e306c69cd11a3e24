#pragma once
// Helpers for a plug-in library's generated settings and log set-up, shared
// by the plug-ins so each keeps only its own constants.

#include <fb/logging.h>

#include <map>
#include <string>

namespace FB {

// A MIME list: entries "mimetype:extensions:description" separated by ";".
// The description of mimetype, "Unknown Description" for a type not listed;
// the list is parsed into cache on the first call. Plug-in thread.
std::string describeMimeType(const char* mimeList, std::map<std::string, std::string>& cache,
                             const std::string& mimetype);

// Appends a log file in the folder "logs" of the application-data folder
// for appName, only when that folder already exists (it is never made here,
// so a machine's first run does not log). The file is prefix, the seconds
// since 1970, "_", the calling thread as a pointer value and ".log"; the
// name is fixed on the first call in the process. "logging to " and the
// path go to standard error.
void addLogFileIfFolderExists(Log::LogMethodList& methods, const std::string& appName, const std::string& prefix);

} // namespace FB
