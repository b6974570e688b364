// The process-wide log. The front end points it at the log file; every
// message of the tool and the library goes through it. Each line is
// "YYYY/MM/DD HH:MM:SS <message>" in local time, written with one write; a
// message is always one line.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace velquor {

/// Directs the log to an open descriptor, for a new run of lines; -1 turns
/// logging off. Not owned.
void SetLogOutput(int fd);

/// Logs a message, adding a newline only when it does not end with one.
/// Every other control byte in it is written as an escape (\n, \r, \x01...),
/// and so are the C1 controls U+0080 to U+009F and the line breaks U+2028
/// and U+2029 (\u0085, \u009b, \u2028...). SIGTERM, SIGINT, SIGHUP and
/// SIGQUIT wait while a line is written to a regular file. Once a line cannot
/// be written whole, no later one is written; the first line goes after a
/// line feed when the file does not end with one.
void Log(std::string_view message);

/// Logs the values separated by one space, with a newline at the end.
void LogPrintln(std::initializer_list<std::string_view> values);

/// The line as Log would write it, for the given local time.
std::string FormatLogLine(std::string_view message, const struct tm& local_time);

}  // namespace velquor
