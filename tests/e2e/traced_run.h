// A run of the tool held still under ptrace at the moment it begins a write,
// for what only shows while the run is under way: its command line, its
// blocked signals.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace velquor::e2e {

/// Starts the program ARGV[0] (an absolute path) traced by the calling thread,
/// with the environment ENV, every signal at its default action and none
/// blocked (the test's own shell may have left SIGINT and SIGQUIT ignored) and
/// its standard streams on /dev/null, and lets it run until it is about to
/// write(2) to a descriptor STOP_AT accepts: it is left stopped at the entry of
/// that write. -1 after a test failure.
pid_t StartStoppedAtAWrite(
    const std::vector<std::string>& argv, const std::vector<std::string>& env,
    const std::function<bool(pid_t pid, unsigned long long fd)>& stop_at);

/// The path of the process's descriptor FD; empty when it has none.
std::string DescriptorPath(pid_t pid, unsigned long long fd);

/// Waits up to a minute for the process to end, and kills it after that, a
/// test failure naming WHAT. Its wait status.
int WaitAMinute(pid_t pid, const std::string& what);

}  // namespace velquor::e2e
