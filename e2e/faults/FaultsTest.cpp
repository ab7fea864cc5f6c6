// Fault tests: the real calculator in a pseudo-terminal, hit by signals at awkward moments,
// a terminal that goes away, a storm of resizes, and every kind of bad input. After each the
// process must have ended as it should, with the terminal's modes as it found them, and
// nothing it wrote may be a byte that reached the terminal raw.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>

#include <random>
#include <string>
#include <vector>

#include "e2e/faults/Faults.h"

namespace {

using namespace faults;

// ---------------------------------------------------------------------------------------------
// The checker the tests below rely on: what it must accept and what it must catch.

TEST(OutputGrammar, AcceptsTheTerminalsOwnSequencesAndCatchesRawBytes) {
  struct Case {
    std::string_view bytes;
    bool raw;
  };
  const Case cases[] = {
      {"plain text\r\n\b\a", false},
      {"\x1b[?25l\x1b[0m\x1b[2J\x1b[H\x1b[12;40H\x1b[3C\x1b[A\x1b[?25h", false},
      {"\x1b[0;38;5;248;48;5;16m\x1b[5;38;2;85;85;255m\x1b[25;91;40m", false},
      {"\xe2\x95\x94\xe2\x95\x90\xc3\xa9\xe2\x8c\x82", false},  // box corner, line, é, ⌂
      {"\x18\x1b[0m\x1b[?25h", false},
      {"\x18\x1b[25;1H\x1b[0m\x1b[?25h", false},  // the way out of a signal
      {"\x1b[?1036s\x1b[?1036h\x1b]12;rgb:ff/55/0a\a\x1b]112\a\x1b[?1036r", false},
      // A repaint's slate, an erase from the top left, the question for the cursor colour
      // and the answer given back.
      {"\x1b[r\x1b[?6l\x1b[4l\x1b(B\x0f\x1b[0m\x1b[H\x1b[J", false},
      {"\x1b]12;?\a\x1b[c\x1b]12;rgb:cccc/CCCC/c\a", false},
      {"\x1b[3;8r", true},                  // a scroll region set
      {"\x1b[?6h", true},                   // origin mode on
      {"\x1b[4h", true},                    // insert mode on
      {"\x1b(0", true},                     // the line-drawing set
      {"\x0e", true},                       // G1 shifted in
      {"\x1b]12;rgb:ccccc/cc/cc\a", true},  // five digits
      {"\x1b]12;rgb:cc/cc\a", true},        // two groups
      {"\x1b", true},                       // a cut escape
      {"\x1b"
       "c",
       true},                       // full reset
      {"\x1b]0;title\a", true},     // an operating system command
      {"\x1b]12;red\a", true},      // a cursor colour not made by the renderer
      {"\x1b]12;rgb:ff/55", true},  // cut
      {"\x1b[?1036l", true},        // meta sends escape turned off
      {"\x1b[6n", true},            // a query the terminal would answer
      {"\x1b[?1049h", true},        // another private mode
      {"\x1b[2K", true},            // not in the list
      {"\x05", true},               // a control byte
      {"\x7f", true},               // DEL
      {"\x9b", true},               // C1 CSI as a lone byte
      {"\xc2\x9b", true},           // C1 CSI encoded in UTF-8
      {"\xe2\x95", true},           // a cut character
      {"\xc0\xb1", true},           // an over-long form
      {"\x18", true},               // CAN alone
      {"\x18x", true},              // CAN before a character
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindRawOutput(c.bytes).has_value(), c.raw) << ::testing::PrintToString(c.bytes);
  }
}

// ---------------------------------------------------------------------------------------------
// Signals at awkward moments

enum class Moment { kInField, kInPause, kMidFrame };

struct SignalCase {
  int signal;
  Moment moment;
};

std::string Name(const ::testing::TestParamInfo<SignalCase>& info) {
  const char* moment = info.param.moment == Moment::kInField   ? "InField"
                       : info.param.moment == Moment::kInPause ? "InPause"
                                                               : "MidFrame";
  std::string name = sigabbrev_np(info.param.signal);
  return name + moment;
}

class SignalFaults : public Faults, public ::testing::WithParamInterface<SignalCase> {};

// Brings the program to the moment, then sends the signal there.
TEST_P(SignalFaults, EndsAsTheSignalSaysWithModesRestored) {
  const SignalCase c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Start());
  std::mt19937 random(static_cast<unsigned>(c.signal * 7 + static_cast<int>(c.moment)));
  switch (c.moment) {
    case Moment::kInField:
      ASSERT_NO_FATAL_FAILURE(SendAndSettle("12"));
      break;
    case Moment::kInPause: {
      // Row 4's pause and the prompt's chirp: wait until the program pauses, watching the
      // keys until its deadline.
      ASSERT_TRUE(process_->Send(kRows));
      const std::string pausing = std::to_string(SYS_ppoll) + " ";
      ASSERT_TRUE(
          process_->WaitFor([&] { return process_->BlockedCall().starts_with(pausing); }, kWait))
          << "the program never paused";
      break;
    }
    case Moment::kMidFrame: {
      // A fresh pass's frame from the prompt, the signal a random few microseconds later.
      ASSERT_TRUE(process_->Send(kRows));
      ASSERT_TRUE(process_->WaitFor(
          [&] { return AtPrompt(*process_) && process_->BlockedCall() == idle_; }, kWait));
      ASSERT_TRUE(process_->Send("y"));
      const auto spin = std::chrono::microseconds(random() % 400);
      for (auto start = PtyTerminal::Clock::now(); PtyTerminal::Clock::now() - start < spin;) {
      }
      break;
    }
  }
  kill(process_->Pid(), c.signal);
  const int status = Ended();
  if (c.signal == SIGINT) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << Status(status);
    EXPECT_TRUE(ShowsBreak(*process_)) << "no ^C on the screen";
  } else {
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << Status(status);
  }
  ExpectModesRestored();
  ExpectNothingRaw();
  EXPECT_TRUE(process_->Output().ends_with("\x1b[?25h")) << "cursor not shown at the end";
}

INSTANTIATE_TEST_SUITE_P(
    Moments, SignalFaults,
    ::testing::Values(SignalCase{SIGTERM, Moment::kInField}, SignalCase{SIGTERM, Moment::kInPause},
                      SignalCase{SIGTERM, Moment::kMidFrame}, SignalCase{SIGHUP, Moment::kInField},
                      SignalCase{SIGHUP, Moment::kInPause}, SignalCase{SIGHUP, Moment::kMidFrame},
                      SignalCase{SIGQUIT, Moment::kInField}, SignalCase{SIGQUIT, Moment::kInPause},
                      SignalCase{SIGQUIT, Moment::kMidFrame}, SignalCase{SIGINT, Moment::kInField},
                      SignalCase{SIGINT, Moment::kInPause}, SignalCase{SIGINT, Moment::kMidFrame}),
    Name);

// Whatever the program is doing in a pass typed ahead (drawing, echoing, beeping, pausing),
// a signal at a random moment ends it as that signal says, with the modes restored.
TEST_F(Faults, SignalsAtRandomMomentsOfAPass) {
  std::mt19937 random(1222);
  const int signals[] = {SIGTERM, SIGHUP, SIGQUIT, SIGINT};
  for (int round = 0; round < 24; ++round) {
    const int signal = signals[random() % std::size(signals)];
    const auto moment = std::chrono::microseconds(random() % 400000);
    SCOPED_TRACE("round " + std::to_string(round) + ", " + sigabbrev_np(signal) + " after " +
                 std::to_string(moment.count()) + " us");
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(process_->Send(std::string(kRows) + "y15\r..\r" + std::string(kRows)));
    for (auto start = PtyTerminal::Clock::now(); PtyTerminal::Clock::now() - start < moment;) {
      process_->Pump(std::chrono::milliseconds(1));
    }
    kill(process_->Pid(), signal);
    const int status = Ended();
    if (signal == SIGINT) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << Status(status);
      EXPECT_TRUE(ShowsBreak(*process_)) << "no ^C on the screen";
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << Status(status);
    }
    ExpectModesRestored();
    ExpectNothingRaw();
  }
}

// ---------------------------------------------------------------------------------------------
// The terminal going away, and resizing

struct ClosedCase {
  Moment moment;
  bool ignoreHangup;  // started under nohup: no SIGHUP, only the dead terminal to notice
};

class ClosedTerminal : public Faults, public ::testing::WithParamInterface<ClosedCase> {};

// The terminal goes away under the program, waiting for a key or in a pause with output
// still to send: it must end, not spin on a dead terminal.
TEST_P(ClosedTerminal, EndsTheProgram) {
  ASSERT_NO_FATAL_FAILURE(Start(false, GetParam().ignoreHangup));
  if (GetParam().moment == Moment::kInField) {
    ASSERT_NO_FATAL_FAILURE(SendAndSettle("7"));
  } else {
    ASSERT_TRUE(process_->Send(kRows));
    const std::string sleeping = std::to_string(SYS_ppoll) + " ";
    ASSERT_TRUE(
        process_->WaitFor([&] { return process_->BlockedCall().starts_with(sleeping); }, kWait));
  }
  process_->HangUp();
  const int status = Ended();
  EXPECT_TRUE(WIFEXITED(status) || WIFSIGNALED(status)) << Status(status);
  if (WIFSIGNALED(status)) {
    EXPECT_EQ(WTERMSIG(status), SIGHUP) << Status(status);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Moments, ClosedTerminal,
    ::testing::Values(ClosedCase{Moment::kInField, false}, ClosedCase{Moment::kInPause, false},
                      ClosedCase{Moment::kInField, true}, ClosedCase{Moment::kInPause, true}),
    [](const ::testing::TestParamInfo<ClosedCase>& info) {
      return std::string(info.param.moment == Moment::kInField ? "InField" : "InPause") +
             (info.param.ignoreHangup ? "UnderNohup" : "");
    });

TEST_F(Faults, ResizeStormLeavesAWorkingScreen) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(SendAndSettle("15"));
  const std::pair<int, int> sizes[] = {{100, 40}, {80, 24}, {60, 20},  {132, 50}, {80, 25},
                                       {79, 25},  {80, 23}, {200, 60}, {1, 1},    {81, 26}};
  std::mt19937 random(7);
  for (int resize = 0; resize < 300; ++resize) {
    const auto [columns, rows] = sizes[random() % std::size(sizes)];
    process_->Resize(columns, rows);
    process_->Pump(std::chrono::milliseconds(0));
  }
  process_->Resize(80, 25);
  // The repaint after the storm shows the whole model again, and the field still works.
  ASSERT_TRUE(process_->WaitFor(
      [&] { return process_->Cell(64, 8).text == "\u255D" && process_->Row(10).find("15") == 16; },
      kWait))
      << "no full repaint after the storm:\n"
      << process_->Row(8) << "\n"
      << process_->Row(10);
  // Every wake-up of the storm taken in before the keys, so what the program reads next is
  // only the keys.
  ASSERT_TRUE(process_->WaitIdle(idle_, process_->InputTaken(), 0, kWait));
  // The keys may still be on their way through the terminal when the program looks idle, so
  // the test waits for what they must show.
  ASSERT_TRUE(process_->Send("\r200\r\r\r\r"));
  EXPECT_TRUE(process_->WaitFor(
      [&] { return process_->Row(10).find("is 30.00") != std::string::npos; }, kWait))
      << process_->Row(10);
  ASSERT_TRUE(process_->Send("n"));
  const int status = Ended();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Status(status);
  ExpectModesRestored();
  ExpectNothingRaw();
}

// ---------------------------------------------------------------------------------------------
// Bad input: nothing typed reaches the terminal raw. Pauses are skipped (time warped), so the
// hundreds of refused keys, each with its beep and pause, take no real time. The break, quit
// and suspend bytes (3, 28, 26) are signals, tested above; Enter (10, 13) would leave the
// field and is part of the random streams below.

bool IsSignalKey(int byte) {
  return byte == 3 || byte == 26 || byte == 28;
}

TEST_F(Faults, EveryByteAsAKeyIsShownAsAGlyph) {
  ASSERT_NO_FATAL_FAILURE(Start(true));
  for (int byte = 0; byte < 256; ++byte) {
    if (IsSignalKey(byte) || byte == '\r' || byte == '\n') continue;
    const char key = static_cast<char>(byte);
    ASSERT_NO_FATAL_FAILURE(SendAndSettle(std::string_view(&key, 1))) << "byte " << byte;
  }
  ExpectNothingRaw();
  kill(process_->Pid(), SIGTERM);
  Ended();
  ExpectModesRestored();
}

// The escape sequences of the terminal families the key decoder reads, with the modifier
// forms, and Alt with every printable character.
std::vector<std::string> KeySequences() {
  std::vector<std::string> sequences;
  const std::string esc = "\x1b";
  for (char final : std::string("ABCDEFGHPQRSabcd")) {
    sequences.push_back(esc + "[" + final);
    sequences.push_back(esc + "O" + final);
    sequences.push_back(esc + "[[" + final);
    for (int modifier = 2; modifier <= 8; ++modifier) {
      sequences.push_back(esc + "[1;" + std::to_string(modifier) + final);
    }
  }
  for (int code : {1,  2,  3,  4,  5,  6,  7,  8,  11, 12, 13, 14, 15, 17,
                   18, 19, 20, 21, 23, 24, 25, 26, 28, 29, 31, 32, 33, 34}) {
    for (std::string end : {"~", "^", "$", "@"}) {
      sequences.push_back(esc + "[" + std::to_string(code) + end);
    }
    for (int modifier = 2; modifier <= 8; ++modifier) {
      sequences.push_back(esc + "[" + std::to_string(code) + ";" + std::to_string(modifier) + "~");
    }
  }
  for (int modifier = 2; modifier <= 8; ++modifier) {
    sequences.push_back(esc + "O" + std::to_string(modifier) + "A");
    sequences.push_back(esc + "[27;" + std::to_string(modifier) + ";97~");
    sequences.push_back(esc + "[97;" + std::to_string(modifier) + "u");
  }
  for (char keypad : std::string("jklmnopqrstuvwxyMX")) {
    sequences.push_back(esc + "O" + keypad);
  }
  for (int c = 32; c < 127; ++c) {
    sequences.push_back(esc + static_cast<char>(c));
  }
  sequences.push_back(esc + "[Z");
  sequences.push_back(esc + esc + "[A");
  sequences.push_back(esc + esc + "OA");
  sequences.push_back(esc + esc);
  sequences.push_back(esc + "[200~pasted\x1b[201~");
  sequences.push_back(esc + "[999;999;999;999R");
  sequences.push_back(esc + "]0;title\a");
  sequences.push_back(esc + "P" + "device control" + esc + "\\");
  return sequences;
}

TEST_F(Faults, EveryKeySequenceIsShownAsGlyphs) {
  ASSERT_NO_FATAL_FAILURE(Start(true));
  for (const std::string& sequence : KeySequences()) {
    ASSERT_NO_FATAL_FAILURE(SendAndSettle(sequence)) << "sequence ESC " << sequence.substr(1);
    ASSERT_FALSE(process_->Exited());
  }
  ExpectNothingRaw();
  kill(process_->Pid(), SIGTERM);
  Ended();
  ExpectModesRestored();
}

// What a terminal sends on its own (answers to another program's queries, strings of every
// kind) is no key: the program writes nothing for it, no echo and no bell, and the field
// keeps what was typed around it. Output keeps its order, so once the last digit's echo is
// on the screen everything the program wrote before it is in too.
TEST_F(Faults, ReportsAndControlStringsAreDroppedWithoutARefusal) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(SendAndSettle("1"));
  ASSERT_TRUE(process_->WaitFor(
      [&] {
        return process_->Text(17, 10, 1) == "1" && process_->Cursor() == std::pair{18, 10};
      },
      kWait));
  const std::string esc = "\x1b";
  const struct {
    const char* what;
    std::string bytes;
  } foreign[] = {
      {"cursor position report", esc + "[12;40R"},
      {"cursor position report in row 1", esc + "[1;40R"},
      {"device attributes", esc + "[?62;22c" + esc + "[>1;10;0c"},
      {"mode reports", esc + "[?1;2$y" + esc + "[4;2$y"},
      {"APC", esc + "_Gi=31;OK" + esc + "\\"},
      {"PM", esc + "^private" + esc + "\\"},
      {"SOS", esc + "Xstart of string\a"},
      {"long APC", esc + "_G" + std::string(5000, 'A') + esc + "\\"},
  };
  for (const auto& f : foreign) {
    const std::size_t written = process_->Output().size();
    ASSERT_NO_FATAL_FAILURE(SendAndSettle(f.bytes + "2")) << f.what;
    ASSERT_TRUE(process_->WaitForText(17, 10, "12", kWait)) << f.what << ": " << process_->Row(10);
    EXPECT_EQ(process_->Output().substr(written), "2") << f.what << ": only the digit's echo";
    ASSERT_NO_FATAL_FAILURE(SendAndSettle("\x7f"));
    ASSERT_TRUE(process_->WaitFor(
        [&] {
          return process_->Text(17, 10, 2) == "1 " && process_->Cursor() == std::pair{18, 10};
        },
        kWait))
        << process_->Row(10);
  }
  kill(process_->Pid(), SIGTERM);
  Ended();
}

TEST_F(Faults, RandomByteStreamsAreShownAsGlyphs) {
  ASSERT_NO_FATAL_FAILURE(Start(true));
  std::mt19937 random(20261222);
  for (int burst = 0; burst < 60; ++burst) {
    std::string bytes;
    const int length = 1 + static_cast<int>(random() % 64);
    while (static_cast<int>(bytes.size()) < length) {
      const int byte = static_cast<int>(random() % 256);
      if (IsSignalKey(byte) || byte == 'n' || byte == 'N') continue;
      bytes += static_cast<char>(byte);
    }
    ASSERT_NO_FATAL_FAILURE(SendAndSettle(bytes)) << "burst " << burst;
  }
  ExpectNothingRaw();
  ASSERT_TRUE(process_->Send("\x03"));
  const int status = Ended();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << Status(status);
  ExpectModesRestored();
}

}  // namespace
