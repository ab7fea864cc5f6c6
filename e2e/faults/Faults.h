#pragma once

// What the fault tests share: the calculator started in a pseudo-terminal, waits for what it
// shows, and the checks every way out must pass.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "testing/OutputGrammar.h"
#include "testing/Programs.h"
#include "testing/PtyTerminal.h"

namespace faults {

// The program under test: the build's own, or the one PERCENT_TEST_PROGRAM names.
inline const std::string kPercent = ProgramUnderTest(PERCENT_PROGRAM);

// Bound on every wait: a hang fails instead of stalling.
constexpr std::chrono::milliseconds kWait{10000};

// The keys of a whole pass with every row answered, ending at the closing prompt.
constexpr std::string_view kRows = "15\r200\r30\r200\r80\r100\r4\r10\r2\r";

inline std::string Status(int status) {
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("signal ") + strsignal(WTERMSIG(status));
  return "status " + std::to_string(status);
}

inline bool FrameShown(const PtyTerminal& process) {
  return process.Cell(64, 8).text == "\u255D" && process.Cursor() == std::pair{17, 10};
}

// Whether "^C" stands on the emulated screen, read row after row (it may wrap).
inline bool ShowsBreak(const PtyTerminal& process) {
  std::string text;
  for (int row = 1; row <= 25; ++row) text += process.Row(row);
  return text.find("^C") != std::string::npos;
}

inline bool AtPrompt(const PtyTerminal& process) {
  return process.Cursor() == std::pair{46, 23};
}

// The launch the fault tests start from: a 256-colour UTF-8 xterm.
inline LaunchOptions DefaultLaunch() {
  LaunchOptions options;
  options.environment = {"TERM=xterm-256color", "LANG=C.UTF-8"};
  return options;
}

// The same with a preload library (whose presence a sanitizer build must be told to accept).
inline LaunchOptions WithPreload(LaunchOptions options, const char* library) {
  options.preload = library;
  options.environment.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
  return options;
}

// A directory of its own under the system's temporary one, removed with all it holds when it
// goes, however the test ends. Empty path: it could not be made.
class ScratchDirectory {
 public:
  explicit ScratchDirectory(const std::string& prefix)
      : path_(std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")) {
    if (mkdtemp(path_.data()) == nullptr) path_.clear();
  }
  ~ScratchDirectory() {
    if (!path_.empty()) std::filesystem::remove_all(path_);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

class Faults : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);  // SIGQUIT and the faults dump no core here
  }

  // Starts the calculator and waits for its first frame and its key wait.
  void Start(const LaunchOptions& options) {
    process_ = std::make_unique<PtyTerminal>(kPercent, options);
    ASSERT_TRUE(process_->WaitFor([&] { return FrameShown(*process_); }, kWait))
        << "no first frame";
    idle_ = process_->LearnIdle();
    ASSERT_FALSE(idle_.empty()) << "the program never settled in its key wait";
  }
  void Start(bool warpTime = false, bool ignoreHangup = false) {
    LaunchOptions options = DefaultLaunch();
    options.ignoreHangup = ignoreHangup;
    Start(warpTime ? WithPreload(options, TIME_WARP_LIBRARY) : options);
  }

  // Sends bytes and waits until the program has read them and waits for a key again.
  void SendAndSettle(std::string_view bytes) {
    const long long taken = process_->InputTaken();
    ASSERT_TRUE(process_->Send(bytes));
    ASSERT_TRUE(process_->WaitIdle(idle_, taken, bytes.size(), kWait))
        << "the program did not come back to its key wait; it waits in " << process_->BlockedCall();
  }

  // The wait status once the process has ended.
  int Ended() {
    std::optional<int> status = process_->WaitExit(kWait);
    EXPECT_TRUE(status.has_value()) << "the program did not end";
    return status.value_or(-1);
  }

  // A started program takes keys as ever (12 lands in the first field) and ends on the break
  // key: status 255, with "^C" on the screen.
  void ExpectKeysThenTheBreak() {
    ASSERT_NO_FATAL_FAILURE(SendAndSettle("12"));
    EXPECT_TRUE(process_->WaitForText(17, 10, "12", kWait)) << process_->Row(10);
    ASSERT_TRUE(process_->Send("\x03"));
    const int status = Ended();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << Status(status);
    EXPECT_TRUE(ShowsBreak(*process_));
  }

  // Starts the calculator where it must refuse to start, and gives what it wrote once it
  // has ended: status 1 and a line of its own that names it and holds the words given.
  const std::string& ExpectRefusal(const LaunchOptions& options, std::string_view words) {
    process_ = std::make_unique<PtyTerminal>(kPercent, options);
    const int status = Ended();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << Status(status);
    const std::string& said = process_->Output();
    EXPECT_TRUE(said.starts_with("percent: ")) << said;
    EXPECT_NE(said.find(words), std::string::npos) << said;
    return said;
  }

  void ExpectModesRestored() {
    std::optional<termios> now = process_->Modes();
    ASSERT_TRUE(now.has_value());
    EXPECT_TRUE(SameModes(*now, process_->StartModes())) << "terminal modes not restored";
  }

  // The modes set by bytes are given back: the cursor colour is the terminal's own again and
  // "meta sends escape" was given back after it was last turned on.
  void ExpectByteModesLeft() {
    EXPECT_EQ(process_->CursorColour(), "") << "the cursor keeps the program's colour";
    const std::string& out = process_->Output();
    const std::size_t on = out.rfind("\x1b[?1036h");
    ASSERT_NE(on, std::string::npos) << "meta sends escape never turned on";
    EXPECT_NE(out.find("\x1b[?1036r", on), std::string::npos) << "meta sends escape not given back";
  }

  void ExpectNothingRaw() {
    std::optional<std::string> raw = FindRawOutput(process_->Output());
    EXPECT_FALSE(raw.has_value()) << "raw output: " << raw.value_or("");
  }

  std::unique_ptr<PtyTerminal> process_;
  std::string idle_;
};

}  // namespace faults
