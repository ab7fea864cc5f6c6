// Fault tests of the ways people start the program: launchers that leave signals blocked,
// debuggers that keep a signal for themselves, standard streams closed or elsewhere, another
// user's terminal, a log that cannot be written, a terminal the program may not drive.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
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

// ---------------------------------------------------------------------------------------------
// Standard streams closed or elsewhere at start: the program runs, or says in one line why it
// cannot and ends with status 1; it never dies by a signal.

struct StreamsCase {
  const char* name;
  std::vector<std::pair<int, std::string>> streams;  // a path in the scratch directory, or ""
  bool runs;
};

void PrintTo(const StreamsCase& c, std::ostream* out) {
  *out << c.name;
}

const StreamsCase kStreamsCases[] = {
    {"StandardErrorClosed", {{2, ""}}, true},
    {"StandardErrorAFile", {{2, "error"}}, true},
    {"StandardInputClosed", {{0, ""}}, false},
    {"StandardOutputClosed", {{1, ""}}, false},
    {"StandardInputAFile", {{0, "input"}}, false},
    {"StandardOutputAFile", {{1, "output"}}, false},
    {"InputAndErrorClosed", {{0, ""}, {2, ""}}, false},
};

class Streams : public Faults, public ::testing::WithParamInterface<StreamsCase> {
 protected:
  void SetUp() override { ASSERT_FALSE(scratch_.Path().empty()); }
  ScratchDirectory scratch_{"percent-streams"};
  const std::string& directory_ = scratch_.Path();
};

TEST_P(Streams, RunOrRefuseInOneLineNeverDieByASignal) {
  LaunchOptions options = DefaultLaunch();
  for (const auto& [stream, file] : GetParam().streams) {
    options.redirectedStreams.emplace_back(stream, file.empty() ? "" : directory_ + "/" + file);
  }
  if (GetParam().runs) {
    ASSERT_NO_FATAL_FAILURE(Start(options));
    ExpectKeysThenTheBreak();
  } else {
    process_ = std::make_unique<PtyTerminal>(kPercent, options);
    const int status = Ended();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << Status(status);
    const std::string& said = process_->Output();
    EXPECT_EQ(said.find('\x1b'), std::string::npos) << "the terminal was changed: " << said;
    // Where standard error is still the terminal, the reason is on it, in one line.
    const bool errorOnTerminal =
        std::none_of(GetParam().streams.begin(), GetParam().streams.end(),
                     [](const auto& redirected) { return redirected.first == 2; });
    if (errorOnTerminal) {
      EXPECT_EQ(said, "percent: needs an interactive terminal\r\n");
    }
  }
  ExpectModesRestored();
}

INSTANTIATE_TEST_SUITE_P(Launch, Streams, ::testing::ValuesIn(kStreamsCases),
                         [](const ::testing::TestParamInfo<StreamsCase>& info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------------------------
// A terminal whose device cannot be opened by name: after su or setpriv it belongs to the
// first user, and a container may have no /dev/pts at all. The streams and /dev/tty still
// reach it, and the program runs there: keys, a resize, the break.

class NotOpenableByName : public Faults {
 protected:
  // Starts program (the calculator itself, or a launcher that ends by running it) and waits
  // for the first frame and the key wait.
  void StartThrough(const std::string& program, const LaunchOptions& options) {
    process_ = std::make_unique<PtyTerminal>(program, options);
    ASSERT_TRUE(process_->WaitFor([&] { return FrameShown(*process_); }, kWait))
        << "no first frame: " << process_->Row(1);
    idle_ = process_->LearnIdle();
    ASSERT_FALSE(idle_.empty()) << "the program never settled in its key wait";
  }

  void ExpectItRunsThere() {
    ASSERT_NO_FATAL_FAILURE(SendAndSettle("15"));
    EXPECT_TRUE(process_->WaitForText(17, 10, "15", kWait)) << process_->Row(10);
    process_->Resize(60, 20);
    ASSERT_TRUE(process_->WaitFor(
        [&] { return process_->Row(1).starts_with("Please enlarge the terminal"); }, kWait));
    process_->Resize(80, 25);
    ASSERT_TRUE(process_->WaitFor([&] { return process_->Text(17, 10, 2) == "15"; }, kWait));
    ASSERT_TRUE(process_->Send("\x03"));
    const int status = Ended();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << Status(status);
    ExpectModesRestored();
    ExpectByteModesLeft();
  }
};

TEST_F(NotOpenableByName, RunsAsAnotherUserOnTheTerminalItInherited) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start the program as another user";
  const passwd* user = getpwnam("percent-test");
  if (user == nullptr) user = getpwnam("nobody");
  if (user == nullptr) GTEST_SKIP() << "no second user (percent-test or nobody) to run as";
  // The other user may not reach the build tree (a checkout in a folder of root's own): the
  // program runs from a copy in a folder anyone may enter.
  const ScratchDirectory scratch("percent-other-user");
  ASSERT_FALSE(scratch.Path().empty()) << "no scratch directory";
  const std::filesystem::path program = std::filesystem::path(scratch.Path()) / "percent";
  std::error_code error;
  std::filesystem::copy_file(kPercent, program, error);
  ASSERT_FALSE(error) << "cannot copy the program: " << error.message();
  constexpr auto kEveryoneRuns =
      std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
      std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
      std::filesystem::perms::others_exec;
  std::filesystem::permissions(scratch.Path(), kEveryoneRuns);
  std::filesystem::permissions(program, kEveryoneRuns);
  LaunchOptions options = DefaultLaunch();
  options.uid = static_cast<int>(user->pw_uid);
  options.gid = static_cast<int>(user->pw_gid);
  ASSERT_NO_FATAL_FAILURE(StartThrough(program.string(), options));
  ExpectItRunsThere();
}

// An empty /dev/pts mounted over the real one in a mount namespace of the program's own.
TEST_F(NotOpenableByName, RunsWhereNoDevicesOfTerminalsAreMounted) {
  constexpr const char* kHide = "mount -t tmpfs none /dev/pts && exec \"$0\"";
  const std::string unshare = UNSHARE_PROGRAM;
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount in a namespace of its own";
  if (unshare.ends_with("NOTFOUND")) GTEST_SKIP() << "no unshare (util-linux) to make one";
  const std::string probe = unshare + " -m sh -c 'mount -t tmpfs none /dev/pts' >/dev/null 2>&1";
  if (std::system(probe.c_str()) != 0) GTEST_SKIP() << "unshare -m cannot make a namespace here";
  LaunchOptions options = DefaultLaunch();
  options.arguments = {"-m", "sh", "-c", kHide, kPercent};
  ASSERT_NO_FATAL_FAILURE(StartThrough(unshare, options));
  ExpectItRunsThere();
}

// ---------------------------------------------------------------------------------------------
// PERCENT_LOG naming what cannot take the log: refused at once, in one line that names it,
// with the terminal untouched; a file, a FIFO that is read and the null device are taken.

struct LogCase {
  const char* name;
  // "fifo", "fifo-read", "long-fifo" (in a folder of a 200-letter name), "socket", "file",
  // or a path of the system's
  const char* kind;
  std::string_view said;  // the words of the refusal, or empty: the program runs
};

void PrintTo(const LogCase& c, std::ostream* out) {
  *out << c.name;
}

const LogCase kLogCases[] = {
    {"FifoWithoutAReader", "fifo", "is a FIFO that nothing reads"},
    {"FifoWithALongName", "long-fifo", "is a FIFO that nothing reads"},
    {"ASocket", "socket", "cannot open PERCENT_LOG="},
    {"ADevice", "/dev/zero", "PERCENT_LOG=/dev/zero is a device, not a file or a FIFO"},
    {"TheTerminal", "/dev/tty", "PERCENT_LOG=/dev/tty is a device, not a file or a FIFO"},
    {"ADirectory", "/", "cannot open PERCENT_LOG=/: Is a directory"},
    {"FifoWithAReader", "fifo-read", ""},
    {"AFile", "file", ""},
    {"TheNullDevice", "/dev/null", ""},
};

class Log : public Faults, public ::testing::WithParamInterface<LogCase> {};

TEST_P(Log, IsTakenOrRefusedAtOnceInOneLine) {
  const LogCase& c = GetParam();
  const ScratchDirectory scratch("percent-log");
  ASSERT_FALSE(scratch.Path().empty());
  const std::string& directory = scratch.Path();
  const std::string_view kind = c.kind;
  std::string path = directory + "/log";
  int reader = -1;
  if (kind == "long-fifo") {
    path = directory + "/" + std::string(200, 'n') + "/log";
    ASSERT_TRUE(std::filesystem::create_directory(directory + "/" + std::string(200, 'n')));
  }
  if (kind.ends_with("fifo") || kind == "fifo-read") {
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  }
  if (kind == "fifo-read") {
    reader = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
  } else if (kind == "socket") {
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    close(listener);
  } else if (kind.starts_with("/")) {
    path = kind;
  }
  LaunchOptions options = DefaultLaunch();
  options.environment.push_back("PERCENT_LOG=" + path);
  if (c.said.empty()) {
    ASSERT_NO_FATAL_FAILURE(Start(options));
    ASSERT_TRUE(process_->Send("\x03"));
    const int status = Ended();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << Status(status);
  } else {
    const std::string& said = ExpectRefusal(options, c.said);
    // Named whole, or, where the whole name would pass 79 columns, by its start and its end
    // around "...".
    const bool whole = said.find("PERCENT_LOG=" + path) != std::string::npos;
    const std::size_t gap = said.find("...");
    const bool cut = said.find("PERCENT_LOG=" + path.substr(0, 8)) != std::string::npos &&
                     gap != std::string::npos && said.find("/log", gap) != std::string::npos;
    EXPECT_TRUE(whole || cut) << "not named: " << said;
    EXPECT_TRUE(whole || kind == "long-fifo" || kind == "socket") << "cut needlessly: " << said;
    EXPECT_EQ(said.find('\n'), said.size() - 1) << "one line: " << said;
    EXPECT_EQ(said.find('\x1b'), std::string::npos) << "the terminal was changed: " << said;
  }
  ExpectModesRestored();
  if (reader >= 0) close(reader);
}

INSTANTIATE_TEST_SUITE_P(Launch, Log, ::testing::ValuesIn(kLogCases),
                         [](const ::testing::TestParamInfo<LogCase>& info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------------------------
// The foreground only: in the background (started there, or continued there after Ctrl-Z or
// SIGSTOP) the program leaves the terminal to the foreground job. It stops as job control
// expects, or, with SIGTTOU ignored, waits; brought to the foreground it draws.

enum class Into { kStarted, kCtrlZ, kSigstop };  // how the program comes to the background

struct BackgroundCase {
  const char* name;
  Into into;
  bool ttouIgnored;
};

void PrintTo(const BackgroundCase& c, std::ostream* out) {
  *out << c.name;
}

const BackgroundCase kBackgroundCases[] = {
    {"StartedThereStops", Into::kStarted, false},
    {"StartedThereWithSigttouIgnoredWaits", Into::kStarted, true},
    {"ContinuedThereAfterCtrlZStopsAgain", Into::kCtrlZ, false},
    {"ContinuedThereAfterCtrlZWithSigttouIgnoredWaits", Into::kCtrlZ, true},
    {"ContinuedThereAfterSigstopStopsAgain", Into::kSigstop, false},
    {"ContinuedThereAfterSigstopWithSigttouIgnoredWaits", Into::kSigstop, true},
};

class Background : public Faults, public ::testing::WithParamInterface<BackgroundCase> {};

TEST_P(Background, LeavesTheTerminalAloneUntilBroughtToTheForeground) {
  const BackgroundCase& c = GetParam();
  LaunchOptions options = DefaultLaunch();
  options.jobControl = true;
  options.background = c.into == Into::kStarted;
  if (c.ttouIgnored) options.ignoredSignals = {SIGTTOU};
  std::size_t before = 0;
  termios stopped{};  // the modes the program left when it stopped
  if (c.into == Into::kStarted) {
    process_ = std::make_unique<PtyTerminal>(kPercent, options);
    stopped = process_->StartModes();
  } else {
    ASSERT_NO_FATAL_FAILURE(Start(options));
    ASSERT_NO_FATAL_FAILURE(SendAndSettle("12"));
    ASSERT_TRUE(process_->WaitForText(17, 10, "12", kWait)) << process_->Row(10);
    const std::size_t running = process_->Output().size();
    if (c.into == Into::kCtrlZ) {
      ASSERT_TRUE(process_->Send("\x1a"));
    } else {
      process_->Signal(SIGSTOP);
    }
    ASSERT_TRUE(process_->WaitStopped(kWait)) << "not stopped";
    if (c.into == Into::kCtrlZ) {
      // The way out of the suspension, written before the stop, may still be on its way.
      ASSERT_TRUE(process_->WaitFor(
          [&] { return process_->Output().find("\x1b[?25h", running) != std::string::npos; },
          kWait))
          << "no way out on Ctrl-Z";
    }
    before = process_->Output().size();
    stopped = process_->Modes().value();
    process_->ContinueInBackground();
  }
  if (c.ttouIgnored) {
    const std::string waiting = process_->LearnIdle();
    ASSERT_FALSE(waiting.empty()) << "never settled in the background";
    EXPECT_NE(waiting, idle_) << "waits for keys in the background";
    EXPECT_FALSE(process_->Exited());
  } else {
    ASSERT_TRUE(process_->WaitStopped(kWait)) << "not stopped in the background";
  }
  EXPECT_EQ(process_->Output().substr(before), "") << "wrote to the terminal in the background";
  std::optional<termios> modes = process_->Modes();
  ASSERT_TRUE(modes.has_value());
  EXPECT_TRUE(SameModes(*modes, stopped)) << "changed the modes in the background";

  // The whole frame drawn again in the foreground (the old frame may still stand on the
  // screen, so the bytes tell).
  process_->Continue();
  ASSERT_TRUE(process_->WaitFor(
      [&] { return process_->Output().find("\u255D", before) != std::string::npos; }, kWait))
      << "nothing drawn in the foreground";
  ASSERT_TRUE(process_->WaitFor([&] { return process_->Cell(64, 8).text == "\u255D"; }, kWait))
      << "no frame in the foreground";
  if (c.into != Into::kStarted) {
    EXPECT_TRUE(process_->WaitForText(17, 10, "12", kWait)) << process_->Row(10);
    EXPECT_EQ(process_->Modes().value().c_lflag & (ICANON | ECHO), 0u) << "not raw again";
  }
  ASSERT_TRUE(process_->Send("\x03"));
  const int status = Ended();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << Status(status);
  ExpectModesRestored();
}

INSTANTIATE_TEST_SUITE_P(Launch, Background, ::testing::ValuesIn(kBackgroundCases),
                         [](const ::testing::TestParamInfo<BackgroundCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
