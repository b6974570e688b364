// A compiled credential program for the benchmark, as the installed one is a
// compiled binary: `NAME username` prints the contents of NAME.username,
// `NAME password` those of NAME.password, each followed by a newline.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2 ||
      (std::strcmp(argv[1], "username") != 0 && std::strcmp(argv[1], "password") != 0)) {
    return 2;
  }
  const std::string path = std::string(argv[0]) + "." + argv[1];
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  char buffer[4096];
  const ssize_t n = read(fd, buffer, sizeof buffer - 1);
  close(fd);
  if (n < 0) return 1;
  buffer[n] = '\n';
  return write(STDOUT_FILENO, buffer, static_cast<size_t>(n) + 1) == n + 1 ? 0 : 1;
}
