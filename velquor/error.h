// Error: the library's error value. Empty on success; otherwise a message
// text and, for LDAP results, the result code.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velquor {

class [[nodiscard]] Error {
 public:
  /// No error.
  Error() = default;

  /// A failure with a message and no LDAP result code.
  static Error Failure(std::string message);
  /// A failure that carries an LDAP result code; its text is fixed by the caller.
  static Error Ldap(int code, std::string text);
  /// "<context>: <system description of errnum>", as file and socket errors read.
  static Error System(std::string_view context, int errnum);

  explicit operator bool() const { return failed_; }
  bool ok() const { return !failed_; }
  const std::string& Text() const { return text_; }
  /// The LDAP result code, if this error is an LDAP result.
  std::optional<int> Code() const { return code_; }

 private:
  bool failed_ = false;
  std::string text_;
  std::optional<int> code_;
};

/// The system's description of errnum in the lower-case form used in messages,
/// such as "no such file or directory".
std::string SystemErrorText(int errnum);

/// A system description in that lower-case form: "No such file" becomes
/// "no such file", "I/O error" stays as it is.
std::string LowerCaseMessage(std::string text);

}  // namespace velquor
