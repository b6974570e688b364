/*
 * Moves a liblber socket buffer's bytes over one socket, plain at first and through an OpenSSL
 * session later. NewConnOnSocket installs kTransportIo with a LayerState behind it; liblber then
 * calls Read, Write, Ctrl and Close, which work on that state, and SwitchTransportToTls changes
 * their path by setting its ssl. Code outside the layer reaches the state through kOptGetState.
 * Failures go two ways: return value and errno to liblber, and a text to the ConnState shared with
 * the connection.
 */
#include "tls_layer.h"

#include <lber.h>
#include <openssl/err.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "sigpipe_blocked.h"
#include "x509_util.h"

namespace velquor {
namespace {

// Control options of our layer, asked through the socket buffer's chain.
constexpr int kOptGetState = LBER_SB_OPT_OPT_MAX + 64;
constexpr int kOptClose = LBER_SB_OPT_OPT_MAX + 65;

struct LayerState {
  int fd = -1;
  SSL* ssl = nullptr;  // null while the transport is plain
  bool closed = false;
  std::shared_ptr<ConnState> status;  // shared with the connection
};

LayerState* State(Sockbuf_IO_Desc* sbiod) {
  return static_cast<LayerState*>(sbiod->sbiod_pvt);
}

LayerState* StateOf(Sockbuf* sb) {
  LayerState* state = nullptr;
  if (sb == nullptr || ber_sockbuf_ctrl(sb, kOptGetState, &state) != 1) return nullptr;
  return state;
}

// Works once, then closed turns later calls into nothing. Close-notify goes out before shutdown()
// because the socket sends no data after it. The descriptor itself stays open until Remove.
void Shut(LayerState* state) {
  if (state->closed) return;
  state->closed = true;
  if (state->ssl != nullptr && SSL_is_init_finished(state->ssl) &&
      (SSL_get_shutdown(state->ssl) & SSL_SENT_SHUTDOWN) == 0) {
    const SigpipeBlocked sigpipe_blocked;
    SSL_shutdown(state->ssl);
  }
  ERR_clear_error();
  shutdown(state->fd, SHUT_RDWR);
}

// Records why an SSL_read/SSL_write failed and sets errno for liblber.
ber_slen_t TlsFailure(LayerState* state, int rc, int saved_errno) {
  switch (SSL_get_error(state->ssl, rc)) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
      errno = EWOULDBLOCK;
      return -1;
    case SSL_ERROR_ZERO_RETURN:
      state->status->last_error = "EOF";
      return 0;
    // An empty error queue leaves errno to decide: 0 means the stream ended without close-notify
    // and reads as EOF, while ECONNRESET, say, returns -1 with that errno put back.
    case SSL_ERROR_SYSCALL:
      if (ERR_peek_error() == 0) {
        state->status->last_error =
            saved_errno != 0 ? SystemErrorText(saved_errno) : "EOF";
        if (saved_errno == 0) return 0;
        errno = saved_errno;
        return -1;
      }
      [[fallthrough]];
    default:
      state->status->last_error = "tls: " + OpenSslErrorText("protocol error");
      errno = EIO;
      return -1;
  }
}

ber_slen_t PlainResult(LayerState* state, ssize_t n) {
  if (n > 0) return n;
  if (n == 0) {
    state->status->last_error = "EOF";
  } else if (errno != EAGAIN && errno != EINTR) {
    state->status->last_error = SystemErrorText(errno);
  }
  return n;
}

int Setup(Sockbuf_IO_Desc* sbiod, void* arg) {
  sbiod->sbiod_pvt = arg;
  return 0;
}

int Remove(Sockbuf_IO_Desc* sbiod) {
  LayerState* state = State(sbiod);
  SSL_free(state->ssl);
  if (state->fd >= 0) ::close(state->fd);
  delete state;
  sbiod->sbiod_pvt = nullptr;
  return 0;
}

int Ctrl(Sockbuf_IO_Desc* sbiod, int opt, void* arg) {
  LayerState* state = State(sbiod);
  switch (opt) {
    case LBER_SB_OPT_DATA_READY:
      // Bytes already decrypted inside the session don't show on the socket, so a wait on the
      // descriptor alone could miss them.
      return state->ssl != nullptr && SSL_pending(state->ssl) > 0 ? 1 : 0;
    case kOptGetState:
      *static_cast<LayerState**>(arg) = state;
      return 1;
    case kOptClose:
      Shut(state);
      return 1;
    default:
      return LBER_SBIOD_CTRL_NEXT(sbiod, opt, arg);
  }
}

ber_slen_t ReadSome(Sockbuf_IO_Desc* sbiod, void* buf, ber_len_t len) {
  LayerState* state = State(sbiod);
  if (state->closed) return 0;
  // SSL_read takes an int, so a request of 3 GiB becomes 1 GiB and gives a short read.
  const int n = static_cast<int>(std::min<ber_len_t>(len, 1 << 30));
  if (state->ssl == nullptr) return PlainResult(state, ::recv(state->fd, buf, n, 0));
  // SSL_get_error also looks at this thread's error queue: a stale entry would make a plain
  // want-read look like a failure. Zeroing errno lets TlsFailure tell an end of stream from a
  // system error.
  ERR_clear_error();
  errno = 0;
  const int rc = SSL_read(state->ssl, buf, n);
  return rc > 0 ? rc : TlsFailure(state, rc, errno);
}

// The end of the stream reads as 0 with errno 0, so that no stale EAGAIN
// makes a reader try again.
ber_slen_t Read(Sockbuf_IO_Desc* sbiod, void* buf, ber_len_t len) {
  const ber_slen_t n = ReadSome(sbiod, buf, len);
  if (n == 0) errno = 0;
  return n;
}

ber_slen_t Write(Sockbuf_IO_Desc* sbiod, void* buf, ber_len_t len) {
  LayerState* state = State(sbiod);
  if (state->closed) {
    errno = EPIPE;
    return -1;
  }
  const int n = static_cast<int>(std::min<ber_len_t>(len, 1 << 30));
  if (state->ssl == nullptr) {
    return PlainResult(state, ::send(state->fd, buf, n, MSG_NOSIGNAL));
  }
  // SSL_write has no flags argument to carry MSG_NOSIGNAL as send does above.
  const SigpipeBlocked sigpipe_blocked;
  ERR_clear_error();
  errno = 0;
  const int rc = SSL_write(state->ssl, buf, n);
  if (rc > 0) return rc;
  // An ended stream gives 0 there, but a write must fail, so it becomes -1 with EPIPE.
  if (TlsFailure(state, rc, errno) == 0) errno = EPIPE;
  return -1;
}

int Close(Sockbuf_IO_Desc* sbiod) {
  Shut(State(sbiod));
  return 0;
}

Sockbuf_IO kTransportIo = {Setup, Remove, Ctrl, Read, Write, Close};

}  // namespace

NewConn NewConnOnSocket(Fd fd) {
  LdapConn conn;
  conn.sb.reset(ber_sockbuf_alloc());
  if (!conn.sb) return {{}, Error::Failure("ldap: cannot create a connection handle")};
  // The layer owns its state, and through it the socket, once it is installed.
  auto state =
      std::make_unique<LayerState>(LayerState{fd.get(), nullptr, false, conn.state});
  if (ber_sockbuf_add_io(conn.sb.get(), &kTransportIo, LBER_SBIOD_LEVEL_PROVIDER,
                         state.get()) != 0) {
    return {{}, Error::Failure("ldap: cannot install the transport")};
  }
  static_cast<void>(state.release());  // the layer's Remove frees it from now on
  // Not before the install: on the early returns fd still owns the socket, since LayerState has no
  // destructor that closes it.
  fd.Release();
  return {std::move(conn), {}};
}

int TransportFd(const LdapConn& conn) {
  const LayerState* state = StateOf(conn.sb.get());
  return state != nullptr ? state->fd : -1;
}

Error SwitchTransportToTls(const LdapConn& conn, SslPtr ssl) {
  LayerState* state = StateOf(conn.sb.get());
  if (state == nullptr) return Error::Failure("ldap: no transport");
  state->ssl = ssl.release();
  return {};
}

}  // namespace velquor
