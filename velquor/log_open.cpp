// The walk holds a descriptor for each directory it has passed, so that what
// it tested is what it opens in: no path is checked and then opened by name.
#include "log_open.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace velquor {
namespace {

// A symbolic link is followed at most this many times, as the kernel does.
constexpr int kMaxLinks = 40;

// A directory the walk has reached.
struct Dir {
  Fd fd;
  /// As reached, for messages: "/", "/var", "/var/opt"...
  std::string path;
  /// Empty while this directory and every one above it pass the test; else
  /// "<dir> (<why>)" for the nearest one that does not.
  std::string held;
};

// The names of a path or a link's target, in order; empty ones dropped.
std::deque<std::string> Names(std::string_view path) {
  std::deque<std::string> names;
  while (!path.empty()) {
    const size_t end = path.find('/');
    if (end != 0) names.emplace_back(path.substr(0, end));
    if (end == std::string_view::npos) break;
    path.remove_prefix(end + 1);
  }
  return names;
}

// Adds the directory open at fd below the current one (or as the root);
// false, with errno set, when it cannot be told whose it is.
bool Enter(std::vector<Dir>& dirs, Fd fd, std::string_view name) {
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) {
    const int fstat_errno = errno;
    fd.Reset();
    errno = fstat_errno;
    return false;
  }
  // Appended piece by piece: g++ 12 at -O3 warns (-Wrestrict, falsely) about
  // "/" + std::string.
  std::string path = dirs.empty() ? std::string() : dirs.back().path;
  if (path != "/") path.append("/");
  path.append(name);
  std::string held = OtherUsersHold(st);
  if (!held.empty()) {
    held = path + " (" + held + ")";
  } else if (!dirs.empty()) {
    held = dirs.back().held;
  }
  dirs.push_back({std::move(fd), std::move(path), std::move(held)});
  return true;
}

// The target of the symbolic link name in dir; false, with errno set, when
// it is none.
bool ReadLink(int dir, const std::string& name, std::string& target) {
  target.resize(256);
  for (;;) {
    const ssize_t n = readlinkat(dir, name.c_str(), target.data(), target.size());
    if (n < 0) return false;
    if (static_cast<size_t>(n) < target.size()) {
      target.resize(static_cast<size_t>(n));
      return true;
    }
    target.resize(target.size() * 2);
  }
}

}  // namespace

std::string OtherUsersHold(const struct stat& dir) {
  if (dir.st_uid != 0 && dir.st_uid != geteuid()) {
    return "owned by uid " + std::to_string(dir.st_uid);
  }
  if ((dir.st_mode & S_IWGRP) != 0) return "writable by group";
  if ((dir.st_mode & S_IWOTH) != 0) return "writable by others";
  return "";
}

LogOpenResult OpenLogFile(std::string_view path) {
  const std::string context = "open " + std::string(path);
  const auto failed = [&context](int errnum) {
    return LogOpenResult{Fd(), Error::System(context, errnum)};
  };
  const auto refused = [&context](std::string_view what, const std::string& held) {
    return LogOpenResult{
        Fd(), Error::Failure(context + ": " + std::string(what) + " in " + held)};
  };

  std::vector<Dir> dirs;
  Fd root(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root.valid()) return failed(errno);
  if (!Enter(dirs, std::move(root), "")) return failed(errno);

  std::deque<std::string> names = Names(path);
  int links = 0;
  while (!names.empty()) {
    const std::string name = std::move(names.front());
    names.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      if (dirs.size() > 1) dirs.pop_back();
      continue;
    }
    const Dir& at = dirs.back();
    const bool last = names.empty();
    // O_PATH: passing a directory needs no more than an open by name would.
    const int fd =
        last ? openat(at.fd.get(), name.c_str(),
                      O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                      0644)
             : openat(at.fd.get(), name.c_str(),
                      O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      Fd opened(fd);
      if (!last) {
        if (!Enter(dirs, std::move(opened), name)) return failed(errno);
        continue;
      }
      if (!at.held.empty()) {
        struct stat st {};
        if (fstat(opened.get(), &st) != 0) return failed(errno);
        if (!S_ISREG(st.st_mode))
          return refused("not writing to a special file", at.held);
        if (st.st_nlink != 1) return refused("not writing through a hard link", at.held);
      }
      return {std::move(opened), {}};
    }
    // A symbolic link fails both opens: as not a directory, or as a loop.
    const int open_errno = errno;
    std::string target;
    if ((open_errno != ENOTDIR && open_errno != ELOOP) ||
        !ReadLink(at.fd.get(), name, target)) {
      return failed(open_errno);
    }
    if (!at.held.empty()) return refused("not following a symbolic link", at.held);
    if (++links > kMaxLinks) return failed(ELOOP);
    if (target.empty()) return failed(ENOENT);
    if (target.front() == '/') dirs.resize(1);
    std::deque<std::string> inside = Names(target);
    // A log named "dir/" must be a directory, which fails as one below.
    if (last && target.back() == '/') inside.emplace_back(".");
    names.insert(names.begin(), inside.begin(), inside.end());
  }
  // The path ends at a directory.
  return failed(EISDIR);
}

}  // namespace velquor
