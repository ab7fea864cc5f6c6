#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "console/terminal/KeyDecoder.h"

// Printed as {character,scanCode} when a comparison fails.
std::ostream& operator<<(std::ostream& out, const PcKey& key) {
  return out << '{' << int{key.character} << ',' << int{key.scanCode} << '}';
}

namespace {

std::span<const std::uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Every key Next gives, first while the bytes are fresh, then once the wait is long over.
std::vector<PcKey> Drain(KeyDecoder& decoder, std::int64_t nowMs) {
  std::vector<PcKey> keys;
  while (const auto key = decoder.Next(nowMs)) keys.push_back(*key);
  while (const auto key = decoder.Next(nowMs + 1000)) keys.push_back(*key);
  return keys;
}

std::vector<PcKey> DecodeAtOnce(std::string_view text, std::uint8_t erase = 127, bool utf8 = true) {
  KeyDecoder decoder(erase, utf8);
  decoder.Feed(Bytes(text), 0);
  return Drain(decoder, 0);
}

// The same bytes one at a time, a millisecond apart, taking keys between the reads.
std::vector<PcKey> DecodeByteByByte(std::string_view text) {
  KeyDecoder decoder;
  std::vector<PcKey> keys;
  std::int64_t now = 0;
  for (const char c : text) {
    decoder.Feed(Bytes(std::string_view(&c, 1)), now);
    while (const auto key = decoder.Next(now)) keys.push_back(*key);
    ++now;
  }
  for (const PcKey key : Drain(decoder, now)) keys.push_back(key);
  return keys;
}

constexpr PcKey Ch(int c) {
  return {static_cast<std::uint8_t>(c), 0};
}
constexpr PcKey Scan(int s) {
  return {0, static_cast<std::uint8_t>(s)};
}

struct Case {
  const char* family;
  std::string bytes;
  std::vector<PcKey> keys;
};

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      // Plain bytes: characters as they are, Enter, the erase keys, Tab, control bytes.
      {"plain", "a5.Z ~", {Ch('a'), Ch('5'), Ch('.'), Ch('Z'), Ch(' '), Ch('~')}},
      {"plain", "\r\n\t", {Ch(13), Ch(10), Ch(9)}},  // Ctrl-J is no Enter
      {"plain", "\x7f\b", {Ch(8), Ch(8)}},
      {"plain", "\x03\x01\x1f", {Ch(3), Ch(1), Ch(31)}},
      {"plain", std::string("\0", 1), {Scan(3)}},
      // xterm, normal and application cursor modes.
      {"xterm", "\x1b[A\x1b[B\x1b[C\x1b[D", {Scan(72), Scan(80), Scan(77), Scan(75)}},
      {"xterm", "\x1bOA\x1bOB\x1bOC\x1bOD", {Scan(72), Scan(80), Scan(77), Scan(75)}},
      {"xterm", "\x1b[H\x1b[F\x1bOH\x1bOF", {Scan(71), Scan(79), Scan(71), Scan(79)}},
      {"xterm", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {Scan(82), Scan(83), Scan(73), Scan(81)}},
      {"xterm", "\x1bOP\x1bOQ\x1bOR\x1bOS", {Scan(59), Scan(60), Scan(61), Scan(62)}},
      {"xterm",
       "\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~\x1b[23~\x1b[24~",
       {Scan(63), Scan(64), Scan(65), Scan(66), Scan(67), Scan(68), Scan(133), Scan(134)}},
      {"xterm",
       "\x1b[1;2A\x1b[1;5D\x1b[1;5C\x1b[1;3A",
       {Scan(72), Scan(115), Scan(116), Scan(152)}},
      {"xterm",
       "\x1b[1;5H\x1b[1;5F\x1b[5;5~\x1b[6;5~",
       {Scan(119), Scan(117), Scan(132), Scan(118)}},
      {"xterm",
       "\x1b[2;5~\x1b[3;5~\x1b[2;3~\x1b[3;3~",
       {Scan(146), Scan(147), Scan(162), Scan(163)}},
      {"xterm", "\x1b[1;2P\x1b[1;5Q\x1b[1;3S", {Scan(84), Scan(95), Scan(107)}},
      {"xterm",
       "\x1b[15;2~\x1b[24;5~\x1b[23;3~\x1b[21;2~",
       {Scan(88), Scan(138), Scan(139), Scan(93)}},
      {"xterm Alt wins over Ctrl, Meta is Alt", "\x1b[1;7A\x1b[1;9B", {Scan(152), Scan(160)}},
      {"xterm", "\x1b[Z", {Scan(15)}},
      {"xterm keypad",
       "\x1bOp\x1bOy\x1bOn\x1bOM\x1bOk",
       {Ch('0'), Ch('9'), Ch('.'), Ch(13), Ch('+')}},
      // The keypad's separator (a VT100's ",") is the point, as the decimal key is.
      {"keypad separator", "\x1bOl\x1bOn", {Ch('.'), Ch('.')}},
      {"xterm modifyOtherKeys",
       "\x1b[27;3;97~\x1b[27;5;97~\x1b[27;2;65~",
       {Scan(30), Ch(1), Ch('A')}},
      {"CSI u", "\x1b[97;3u\x1b[49;3u\x1b[99;5u", {Scan(30), Scan(120), Ch(3)}},
      // kitty's keyboard protocol left on: a press (event 1, or none) is typed, a repeat (2)
      // or a release (3) of any key is not.
      {"kitty", "1\x1b[49;1:3u2\x1b[50;1:2u\x1b[50;1:3u", {Ch('1'), Ch('2')}},
      {"kitty",
       "\x1b[49;1:1u\x1b[1;5:1D\x1b[1;1:3A\x1b[1;5:2D\x1b[3;1:3~\x1b[15;1:3~\x1b[97:65;2:3u",
       {Ch('1'), Scan(115)}},
      {"kitty", "\x1b[1;1:3P\x1b[13;1:3u\x1b[57399;1:3u\x1b[57399u\x1b[57441;2u", {}},
      // VT220 and the Linux console.
      {"vt220", "\x1b[1~\x1b[4~", {Scan(71), Scan(79)}},
      {"vt220", "\x1b[11~\x1b[12~\x1b[13~\x1b[14~", {Scan(59), Scan(60), Scan(61), Scan(62)}},
      {"linux",
       "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E",
       {Scan(59), Scan(60), Scan(61), Scan(62), Scan(63)}},
      // rxvt: its own Home and End, modifier finals, Shift-F keys as F13 up, Alt as ESC ESC.
      {"rxvt", "\x1b[7~\x1b[8~", {Scan(71), Scan(79)}},
      {"rxvt", "\x1b[a\x1b[d\x1bOd\x1bOc", {Scan(72), Scan(75), Scan(115), Scan(116)}},
      {"rxvt", "\x1b[2^\x1b[3$\x1b[11^\x1b[5@", {Scan(146), Scan(83), Scan(94), Scan(132)}},
      {"rxvt",
       "\x1b[25~\x1b[26~\x1b[28~\x1b[34~\x1b[23$\x1b[24^",
       {Scan(86), Scan(87), Scan(88), Scan(93), Scan(135), Scan(138)}},
      {"rxvt", "\x1b\x1b[A\x1b\x1b[5~\x1b\x1bOP", {Scan(152), Scan(153), Scan(104)}},
      // tmux and screen send the VT220 and xterm forms above; a mixed run.
      {"tmux", "\x1bOA\x1b[1~\x1b[4~\x1b[1;5D", {Scan(72), Scan(71), Scan(79), Scan(115)}},
      // Alt with a key: the meta prefix.
      {"alt",
       "\x1b"
       "a\x1bz\x1bQ\x1bm",
       {Scan(30), Scan(44), Scan(16), Scan(50)}},
      {"alt",
       "\x1b"
       "1\x1b"
       "9\x1b"
       "0\x1b-\x1b=",
       {Scan(120), Scan(128), Scan(129), Scan(130), Scan(131)}},
      {"alt", "\x1b\r\x1b\x7f\x1b\t\x1b ", {Scan(28), Scan(14), Scan(165), Ch(' ')}},
      {"alt without a PC code",
       "\x1b!\x1b\x01"
       "x",
       {Ch('x')}},
      // Escape alone, twice, and sequences cut short by the wait.
      {"escape", "\x1b", {Ch(27)}},
      {"escape", "\x1b\x1b", {Ch(27), Ch(27)}},
      {"escape", "\x1b\x1bx", {Ch(27), Scan(45)}},
      {"cut short", "\x1b[", {Scan(26)}},
      {"cut short", "\x1bO", {Scan(24)}},
      {"cut short", "\x1b[1;", {}},
      {"cut short", "\x1b[[", {}},
      // Unknown sequences go whole; what follows them is read as usual.
      {"unknown", "\x1b[99~x", {Ch('x')}},
      {"unknown", "\x1b[?1;2c\x1b[E\x1b[1;5E\x1b[G\x1b[I", {}},
      {"unknown", "\x1b[200~12\x1b[201~", {Ch('1'), Ch('2')}},
      {"unknown", "\x1b[12\r", {Ch(13)}},
      {"unknown", "\x1bO5Z\x1b[>0;95;0c7", {Ch('7')}},
      // Long sequences go whole too, however many parameter bytes they have.
      {"long", "\x1b[" + std::string(60, '1') + ";2~x", {Ch('x')}},
      {"long", "\x1b[?" + std::string(200, ';') + "cx", {Ch('x')}},
      // Mouse and focus reports: X10 (three raw bytes after M), SGR, urxvt; focus in and out.
      {"mouse",
       "\x1b[M !!\x1b[M\xe0\xff\x80"
       "7",
       {Ch('7')}},
      {"mouse", "\x1b[<0;12;5M\x1b[<64;200;50m7", {Ch('7')}},
      {"mouse", "\x1b[32;12;5M\x1b[35;1;1M7", {Ch('7')}},
      {"focus", "\x1b[I\x1b[O7", {Ch('7')}},
      // OSC and DCS strings up to BEL or ST; one left open is Alt-] or Alt-P.
      {"osc", "\x1b]11;rgb:0000/0000/0000\a1\x1b]10;?\x1b\\2", {Ch('1'), Ch('2')}},
      {"dcs", "\x1bP1$r0m\x1b\\3", {Ch('3')}},
      // APC, PM and SOS strings, to ST or BEL, go whole like OSC and DCS.
      {"apc", "\x1b_Gi=31;OK\x1b\\4\x1b_notes\a5", {Ch('4'), Ch('5')}},
      {"pm", "\x1b^privacy message\x1b\\6", {Ch('6')}},
      {"sos", "\x1bXstart of 1.5\x1b\\7\x1bX\a8", {Ch('7'), Ch('8')}},
      // Left open, they were Alt with the introducer: Alt-X has a PC code, Alt-_ and Alt-^ not.
      {"alt", "\x1bX", {Scan(45)}},
      {"alt", "\x1b_\x1b^9", {Ch('9')}},
      // Reports that share a final with keys: a cursor position report is no F3, unless it
      // could be xterm's F3 with modifiers (CSI 1;2 R is Shift-F3, CSI 1;5 R Ctrl-F3).
      {"position report", "\x1b[12;40R\x1b[1;40R\x1b[25;2R\x1b[1;1R1", {Ch('1')}},
      {"xterm", "\x1b[1;2R\x1b[1;5R\x1b[R", {Scan(86), Scan(96), Scan(61)}},
      // Device attributes and mode reports, private and standard.
      {"reports", "\x1b[?62;22c\x1b[>1;10;0c\x1b[?1;2$y\x1b[4;2$y\x1b[0n2", {Ch('2')}},
      {"rxvt", "\x1b[2$\x1b[3$y", {Scan(82), Scan(83), Ch('y')}},
      {"alt", "\x1bP\x1b]", {Scan(25), Scan(27)}},
      {"alt", "\x1bPq\x1b[A", {Scan(25), Ch('q'), Scan(72)}},
      // UTF-8: code page 437 characters by their codes; others and broken bytes dropped.
      {"utf-8",
       "\xc3\xa9\xc3\xbc\xc2\xa3\xe2\x95\x90\xc2\xa0",
       {Ch(130), Ch(129), Ch(156), Ch(205), Ch(255)}},
      // A character code page 437 has no glyph for is the stand-in, to be refused as a key; in
      // kitty's private use area a key without a character, nothing.
      {"utf-8 without a glyph",
       "\xe2\x82\xac\xf0\x9f\x98\x80x\x1b[8364u\xee\x80\x80",
       {Ch('?'), Ch('?'), Ch('x'), Ch('?')}},
      {"utf-8",
       "\xff\xc3"
       "a\x80\xc0\xafz",
       {Ch('a'), Ch('z')}},
      {"utf-8", "\x1b\xc3\xa9y", {Ch('y')}},
      // The strings opened by 8-bit controls, which UTF-8 sends as U+0090 ... U+009F: to ST,
      // ESC \\ or BEL, like their 7-bit forms; a 7-bit one ends at the 8-bit ST too.
      {"c1 strings",
       "\xc2\x9d"
       "0;title\xc2\x9c"
       "1\xc2\x90"
       "1$r0m\x1b\\2\xc2\x9d"
       "11;rgb:0/0/0\a3",
       {Ch('1'), Ch('2'), Ch('3')}},
      {"c1 strings",
       "\xc2\x98x\xc2\x9c\xc2\x9epm\xc2\x9c\xc2\x9f"
       "apc\x1b\\4\x1b]0;t\xc2\x9c"
       "5",
       {Ch('4'), Ch('5')}},
      // A 0x9C inside the string's text is a continuation byte (U+015C), no ST; a lone 0x9D is
      // a stray continuation byte and opens nothing; other C1 controls go alone.
      {"c1 strings",
       "\xc2\x9d"
       "2;\xc5\x9c"
       "6\a7\x9d"
       "8\xc2\x85\xc2\x9b"
       "9",
       {Ch('7'), Ch('8'), Ch('9')}},
      // Left open, or broken by another ESC, an 8-bit string drops its introducer alone.
      {"c1 strings",
       "\xc2\x9d"
       "1",
       {Ch('1')}},
      {"c1 strings",
       "\xc2\x90"
       "2\x1b[A",
       {Ch('2'), Scan(72)}},
  };
  return cases;
}

TEST(KeyDecoderTest, DecodesEachTerminalFamily) {
  for (const Case& c : Cases()) {
    EXPECT_EQ(DecodeAtOnce(c.bytes), c.keys) << c.family << ": " << testing::PrintToString(c.bytes);
  }
}

TEST(KeyDecoderTest, SplitReadsGiveTheSameKeys) {
  for (const Case& c : Cases()) {
    EXPECT_EQ(DecodeByteByByte(c.bytes), c.keys)
        << c.family << ": " << testing::PrintToString(c.bytes);
  }
}

TEST(KeyDecoderTest, LoneEscapeWaitsOnFedTime) {
  KeyDecoder decoder;
  EXPECT_EQ(decoder.WaitMs(0), -1);
  decoder.Feed(Bytes("\x1b"), 100);
  EXPECT_EQ(decoder.Next(100), std::nullopt);
  EXPECT_EQ(decoder.WaitMs(100), KeyDecoder::kEscapeWaitMs);
  EXPECT_EQ(decoder.Next(149), std::nullopt);
  EXPECT_EQ(decoder.WaitMs(149), 1);
  EXPECT_EQ(decoder.WaitMs(150), 0);
  EXPECT_EQ(decoder.Next(150), Ch(27));
  EXPECT_EQ(decoder.WaitMs(150), -1);
}

TEST(KeyDecoderTest, EachFedByteRestartsTheWait) {
  KeyDecoder decoder;
  decoder.Feed(Bytes("\x1b"), 0);
  decoder.Feed(Bytes("["), 40);
  EXPECT_EQ(decoder.Next(80), std::nullopt);
  EXPECT_EQ(decoder.WaitMs(80), 10);
  decoder.Feed(Bytes("1;5"), 80);
  decoder.Feed(Bytes("D"), 125);
  EXPECT_EQ(decoder.Next(125), Scan(115));
}

TEST(KeyDecoderTest, KeysBeforeAPendingEscapeComeAtOnce) {
  KeyDecoder decoder;
  decoder.Feed(Bytes("7\x1b[A\x1b"), 0);
  EXPECT_EQ(decoder.WaitMs(0), 0);
  EXPECT_EQ(decoder.Next(0), Ch('7'));
  EXPECT_EQ(decoder.Next(0), Scan(72));
  EXPECT_EQ(decoder.Next(0), std::nullopt);
  EXPECT_EQ(decoder.WaitMs(10), 40);
}

TEST(KeyDecoderTest, AnUnfinishedSequenceWaitsFromWhenTheCallerListens) {
  // Read at 0, but the caller was busy until 500: the rest of Ctrl-Left is not late yet.
  KeyDecoder decoder;
  decoder.Feed(Bytes("\x1b[1"), 0);
  decoder.StartWait(500);
  EXPECT_EQ(decoder.Next(500), std::nullopt);
  EXPECT_EQ(decoder.WaitMs(500), KeyDecoder::kEscapeWaitMs);
  decoder.Feed(Bytes(";5D"), 530);
  EXPECT_EQ(decoder.Next(530), Scan(115));
  // Nothing more came within the wait: the sequence goes, and 5 is not typed.
  decoder.Feed(Bytes("\x1b[1"), 600);
  decoder.StartWait(900);
  EXPECT_EQ(decoder.Next(950), std::nullopt);
  decoder.Feed(Bytes("5"), 960);
  EXPECT_EQ(decoder.Next(960), Ch('5'));
}

// Fed as the terminal device reads: as much as there is room for, keys taken in between.
std::vector<PcKey> DecodeInReads(std::string_view text, std::size_t readBytes, std::int64_t now) {
  KeyDecoder decoder;
  std::vector<PcKey> keys;
  while (!text.empty()) {
    const std::size_t n = std::min({readBytes, decoder.Room(), text.size()});
    decoder.Feed(Bytes(text.substr(0, n)), now);
    text.remove_prefix(n);
    while (const auto key = decoder.Next(now)) keys.push_back(*key);
  }
  for (const PcKey key : Drain(decoder, now)) keys.push_back(key);
  return keys;
}

TEST(KeyDecoderTest, SequencesLongerThanTheBufferGoWholeToTheirEnd) {
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"CSI", "\x1b[" + std::string(3000, '7') + "~"},
      {"CSI with a private marker", "\x1b[?" + std::string(1000, ';') + "h"},
      {"OSC ended by BEL", "\x1b]52;c;" + std::string(4000, 'Q') + "\a"},
      {"OSC ended by ST", "\x1b]52;c;" + std::string(KeyDecoder::kCapacity, 'Q') + "\x1b\\"},
      {"DCS", "\x1bP" + std::string(900, '#') + "\x1b\\"},
      {"APC", "\x1b_G" + std::string(6000, 'A') + "\x1b\\"},
      {"PM", "\x1b^" + std::string(KeyDecoder::kCapacity * 3, 'p') + "\a"},
      {"SOS", "\x1bX" + std::string(2000, '1') + "\x1b\\"},
      {"OSC as an 8-bit control", "\xc2\x9d" + std::string(2000, 'Q') + "\xc2\x9c"},
      {"APC as an 8-bit control", "\xc2\x9f" + std::string(900, 'A') + "\x1b\\"},
      {"OSC ended by an 8-bit ST", "\x1b]2;" + std::string(700, 'T') + "\xc2\x9c"},
  };
  for (const auto& c : cases) {
    for (const std::size_t read : {std::size_t{1}, std::size_t{7}, std::size_t{256}}) {
      EXPECT_EQ(DecodeInReads(c.bytes + "12\x1b[A", read, 0),
                (std::vector<PcKey>{Ch('1'), Ch('2'), Scan(72)}))
          << c.what << ", reads of " << read;
    }
  }
}

TEST(KeyDecoderTest, ASkippedSequenceEndsWhenItsBytesStop) {
  // A run of parameter bytes too long to hold, then nothing for the Escape wait: the keys
  // after the gap are the user's.
  KeyDecoder decoder;
  const std::string run = "\x1b[" + std::string(KeyDecoder::kCapacity, '9');
  decoder.Feed(Bytes(run), 0);
  EXPECT_EQ(decoder.Next(0), std::nullopt);
  EXPECT_EQ(decoder.WaitMs(0), -1);
  decoder.Feed(Bytes("99"), 10);
  EXPECT_EQ(decoder.Next(10), std::nullopt);
  decoder.Feed(Bytes("42"), 10 + KeyDecoder::kEscapeWaitMs);
  EXPECT_EQ(Drain(decoder, 10 + KeyDecoder::kEscapeWaitMs), (std::vector<PcKey>{Ch('4'), Ch('2')}));
}

TEST(KeyDecoderTest, DroppedSequencesLeaveNothingToWaitFor) {
  KeyDecoder decoder;
  decoder.Feed(Bytes("\x1b[99~\x1b[49;1:3u\xc2\x85"), 0);
  EXPECT_EQ(decoder.WaitMs(0), -1);
  EXPECT_EQ(decoder.Next(0), std::nullopt);
}

TEST(KeyDecoderTest, TheTerminalsOwnKeysComeBeforeTheBuiltInTable) {
  // st outside keypad transmit, a VT52-like terminal, a function key of a terminal's own;
  // what its description leaves out still goes by the built-in table.
  const std::vector<KeyDecoder::TerminalKey> keys = {
      {"\x1b[P", Scan(83)},
      {"\x1b[4h", Scan(82)},
      {"\x1b"
       "A",
       Scan(72)},
      {"\x1b[[[1z", Scan(59)},
      {"\x7f", Scan(83)},
      {"\x1b", Scan(1)},
      {"\x1b[1234567890123456~", Scan(60)},
      {"\x1bOx", Scan(68)},
      {"\x1bOM", Scan(28)},
  };
  const struct {
    std::string bytes;
    std::vector<PcKey> withKeys;
    std::vector<PcKey> builtIn;
  } cases[] = {
      {"\x1b[P\x1b[4h", {Scan(83), Scan(82)}, {Scan(59)}},
      {"\x1b"
       "A\x1b"
       "B",
       {Scan(72), Scan(48)},
       {Scan(30), Scan(48)}},
      {"\x1b[[[1z", {Scan(59)}, {Ch('1'), Ch('z')}},
      {"\x1b[3~\x1bOA\x1bOD\x1bOH\x1bOF\x1b[1;5D",
       {Scan(83), Scan(72), Scan(75), Scan(71), Scan(79), Scan(115)},
       {Scan(83), Scan(72), Scan(75), Scan(71), Scan(79), Scan(115)}},
      // Left out: no ESC in front, ESC alone, too long, the keypad's 8 and Enter.
      {"\x7f\x1b", {Ch(8), Ch(27)}, {Ch(8), Ch(27)}},
      {"\x1b[1234567890123456~\x1bOx\x1bOM", {Ch('8'), Ch(13)}, {Ch('8'), Ch(13)}},
  };
  for (const auto& c : cases) {
    KeyDecoder decoder;
    decoder.SetTerminalKeys(keys);
    decoder.Feed(Bytes(c.bytes), 0);
    EXPECT_EQ(Drain(decoder, 0), c.withKeys) << testing::PrintToString(c.bytes);
    EXPECT_EQ(DecodeAtOnce(c.bytes), c.builtIn) << testing::PrintToString(c.bytes);
  }
  // Byte by byte, a key of the terminal's is read whole all the same.
  KeyDecoder decoder;
  decoder.SetTerminalKeys(keys);
  std::vector<PcKey> got;
  for (const char c : std::string_view("\x1b[4h\x1b[P\x1b[[[1z")) {
    decoder.Feed(Bytes(std::string_view(&c, 1)), 0);
    while (const auto key = decoder.Next(0)) got.push_back(*key);
  }
  EXPECT_EQ(got, (std::vector<PcKey>{Scan(82), Scan(83), Scan(59)}));
}

TEST(KeyDecoderTest, TheConfiguredEraseByteIsBackspace) {
  EXPECT_EQ(DecodeAtOnce("\x1f\x7f\b", 0x1f), (std::vector<PcKey>{Ch(8), Ch(8), Ch(8)}));
  EXPECT_EQ(DecodeAtOnce("\x1b\x1f", 0x1f), (std::vector<PcKey>{Scan(14)}));
  EXPECT_EQ(DecodeAtOnce("\x1f"), (std::vector<PcKey>{Ch(31)}));
  // None configured (0): a NUL byte stays Ctrl-@.
  EXPECT_EQ(DecodeAtOnce(std::string("\0", 1), 0), (std::vector<PcKey>{Scan(3)}));
}

TEST(KeyDecoderTest, Latin1TerminalsGiveTheirCharactersCodes) {
  // The currency sign has no glyph: the stand-in.
  EXPECT_EQ(DecodeAtOnce("\xe9\xfc\xa3\xa4", 127, false),
            (std::vector<PcKey>{Ch(130), Ch(129), Ch(156), Ch('?')}));
  // In an 8-bit locale the C1 controls are single bytes: the strings they open go whole, to
  // 0x9C, ESC \\ or BEL, and the others alone; 0x9C inside a 7-bit string ends it too.
  const std::string c1 =
      "\x9d"
      "0;title\x9c"
      "1\x90q\x1b\\2\x9f"
      "x\a3\x98\xe9\x9c\x9e"
      "p\x9c\x85"
      "4\x1b]2;t\x9c"
      "5";
  EXPECT_EQ(DecodeAtOnce(c1, 127, false),
            (std::vector<PcKey>{Ch('1'), Ch('2'), Ch('3'), Ch('4'), Ch('5')}));
  KeyDecoder decoder(127, false);
  std::vector<PcKey> keys;
  for (const char c : c1) {
    decoder.Feed(Bytes(std::string_view(&c, 1)), 0);
    while (const auto key = decoder.Next(0)) keys.push_back(*key);
  }
  EXPECT_EQ(keys, (std::vector<PcKey>{Ch('1'), Ch('2'), Ch('3'), Ch('4'), Ch('5')}))
      << "byte by byte";
}

TEST(KeyDecoderTest, ClearForgetsPendingBytes) {
  KeyDecoder decoder;
  decoder.Feed(Bytes("12\x1b["), 0);
  decoder.Clear();
  EXPECT_EQ(decoder.WaitMs(0), -1);
  EXPECT_EQ(Drain(decoder, 0), std::vector<PcKey>{});
}

TEST(KeyDecoderTest, BytesBeyondTheCapacityAreDropped) {
  KeyDecoder decoder;
  const std::string many(KeyDecoder::kCapacity + 10, 'q');
  decoder.Feed(Bytes(many), 0);
  decoder.Feed(Bytes("z"), 0);
  const std::vector<PcKey> keys = Drain(decoder, 0);
  ASSERT_EQ(keys.size(), KeyDecoder::kCapacity);
  EXPECT_EQ(keys.back(), Ch('q'));
  decoder.Feed(Bytes("z"), 0);
  EXPECT_EQ(decoder.Next(0), Ch('z'));
}

}  // namespace
