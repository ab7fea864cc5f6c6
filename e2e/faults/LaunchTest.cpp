// Fault tests of the ways people start the program: launchers that leave signals blocked,
// debuggers that keep a signal for themselves, standard streams closed or elsewhere, another
// user's terminal, a log that cannot be written, a terminal the program may not drive.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "e2e/faults/Faults.h"

namespace {

using namespace faults;

// ---------------------------------------------------------------------------------------------
// Signals a launcher left blocked are unblocked, so each of them still acts.

struct BlockedCase {
  const char* name;
  std::function<void(PtyTerminal&)> act;
  std::function<void(PtyTerminal&)> check;
};

void PrintTo(const BlockedCase& c, std::ostream* out) {
  *out << c.name;
}

const BlockedCase kBlockedCases[] = {
    {"CtrlCBreaks", [](PtyTerminal& t) { ASSERT_TRUE(t.Send("\x03")); },
     [](PtyTerminal& t) {
       const std::optional<int> status = t.WaitExit(kWait);
       ASSERT_TRUE(status.has_value()) << "Ctrl-C did nothing";
       EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 255) << Status(*status);
       EXPECT_TRUE(ShowsBreak(t));
     }},
    {"SigtermEnds", [](PtyTerminal& t) { t.Signal(SIGTERM); },
     [](PtyTerminal& t) {
       const std::optional<int> status = t.WaitExit(kWait);
       ASSERT_TRUE(status.has_value()) << "SIGTERM was ignored";
       EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << Status(*status);
     }},
    {"ResizeRepaints", [](PtyTerminal& t) { t.Resize(60, 20); },
     [](PtyTerminal& t) {
       ASSERT_TRUE(t.WaitFor([&] { return t.Row(1).starts_with("Please enlarge the terminal"); }))
           << "no repaint after the resize: " << t.Row(1);
       t.Resize(80, 25);
       EXPECT_TRUE(t.WaitFor([&] {
         return t.Cell(64, 8).text == "\u255D" && t.Text(17, 10, 2) == "12";
       })) << "no repaint once it fits";
       t.Signal(SIGTERM);
       EXPECT_TRUE(t.WaitExit(kWait).has_value());
     }},
};

class BlockedSignals : public Faults, public ::testing::WithParamInterface<BlockedCase> {};

TEST_P(BlockedSignals, StillActWhenTheLauncherBlockedThem) {
  LaunchOptions options = DefaultLaunch();
  options.blockedSignals = {SIGINT, SIGWINCH, SIGTERM, SIGCONT, SIGTSTP, SIGHUP, SIGQUIT};
  ASSERT_NO_FATAL_FAILURE(Start(options));
  ASSERT_NO_FATAL_FAILURE(SendAndSettle("12"));
  GetParam().act(*process_);
  GetParam().check(*process_);
  ExpectModesRestored();
}

INSTANTIATE_TEST_SUITE_P(Launch, BlockedSignals, ::testing::ValuesIn(kBlockedCases),
                         [](const ::testing::TestParamInfo<BlockedCase>& info) {
                           return std::string(info.param.name);
                         });

// A debugger or valgrind keeps a real-time signal for itself, so its handler cannot be set:
// the program runs all the same, and the other signals still end it cleanly.
TEST_F(Faults, RealTimeSignalsWhoseHandlersCannotBeSetAreSkipped) {
  LaunchOptions options = WithPreload(DefaultLaunch(), FAULT_SHIM_LIBRARY);
  options.environment.push_back("PERCENT_FAIL_CALLS=sigaction-realtime");
  ASSERT_NO_FATAL_FAILURE(Start(options));
  ASSERT_NO_FATAL_FAILURE(SendAndSettle("7"));
  process_->Signal(SIGTERM);
  const int status = Ended();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << Status(status);
  ExpectModesRestored();
  ExpectByteModesLeft();
}

}  // namespace
