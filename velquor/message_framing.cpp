#include "message_framing.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

namespace velquor {
namespace {

// The first bytes of a message as they were read, enough to hold its tag and
// a length of up to four octets.
constexpr ber_len_t kHeaderSize = 8;
using Header = std::string;

// The header recorder: a layer on top of the socket buffer while one message
// is read. liblber asks for up to eight bytes while it looks for a message's
// tag and length; a message shorter than that would lend it the start of the
// next one, which it then refuses. So those reads take one byte at a time, and
// the layer records what they delivered, for LengthAboveBound.
ber_slen_t ReadRecordingHeader(Sockbuf_IO_Desc* sbiod, void* buf, ber_len_t len) {
  const ber_slen_t n = LBER_SBIOD_READ_NEXT(sbiod, buf, len <= kHeaderSize ? 1 : len);
  auto& header = *static_cast<Header*>(sbiod->sbiod_pvt);
  if (n > 0 && header.size() < kHeaderSize) {
    header.append(static_cast<const char*>(buf),
                  std::min<size_t>(kHeaderSize - header.size(), static_cast<size_t>(n)));
  }
  return n;
}

int AttachHeader(Sockbuf_IO_Desc* sbiod, void* header) {
  sbiod->sbiod_pvt = header;
  return 0;
}

int DetachHeader(Sockbuf_IO_Desc* sbiod) {
  sbiod->sbiod_pvt = nullptr;
  return 0;
}

int PassControl(Sockbuf_IO_Desc* sbiod, int opt, void* arg) {
  return LBER_SBIOD_CTRL_NEXT(sbiod, opt, arg);
}

ber_slen_t PassWrite(Sockbuf_IO_Desc* sbiod, void* buf, ber_len_t len) {
  return LBER_SBIOD_WRITE_NEXT(sbiod, buf, len);
}

// Not const only because liblber takes a layer's functions by a non-const
// pointer; nothing changes it.
Sockbuf_IO header_recorder_io = {AttachHeader,        DetachHeader, PassControl,
                                 ReadRecordingHeader, PassWrite,    nullptr};

// The header recorder, on the socket buffer for as long as it lives.
class HeaderRecorder {
 public:
  HeaderRecorder(Sockbuf* sb, Header& header)
      : sb_(sb),
        added_(ber_sockbuf_add_io(sb, &header_recorder_io, LBER_SBIOD_LEVEL_APPLICATION,
                                  &header) == 0) {}
  ~HeaderRecorder() {
    if (added_)
      ber_sockbuf_remove_io(sb_, &header_recorder_io, LBER_SBIOD_LEVEL_APPLICATION);
  }
  HeaderRecorder(const HeaderRecorder&) = delete;
  HeaderRecorder& operator=(const HeaderRecorder&) = delete;
  bool added() const { return added_; }

 private:
  Sockbuf* sb_;
  bool added_;
};

// Whether a header holds a tag of one octet and a definite length of one to
// four octets above the bound. liblber refuses such a header and one it cannot
// use (an indefinite or longer length, a tag of several octets) with the same
// ERANGE; only the first is an LDAP message too large.
bool LengthAboveBound(std::string_view header) {
  if (header.size() < 2 || (header[0] & 0x1F) == 0x1F) return false;
  const auto first = static_cast<unsigned char>(header[1]);
  const size_t octets = first & 0x7F;
  if ((first & 0x80) == 0 || octets == 0 || octets > 4 || header.size() < 2 + octets) {
    return false;
  }
  uint64_t length = 0;
  for (size_t i = 0; i < octets; ++i) {
    length = length << 8 | static_cast<unsigned char>(header[2 + i]);
  }
  return length > kMaxMessageSize;
}

}  // namespace

Framing NextMessage(Sockbuf* sb, BerElement* ber) {
  ber_len_t max = kMaxMessageSize;
  ber_sockbuf_ctrl(sb, LBER_SB_OPT_SET_MAX_INCOMING, &max);
  Header header;
  const HeaderRecorder layer(sb, header);
  if (!layer.added()) return Framing::kNoMemory;
  for (;;) {
    ber_len_t len = 0;
    errno = 0;
    const ber_tag_t tag = ber_get_next(sb, &len, ber);
    if (tag == LBER_SEQUENCE) return Framing::kMessage;
    if (tag == LBER_DEFAULT &&
        (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
      continue;
    if (tag == LBER_DEFAULT && errno == ERANGE && LengthAboveBound(header)) {
      return Framing::kTooLarge;
    }
    return Framing::kEnded;
  }
}

}  // namespace velquor
