// The calculator in Emacs's own terminal (M-x term, TERM=eterm-color), in a real Emacs run
// in a pseudo-terminal and read back there: the frame as in any other terminal, and a shell
// that works after the program's end. Skipped at once where Emacs is not installed.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/PassTable.h"
#include "testing/Programs.h"
#include "testing/PtyTerminal.h"

namespace {

constexpr std::chrono::milliseconds kEmacsWait{30000};

class EmacsTermTest : public testing::Test {
 protected:
  void SetUp() override {
    emacs_ = FindProgram("emacs");
    if (emacs_.empty()) GTEST_SKIP() << "emacs is not installed (Debian's emacs-nox)";
    std::string pattern = std::filesystem::temp_directory_path() / "percent-emacs-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
    // M-x term runs one program without arguments: a script runs the calculator, says how
    // it ended, then hands over to a shell.
    const std::string script = directory_ + "/run";
    std::ofstream(script) << "#!/bin/sh\n'" << ProgramUnderTest(PERCENT_PROGRAM)
                          << "' --no-sound\necho \"rc=$?\"\nPS1='$ ' exec sh\n";
    chmod(script.c_str(), 0700);
  }
  void TearDown() override {
    if (!directory_.empty()) std::filesystem::remove_all(directory_);
  }

  // Emacs without its menu bar, so that its terminal's rows are the pseudo-terminal's, with
  // M-x term running the script.
  LaunchOptions Options() const {
    LaunchOptions options;
    options.columns = 100;
    options.rows = 40;
    options.environment = {"TERM=xterm-256color", "HOME=" + directory_, "TMUX", "STY", "COLORTERM"};
    options.arguments = {"-nw", "-Q", "--eval",
                         "(progn (menu-bar-mode -1) (term \"" + directory_ + "/run\"))"};
    return options;
  }

  std::string emacs_;
  std::string directory_;
};

// Whether one of the first ten rows, where the shell starts after the program, reads text.
bool AnyOfTheTopRowsIs(const PtyTerminal& t, const std::string& text) {
  for (int row = 1; row <= 10; ++row) {
    if (t.Row(row) == text) return true;
  }
  return false;
}

// The worked example as in any terminal, cell for cell in its text; after N the screen is
// clear but for the shell's "rc=0", and the shell takes commands.
TEST_F(EmacsTermTest, WorkedExampleLooksAsElsewhereAndTheShellWorksAfterN) {
  PtyTerminal t(emacs_, Options());
  const std::vector<Pass> passes = ReadPassTable(PERCENT_PASS_TABLE);
  const Pass& pass = FindPass(passes, "worked-example");
  for (const PassField& field : pass.fields) {
    ASSERT_TRUE(t.WaitFor([&] { return t.Cursor() == std::make_pair(field.column, field.row); },
                          kEmacsWait))
        << "field " << field.column << "," << field.row << ": cursor at " << t.Cursor().first << ","
        << t.Cursor().second << ", row: " << t.Row(field.row);
    t.Send(field.keys + "\r");
  }
  ASSERT_TRUE(t.WaitFor(
      [&] { return t.Cursor() == std::make_pair(pass.cursorColumn, pass.cursorRow); }, kEmacsWait));
  for (int row = 1; row <= 25; ++row) {
    const std::string& want = pass.screen[static_cast<std::size_t>(row - 1)].text;
    EXPECT_TRUE(t.WaitFor([&] { return t.Row(row) == want; }))
        << "row " << row << ": " << t.Row(row) << "\n want " << want;
  }
  t.Send("n");
  ASSERT_TRUE(t.WaitFor([&] { return t.Row(1).find("rc=0") != std::string::npos; }, kEmacsWait))
      << t.Row(1);
  // Emacs may redraw its window a few rows at a time: the rest of the clear comes after.
  int left = 0;
  EXPECT_TRUE(t.WaitFor([&] {
    left = 0;
    for (int row = 3; row <= 25 && left == 0; ++row) left = t.Row(row).empty() ? 0 : row;
    return left == 0;
  })) << "row "
      << left << " after N: " << t.Row(left);
  // The shell's prompt first: a line typed ahead of it is echoed before the prompt is.
  ASSERT_TRUE(t.WaitFor([&] { return AnyOfTheTopRowsIs(t, "$"); }, kEmacsWait)) << t.Row(2);
  t.Send("echo shell-$((6*7))\r");
  EXPECT_TRUE(t.WaitFor([&] { return AnyOfTheTopRowsIs(t, "shell-42"); }, kEmacsWait))
      << t.Row(2) << "\n"
      << t.Row(3);
  t.Kill();
}

}  // namespace
