/*
 * Builds each request in a fresh liblber element and returns it to the caller as an owning BerPtr,
 * or null when the allocation or a step of the encoding fails. The format strings mirror the
 * nesting of the protocol: a message holding its ID and one operation, whose tag `t` sets for the
 * bracket that follows. Searches and modifies are written in several calls, so brackets opened by
 * one call are closed by a later one, and the calls must keep their order.
 */
#include "ldap_request.h"

#include <ldap.h>

namespace velquor {
namespace {

constexpr char kStartTlsOid[] = "1.3.6.1.4.1.1466.20037";
constexpr ber_int_t kLdapVersion = 3;

// An octet string argument for ber_printf's 'O'; liblber only reads it.
berval Bv(std::string_view s) {
  // The length travels along, so the view needs no final NUL, but its bytes must stay alive until
  // ber_printf has copied them.
  return {static_cast<ber_len_t>(s.size()), const_cast<char*>(s.data())};
}

BerPtr NewRequest() { return BerPtr(ber_alloc_t(LBER_USE_DER)); }

// The request when every step of its encoding succeeded, else none.
BerPtr Done(BerPtr ber, bool ok) { return ok ? std::move(ber) : nullptr; }

bool PutEquality(BerElement* ber, const EqualityMatch& match) {
  berval attribute = Bv(match.attribute);
  berval value = Bv(match.value);
  return ber_printf(ber, "t{OO}", LDAP_FILTER_EQUALITY, &attribute, &value) != -1;
}

bool PutFilter(BerElement* ber, const Filter& filter) {
  // One match goes out bare; an OR wraps any other number.
  if (filter.any_of.size() == 1) return PutEquality(ber, filter.any_of.front());
  if (ber_printf(ber, "t[", LDAP_FILTER_OR) == -1) return false;
  for (const EqualityMatch& match : filter.any_of) {
    if (!PutEquality(ber, match)) return false;
  }
  return ber_printf(ber, "]") != -1;
}

}  // namespace

BerPtr EncodeStartTls(int message_id) {
  BerPtr ber = NewRequest();
  if (!ber) return nullptr;
  // `s` reads a NUL-terminated string, which is why the OID is a char array and not a view.
  const bool ok =
      ber_printf(ber.get(), "{it{ts}}", static_cast<ber_int_t>(message_id),
                 LDAP_REQ_EXTENDED, LDAP_TAG_EXOP_REQ_OID, kStartTlsOid) != -1;
  return Done(std::move(ber), ok);
}

BerPtr EncodeSimpleBind(int message_id, std::string_view dn, std::string_view password) {
  BerPtr ber = NewRequest();
  if (!ber) return nullptr;
  berval name = Bv(dn);
  berval secret = Bv(password);
  const bool ok =
      ber_printf(ber.get(), "{it{iOtO}}", static_cast<ber_int_t>(message_id),
                 LDAP_REQ_BIND, kLdapVersion, &name, LDAP_AUTH_SIMPLE, &secret) != -1;
  return Done(std::move(ber), ok);
}

BerPtr EncodeBaseSearch(int message_id, std::string_view base, const Filter& filter,
                        std::string_view attribute) {
  BerPtr ber = NewRequest();
  if (!ber) return nullptr;
  berval dn = Bv(base);
  berval wanted = Bv(attribute);
  const ber_int_t no_limit = 0;
  const ber_int_t types_only = 0;
  // The first call leaves the message and the search open. The filter has to come next, then the
  // attribute list, whose format closes all three levels.
  const bool ok =
      ber_printf(ber.get(), "{it{Oeeiib", static_cast<ber_int_t>(message_id),
                 LDAP_REQ_SEARCH, &dn, static_cast<ber_int_t>(LDAP_SCOPE_BASE),
                 static_cast<ber_int_t>(LDAP_DEREF_NEVER), no_limit, no_limit,
                 types_only) != -1 &&
      PutFilter(ber.get(), filter) && ber_printf(ber.get(), "{O}}}", &wanted) != -1;
  return Done(std::move(ber), ok);
}

BerPtr EncodeModify(int message_id, std::string_view dn, const Modification& change) {
  BerPtr ber = NewRequest();
  if (!ber) return nullptr;
  berval object = Bv(dn);
  berval attribute = Bv(change.attribute);
  const ber_int_t op =
      change.op == ModifyOp::kReplace ? LDAP_MOD_REPLACE : LDAP_MOD_DELETE;
  // Opens five sequences and the SET of values, which "]}}}}}" closes again. Without values the
  // SET stays empty, as a delete of the whole attribute needs.
  bool ok = ber_printf(ber.get(), "{it{O{{e{O[", static_cast<ber_int_t>(message_id),
                       LDAP_REQ_MODIFY, &object, op, &attribute) != -1;
  for (const std::string_view value : change.values) {
    berval v = Bv(value);
    ok = ok && ber_printf(ber.get(), "O", &v) != -1;
  }
  ok = ok && ber_printf(ber.get(), "]}}}}}") != -1;
  return Done(std::move(ber), ok);
}

}  // namespace velquor
