// The calculator under valgrind's memcheck, in a pseudo-terminal: the worked example ended
// with N, the break key and SIGTERM. Memcheck must find no error on any of these ways, and
// the program must run at all there (valgrind keeps a real-time signal for itself).
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include "testing/Programs.h"
#include "testing/PtyTerminal.h"

namespace {

using namespace std::chrono_literals;

// Valgrind makes every step many times slower: a bound on each wait, never a pause.
constexpr std::chrono::milliseconds kWait = 60s;

// The keys of the worked example: every row answered, ending at the closing prompt.
constexpr std::string_view kRows = "15\r200\r30\r200\r80\r100\r4\r10\r2\r";

// How a run ends: what is done at the closing prompt, and the wait status that must follow.
struct WayOut {
  const char* name;
  std::function<void(PtyTerminal&)> end;
  std::function<bool(int)> status;
};

void PrintTo(const WayOut& way, std::ostream* out) {
  *out << way.name;
}

const WayOut kWaysOut[] = {
    {"N", [](PtyTerminal& t) { ASSERT_TRUE(t.Send("N")); },
     [](int s) { return WIFEXITED(s) && WEXITSTATUS(s) == 0; }},
    {"CtrlC", [](PtyTerminal& t) { ASSERT_TRUE(t.Send("\x03")); },
     [](int s) { return WIFEXITED(s) && WEXITSTATUS(s) == 255; }},
    {"Sigterm", [](PtyTerminal& t) { t.Signal(SIGTERM); },
     [](int s) { return WIFSIGNALED(s) && WTERMSIG(s) == SIGTERM; }},
};

class UnderValgrind : public testing::TestWithParam<WayOut> {
 protected:
  void SetUp() override {
    directory_ = std::filesystem::temp_directory_path() / "percent-valgrind-XXXXXX";
    ASSERT_NE(mkdtemp(directory_.data()), nullptr);
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }

  std::string Log() const {
    std::ifstream in(directory_ + "/memcheck.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string directory_;
};

TEST_P(UnderValgrind, TheWorkedExampleAndItsWayOutHaveNoMemoryError) {
  const std::string valgrind = FindProgram("valgrind");
  if (valgrind.empty()) GTEST_SKIP() << "valgrind is not installed";
  LaunchOptions options;
  options.environment = {"TERM=xterm-256color", "LANG=C.UTF-8"};
  options.arguments = {"--error-exitcode=99", "--suppressions=" VALGRIND_SUPPRESSIONS,
                       "--log-file=" + directory_ + "/memcheck.log",
                       ProgramUnderTest(PERCENT_PROGRAM)};
  PtyTerminal t(valgrind, options);
  ASSERT_TRUE(t.WaitFor([&] { return t.Cell(64, 8).text == "\u255D"; }, kWait))
      << "no first frame under valgrind: " << t.Row(1) << "\n"
      << Log();
  ASSERT_TRUE(t.Send(kRows));
  ASSERT_TRUE(t.WaitFor(
      [&] {
        return t.Cursor() == std::pair{46, 23};
      },
      kWait))
      << "not at the closing prompt: " << t.Row(23);
  EXPECT_NE(t.Row(10).find("The remainder = 170.00"), std::string::npos) << t.Row(10);
  GetParam().end(t);
  const std::optional<int> status = t.WaitExit(kWait);
  ASSERT_TRUE(status.has_value()) << "did not end under valgrind";
  const std::string log = Log();
  EXPECT_TRUE(GetParam().status(*status)) << "wait status " << *status << "\n" << log;
  EXPECT_NE(log.find("ERROR SUMMARY: 0 errors"), std::string::npos) << log;
  EXPECT_TRUE(SameModes(t.Modes().value(), t.StartModes())) << "terminal modes not restored";
}

INSTANTIATE_TEST_SUITE_P(WaysOut, UnderValgrind, testing::ValuesIn(kWaysOut),
                         [](const testing::TestParamInfo<WayOut>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
