#include "console/terminal/KeyDecoder.h"

#include <algorithm>
#include <cstring>

#include "console/terminal/Cp437.h"

// ---------------------------------------------------------------------------------------
// The byte sequences decoded, by the terminals that send them. CSI is ESC [, SS3 is ESC O;
// m is the xterm modifier parameter, 1 + (1 Shift, 2 Alt, 4 Ctrl, 8 Meta taken as Alt).
//
//   what terminfo names for TERM     Delete, Insert, Home, End, PgUp, PgDn, the arrows, F1 to
//                                    F10 (kdch1 ... kf10), before everything below but the
//                                    keypad's SS3 forms; for st also CSI P and CSI 4 h, its
//                                    Delete and Insert outside keypad transmit
//   CR                               Enter; LF (Ctrl-J) is the character 10, as on the PC
//   BS, DEL, the terminal's erase    Backspace
//   CSI A / B / C / D, SS3 A..D      Up, Down, Right, Left (xterm, VT220, tmux, screen, Linux)
//   CSI 1;m A..D, SS3 m A..D         the same with Shift, Alt or Ctrl (xterm, tmux)
//   CSI a..d, SS3 a..d               Shift and Ctrl with Up, Down, Right, Left (rxvt)
//   CSI H / F, SS3 H / F, CSI 1;m H/F Home, End (xterm)
//   CSI 1~ / 4~, CSI 7~ / 8~         Home, End (VT220 Find and Select, Linux, screen; rxvt)
//   CSI 2~ 3~ 5~ 6~                  Ins, Del, PgUp, PgDn
//   SS3 P..S, CSI 1;m P..S           F1 to F4 (xterm, VT220, tmux), with modifiers
//   CSI [ A .. CSI [ E               F1 to F5 (Linux console)
//   CSI 11~..15~, 17~..21~, 23~, 24~ F1 to F5, F6 to F10, F11, F12
//   CSI 25~ 26~ 28~ 29~ 31~..34~     Shift with F3 to F10 (rxvt and Linux send F13 to F20)
//   CSI n;m ~                        any of the keys above with modifiers (xterm)
//   CSI n^ / n$ / n@                 the same with Ctrl / Shift / Ctrl and Shift (rxvt)
//   CSI Z                            Shift-Tab
//   CSI 27;m;c ~, CSI c;m u          the character c with modifiers (xterm modifyOtherKeys)
//   SS3 j..y, SS3 M, SS3 X           the keypad in application mode: * + . - . / 0-9, Enter, =;
//                                    its separator (SS3 l, "," on a VT100) is the point, as
//                                    the PC's keypad gives it whatever the layout
//   ESC x                            Alt with the key x (every terminal's meta prefix)
//   ESC ESC [ ..., ESC ESC O ...     Alt with the key of the sequence (rxvt)
//   ESC, alone for kEscapeWaitMs     Escape
//   CSI M b x y                      an X10 mouse report, the three bytes after M included
//   CSI < b;x;y M, CSI < b;x;y m     SGR mouse reports, pressed and released
//   CSI b;x;y M                      an urxvt mouse report
//   CSI I, CSI O                     focus in and focus out
//   CSI r;c R                        a cursor position report, unless it could be F3 with
//                                    modifiers (row 1, column 2 to 16): xterm sends CSI 1;2 R
//                                    for Shift-F3, and so does a report of row 1, column 2
//   CSI ? ... c, CSI > ... c         device attributes
//   CSI ? ... $ y, CSI n;m $ y       mode reports, private and standard
//   ESC ] ... BEL, ESC ] ... ST      an OSC string (ST is ESC \)
//   ESC P ... ST, ESC P ... BEL      a DCS string
//   ESC _, ESC ^, ESC X ... ST/BEL   APC, PM and SOS strings
//   DCS, SOS, OSC, PM, APC as C1     the same strings opened by one 8-bit control (0x90, 0x98,
//     controls ... ST/BEL            0x9D, 0x9E, 0x9F) and ended by ST, ESC \ or 8-bit 0x9C;
//                                    the controls and 0x9C are read as the locale reads text:
//                                    as the characters U+0090 ... U+009F, two bytes each, in
//                                    UTF-8, and as single bytes in an 8-bit locale. In UTF-8 a
//                                    lone byte from 0x80 to 0xBF is a stray continuation byte,
//                                    dropped alone, and opens nothing
//   CSI n;m:2 ..., CSI n;m:3 ...     kitty keyboard-protocol repeat and release reports (the
//                                    event after the modifiers), of any key above
// The reports and strings above are dropped whole; the program asks for none of them but
// st's and kitty's cursor colour and attributes at start, which the device reads itself, and
// a terminal left with mouse or focus reporting on, or answering a query late, sends them
// all the same. A string still open when the wait ends was Alt
// with its introducer typed (Alt-], Alt-P, Alt-X...), and is read as that; an 8-bit one drops
// its introducer alone. Every other C1 control is dropped alone.
// Every other sequence, complete or cut off by the wait, is dropped whole whatever its length,
// as are the bracketed-paste marks CSI 200~ and CSI 201~.
//
// A character typed that code page 437 has no glyph for (the euro sign, an emoji) is the key
// kCp437StandIn, so that it is refused like any other key; the private use area, where kitty
// numbers the keys that have no character (modifiers, the keypad), gives nothing.

namespace {

using Token = KeyDecoder::Token;

constexpr std::uint8_t kEsc = 0x1B;
constexpr int kShift = 1;
constexpr int kAlt = 2;
constexpr int kCtrl = 4;
constexpr int kMeta = 8;

// The keys that have no character, with their PC scan codes plain, with Shift, Ctrl and Alt.
enum Named { kUp, kDown, kRight, kLeft, kHome, kEnd, kPgUp, kPgDn, kIns, kDel, kF1 };

struct ScanCodes {
  std::uint8_t plain, shift, ctrl, alt;
};

constexpr ScanCodes kScanCodes[] = {
    {72, 72, 141, 152},   {80, 80, 145, 160},   {77, 77, 116, 157}, {75, 75, 115, 155},
    {71, 71, 119, 151},   {79, 79, 117, 159},   {73, 73, 132, 153}, {81, 81, 118, 161},
    {82, 82, 146, 162},   {83, 83, 147, 163},   {59, 84, 94, 104},  {60, 85, 95, 105},
    {61, 86, 96, 106},    {62, 87, 97, 107},    {63, 88, 98, 108},  {64, 89, 99, 109},
    {65, 90, 100, 110},   {66, 91, 101, 111},   {67, 92, 102, 112}, {68, 93, 103, 113},
    {133, 135, 137, 139}, {134, 136, 138, 140},
};

// Tokens of each kind, length bytes long.
Token Key(std::size_t length, std::uint8_t character, std::uint8_t scanCode = 0) {
  return {Token::Kind::kKey, length, PcKey{character, scanCode}};
}
Token Swallow(std::size_t length) {
  return {Token::Kind::kSwallow, length, {}};
}
Token Incomplete() {
  return {Token::Kind::kIncomplete, 0, {}};
}

// The key named, with the modifier bits; the BIOS takes Alt before Ctrl before Shift.
Token NamedKey(std::size_t length, int named, int modifiers) {
  const ScanCodes& codes = kScanCodes[named];
  if ((modifiers & (kAlt | kMeta)) != 0) return Key(length, 0, codes.alt);
  if ((modifiers & kCtrl) != 0) return Key(length, 0, codes.ctrl);
  if ((modifiers & kShift) != 0) return Key(length, 0, codes.shift);
  return Key(length, 0, codes.plain);
}

// The key a CSI or SS3 sequence names by its final letter: A to D the arrows, H and F Home and
// End, P to S F1 to F4. -1 for any other letter.
int KeyOfFinal(std::uint8_t final) {
  switch (final) {
    case 'A':
      return kUp;
    case 'B':
      return kDown;
    case 'C':
      return kRight;
    case 'D':
      return kLeft;
    case 'H':
      return kHome;
    case 'F':
      return kEnd;
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return kF1 + (final - 'P');
    default:
      return -1;
  }
}

// Whether the byte after ESC opens a control string that runs to ST or BEL: OSC, DCS, APC,
// PM and SOS.
bool IntroducesString(std::uint8_t c) {
  return c == ']' || c == 'P' || c == '_' || c == '^' || c == 'X';
}

// Whether the C1 control opens a control string that runs to ST or BEL: DCS, SOS, OSC, PM
// and APC.
bool IntroducesC1String(std::uint32_t c) {
  return c == 0x90 || c == 0x98 || c == 0x9D || c == 0x9E || c == 0x9F;
}

// rxvt's lower-case finals a to d: the arrows, with Shift after CSI and Ctrl after SS3.
int ArrowOfLowerFinal(std::uint8_t final) {
  return final >= 'a' && final <= 'd' ? KeyOfFinal(static_cast<std::uint8_t>(final - 'a' + 'A'))
                                      : -1;
}

// Whether CSI params R can be F3: plain (no parameters, or 1) or with xterm's modifier
// parameter (1;2 to 1;16). Any other row or column makes it a cursor position report.
bool MayBeF3(const int (&params)[4], int count) {
  if (count == 1) return params[0] <= 1;
  return count == 2 && params[0] <= 1 && params[1] >= 2 && params[1] <= 16;
}

// The PC scan code of Alt with the character, 0 where the PC keyboard gives none.
std::uint8_t AltScanCode(std::uint8_t c) {
  static constexpr std::uint8_t kLetters[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                                49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
  if (c >= 'a' && c <= 'z') return kLetters[c - 'a'];
  if (c >= 'A' && c <= 'Z') return kLetters[c - 'A'];
  if (c >= '1' && c <= '9') return static_cast<std::uint8_t>(120 + (c - '1'));
  switch (c) {
    case '0':
      return 129;
    case '-':
      return 130;
    case '=':
      return 131;
    case '[':
      return 26;
    case ']':
      return 27;
    case ';':
      return 39;
    case '\'':
      return 40;
    case '`':
      return 41;
    case '\\':
      return 43;
    case ',':
      return 51;
    case '.':
      return 52;
    case '/':
      return 53;
    case '\r':
    case '\n':
      return 28;
    case '\b':
    case 0x7F:
      return 14;
    case '\t':
      return 165;
    case kEsc:
      return 1;
    default:
      return 0;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Feeding and taking keys

KeyDecoder::KeyDecoder(std::uint8_t eraseByte, bool utf8) : eraseByte_(eraseByte), utf8_(utf8) {
  // An erase character that is also Enter, line feed, Escape or "none" keeps its own meaning.
  if (eraseByte_ == '\r' || eraseByte_ == '\n' || eraseByte_ == kEsc) eraseByte_ = 0;
}

void KeyDecoder::Feed(std::span<const std::uint8_t> bytes, std::int64_t nowMs) {
  if (bytes.empty()) return;
  // A sequence being skipped ends when its bytes stop coming for the Escape wait.
  if (skipping_ != Skipping::kNone && nowMs - lastFeedMs_ >= kEscapeWaitMs) {
    skipping_ = Skipping::kNone;
  }
  const std::size_t taken = std::min(bytes.size(), kCapacity - count_);
  std::memcpy(bytes_.data() + count_, bytes.data(), taken);
  count_ += taken;
  lastFeedMs_ = nowMs;
}

void KeyDecoder::StartWait(std::int64_t nowMs) {
  lastFeedMs_ = std::max(lastFeedMs_, nowMs);
}

std::optional<PcKey> KeyDecoder::Next(std::int64_t nowMs) {
  const bool timedOut = TimedOut(nowMs);
  while (count_ > 0) {
    if (skipping_ != Skipping::kNone) {
      const SkipScan skip = ScanSkipped(timedOut);
      Drop(skip.length);
      if (!skip.ends) return std::nullopt;
      skipping_ = Skipping::kNone;
      continue;
    }
    const Token token = Scan(0, timedOut);
    if (token.kind == Token::Kind::kIncomplete) {
      if (count_ < kCapacity) return std::nullopt;
      // The sequence in front fills the whole buffer: drop it, and the rest of it as it comes.
      skipping_ =
          bytes_[0] != kEsc || IntroducesString(bytes_[1]) ? Skipping::kString : Skipping::kControl;
      count_ = 0;
      return std::nullopt;
    }
    Drop(token.length);
    if (token.kind == Token::Kind::kKey) return token.key;
  }
  return std::nullopt;
}

int KeyDecoder::WaitMs(std::int64_t nowMs) const {
  const bool timedOut = TimedOut(nowMs);
  const auto remaining = [&] {
    return static_cast<int>(std::max<std::int64_t>(0, lastFeedMs_ + kEscapeWaitMs - nowMs));
  };
  std::size_t at = 0;
  if (skipping_ != Skipping::kNone) {
    const SkipScan skip = ScanSkipped(timedOut);
    if (skip.incomplete) return remaining();
    if (!skip.ends) return -1;
    at = skip.length;
  }
  for (; at < count_;) {
    const Token token = Scan(at, timedOut);
    if (token.kind == Token::Kind::kKey) return 0;
    if (token.kind == Token::Kind::kIncomplete) return remaining();
    at += token.length;
  }
  return -1;
}

void KeyDecoder::Clear() {
  count_ = 0;
  skipping_ = Skipping::kNone;
}

void KeyDecoder::SetTerminalKeys(std::span<const TerminalKey> keys) {
  terminalKeyCount_ = 0;
  for (const TerminalKey& key : keys) {
    if (terminalKeyCount_ == kMaxTerminalKeys) break;
    if (key.bytes.size() < 2 || key.bytes.size() > kMaxTerminalKeyBytes) continue;
    if (static_cast<std::uint8_t>(key.bytes[0]) != kEsc) continue;
    // The keypad's own keys in application mode stay its digits and signs: vt100's entry
    // names SS3 t to y as F5 to F10, which would take the keypad's 4 to 9 away.
    if (key.bytes.size() == 3 && key.bytes[1] == 'O' &&
        std::string_view("jklmnopqrstuvwxyMX").find(key.bytes[2]) != std::string_view::npos) {
      continue;
    }
    KeySequence& sequence = terminalKeys_[terminalKeyCount_++];
    std::memcpy(sequence.bytes.data(), key.bytes.data(), key.bytes.size());
    sequence.size = static_cast<std::uint8_t>(key.bytes.size());
    sequence.key = key.key;
  }
}

void KeyDecoder::Drop(std::size_t length) {
  std::memmove(bytes_.data(), bytes_.data() + length, count_ - length);
  count_ -= length;
}

// How far the sequence being skipped reaches into the bytes held: a control sequence takes
// parameter and intermediate bytes up to its final byte, and any other byte ends it unread;
// a string ends at BEL or ST, and at an ESC that starts anything else.
KeyDecoder::SkipScan KeyDecoder::ScanSkipped(bool timedOut) const {
  for (std::size_t i = 0; i < count_; ++i) {
    const std::uint8_t b = bytes_[i];
    if (skipping_ == Skipping::kControl) {
      if (b >= 0x20 && b <= 0x3F) continue;
      return {b >= 0x40 && b <= 0x7E ? i + 1 : i, true, false};
    }
    if (b == '\a') return {i + 1, true, false};
    if (b == kEsc) {
      if (i + 1 == count_) return timedOut ? SkipScan{i, true, false} : SkipScan{i, false, true};
      return {bytes_[i + 1] == '\\' ? i + 2 : i, true, false};
    }
    if (const int st = EightBitStAt(i); st != 0) {
      if (st < 0) return timedOut ? SkipScan{i, true, false} : SkipScan{i, false, true};
      return {i + static_cast<std::size_t>(st), true, false};
    }
  }
  return {count_, false, false};
}

// The length of the 8-bit ST (0x9C) at i in the locale's form: 2 for C2 9C in UTF-8, 1 for
// the byte elsewhere; 0 when there is none, -1 when the bytes held end inside it.
int KeyDecoder::EightBitStAt(std::size_t i) const {
  if (!utf8_) return bytes_[i] == 0x9C ? 1 : 0;
  if (bytes_[i] != 0xC2) return 0;
  if (i + 1 == count_) return -1;
  return bytes_[i + 1] == 0x9C ? 2 : 0;
}

// ---------------------------------------------------------------------------------------
// Scanning. Each routine looks at the bytes from `from` and tells what they make; with
// timedOut (no byte came for kEscapeWaitMs) it never answers kIncomplete.

KeyDecoder::Token KeyDecoder::Scan(std::size_t from, bool timedOut) const {
  const std::uint8_t b = bytes_[from];
  if (b == kEsc) {
    const Token named = MatchTerminalKey(from, timedOut);
    return named.length > 0 ? named : ScanEscape(from, timedOut);
  }
  if (b >= 0x80) return ScanText(from, timedOut);
  return PlainKey(b, 1);
}

// The longest of the terminal's own key sequences that the bytes from `from` begin with. When
// the bytes so far are only the start of one (its tail may be in the next read), an
// incomplete token of their length until the Escape wait has passed, so a sequence the
// built-in scan would end early (ESC [ [ [ 1 z) is never cut. Length 0: none of them.
KeyDecoder::Token KeyDecoder::MatchTerminalKey(std::size_t from, bool timedOut) const {
  Token best = Incomplete();
  bool started = false;
  const std::size_t available = count_ - from;
  for (std::size_t k = 0; k < terminalKeyCount_; ++k) {
    const KeySequence& sequence = terminalKeys_[k];
    if (sequence.size > available) {
      started = started || std::memcmp(bytes_.data() + from, sequence.bytes.data(), available) == 0;
      continue;
    }
    if (sequence.size <= best.length) continue;
    if (std::memcmp(bytes_.data() + from, sequence.bytes.data(), sequence.size) == 0) {
      best = {Token::Kind::kKey, sequence.size, sequence.key};
    }
  }
  if (best.length == 0 && started && !timedOut) best.length = available;
  return best;
}

KeyDecoder::Token KeyDecoder::PlainKey(std::uint32_t c, std::size_t length) const {
  if (c == '\r') return Key(length, '\r');  // Enter; LF (Ctrl-J) stays the character 10
  if (c == '\b' || c == 0x7F || (c == eraseByte_ && eraseByte_ != 0)) return Key(length, '\b');
  if (c == 0) return Key(length, 0, 3);  // Ctrl-@ gives 0 and scan code 3 on the PC
  if (c < 0x80) return Key(length, static_cast<std::uint8_t>(c));
  if (c < 0xA0) return Swallow(length);  // a C1 control, no character
  if (const std::optional<std::uint8_t> code = UnicodeToCp437(static_cast<char32_t>(c))) {
    return Key(length, *code);
  }
  if (c >= 0xE000 && c <= 0xF8FF) return Swallow(length);
  return Key(length, kCp437StandIn);
}

KeyDecoder::Token KeyDecoder::ScanText(std::size_t from, bool timedOut) const {
  const std::uint8_t lead = bytes_[from];
  if (!utf8_) return IntroducesC1String(lead) ? ScanString(from, 1, timedOut) : PlainKey(lead, 1);
  std::size_t length = 0;
  std::uint32_t c = 0;
  std::uint32_t least = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, c = lead & 0x1Fu, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, c = lead & 0x0Fu, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, c = lead & 0x07u, least = 0x10000;
  } else {
    return Swallow(1);
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (from + i >= count_) return timedOut ? Swallow(i) : Incomplete();
    const std::uint8_t next = bytes_[from + i];
    if ((next & 0xC0) != 0x80) return Swallow(i);
    c = (c << 6) | (next & 0x3Fu);
  }
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return Swallow(length);
  if (IntroducesC1String(c)) return ScanString(from, length, timedOut);
  return PlainKey(c, length);
}

KeyDecoder::Token KeyDecoder::ScanEscape(std::size_t from, bool timedOut) const {
  const std::size_t available = count_ - from;
  if (available == 1) return timedOut ? Key(1, kEsc) : Incomplete();
  const std::uint8_t c = bytes_[from + 1];
  if (c == '[') return ScanCsi(from, timedOut, 0);
  if (c == 'O') return ScanSs3(from, timedOut, 0);
  if (IntroducesString(c)) return ScanString(from, 2, timedOut);
  if (c == kEsc) {
    // Alt with a whole sequence (rxvt), or two Escapes typed.
    if (available == 2) return timedOut ? Key(1, kEsc) : Incomplete();
    const std::uint8_t third = bytes_[from + 2];
    if (third != '[' && third != 'O') return Key(1, kEsc);
    const Token inner =
        third == '[' ? ScanCsi(from + 1, timedOut, kAlt) : ScanSs3(from + 1, timedOut, kAlt);
    if (inner.kind == Token::Kind::kIncomplete) return inner;
    return {inner.kind, inner.length + 1, inner.key};
  }
  if (c >= 0x80) {
    // Alt with a non-ASCII character: the PC has no code for it.
    const Token inner = ScanText(from + 1, timedOut);
    if (inner.kind == Token::Kind::kIncomplete) return inner;
    return Swallow(inner.length + 1);
  }
  if (c == ' ') return Key(2, ' ');  // Alt-Space gives a blank on the PC
  const std::uint8_t scanCode = AltScanCode(c == eraseByte_ && eraseByte_ != 0 ? 0x7F : c);
  return scanCode != 0 ? Key(2, 0, scanCode) : Swallow(2);
}

// A control string (OSC, DCS, APC, PM or SOS) up to its BEL or ST, opened by the opening
// bytes at from: ESC and a letter, or an 8-bit control in the locale's form. A 7-bit one
// still open when the wait ends, or broken by another ESC, was Alt with the introducer typed:
// that key (nothing where the PC has none), and the rest as typed. An 8-bit one drops its
// introducer alone then.
KeyDecoder::Token KeyDecoder::ScanString(std::size_t from, std::size_t opening,
                                         bool timedOut) const {
  Token introducer = Swallow(opening);
  if (bytes_[from] == kEsc) {
    const std::uint8_t scanCode = AltScanCode(bytes_[from + 1]);
    if (scanCode != 0) introducer = Key(2, 0, scanCode);
  }
  for (std::size_t i = from + opening; i < count_; ++i) {
    const std::uint8_t b = bytes_[i];
    if (b == '\a') return Swallow(i + 1 - from);
    if (b == kEsc) {
      if (i + 1 == count_) break;
      return bytes_[i + 1] == '\\' ? Swallow(i + 2 - from) : introducer;
    }
    if (const int st = EightBitStAt(i); st != 0) {
      if (st < 0) break;
      return Swallow(i + static_cast<std::size_t>(st) - from);
    }
  }
  return timedOut ? introducer : Incomplete();
}

// A character with xterm modifier bits, from the modifyOtherKeys and CSI u forms.
KeyDecoder::Token KeyDecoder::ModifiedCharacter(std::size_t length, std::uint32_t c,
                                                int modifiers) const {
  if ((modifiers & (kAlt | kMeta)) != 0) {
    if (c == ' ') return Key(length, ' ');
    const std::uint8_t scanCode = c < 0x80 ? AltScanCode(static_cast<std::uint8_t>(c)) : 0;
    return scanCode != 0 ? Key(length, 0, scanCode) : Swallow(length);
  }
  if ((modifiers & kCtrl) != 0) {
    if (c >= 'a' && c <= 'z') return Key(length, static_cast<std::uint8_t>(c - 'a' + 1));
    if (c >= '@' && c <= '_') return Key(length, static_cast<std::uint8_t>(c - '@'));
  }
  return PlainKey(c, length);
}

KeyDecoder::Token KeyDecoder::ScanCsi(std::size_t from, bool timedOut, int prefix) const {
  std::size_t i = from + 2;
  if (i == count_) return timedOut ? Key(2, 0, 26) : Incomplete();  // Alt-[
  if (bytes_[i] == '[') {
    // The Linux console's F1 to F5: CSI [ A to CSI [ E.
    if (i + 1 == count_) return timedOut ? Swallow(3) : Incomplete();
    const std::uint8_t f = bytes_[i + 1];
    if (f >= 'A' && f <= 'E') return NamedKey(4, kF1 + (f - 'A'), prefix);
    return f >= 0x20 && f < 0x7F ? Swallow(4) : Swallow(3);
  }
  bool odd = false;  // a private marker, an intermediate byte or a sub-parameter
  int params[4] = {0, 0, 0, 0};
  int count = 1;
  int sub = 0;    // sub-parameters of the parameter at hand so far
  int event = 1;  // kitty's event after the modifiers: 1 press, 2 repeat, 3 release
  for (; i < count_; ++i) {
    const std::uint8_t b = bytes_[i];
    if (b >= '0' && b <= '9') {
      if (sub == 0 && count <= 4) {
        params[count - 1] = std::min(params[count - 1] * 10 + (b - '0'), 99999);
      } else if (sub == 1 && count == 2) {
        event = std::min(event * 10 + (b - '0'), 99999);
      }
    } else if (b == ';') {
      ++count, sub = 0;
    } else if (b == ':') {
      if (++sub == 1 && count == 2) event = 0;
    } else if (b >= '<' && b <= '?') {
      odd = true;
    } else if (b == '$' && !odd && count == 1) {
      break;  // rxvt's Shift form: CSI n $ (a mode report, CSI n;m $ y, has two parameters)
    } else if (b >= 0x20 && b <= 0x2F) {
      odd = true;
    } else if (b >= 0x40 && b <= 0x7E) {
      break;
    } else {
      return Swallow(i - from);  // cut off by a control byte or a non-ASCII byte
    }
  }
  if (i == count_) return timedOut ? Swallow(i - from) : Incomplete();
  const std::size_t length = i + 1 - from;
  const std::uint8_t final = bytes_[i];
  if (final == 'M' && i == from + 2) {
    // An X10 mouse report: three raw bytes follow, whatever they are.
    if (count_ - from < length + 3) return timedOut ? Swallow(count_ - from) : Incomplete();
    return Swallow(length + 3);
  }
  if (odd) return Swallow(length);
  if (event == 2 || event == 3) return Swallow(length);  // a key held or let go, not pressed
  if (final == 'R' && !MayBeF3(params, count)) return Swallow(length);  // a position report
  const int modifiers = (count >= 2 && params[1] > 0 ? params[1] - 1 : 0) | prefix;
  if (const int named = KeyOfFinal(final); named >= 0) return NamedKey(length, named, modifiers);
  if (const int arrow = ArrowOfLowerFinal(final); arrow >= 0) {
    return NamedKey(length, arrow, kShift | prefix);
  }
  switch (final) {
    case 'Z':
      return Key(length, 0, 15);
    case 'u':
      return ModifiedCharacter(length, static_cast<std::uint32_t>(params[0]), modifiers);
    case '~':
    case '^':
    case '$':
    case '@':
      break;
    default:
      return Swallow(length);
  }
  int tilde = modifiers;
  if (final == '^') tilde = kCtrl | prefix;
  if (final == '$') tilde = kShift | prefix;
  if (final == '@') tilde = kCtrl | kShift | prefix;
  switch (params[0]) {
    case 1:
    case 7:
      return NamedKey(length, kHome, tilde);
    case 2:
      return NamedKey(length, kIns, tilde);
    case 3:
      return NamedKey(length, kDel, tilde);
    case 4:
    case 8:
      return NamedKey(length, kEnd, tilde);
    case 5:
      return NamedKey(length, kPgUp, tilde);
    case 6:
      return NamedKey(length, kPgDn, tilde);
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return NamedKey(length, kF1 + params[0] - 11, tilde);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return NamedKey(length, kF1 + 5 + params[0] - 17, tilde);
    case 23:
    case 24:
      return NamedKey(length, kF1 + 10 + params[0] - 23, tilde);
    case 25:
    case 26:
      return NamedKey(length, kF1 + 2 + params[0] - 25, tilde | kShift);
    case 28:
    case 29:
      return NamedKey(length, kF1 + 4 + params[0] - 28, tilde | kShift);
    case 31:
    case 32:
    case 33:
    case 34:
      return NamedKey(length, kF1 + 6 + params[0] - 31, tilde | kShift);
    case 27:
      if (final == '~' && count >= 3) {
        return ModifiedCharacter(length, static_cast<std::uint32_t>(params[2]), modifiers);
      }
      return Swallow(length);
    default:
      return Swallow(length);
  }
}

KeyDecoder::Token KeyDecoder::ScanSs3(std::size_t from, bool timedOut, int prefix) const {
  std::size_t i = from + 2;
  if (i == count_) return timedOut ? Key(2, 0, 24) : Incomplete();  // Alt-O
  int parameter = 0;
  for (; i < count_ && bytes_[i] >= '0' && bytes_[i] <= '9'; ++i) {
    parameter = std::min(parameter * 10 + (bytes_[i] - '0'), 99999);
  }
  if (i == count_) return timedOut ? Swallow(i - from) : Incomplete();
  const std::uint8_t final = bytes_[i];
  if (final < 0x40 || final > 0x7E) {
    return i == from + 2 ? Key(2, 0, 24) : Swallow(i - from);
  }
  const std::size_t length = i + 1 - from;
  const int modifiers = (parameter > 0 ? parameter - 1 : 0) | prefix;
  if (const int named = KeyOfFinal(final); named >= 0) return NamedKey(length, named, modifiers);
  if (const int arrow = ArrowOfLowerFinal(final); arrow >= 0) {
    return NamedKey(length, arrow, kCtrl | prefix);
  }
  switch (final) {
    case 'M':
      return ModifiedCharacter(length, '\r', modifiers);
    case 'X':
      return ModifiedCharacter(length, '=', modifiers);
    default:
      if (final >= 'j' && final <= 'y') {
        return ModifiedCharacter(
            length, static_cast<std::uint32_t>("*+.-./0123456789"[final - 'j']), modifiers);
      }
      return Swallow(length);
  }
}
