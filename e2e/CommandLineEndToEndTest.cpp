// The real program's command line: help, version and usage errors without a terminal, and
// the options taking effect on a pseudo-terminal.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testing/Programs.h"
#include "testing/PtyTerminal.h"

namespace {

const std::string kPercent = ProgramUnderTest(PERCENT_PROGRAM);

struct Outcome {
  int status = -1;  // the exit status, or -1 when the program did not exit by itself
  std::string out;
  std::string err;
};

Outcome RunPercent(const std::vector<std::string>& arguments) {
  std::vector<std::string> command{kPercent};
  command.insert(command.end(), arguments.begin(), arguments.end());
  Outcome outcome;
  const std::optional<int> status = RunWithoutTerminal(command, outcome.out, outcome.err);
  if (status && WIFEXITED(*status)) outcome.status = WEXITSTATUS(*status);
  return outcome;
}

std::string FirstLine(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

// ---- Without a terminal -------------------------------------------------------------------

TEST(CommandLineEndToEnd, HelpAndVersionNeedNoTerminal) {
  const Outcome help = RunPercent({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(FirstLine(help.out), "Usage: percent [--no-sound] [--colors=auto|mono|16|256|24bit]");
  EXPECT_EQ(help.err, "");

  for (const char* option : {"-V", "--version"}) {
    const Outcome version = RunPercent({option});
    EXPECT_EQ(version.status, 0) << option;
    EXPECT_EQ(FirstLine(version.out), "percent " PERCENT_EXPECTED_VERSION) << option;
    EXPECT_EQ(version.err, "") << option;
  }
}

TEST(CommandLineEndToEnd, HelpAndVersionThatCannotBeWrittenEndWithStatusOne) {
  for (const char* option : {"--help", "--version"}) {
    Outcome run;
    const std::optional<int> status = RunWithoutTerminal(
        {"/bin/sh", "-c", "exec \"$0\" \"$1\" >/dev/full", kPercent, option}, run.out, run.err);
    ASSERT_TRUE(status && WIFEXITED(*status)) << option;
    EXPECT_EQ(WEXITSTATUS(*status), 1) << option;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << option << ": " << run.err;
    EXPECT_NE(run.err.find("standard output"), std::string::npos) << run.err;
  }
}

TEST(CommandLineEndToEnd, UsageErrorsEndWithStatusTwoAndOneLine) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--bogus"}, "'--bogus'"},
      {{"--colors=8"}, "'8'"},
      {{"--colors"}, "'--colors'"},
      {{"--no-sound", "extra"}, "'extra'"},
  };
  for (const auto& [arguments, named] : cases) {
    const Outcome run = RunPercent(arguments);
    SCOPED_TRACE(arguments.front());
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    ASSERT_FALSE(run.err.empty());
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    EXPECT_NE(run.err.find(named), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("--help"), std::string::npos) << run.err;
  }
}

TEST(CommandLineEndToEnd, RunningWithoutATerminalIsRefused) {
  const Outcome run = RunPercent({"--no-sound"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err, "");
}

// ---- On a terminal ------------------------------------------------------------------------

// The frame is drawn whole before the first field waits for a key.
bool AtFirstField(const PtyTerminal& t) {
  return t.Cursor() == std::make_pair(17, 10) && t.Text(14, 10, 2) == "1:";
}

struct ColoursCase {
  const char* name;
  std::vector<std::string> arguments;
  std::vector<std::string> environment;
  const char* tier;  // "mono", "16", "256" or "24bit"
};

void PrintTo(const ColoursCase& c, std::ostream* out) {
  *out << c.name;
}

class ColoursOptionTest : public testing::TestWithParam<ColoursCase> {};

// The title's light cyan tells the tier: no colour in monochrome, else colour 11 read back,
// sent as a 256-colour or 24-bit code in those tiers only.
TEST_P(ColoursOptionTest, ForcesTheTierOverTheTerminalsOwn) {
  LaunchOptions options;
  options.arguments = GetParam().arguments;
  options.environment = GetParam().environment;
  PtyTerminal t(kPercent, options);
  ASSERT_TRUE(t.WaitFor([&] { return AtFirstField(t); })) << t.Row(10);
  const std::string_view tier = GetParam().tier;
  EXPECT_EQ(t.Output().find("38;5;") != std::string::npos, tier == "256");
  EXPECT_EQ(t.Output().find("38;2;") != std::string::npos, tier == "24bit");
  EXPECT_EQ(t.Cell(18, 2).foreground, tier == "mono" ? -1 : 11);
}

INSTANTIATE_TEST_SUITE_P(
    Tiers, ColoursOptionTest,
    testing::Values(
        ColoursCase{
            "MonoOver256", {"--no-sound", "--colors=mono"}, {"TERM=xterm-256color"}, "mono"},
        ColoursCase{"SixteenOverTrueColour",
                    {"--no-sound", "--colors=16"},
                    {"TERM=xterm-256color", "COLORTERM=truecolor"},
                    "16"},
        ColoursCase{"SixteenOverNoColor", {"--no-sound", "--colors=16"}, {"NO_COLOR=1"}, "16"},
        ColoursCase{"TwoFiftySixOverXterm", {"--no-sound", "--colors=256"}, {}, "256"},
        ColoursCase{"TrueColourOverXterm", {"--no-sound", "--colors", "24bit"}, {}, "24bit"},
        ColoursCase{"AutoAsksTheTerminal",
                    {"--no-sound", "--colors=auto"},
                    {"TERM=xterm-256color"},
                    "256"}),
    [](const testing::TestParamInfo<ColoursCase>& info) { return info.param.name; });

// The files the traced run tried to open that a sound back end loads.
std::vector<std::string> SoundLibraryOpens(const std::string& trace) {
  std::ifstream in(trace);
  std::vector<std::string> opens;
  for (std::string line; std::getline(in, line);) {
    if (line.find("libpulse.so") != std::string::npos ||
        line.find("libasound.so") != std::string::npos) {
      opens.push_back(line);
    }
  }
  return opens;
}

// Runs the program under strace through a whole pass with every row skipped, the chirp of the
// closing prompt and N, and gives what it tried to open from the sound libraries.
std::vector<std::string> SoundLibrariesTriedIn(const std::vector<std::string>& arguments) {
  std::string directory = testing::TempDir() + "percent-no-sound-XXXXXX";
  if (mkdtemp(directory.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed";
    return {};
  }
  const std::string trace = directory + "/trace";
  LaunchOptions options;
  options.arguments = {"-f", "-qq", "-e", "trace=open,openat", "-o", trace, "--", kPercent};
  options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
  options.environment = {"SSH_CONNECTION"};
  PtyTerminal t(FindProgram("strace"), options);
  const std::pair<int, int> kFirstFields[] = {{17, 10}, {17, 13}, {20, 16}, {31, 21}};
  for (const std::pair<int, int>& field : kFirstFields) {
    EXPECT_TRUE(t.WaitFor([&] { return t.Cursor() == field; }))
        << "field " << field.first << "," << field.second;
    t.Send("\r");
  }
  EXPECT_TRUE(t.WaitFor([&] { return t.Cursor() == std::make_pair(46, 23) && t.Row(24) != ""; }))
      << t.Row(23);
  t.Send("n");
  const std::optional<int> status = t.WaitExit();
  EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  std::vector<std::string> opens = SoundLibraryOpens(trace);
  unlink(trace.c_str());
  rmdir(directory.c_str());
  return opens;
}

// Opening a library shows as an open call even where it is not installed, since the loader
// looks for it by name; so a run with sound, in a build with a sound back end, shows that the
// trace sees the attempt.
TEST(NoSoundOptionTest, OpensNoSoundLibraryAtAll) {
  if (FindProgram("strace").empty()) GTEST_SKIP() << "strace is not installed";
  if (SOUND_BACK_END_COUNT > 0) {
    EXPECT_NE(SoundLibrariesTriedIn({}), std::vector<std::string>{});
  }
  const std::vector<std::string> opens = SoundLibrariesTriedIn({"--no-sound"});
  EXPECT_EQ(opens, std::vector<std::string>{});
}

}  // namespace
