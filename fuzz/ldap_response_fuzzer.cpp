// Arbitrary bytes as the directory's answers, read through the real transport
// from a socket pair: the reader takes them as the responses to messages 1,
// 2, 3, ... until the connection is lost. The first byte says what was asked,
// two bits per request (search, bind, modify, StartTLS), for four requests at
// a time. It must end, never crash or leak,
// and never call a lost connection's exchange a success.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <utility>

#include "ldap_exchange.h"
#include "ldap_request.h"
#include "tls_layer.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

/// libFuzzer's entry point.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // All of it must fit the socket's buffer, as nothing reads while it is written.
  if (size < 1 || size > 64 * 1024) return 0;
  const unsigned asked = data[0];
  ++data;
  --size;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  velquor::Fd tool(fds[0]);
  velquor::Fd peer(fds[1]);
  int buffer = 1 << 20;
  setsockopt(peer.get(), SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  for (size_t at = 0; at < size;) {
    const ssize_t n = write(peer.get(), data + at, size - at);
    if (n <= 0) return 0;
    at += static_cast<size_t>(n);
  }
  peer.Reset();  // the answers end here

  velquor::NewConn created = velquor::NewConnOnSocket(std::move(tool));
  Check(!created.err);
  velquor::ConnState& state = *created.conn.state;
  const velquor::RequestKind kinds[] = {velquor::kSearchRequest, velquor::kBindRequest,
                                        velquor::kModifyRequest,
                                        velquor::kStartTlsRequest};
  for (int id = 1; !state.lost; ++id) {
    const velquor::RequestKind& kind = kinds[(asked >> (2 * ((id - 1) % 4))) & 3];
    const velquor::Reply reply =
        velquor::AwaitResult(created.conn.sb.get(), state, id, kind);
    Check(!state.lost || reply.err);
    Check(reply.entries.empty() || kind.result_tag == velquor::kSearchRequest.result_tag);
    Check(!reply.err || !reply.err.Text().empty());
    Check(reply.entries.empty() || !reply.err);
  }
  return 0;
}
