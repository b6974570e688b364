/*
 * Turns the argument list into an Options value, or into a help or error outcome. One table drives
 * both directions: the parser looks a name up in it and stores through the entry's member pointer,
 * and the usage text prints the entries in table order. Parsing is a single pass from left to
 * right that stops at the first error, help request or end of options, so later arguments are not
 * looked at.
 */
#include "options.h"

#include <array>

#include "quote.h"

namespace velquor::cli {
namespace {

// A switch sets flag and leaves text null; a text option does the opposite. The parser picks the
// pointer by is_switch without a null check, so a new entry must keep the three consistent.
struct OptionEntry {
  std::string_view name;
  bool is_switch;
  std::string_view help;
  std::string Options::*text;
  bool Options::*flag;
};

// In ascending byte order of names, which is the order of the usage text.
const std::array<OptionEntry, 7> kOptionTable = {{
    {"c", false, "Context to configure telemetry", &Options::context, nullptr},
    {"deregister", true,
     "Set to true to deregister telemetry server from the ZEK server.", nullptr,
     &Options::deregister_mode},
    {"p", false,
     "Specify the ldap password of the user that has velquor tree write rights",
     &Options::password, nullptr},
    {"register", true, "Set to true to add telemetry server info in velquor", nullptr,
     &Options::register_mode},
    {"s", false, "Value of Server", &Options::server, nullptr},
    {"search", true, "Set to true to get the telemetry server", nullptr,
     &Options::search_mode},
    {"u", false,
     "Specify the ldap distinguished name(dn) of the user that has velquor tree "
     "write rights",
     &Options::admin_dn, nullptr},
}};

const OptionEntry* FindOption(std::string_view name) {
  for (const OptionEntry& entry : kOptionTable) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

// Leaves out unchanged when it returns false. The match is exact, so "yes", "tRUE" and an empty
// value are refused.
bool ParseBool(std::string_view value, bool& out) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (value == t) {
      out = true;
      return true;
    }
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (value == f) {
      out = false;
      return true;
    }
  }
  return false;
}

// Ends the parse with the outcome; only the secrets seen so far are kept.
ParseResult End(ParseResult& result, ParseOutcome outcome, std::string error = {}) {
  return {outcome, {}, std::move(error), std::move(result.secrets)};
}

}  // namespace

ParseResult ParseOptions(const std::vector<std::string_view>& args) {
  ParseResult result;
  size_t i = 0;
  while (i < args.size()) {
    const std::string_view arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;  // a non-option ends the options
    size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) break;  // "--" ends the options and is dropped
    }
    std::string_view name = arg.substr(dashes);
    // For "---x" two dashes are cut and the name starts with "-"; for "-=x" one is cut and it
    // starts with "=".
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return End(result, ParseOutcome::kError, "bad flag syntax: " + std::string(arg));
    }
    // From here on i is the argument after this option, which a text option may take as its value.
    ++i;

    bool has_value = false;
    std::string_view value;
    // Only the first "=" splits, so "--c=OU=a,O=b" gives the name "c" and the value "OU=a,O=b".
    if (const size_t eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }

    const OptionEntry* entry = FindOption(name);
    if (entry == nullptr) {
      // The help names are not in the table, so the usage text omits them; a value, as in
      // "--help=1", is ignored.
      if (name == "h" || name == "help") return End(result, ParseOutcome::kHelp);
      return End(result, ParseOutcome::kError,
                 "flag provided but not defined: -" + std::string(name));
    }

    if (entry->is_switch) {
      bool on = true;
      if (has_value && !ParseBool(value, on)) {
        return End(result, ParseOutcome::kError,
                   "invalid boolean value " + Quote(value) + " for -" +
                       std::string(name) + ": parse error");
      }
      result.options.*(entry->flag) = on;
      continue;
    }
    if (!has_value) {
      if (i == args.size()) {
        return End(result, ParseOutcome::kError,
                   "flag needs an argument: -" + std::string(name));
      }
      value = args[i++];
    }
    result.options.*(entry->text) = std::string(value);
    // The view is into the argument, not the copy in options, and a password that a later -p
    // replaces stays listed.
    if (entry->text == &Options::password) result.secrets.push_back(value);
  }
  return result;
}

std::string UsageText(std::string_view program_name) {
  std::string text = "Usage of " + std::string(program_name) + ":\n";
  for (const OptionEntry& entry : kOptionTable) {
    text += "  -";
    text += entry.name;
    if (!entry.is_switch) text += " string";
    text += "\n    \t";
    text += entry.help;
    text += '\n';
  }
  return text;
}

}  // namespace velquor::cli
