#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "console/terminal/TerminalInfo.h"
#include "testing/Programs.h"

namespace {

// The test terminal descriptions compiled into the build tree; the system's database is
// still searched after them.
class TerminalInfoTest : public testing::Test {
 protected:
  void SetUp() override { setenv("TERMINFO", TEST_TERMINFO, 1); }
  void TearDown() override { unsetenv("TERMINFO"); }
};

TEST_F(TerminalInfoTest, ReadsCursorAddressingItsFormColoursAndDirectColour) {
  const struct {
    const char* name;
    bool known;
    bool cursorAddressing;
    bool ansiCursor;
    int colours;
    bool directColour;
  } cases[] = {
      {"percent-test-nocup", true, false, false, 8, false},
      {"percent-test-mono", true, true, true, -1, false},
      {"percent-test-16", true, true, true, 8, false},
      {"percent-test-256", true, true, true, 256, false},
      {"percent-test-rgb", true, true, true, 0x1000000, true},
      {"percent-test-tc", true, true, true, 256, true},
      // From the system's database: vt100's cursor addressing has padding after it, vt52's
      // is ESC Y and the row and column as characters.
      {"xterm", true, true, true, 8, false},
      {"vt100", true, true, true, -1, false},
      {"vt52", true, true, false, -1, false},
      {"percent-no-such-terminal", false, false, false, -1, false},
      {"", false, false, false, -1, false},
      {nullptr, false, false, false, -1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name != nullptr ? c.name : "(unset)");
    const TerminalInfo info = ReadTerminalInfo(c.name);
    EXPECT_EQ(info.known, c.known);
    EXPECT_EQ(info.cursorAddressing, c.cursorAddressing);
    EXPECT_EQ(info.ansiCursor, c.ansiCursor);
    EXPECT_EQ(info.colours, c.colours);
    EXPECT_EQ(info.directColour, c.directColour);
  }
}

// The key sequences read, as text for comparing.
std::vector<std::string> Keys(const TerminalInfo& info) {
  std::vector<std::string> keys;
  for (const TerminalInfo::Key& key : info.Keys()) {
    keys.push_back(key.bytes.substr(key.bytes.starts_with('\x1b') ? 1 : 0) + "=" +
                   std::to_string(key.key.character) + "," + std::to_string(key.key.scanCode));
  }
  return keys;
}

// The bytes without the pad characters tputs sends for mandatory padding.
std::string WithoutPadCharacters(std::string bytes) {
  std::erase(bytes, '\0');
  return bytes;
}

TEST_F(TerminalInfoTest, ReadsTheKeysAndTheKeypadModes) {
  const struct {
    const char* name;
    const char* keypadTransmit;
    const char* keypadLocal;
    std::vector<std::string> keys;  // each without a leading ESC
  } cases[] = {
      {"st-256color",
       "\x1b[?1h\x1b=",
       "\x1b[?1l\x1b>",
       {"[3~=0,83", "[2~=0,82", "[1~=0,71", "[4~=0,79", "[5~=0,73", "[6~=0,81", "OA=0,72",
        "OB=0,80", "OD=0,75", "OC=0,77", "OP=0,59", "OQ=0,60", "OR=0,61", "OS=0,62", "[15~=0,63",
        "[21~=0,68", "[P=0,83", "[4h=0,82"}},
      // Padding goes out as tputs sends it: nothing, or pad characters (NUL, none at all
      // where standard output is no terminal) where it is mandatory, compared without them
      // here; a key that is no sequence is read as it stands (the decoder leaves it out).
      {"percent-test-keys", "\x1b=", "\x1b>", {"\x7f=0,83", "A=0,72", "B=0,80", "[[[1z=0,59"}},
      // Damaged padding never reaches the terminal as text, nor a key's sequence.
      {"percent-test-padding", "\x1b[?1h\x1b=", "\x1b[?1l\x1b>", {"OA=0,72"}},
      // Keypad transmit that could not be turned off again is not turned on.
      {"percent-test-keypad-on-only", "", "", {}},
      {"percent-test-mono", "", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TerminalInfo info = ReadTerminalInfo(c.name);
    EXPECT_EQ(WithoutPadCharacters(info.keypadTransmit), c.keypadTransmit);
    EXPECT_EQ(WithoutPadCharacters(info.keypadLocal), c.keypadLocal);
    EXPECT_EQ(Keys(info), c.keys);
  }
}

// Each of the renderer's sequences counts only where the entry gives it in the renderer's
// form: Emacs's term has no way to hide the cursor and no CSI 2 J, screen's and the Linux
// console's sgr0 shift G0 in, vt100's padding is no part of the form.
TEST_F(TerminalInfoTest, ReadsWhichOfTheRenderersSequencesTheEntryHas) {
  const struct {
    const char* name;
    // relative moves, BS, CR LF, hide cursor, erase all, erase below, scroll region, origin
    // mode, insert mode, ESC ( B, SI
    TerminalSequences sequences;
  } cases[] = {
      {"xterm-256color", {true, true, true, true, true, true, true, true, true, true, false}},
      {"eterm-color", {true, true, true, false, false, true, true, true, true, false, false}},
      {"screen", {true, true, true, true, false, true, true, true, true, false, true}},
      {"linux", {true, true, true, true, false, true, true, true, true, false, true}},
      {"vt100", {true, true, true, false, false, true, true, true, false, false, true}},
      {"percent-test-mono",
       {false, false, true, false, true, false, false, false, false, false, false}},
      {"percent-no-such-terminal", {}},
  };
  // A system entry the machine lacks reads as no entry at all: its row is left out, and the
  // test says so once the others have passed.
  std::string missing;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = c.name;
    if (!name.starts_with("percent-") && !SystemTerminfoHas(name)) {
      missing += " " + name;
      continue;
    }
    const TerminalSequences s = ReadTerminalInfo(c.name).sequences;
    const TerminalSequences& e = c.sequences;
    EXPECT_EQ(s.relativeMoves, e.relativeMoves);
    EXPECT_EQ(s.backspace, e.backspace);
    EXPECT_EQ(s.returnFeed, e.returnFeed);
    EXPECT_EQ(s.hideCursor, e.hideCursor);
    EXPECT_EQ(s.eraseAll, e.eraseAll);
    EXPECT_EQ(s.eraseBelow, e.eraseBelow);
    EXPECT_EQ(s.scrollRegion, e.scrollRegion);
    EXPECT_EQ(s.originMode, e.originMode);
    EXPECT_EQ(s.insertMode, e.insertMode);
    EXPECT_EQ(s.charsetG0, e.charsetG0);
    EXPECT_EQ(s.shiftIn, e.shiftIn);
  }
  if (!missing.empty()) GTEST_SKIP() << "no terminfo entry for" << missing << " (ncurses-term)";
}

// The cursor colour is set only where the entry has both Cs, in the renderer's form, and Cr,
// which gives the terminal's own back.
TEST_F(TerminalInfoTest, ReadsWhetherTheCursorColourCanBeGivenBack) {
  const struct {
    const char* name;
    const char* asFound;  // empty: the colour is not set
  } cases[] = {
      {"xterm-256color", "\x1b]112\a"},
      {"tmux-256color", "\x1b]112\a"},
      {"st-256color", ""},
      {"rxvt-unicode-256color", ""},
      {"eterm-color", ""},
      {"screen-256color", ""},
      {"linux", ""},
  };
  for (const auto& c : cases) {
    const TerminalInfo info = ReadTerminalInfo(c.name);
    EXPECT_EQ(info.cursorColour, *c.asFound != '\0') << c.name;
    EXPECT_EQ(info.cursorColourAsFound, c.asFound) << c.name;
  }
}

}  // namespace
