/*
 * Turns a numeric result code and a message into the one error text that the connection and
 * exchange code report. A code is looked up in a fixed table, its name is quoted, and the message
 * is appended after a colon. Failures below LDAP take the same path under code 200, so callers
 * read a single format whatever layer failed. Nothing here keeps mutable state, so the functions
 * can be called in any order.
 */
#include "ldap_error.h"

#include <array>
#include <utility>

#include "quote.h"

namespace velquor {
namespace {

// The size is written out and must match the list: one entry too many does not compile, while one
// too few leaves a trailing {0, ""} pair. The names become part of the error text that the tests
// compare exactly, so rewording one changes visible output.
constexpr std::array<std::pair<int, std::string_view>, 80> kResultNames = {{
    {0, "Success"},
    {1, "Operations Error"},
    {2, "Protocol Error"},
    {3, "Time Limit Exceeded"},
    {4, "Size Limit Exceeded"},
    {5, "Compare False"},
    {6, "Compare True"},
    {7, "Auth Method Not Supported"},
    {8, "Strong Auth Required"},
    {10, "Referral"},
    {11, "Admin Limit Exceeded"},
    {12, "Unavailable Critical Extension"},
    {13, "Confidentiality Required"},
    {14, "Sasl Bind In Progress"},
    {16, "No Such Attribute"},
    {17, "Undefined Attribute Type"},
    {18, "Inappropriate Matching"},
    {19, "Constraint Violation"},
    {20, "Attribute Or Value Exists"},
    {21, "Invalid Attribute Syntax"},
    {32, "No Such Object"},
    {33, "Alias Problem"},
    {34, "Invalid DN Syntax"},
    {35, "Is Leaf"},
    {36, "Alias Dereferencing Problem"},
    {48, "Inappropriate Authentication"},
    {49, "Invalid Credentials"},
    {50, "Insufficient Access Rights"},
    {51, "Busy"},
    {52, "Unavailable"},
    {53, "Unwilling To Perform"},
    {54, "Loop Detect"},
    {60, "Sort Control Missing"},
    {61, "Result Offset Range Error"},
    {64, "Naming Violation"},
    {65, "Object Class Violation"},
    {66, "Not Allowed On Non Leaf"},
    {67, "Not Allowed On RDN"},
    {68, "Entry Already Exists"},
    {69, "Object Class Mods Prohibited"},
    {70, "Results Too Large"},
    {71, "Affects Multiple DSAs"},
    {76, "Failed because of a problem related to the virtual list view"},
    {80, "Other"},
    {81, "Cannot establish a connection"},
    {82, "An error occurred"},
    {83, "LDAP encountered an error while encoding"},
    {84, "LDAP encountered an error while decoding"},
    {85, "LDAP timeout while waiting for a response from the server"},
    {86, "The auth method requested in a bind request is unknown"},
    {87, "An error occurred while encoding the given search filter"},
    {88, "The user canceled the operation"},
    {89, "An invalid parameter was specified"},
    {90, "Out of memory error"},
    {91, "A connection to the server could not be established"},
    {92, "An attempt has been made to use a feature not supported LDAP"},
    {93, "The controls required to perform the requested operation were not found"},
    {94, "No results were returned from the server"},
    {95, "There are more results in the chain of results"},
    {96, "A loop has been detected. For example when following referrals"},
    {97, "The referral hop limit has been exceeded"},
    {100, "Invalid Response"},
    {101, "Ambiguous Response"},
    {112, "Tls Not Supported"},
    {113, "Intermediate Response"},
    {114, "Unknown Type"},
    {118, "Operation was canceled"},
    {119, "Server has no knowledge of the operation requested for cancellation"},
    {120, "Too late to cancel the outstanding operation"},
    {121,
     "The identified operation does not support cancellation or the cancel operation "
     "cannot be performed"},
    {122,
     "An assertion control given in the LDAP operation evaluated to false causing the "
     "operation to not be performed"},
    {123, "Authorization Denied"},
    {200, "Network Error"},
    {201, "Filter Compile Error"},
    {202, "Filter Decompile Error"},
    {203, "Debugging Error"},
    {204, "Unexpected Message"},
    {205, "Unexpected Response"},
    {206, "Empty password not allowed by the client"},
    {4096, "Refresh Required"},
}};

}  // namespace

// The view points into a string literal, so it stays valid after the call.
std::string_view LdapResultName(int code) {
  for (const auto& [c, name] : kResultNames) {
    if (c == code) return name;
  }
  // The table has gaps, such as 9 and 15, and a server may send any number.
  return "";
}

// The code is stored in the error as well as spelled out in its text. Code 2 with "no TLS here"
// gives: LDAP Result Code 2 "Protocol Error": no TLS here. Code 0 gets no special treatment and
// would also build an error, so Outcome compares with LDAP_SUCCESS before calling this.
Error LdapResultError(int code, std::string_view message) {
  return Error::Ldap(code, "LDAP Result Code " + std::to_string(code) + " " +
                               Quote(LdapResultName(code)) + ": " + std::string(message));
}

// "i/o timeout" becomes: LDAP Result Code 200 "Network Error": i/o timeout. The name comes from
// the table's entry for 200.
Error NetworkError(std::string_view message) {
  return LdapResultError(kNetworkErrorCode, message);
}

}  // namespace velquor
