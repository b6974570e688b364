// The LDAP requests the tool sends, encoded with liblber: StartTLS, a simple
// bind, a base-object search and a modify of one attribute. Each is a whole
// LDAPMessage ready to be written, without controls.
#pragma once

#include <lber.h>
#include <ldap.h>

#include <memory>
#include <string_view>
#include <vector>

namespace velquor {

struct BerFree {
  void operator()(BerElement* ber) const { ber_free(ber, 1); }
};
using BerPtr = std::unique_ptr<BerElement, BerFree>;

/// One attribute-value assertion of a search filter.
struct EqualityMatch {
  std::string_view attribute;
  std::string_view value;
};

/// A filter of equality matches: the one match alone, or any of several.
struct Filter {
  std::vector<EqualityMatch> any_of;
};

enum class ModifyOp { kReplace, kDelete };

/// A change to one attribute of an entry: replace it with exactly the values
/// (an empty one included), or delete it with all its values.
struct Modification {
  ModifyOp op;
  std::string_view attribute;
  std::vector<std::string_view> values;
};

/// What answers a request: its result's application tag, and the request's
/// name for an answer of any other kind.
struct RequestKind {
  ber_tag_t result_tag;
  std::string_view name;
};
inline constexpr RequestKind kStartTlsRequest{LDAP_RES_EXTENDED, "StartTLS"};
inline constexpr RequestKind kBindRequest{LDAP_RES_BIND, "bind"};
inline constexpr RequestKind kSearchRequest{LDAP_RES_SEARCH_RESULT, "search"};
inline constexpr RequestKind kModifyRequest{LDAP_RES_MODIFY, "modify"};

/// The StartTLS extended request.
BerPtr EncodeStartTls(int message_id);
/// A version 3 simple bind.
BerPtr EncodeSimpleBind(int message_id, std::string_view dn, std::string_view password);
/// A base-object search for one attribute: no size or time limit, aliases never
/// dereferenced, values wanted.
BerPtr EncodeBaseSearch(int message_id, std::string_view base, const Filter& filter,
                        std::string_view attribute);
/// A modify request of one change.
BerPtr EncodeModify(int message_id, std::string_view dn, const Modification& change);

}  // namespace velquor
