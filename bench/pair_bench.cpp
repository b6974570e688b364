// Runs two commands in alternating pairs (A B, then B A, ...) after a warm-up
// and prints, for each, the median wall time, CPU time (user + system, the
// command's own children included) and peak resident set, then the ratios of
// A to B. Each command runs with standard input and output on /dev/null
// (standard error kept) and must exit with status 0, or the run stops.
//
//   pair_bench [-n PAIRS] [-w WARMUP] [--setup-a CMD] [--setup-b CMD]
//              -- NAME_A PROGRAM ARGS... -- NAME_B PROGRAM ARGS...
//
// --setup-a/--setup-b: a /bin/sh command run, untimed, before every run of A
// (or B), e.g. to switch a symbolic link between two prepared directories.
// Defaults: 20 pairs after 3 warm-up pairs.
//
// Output: one line per command, "NAME<TAB>wall ms<TAB>cpu ms<TAB>peak RSS KiB"
// (medians over the measured runs), then "ratio<TAB>wall<TAB>cpu<TAB>rss"
// (median of A over median of B) and "paired<TAB>wall" (the median of the
// per-pair wall ratios, which drifting machine load disturbs less).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

struct Command {
  std::string name;
  std::vector<char*> argv;  // null-terminated, pointing into main's argv
  std::string setup;        // shell command run before each run; may be empty
};

struct Sample {
  double wall_ms = 0;
  double cpu_ms = 0;
  double rss_kib = 0;
};

double Millis(const timeval& tv) {
  return static_cast<double>(tv.tv_sec) * 1e3 + static_cast<double>(tv.tv_usec) / 1e3;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Starts argv with standard input and output on /dev/null and waits for it,
// filling the resource use of the child (and of the children it waited for).
// Returns false with a message on standard error if it could not run or did
// not exit with status 0.
bool SpawnAndWait(char* const* argv, rusage& usage) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    std::fprintf(stderr, "pair_bench: %s: %s\n", argv[0], std::strerror(rc));
    return false;
  }
  int status = 0;
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::perror("pair_bench: wait4");
      return false;
    }
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "pair_bench: %s ended with status 0x%x\n", argv[0], status);
    return false;
  }
  return true;
}

bool RunSetup(const std::string& setup) {
  if (setup.empty()) return true;
  const char* argv[] = {"/bin/sh", "-c", setup.c_str(), nullptr};
  rusage ignored;
  return SpawnAndWait(const_cast<char* const*>(argv), ignored);
}

bool Measure(const Command& command, Sample& sample) {
  if (!RunSetup(command.setup)) return false;
  rusage usage{};
  const auto start = std::chrono::steady_clock::now();
  if (!SpawnAndWait(command.argv.data(), usage)) return false;
  const auto end = std::chrono::steady_clock::now();
  sample.wall_ms = std::chrono::duration<double, std::milli>(end - start).count();
  sample.cpu_ms = Millis(usage.ru_utime) + Millis(usage.ru_stime);
  sample.rss_kib = static_cast<double>(usage.ru_maxrss);
  return true;
}

void PrintSummary(const Command& command, const std::vector<Sample>& samples,
                  Sample& medians) {
  std::vector<double> wall, cpu, rss;
  for (const Sample& s : samples) {
    wall.push_back(s.wall_ms);
    cpu.push_back(s.cpu_ms);
    rss.push_back(s.rss_kib);
  }
  medians = {Median(wall), Median(cpu), Median(rss)};
  std::printf("%s\t%.2f\t%.2f\t%.0f\n", command.name.c_str(), medians.wall_ms,
              medians.cpu_ms, medians.rss_kib);
}

int Usage() {
  std::fprintf(stderr,
               "usage: pair_bench [-n PAIRS] [-w WARMUP] [--setup-a CMD] [--setup-b CMD]"
               " -- NAME_A PROGRAM ARGS... -- NAME_B PROGRAM ARGS...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  long pairs = 20;
  long warmup = 3;
  std::string setup[2];
  int i = 1;
  for (; i < argc && std::string_view(argv[i]) != "--"; ++i) {
    const std::string_view option = argv[i];
    if (i + 1 >= argc) return Usage();
    if (option == "-n") {
      pairs = std::strtol(argv[++i], nullptr, 10);
    } else if (option == "-w") {
      warmup = std::strtol(argv[++i], nullptr, 10);
    } else if (option == "--setup-a") {
      setup[0] = argv[++i];
    } else if (option == "--setup-b") {
      setup[1] = argv[++i];
    } else {
      return Usage();
    }
  }
  if (pairs < 1 || pairs > 10000 || warmup < 0 || warmup > 1000) return Usage();
  Command commands[2];
  for (int c = 0; c < 2; ++c) {
    if (i >= argc || std::string_view(argv[i]) != "--" || i + 2 >= argc) return Usage();
    commands[c].name = argv[++i];
    commands[c].setup = setup[c];
    for (++i; i < argc && std::string_view(argv[i]) != "--"; ++i) {
      commands[c].argv.push_back(argv[i]);
    }
    commands[c].argv.push_back(nullptr);
  }
  if (i != argc) return Usage();

  std::vector<Sample> samples[2];
  std::vector<double> paired_ratios;
  for (long p = 0; p < warmup + pairs; ++p) {
    Sample pair[2];
    // Even pairs run A first, odd pairs B first.
    const int first = static_cast<int>(p % 2);
    for (const int c : {first, 1 - first}) {
      if (!Measure(commands[c], pair[c])) return 1;
    }
    if (p < warmup) continue;
    samples[0].push_back(pair[0]);
    samples[1].push_back(pair[1]);
    paired_ratios.push_back(pair[0].wall_ms / pair[1].wall_ms);
  }

  Sample a, b;
  PrintSummary(commands[0], samples[0], a);
  PrintSummary(commands[1], samples[1], b);
  std::printf("ratio\t%.3f\t%.3f\t%.3f\n", a.wall_ms / b.wall_ms, a.cpu_ms / b.cpu_ms,
              a.rss_kib / b.rss_kib);
  std::printf("paired\t%.3f\n", Median(paired_ratios));
  return 0;
}
