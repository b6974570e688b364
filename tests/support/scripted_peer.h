// ScriptedPeer: a TCP listener on 127.0.0.1 that runs a test's script on
// each accepted connection, one at a time, for faults a real directory
// server cannot be made to show.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace velquor::testing {

class ScriptedPeer {
 public:
  /// script(fd, n) runs for the n-th connection (from 0); fd is closed after it.
  using Script = std::function<void(int fd, int n)>;
  /// Listens on the given port, or on one the kernel picks when 0.
  explicit ScriptedPeer(Script script, int port = 0);
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  /// "127.0.0.1:<port>"
  std::string Address() const;
  int Port() const { return port_; }
  /// How many connections were accepted so far.
  int Connections() const { return connections_; }

 private:
  void Serve();
  Script script_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<int> current_{-1};
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

/// Reads exactly n bytes, or fewer at end of input.
std::string ReadBytes(int fd, size_t n);
/// Reads one TLS record or one BER element (tag, length, contents) whole.
std::string ReadTlsRecord(int fd);
std::string ReadBerElement(int fd);
/// Reads until end of input.
std::string ReadToEnd(int fd);
void WriteBytes(int fd, std::string_view bytes);

}  // namespace velquor::testing
