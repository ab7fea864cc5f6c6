// Every text the real program writes outside its screen fits an 80-column terminal without
// wrapping: the help, the version, each usage error and each refusal to start, at most 79
// columns a line.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "testing/Programs.h"
#include "testing/PtyTerminal.h"

namespace {

const std::string kPercent = ProgramUnderTest(PERCENT_PROGRAM);
constexpr std::size_t kWidest = 79;
// Longer than any line may be, to show that the user's own words are cut to fit.
const std::string kLong(200, 'x');

// The columns a line of UTF-8 takes: one for each character that is not a continuation byte.
std::size_t Columns(std::string_view line) {
  std::size_t columns = 0;
  for (const char c : line) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return columns;
}

// Fails for every line of text wider than kWidest columns; a terminal's "\r\n" ends a line too.
void ExpectNarrowLines(std::string_view text, std::string_view what) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    EXPECT_LE(Columns(line), kWidest) << what << ": " << line;
    start = end + 1;
  }
}

struct MessageCase {
  const char* name;
  std::vector<std::string> arguments;
  // On a pseudo-terminal with these NAME=VALUE (or NAME alone: unset) entries; without one
  // (streams on pipes) when empty and onTerminal is false.
  bool onTerminal = false;
  std::vector<std::string> environment = {};
  bool controllingTerminal = true;
};

void PrintTo(const MessageCase& c, std::ostream* out) {
  *out << c.name;
}

class MessageWidth : public testing::TestWithParam<MessageCase> {};

TEST_P(MessageWidth, EveryLineFitsSeventyNineColumns) {
  const MessageCase& c = GetParam();
  std::string said;
  if (c.onTerminal) {
    LaunchOptions options;
    options.arguments = c.arguments;
    options.environment = c.environment;
    options.controllingTerminal = c.controllingTerminal;
    PtyTerminal t(kPercent, options);
    ASSERT_TRUE(t.WaitExit().has_value());
    said = t.Output();
  } else {
    std::vector<std::string> command{kPercent};
    command.insert(command.end(), c.arguments.begin(), c.arguments.end());
    std::string out;
    std::string err;
    ASSERT_TRUE(RunWithoutTerminal(command, out, err).has_value());
    said = out + err;
  }
  ASSERT_FALSE(said.empty()) << "the program said nothing";
  ExpectNarrowLines(said, c.name);
}

const std::string kTestTerminfo = std::string("TERMINFO=") + TEST_TERMINFO;

INSTANTIATE_TEST_SUITE_P(
    Texts, MessageWidth,
    testing::Values(
        MessageCase{"Help", {"--help"}}, MessageCase{"Version", {"--version"}},
        MessageCase{"UnknownOption", {"--bogus"}}, MessageCase{"UnknownShortOption", {"-x"}},
        MessageCase{"UnknownLongOption", {"--" + kLong}},
        MessageCase{"BadColours", {"--colors=bogus"}},
        MessageCase{"LongBadColours", {"--colors=" + kLong}},
        MessageCase{"MissingColours", {"--colors"}},
        MessageCase{"ValueForAFlag", {"--no-sound=yes"}},
        MessageCase{"UnexpectedArgument", {kLong}}, MessageCase{"NoTerminal", {"--no-sound"}},
        MessageCase{"TermUnset", {"--no-sound"}, true, {"TERM"}},
        MessageCase{"TermDumb", {"--no-sound"}, true, {"TERM=dumb"}},
        MessageCase{"TermWithoutCursorAddressing",
                    {"--no-sound"},
                    true,
                    {"TERM=percent-test-nocup", kTestTerminfo}},
        MessageCase{"TermNotAnsi", {"--no-sound"}, true, {"TERM=vt52"}},
        MessageCase{"LogThatIsNotAFile", {"--no-sound"}, true, {"PERCENT_LOG=/"}},
        MessageCase{
            "LogInAFolderThatIsMissing", {"--no-sound"}, true, {"PERCENT_LOG=/" + kLong + "/log"}},
        MessageCase{"LogThatIsADevice", {"--no-sound"}, true, {"PERCENT_LOG=/dev/zero"}},
        MessageCase{"NotTheControllingTerminal", {"--no-sound"}, true, {}, false}),
    [](const testing::TestParamInfo<MessageCase>& info) { return std::string(info.param.name); });

// Help and version that cannot be written say so in a line that fits too.
TEST(MessageWidth, AnOutputThatCannotBeWrittenIsReportedNarrowly) {
  for (const char* option : {"--help", "--version"}) {
    std::string out;
    std::string err;
    ASSERT_TRUE(RunWithoutTerminal(
                    {"/bin/sh", "-c", "exec \"$0\" \"$1\" >/dev/full", kPercent, option}, out, err)
                    .has_value());
    ASSERT_FALSE(err.empty()) << option;
    ExpectNarrowLines(err, option);
  }
}

}  // namespace
