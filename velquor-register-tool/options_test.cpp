/*
 * Checks the parser and the usage text against literal expectations. A table of cases runs through
 * one parameterized test that compares the outcome, the error line and, for a run, each field of
 * the options. Separate tests cover the list of password values, first by address and then by
 * content for each way a parse can end.
 */
#include "options.h"

#include <gtest/gtest.h>

namespace velquor::cli {
namespace {

using Args = std::vector<std::string_view>;

// One call of the parser and what it must give. The fields are filled by position in the table
// below, so their order matters.
struct ParseCase {
  const char* name;
  Args args;
  ParseOutcome outcome;
  std::string error;  // for kError
  Options expected;   // for kRun
};

// Starts from default options and lets the case change the fields it cares about; the rest are
// then expected to keep their defaults. The parameter is a plain function pointer, so the lambdas
// passed in cannot capture anything.
Options With(void (*set)(Options&)) {
  Options o;
  set(o);
  return o;
}

class ParseTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, Parses) {
  const ParseCase& c = GetParam();
  const ParseResult r = ParseOptions(c.args);
  // A wrong outcome stops the case here, since comparing the fields would then only add noise.
  ASSERT_EQ(r.outcome, c.outcome);
  // Compared for each outcome, so a run or a help request must leave the error empty.
  EXPECT_EQ(r.error, c.error);
  // On help and on error the parser returns default options whatever it had read before, so there
  // is nothing to compare with the case.
  if (c.outcome != ParseOutcome::kRun) return;
  EXPECT_EQ(r.options.admin_dn, c.expected.admin_dn);
  EXPECT_EQ(r.options.password, c.expected.password);
  EXPECT_EQ(r.options.context, c.expected.context);
  EXPECT_EQ(r.options.server, c.expected.server);
  EXPECT_EQ(r.options.register_mode, c.expected.register_mode);
  EXPECT_EQ(r.options.deregister_mode, c.expected.deregister_mode);
  EXPECT_EQ(r.options.search_mode, c.expected.search_mode);
}

// The first string of each case becomes part of a test name, so it must be unique and hold only
// letters, digits or underscores. Cases that stop early put a valid "-register" after the stopping
// point: if the parser read on, register_mode would be true and the comparison would fail.
const ParseCase kCases[] = {
    {"NoArguments", {}, ParseOutcome::kRun, "", {}},
    {"OneDash", {"-register"}, ParseOutcome::kRun, "", With([](Options& o) {
       // A switch without a value is set to true.
       o.register_mode = true;
     })},
    {"TwoDashes", {"--search"}, ParseOutcome::kRun, "", With([](Options& o) {
       o.search_mode = true;
     })},
    {"SwitchFalse", {"-register=false"}, ParseOutcome::kRun, "", {}},
    {"SwitchForms",
     {"-register=T", "-search=0", "--deregister=True"},
     ParseOutcome::kRun,
     "",
     With([](Options& o) { o.register_mode = o.deregister_mode = true; })},
    {"SwitchNeverTakesNextArgument",
     {"-register", "true", "-search"},
     ParseOutcome::kRun,
     "",
     With([](Options& o) { o.register_mode = true; })},
    {"TextTakesNextArgumentWhateverItHolds",
     {"-u", "-register"},
     ParseOutcome::kRun,
     "",
     With([](Options& o) { o.admin_dn = "-register"; })},
    {"TextTakesEmptyNextArgument",
     {"-c", "", "-register"},
     ParseOutcome::kRun,
     "",
     With([](Options& o) { o.register_mode = true; })},
    {"TextWithEqualsKeepsLaterEquals",
     {"--c=OU=a,O=b", "-s=x"},
     ParseOutcome::kRun,
     "",
     With([](Options& o) {
       // The split is at the first "=" only; cutting at the last one would give the name
       // "c=OU=a,O" and an undefined option.
       o.context = "OU=a,O=b";
       o.server = 'x';  // not "x": g++ 12 -O3 warns falsely (-Wrestrict)
     })},
    {"EmptyValueAfterEquals", {"-p="}, ParseOutcome::kRun, "", {}},
    {"LastOccurrenceWins",
     {"-u", "first", "-u=second"},
     ParseOutcome::kRun,
     "",
     With([](Options& o) { o.admin_dn = "second"; })},
    {"NonOptionEndsOptions", {"extra", "-register"}, ParseOutcome::kRun, "", {}},
    {"LoneDashEndsOptions", {"-", "-register"}, ParseOutcome::kRun, "", {}},
    {"DoubleDashEndsOptions",
     {"-search", "--", "-register"},
     ParseOutcome::kRun,
     "",
     With([](Options& o) { o.search_mode = true; })},
    {"ValuesKeptByteForByte",
     {"-u", " CN=Admin ,O=x\t"},
     ParseOutcome::kRun,
     "",
     With([](Options& o) { o.admin_dn = " CN=Admin ,O=x\t"; })},
    {"Help", {"-h"}, ParseOutcome::kHelp, "", {}},
    {"HelpLongWithValue", {"--help=1"}, ParseOutcome::kHelp, "", {}},
    {"HelpAfterOptions", {"-register", "-help"}, ParseOutcome::kHelp, "", {}},
    {"Undefined", {"-x"}, ParseOutcome::kError, "flag provided but not defined: -x", {}},
    {"UndefinedWithValue",
     {"--x=1"},
     ParseOutcome::kError,
     "flag provided but not defined: -x",
     {}},
    {"NamesAreCaseSensitive",
     {"-Register"},
     ParseOutcome::kError,
     "flag provided but not defined: -Register",
     {}},
    {"ThreeDashes", {"---x"}, ParseOutcome::kError, "bad flag syntax: ---x", {}},
    {"DashEquals", {"-=x"}, ParseOutcome::kError, "bad flag syntax: -=x", {}},
    {"DoubleDashEquals", {"--=x"}, ParseOutcome::kError, "bad flag syntax: --=x", {}},
    {"BadBoolean",
     {"-register=yes"},
     ParseOutcome::kError,
     "invalid boolean value \"yes\" for -register: parse error",
     {}},
    {"EmptyBoolean",
     {"-search="},
     ParseOutcome::kError,
     "invalid boolean value \"\" for -search: parse error",
     {}},
    {"BooleanValueQuoted",
     {"-register=a\"b\n"},
     ParseOutcome::kError,
     "invalid boolean value \"a\\\"b\\n\" for -register: parse error",
     {}},
    {"MissingArgument",
     {"-register", "-u"},
     ParseOutcome::kError,
     "flag needs an argument: -u",
     {}},
    {"ErrorAfterHelpIsNotReached", {"-h", "-x"}, ParseOutcome::kHelp, "", {}},
};

// The generator replaces the default numeric suffix with the case's name, so a failure shows which
// case broke.
INSTANTIATE_TEST_SUITE_P(Options, ParseTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The program name is printed as given, path included. Text options carry the word "string" and
// switches do not, and each help text stands on its own line after four spaces and a tab.
TEST(UsageText, ListsEveryOptionInByteOrder) {
  EXPECT_EQ(UsageText("/usr/sbin/velquor-register-tool"),
            "Usage of /usr/sbin/velquor-register-tool:\n"
            "  -c string\n"
            "    \tContext to configure telemetry\n"
            "  -deregister\n"
            "    \tSet to true to deregister telemetry server from the ZEK server.\n"
            "  -p string\n"
            "    \tSpecify the ldap password of the user that has velquor tree write "
            "rights\n"
            "  -register\n"
            "    \tSet to true to add telemetry server info in velquor\n"
            "  -s string\n"
            "    \tValue of Server\n"
            "  -search\n"
            "    \tSet to true to get the telemetry server\n"
            "  -u string\n"
            "    \tSpecify the ldap distinguished name(dn) of the user that has velquor "
            "tree write rights\n");
}

// Each -p value is handed back as a view into its own argument, so that the
// caller can overwrite it there, whatever the outcome of the parse.
TEST(ParseSecrets, EveryPasswordValueIsAViewIntoItsArgument) {
  // The strings must outlive both the views and the result, because the secrets point into these
  // buffers. The -p option appears four times, in its separate and "=" forms and with an empty
  // value.
  const std::string args[] = {
      "-p", "first", "-p=second", "--p=", "-u", "x", "--p", "last"};
  const Args views(std::begin(args), std::end(args));
  const ParseResult r = ParseOptions(views);
  ASSERT_EQ(r.outcome, ParseOutcome::kRun);
  // The last value wins in the options, while the secrets below keep all four in order.
  EXPECT_EQ(r.options.password, "last");
  ASSERT_EQ(r.secrets.size(), 4u);
  // Comparing addresses rather than text proves that no copy was made.
  EXPECT_EQ(r.secrets[0].data(), args[1].data());
  EXPECT_EQ(r.secrets[0].size(), 5u);
  // The value starts after the three characters of "-p="; the next one starts after the four of
  // "--p=".
  EXPECT_EQ(r.secrets[1].data(), args[2].data() + 3);
  EXPECT_EQ(r.secrets[1].size(), 6u);
  EXPECT_EQ(r.secrets[2].data(), args[3].data() + 4);
  // An empty value is still recorded, pointing at the end of its argument.
  EXPECT_EQ(r.secrets[2].size(), 0u);
  EXPECT_EQ(r.secrets[3].data(), args[7].data());
}

// A -p counts only where the parser reads it as an option: after "--" it is not reached, and after
// "-u" it is the value of that option.
TEST(ParseSecrets, KeptOnErrorAndHelpButNotAfterTheOptions) {
  const struct {
    Args args;
    ParseOutcome outcome;
    std::vector<std::string_view> secrets;
  } cases[] = {
      {{"-p", "s", "-x"}, ParseOutcome::kError, {"s"}},
      {{"-p=s", "-register=yes"}, ParseOutcome::kError, {"s"}},
      {{"-p", "s", "-h"}, ParseOutcome::kHelp, {"s"}},
      {{"-p", "s", "--", "-p", "t"}, ParseOutcome::kRun, {"s"}},
      {{"-u", "-p"}, ParseOutcome::kRun, {}},
      {{"-s", "x"}, ParseOutcome::kRun, {}},
  };
  for (const auto& c : cases) {
    const ParseResult r = ParseOptions(c.args);
    EXPECT_EQ(r.outcome, c.outcome);
    // Compares the text of the views; their addresses are covered by the test above.
    EXPECT_EQ(r.secrets, c.secrets);
  }
}

}  // namespace
}  // namespace velquor::cli
