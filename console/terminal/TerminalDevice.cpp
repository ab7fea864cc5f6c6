#include "console/terminal/TerminalDevice.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "console/Screen.h"
#include "console/sound/ToneOutput.h"
#include "console/terminal/InputQueue.h"
#include "console/terminal/KeyDecoder.h"
#include "console/terminal/MessageWidth.h"
#include "console/terminal/ScreenRenderer.h"
#include "console/terminal/Signals.h"
#include "console/terminal/TerminalGeometry.h"
#include "console/terminal/TerminalInfo.h"
#include "console/terminal/TerminalModes.h"
#include "console/terminal/TerminalStyle.h"

// ---------------------------------------------------------------------------------------
// Escape sequences this file sends (the renderer sends the cells, colours and cursor):
//   (the renderer's Clear: modes reset, colours reset and the terminal erased, before the
//   request to enlarge it)
//   CR LF         between the lines of that request
//   BEL (0x07)    the console bell; also a tone's stand-in when no sound device plays
// The modes this file adds to the terminal record (TerminalModes.h has the ways out), on
// terminals of xterm's family by TERM (never Emacs's eterm, the Linux console, or the
// entries of screen and tmux), and wrapped for the multiplexer that TERM and its variable
// agree the program runs in:
//   CSI ? 1036 s, CSI ? 1036 h   keep the terminal's own "meta sends escape" setting, then
//                                turn it on, so Alt+key arrives as ESC and the key, never as
//                                an 8-bit character that a UTF-8 locale reads as a letter
//   CSI ? 1036 r                 (on the way out) give the terminal its own setting back
//   ESC P … ESC \                the same three inside a session of screen (STY set and a
//                                screen TERM), which keeps 1036 for itself and hands a DCS
//                                string on to the terminal around it unread
//   ESC P tmux; … ESC \          the same inside tmux (TMUX set and a TERM of tmux's or
//                                screen's; every ESC inside doubled), which hands it on
//                                where its allow-passthrough option is on
// and, for the cursor colour the renderer sets (OSC 12, OSC is ESC ]), only where it can be
// given back:
//   Cr                           (on the way out) the terminal's own cursor colour again,
//                                where the entry has Cs and Cr (xterm's OSC 112 BEL)
//   OSC 12 ; ? BEL, CSI c        (at start, st and kitty, whose entries have no Cr) ask for
//                                the cursor colour, then for the terminal's attributes,
//                                which every terminal answers, so the wait ends with that
//                                answer even where the first goes unanswered
//   OSC 12 ; colour BEL          (on the way out) the colour the answer gave
// and, on every terminal whose terminfo entry has them:
//   smkx / rmkx                  keypad transmit on at start, off on every way out (xterm's
//                                are CSI ? 1 h ESC =, cursor keys and keypad in application
//                                mode, and CSI ? 1 l ESC >), as terminfo's tputs makes them;
//                                only where the entry has both
// ---------------------------------------------------------------------------------------

namespace {

constexpr int kInputFd = STDIN_FILENO;
constexpr int kOutputFd = STDOUT_FILENO;
constexpr std::string_view kMetaSendsEscape = "\x1b[?1036s\x1b[?1036h";
constexpr std::string_view kMetaAsFound = "\x1b[?1036r";
constexpr std::string_view kScreenMetaSendsEscape = "\x1bP\x1b[?1036s\x1b[?1036h\x1b\\";
constexpr std::string_view kScreenMetaAsFound = "\x1bP\x1b[?1036r\x1b\\";
constexpr std::string_view kTmuxMetaSendsEscape = "\x1bPtmux;\x1b\x1b[?1036s\x1b\x1b[?1036h\x1b\\";
constexpr std::string_view kTmuxMetaAsFound = "\x1bPtmux;\x1b\x1b[?1036r\x1b\\";
constexpr std::string_view kAskCursorColour = "\x1b]12;?\a\x1b[c";

// Milliseconds on the monotonic clock.
std::int64_t NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The terminal's size as columns and rows; 0 and 0 when it cannot tell.
std::pair<int, int> TerminalSize() {
  winsize size{};
  if (ioctl(kOutputFd, TIOCGWINSZ, &size) != 0) return {0, 0};
  return {size.ws_col, size.ws_row};
}

// The time from now to the deadline on the monotonic clock; zero once it has passed.
timespec TimeUntil(const timespec& deadline) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  timespec left{deadline.tv_sec - now.tv_sec, deadline.tv_nsec - now.tv_nsec};
  if (left.tv_nsec < 0) {
    left.tv_sec -= 1;
    left.tv_nsec += 1000000000L;
  }
  if (left.tv_sec < 0) return timespec{};
  return left;
}

// Waits for the descriptors as poll does, for at most the time left, or with none for as long
// as it takes. Every wait but the key wait goes through here: with ppoll the time is as exact
// as the clock, and the key wait stays the one poll of the program, so that whoever watches
// the process (the tests do) can tell waiting for a key from waiting for the terminal or the
// clock. Elsewhere poll does it in whole milliseconds, rounded up so it never ends early.
int WaitFor(std::span<pollfd> watch, const timespec* left) {
#ifdef PERCENT_HAVE_PPOLL
  return ppoll(watch.data(), watch.size(), left, nullptr);
#else
  if (left == nullptr) return poll(watch.data(), watch.size(), -1);
  const long long ms =
      static_cast<long long>(left->tv_sec) * 1000 + (left->tv_nsec + 999999) / 1000000;
  return poll(watch.data(), watch.size(), static_cast<int>(std::min<long long>(ms, 1 << 30)));
#endif
}

// Whether SIGTTOU would stop the program: its default action, not blocked.
bool StoppedByTtou() {
  struct sigaction action {};
  sigset_t blocked;
  return sigaction(SIGTTOU, nullptr, &action) == 0 && action.sa_handler == SIG_DFL &&
         sigprocmask(SIG_BLOCK, nullptr, &blocked) == 0 && sigismember(&blocked, SIGTTOU) == 0;
}

// Set at start when PERCENT_LOG names no log: standard error is still to go into the null
// device.
bool gNullLogDue = false;

// The rest of the set-up, which the first frame need not wait for: done once that frame is
// out, or before a wait that may last if that comes first; later calls do nothing. Standard
// error goes into the null device before anything that could write to it has started (the
// speaker looks for its device at the first wait), unless no descriptor is left for it; then
// the held signals get their handlers.
void FinishSetUp() {
  if (gNullLogDue) {
    gNullLogDue = false;
    int null = -1;
    if (OpenLog(nullptr, null) == nullptr) KeepStandardErrorIn(null);
  }
  InstallEndingSignals();
}

// Returns once the program's process group is the foreground one of the terminal on fd, at
// once when it is already. Meanwhile it stops as job control expects of a background job that
// would change its terminal (SIGTTOU to its process group, the signal the system sends);
// where SIGTTOU is ignored or blocked, or does not stop it, it looks again every 100 ms and
// whenever a signal comes, leaving the terminal to the job in the foreground.
void AwaitForeground(int fd) {
  while (InBackground(fd)) {
    if (StoppedByTtou()) kill(0, SIGTTOU);
    if (!InBackground(fd)) return;
    FinishSetUp();                           // a wait that may last: every way out is needed
    pollfd wake{SignalWakeFd(), POLLIN, 0};  // no descriptor yet at start: a plain wait
    if (poll(&wake, 1, 100) > 0) DrainSignalWake();
  }
}

class TerminalDevice final : public ConsoleDevice {
 public:
  TerminalDevice(TerminalStyle style, std::uint8_t eraseByte, bool sound)
      : sound_(sound), decoder_(eraseByte, style.glyphs == GlyphSet::kUtf8) {
    renderer_.SetStyle(style);
  }

  // The one device is destroyed at exit, for a program that returns from main or calls exit
  // instead of ending through the console: the terminal goes back as End gives it.
  ~TerminalDevice() override { Leave(); }

  void FollowCursorColour(bool on) { renderer_.FollowCursorColour(on); }
  std::optional<std::string> AskCursorColour();
  void SetSequences(const TerminalSequences& sequences) { renderer_.SetSequences(sequences); }

  void Attach(const Screen& screen) override {
    screen_ = &screen;
    TakeGeometry();
  }

  // The key sequences the terminal's terminfo entry names, for the decoder.
  void SetTerminalKeys(std::span<const TerminalInfo::Key> keys) {
    std::array<KeyDecoder::TerminalKey, TerminalInfo::kMaxKeys> views{};
    std::size_t count = 0;
    for (const TerminalInfo::Key& key : keys) views[count++] = {key.bytes, key.key};
    decoder_.SetTerminalKeys(std::span(views).first(count));
  }

  std::optional<PcKey> ReadKey() override;
  bool BreakRequested() override { return BreakRaised(); }

  void DiscardKeys() override {
    tcflush(kInputFd, TCIFLUSH);
    queue_.Clear();
    decoder_.Clear();
  }

  void Bell() override { Flush("\a"); }

  // With sound on but no device that plays (none found, failed, still silent or an SSH
  // session without a forwarded server), the terminal's bell rings for a tone that begins
  // after silence: once for a beep, once for the chirp's three steps.
  void StartTone(std::uint16_t hz) override {
    const bool ring = sound_ && !toneOn_ && hz > 18 && !Speaker().Plays();
    if (hz > 18) toneOn_ = true;
    Flush(ring ? "\a" : "");
    Speaker().Start(hz);
  }

  void StopTone() override {
    toneOn_ = false;
    Flush();
    Speaker().Stop();
  }

  void Pause(std::uint16_t milliseconds) override;
  [[noreturn]] void End(int status) override;

  // Silences the speaker, shows the last frame and gives the terminal back. The frame and
  // the leave bytes go in one write while the terminal is still raw, like every frame, so a
  // terminal busy drawing cannot make the program drop them; then the modes. After a break
  // a terminal that stopped reading gets only what it takes at once, and the leave bytes
  // again from the record, which never waits. Used by End and, through the destructor, at
  // exit.
  void Leave() {
    if (tone_ != nullptr) tone_->Silence();
    if (!RawModeOn()) return;
    // After a break the last frame is the whole screen: the terminal's line discipline drops
    // the output not yet shown when its break key is typed, so frames counted as sent may
    // never have arrived, and a difference from them would put "^C" in the wrong cell.
    if (BreakRaised()) renderer_.Invalidate();
    const bool sent = Flush(TerminalLeaveBytes(WayOut::kProgramEnd));
    LeaveTerminal(WayOut::kProgramEnd, sent);
  }

 private:
  void TakeGeometry();
  void TakePendingInput();
  void FeedDecoder(std::int64_t nowMs);
  bool Flush(std::string_view tail = {});
  ToneOutput& Speaker();
  bool WriteAll(std::size_t count);
  int BreakWriteWaitMs();
  [[noreturn]] void HangUp();

  ToneOutput* tone_ = nullptr;  // opened after the first frame, see Speaker
  bool sound_;                  // false: the speaker stays silent and no library is loaded
  bool toneOn_ = false;         // a tone was started and not stopped since
  InputQueue queue_;            // read from the terminal, not yet fed to the decoder
  KeyDecoder decoder_;
  ScreenRenderer renderer_;
  const Screen* screen_ = nullptr;
  bool tooSmall_ = false;      // only the request to enlarge is shown
  bool requestShown_ = false;  // that request is on the terminal now
  int columns_ = 0;            // the terminal's size when it is too small
  int rows_ = 0;
  std::int64_t breakWriteEndMs_ = -1;  // after a break: when writes stop waiting for room
  // Fixed at start: the modes' enter bytes, a whole frame or the cleared request to enlarge,
  // then a bell or the leave bytes. Left uninitialised: every flush writes the bytes it sends
  // before it sends them, and the device is a static, so filling the buffer would only touch
  // pages that a small frame never reaches.
  std::array<char, kMaxTerminalModeBytes +
                       std::max(ScreenRenderer::kMaxFrameBytes,
                                ScreenRenderer::kMaxClearBytes + kMaxEnlargeRequestBytes) +
                       kMaxTerminalModeBytes>
      out_;
};

// The one device, made by OpenTerminalDevice and destroyed at exit. Kept at namespace scope
// rather than as a static of that function, so that making it takes no guard of the C++
// runtime's, and its way out at exit is registered before main.
std::optional<TerminalDevice> gTerminal;

// Reads the terminal's size and sets what is shown from it: 25 rows, 24, 23, or the request.
// The next frame repaints everything.
void TerminalDevice::TakeGeometry() {
  const auto [columns, rows] = TerminalSize();
  const int visible = VisibleRowsFor(columns, rows);
  tooSmall_ = visible == 0;
  columns_ = columns;
  rows_ = rows;
  requestShown_ = false;
  if (!tooSmall_) renderer_.SetVisibleRows(visible);
  renderer_.Invalidate();
}

// Makes the terminal match the model, plus tail, in one write. The modes' enter bytes go
// first when they are due (at start and after a resume); a resize or resume seen since the
// last flush repaints everything. Gives false when a break made the write drop its end.
bool TerminalDevice::Flush(std::string_view tail) {
  if (TakeRepaintRequest()) {
    AwaitForeground(kInputFd);
    if (RawModeDue()) EnterRawMode();
    TakeGeometry();
  }
  std::size_t count = 0;
  const auto append = [&](std::string_view bytes) {
    bytes.copy(out_.data() + count, bytes.size());
    count += bytes.size();
  };
  append(TakeEnterBytes());
  if (tooSmall_) {
    if (!requestShown_) {
      count += renderer_.Clear(std::span(out_).subspan(count, ScreenRenderer::kMaxClearBytes));
      count += LayOutEnlargeRequest(columns_, rows_,
                                    std::span(out_).subspan(count, kMaxEnlargeRequestBytes));
      requestShown_ = true;
    }
  } else if (screen_ != nullptr) {
    count +=
        renderer_.Frame(*screen_, std::span(out_).subspan(count, ScreenRenderer::kMaxFrameBytes));
  }
  append(tail);
  const bool sent = WriteAll(count);
  FinishSetUp();
  return sent;
}

// How long writes may still wait for room after a break: kBreakWriteMs from the first time
// a write sees the break, for all of them together, then 0. Long enough for a terminal that
// is slow on a busy machine to take the "^C" and the leave bytes, so that only one that has
// stopped reading loses them, and short enough that the break still ends the program within
// a second.
int TerminalDevice::BreakWriteWaitMs() {
  constexpr int kBreakWriteMs = 700;
  const std::int64_t now = NowMs();
  if (breakWriteEndMs_ < 0) breakWriteEndMs_ = now + kBreakWriteMs;
  return static_cast<int>(std::clamp<std::int64_t>(breakWriteEndMs_ - now, 0, kBreakWriteMs));
}

// Sends the first count bytes of the buffer, normally in one write, through the terminal's
// own descriptor, which never blocks. While the terminal has no room the program waits for
// it, reading keys meanwhile so that a break typed behind them still reaches the line
// discipline. After a break the wait is short: what the terminal does not take by then is
// dropped (false), so a terminal that stopped reading (flow control, a stuck window) cannot
// hold the program's end. A terminal that is gone ends the program.
bool TerminalDevice::WriteAll(std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = [&] {
      const TerminalHold hold;
      return write(TerminalFd(), out_.data() + done, count - done);
    }();
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) HangUp();
    const int limit = BreakRaised() ? BreakWriteWaitMs() : -1;
    if (limit == 0) return false;
    FinishSetUp();
    const short input = queue_.Room() > 0 ? POLLIN : 0;
    std::array<pollfd, 2> watch = {pollfd{TerminalFd(), static_cast<short>(POLLOUT | input), 0},
                                   pollfd{SignalWakeFd(), POLLIN, 0}};
    const timespec left{0, static_cast<long>(limit) * 1000000L};
    if (WaitFor(watch, limit < 0 ? nullptr : &left) < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      HangUp();
    }
    // The wake is only looked at to end the wait; the flags stay for the callers.
    if ((watch[1].revents & POLLIN) != 0) DrainSignalWake();
    if ((watch[0].revents & POLLIN) != 0) TakePendingInput();
    if ((watch[0].revents & (POLLIN | POLLOUT)) == 0 &&
        (watch[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      HangUp();
    }
  }
  return true;
}

// The speaker, opened at the first wait or tone. It looks for a sound device on a thread of
// its own, whose loading of libraries would compete with the first frame, so it starts once
// that frame is already on the terminal. With sound off no library is ever loaded, nor while
// standard error stays on the terminal (no descriptor was left for the null device): the
// libraries' diagnostics would land on the screen.
ToneOutput& TerminalDevice::Speaker() {
  if (tone_ == nullptr) {
    FinishSetUp();  // standard error off the terminal first
    // Never destroyed, like the searching one: the device's destructor silences it at exit.
    static ToneOutput* const silent = OpenSilentToneOutput().release();
    tone_ = sound_ && StandardErrorKept() ? &OpenToneOutput() : silent;
    SilenceOnWayOut(*tone_);
  }
  return *tone_;
}

// Waits for a key with the terminal up to date. Resizes and resumes repaint meanwhile; a
// break, or Ctrl-C arriving as a byte, gives nothing. The terminal is read when the wait says
// it is readable, and before a key typed ahead is given out of the queue, so the terminal's
// own input queue is empty at every key wait. An unfinished sequence gets the whole Escape
// wait from the moment the program listens again, so one cut by a read is never taken for
// keys. Bytes beyond the decoder's room wait in the program's own queue, in order.
std::optional<PcKey> TerminalDevice::ReadKey() {
  bool read = false;  // the terminal was read since this call began
  for (bool first = true;; first = false) {
    if (BreakRaised()) return std::nullopt;
    const std::int64_t now = NowMs();
    FeedDecoder(now);
    if (first) decoder_.StartWait(now);
    std::optional<PcKey> key = decoder_.Next(now);
    // A sequence longer than the decoder holds is dropped as it goes: the rest of it, and
    // what follows, is still in the queue, not in the terminal.
    while (!key && queue_.Size() > 0 && decoder_.Room() > 0) {
      FeedDecoder(now);
      key = decoder_.Next(now);
    }
    if (key) {
      // A key typed ahead: what came behind it is taken from the terminal first, so that a
      // break behind a paste reaches the line discipline while the program works through it.
      if (!read) {
        TakePendingInput();
        read = true;
      }
      if (key->character == 3 && key->scanCode == 0) {
        RaiseBreak();
        return std::nullopt;
      }
      // The calculator waits while the request to enlarge stands alone on the terminal:
      // keys typed at it are dropped, the break key alone still counts.
      if (!tooSmall_) return key;
      continue;
    }
    // A write that waited for room may have taken the break's wake-up.
    Flush();
    if (BreakRaised()) continue;
    Speaker();
    // The terminal's own descriptor never blocks: a break that comes after the wait and
    // empties the input (the terminal drops typed keys on Ctrl-C) cannot hold the read.
    std::array<pollfd, 2> watch = {pollfd{TerminalFd(), POLLIN, 0},
                                   pollfd{SignalWakeFd(), POLLIN, 0}};
    const int ready = poll(watch.data(), watch.size(), decoder_.WaitMs(now));
    if (ready < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      HangUp();
    }
    if ((watch[1].revents & POLLIN) != 0) DrainSignalWake();
    if ((watch[0].revents & POLLIN) != 0) {
      TakePendingInput();
      read = true;
    } else if ((watch[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      HangUp();
    }
  }
}

// Reads whatever the terminal holds now into the program's queue, as far as the queue has
// room: the terminal's own input queue is left empty, so its line discipline meets a Ctrl-C,
// Ctrl-Z or Ctrl-\ typed behind any amount of typed-ahead or pasted keys at once. The
// descriptor never blocks, so nothing is asked before a read: a read that finds nothing
// (EAGAIN), or fills less than the room it was given, has emptied the terminal's queue. The
// end of input or a read error ends the program as a hangup does.
void TerminalDevice::TakePendingInput() {
  for (;;) {
    const std::span<std::uint8_t> room = queue_.FreeRun();
    if (room.empty()) return;
    const ssize_t n = read(TerminalFd(), room.data(), room.size());
    if (n > 0) {
      queue_.Commit(static_cast<std::size_t>(n));
      if (static_cast<std::size_t>(n) < room.size()) return;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return;
    } else if (n == 0 || errno != EINTR) {
      HangUp();
    }
  }
}

// The answer's colour (rgb:cccc/cccc/cccc, #ccc...) if it is one to send back as it is:
// letters, digits and ":/#." only, so an answer can never drive the terminal.
std::optional<std::string> CursorColourIn(std::string_view answer) {
  if (answer.empty() || answer.size() > 48) return std::nullopt;
  for (const char c : answer) {
    const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       c == ':' || c == '/' || c == '#' || c == '.';
    if (!plain) return std::nullopt;
  }
  return std::string(answer);
}

// Asks the terminal for its cursor colour, at start in raw mode, and gives what it answered;
// nothing when it gave no colour. The question for the terminal's attributes goes behind it:
// every terminal answers that one, in order, so the wait ends with its answer, and is
// bounded where none comes. Whatever else arrives meanwhile (keys typed ahead) goes to the
// queue of keys, in order.
std::optional<std::string> TerminalDevice::AskCursorColour() {
  constexpr int kLongestWaitMs = 300;
  if (write(TerminalFd(), kAskCursorColour.data(), kAskCursorColour.size()) !=
      static_cast<ssize_t>(kAskCursorColour.size())) {
    return std::nullopt;
  }
  std::string got;
  std::optional<std::string> colour;
  const std::int64_t end = NowMs() + kLongestWaitMs;
  for (bool answered = false; !answered;) {
    const std::int64_t left = end - NowMs();
    pollfd input{TerminalFd(), POLLIN, 0};
    const int ready = left > 0 ? poll(&input, 1, static_cast<int>(left)) : 0;
    if (ready < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (ready <= 0 || (input.revents & POLLIN) == 0) break;
    char bytes[256];
    const ssize_t n = read(TerminalFd(), bytes, sizeof bytes);
    if (n <= 0) break;
    got.append(bytes, static_cast<std::size_t>(n));
    // The colour's answer: OSC 12 ; colour, ended by BEL or ST (ESC \).
    if (const std::size_t at = got.find("\x1b]12;"); at != std::string::npos) {
      const std::size_t bell = got.find('\a', at);
      const std::size_t st = got.find("\x1b\\", at);
      const std::size_t stop = std::min(bell, st);
      if (stop != std::string::npos) {
        colour = CursorColourIn(std::string_view(got).substr(at + 5, stop - at - 5));
        got.erase(at, stop + (stop == bell ? 1 : 2) - at);
      }
    }
    // The attributes' answer: CSI ? digits and ';' c.
    if (const std::size_t at = got.find("\x1b[?"); at != std::string::npos) {
      const std::size_t c = got.find_first_not_of("0123456789;", at + 3);
      if (c != std::string::npos && got[c] == 'c') {
        got.erase(at, c + 1 - at);
        answered = true;
      }
    }
  }
  for (std::string_view rest = got; !rest.empty() && !queue_.FreeRun().empty();) {
    const std::span<std::uint8_t> room = queue_.FreeRun();
    const std::size_t count = std::min(room.size(), rest.size());
    std::memcpy(room.data(), rest.data(), count);
    queue_.Commit(count);
    rest.remove_prefix(count);
  }
  return colour;
}

// Hands the queue's oldest bytes to the decoder, as far as it has room.
void TerminalDevice::FeedDecoder(std::int64_t nowMs) {
  while (decoder_.Room() > 0 && queue_.Size() > 0) {
    const std::span<const std::uint8_t> run = queue_.FrontRun();
    const std::size_t count = std::min(run.size(), decoder_.Room());
    decoder_.Feed(run.first(count), nowMs);
    queue_.Consume(count);
  }
}

// Waits to a deadline on the monotonic clock, repainting if the terminal changes meanwhile.
// Keys typed before or during the wait are read into the queue as the wait reports them, so a
// break typed behind them reaches the line discipline at once; the wait wakes only for input
// and signals.
void TerminalDevice::Pause(std::uint16_t milliseconds) {
  Flush();
  Speaker();
  if (milliseconds == 0) return;
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += milliseconds / 1000;
  deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  for (;;) {
    const timespec left = TimeUntil(deadline);
    if (left.tv_sec == 0 && left.tv_nsec == 0) return;
    // With the queue full the terminal keeps the rest, and is watched only for a hangup.
    const short input = queue_.Room() > 0 ? POLLIN : 0;
    std::array<pollfd, 2> watch = {pollfd{TerminalFd(), input, 0},
                                   pollfd{SignalWakeFd(), POLLIN, 0}};
    if (WaitFor(watch, &left) < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      HangUp();
    }
    if ((watch[1].revents & POLLIN) != 0) {
      DrainSignalWake();
      Flush();
    }
    if ((watch[0].revents & POLLIN) != 0) {
      TakePendingInput();
    } else if ((watch[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      HangUp();
    }
  }
}

// The model's last state on the screen, silence, the terminal as found, then the status.
// _exit, since nothing else is left to tidy and exit handlers of libraries could block.
void TerminalDevice::End(int status) {
  Leave();
  _exit(status);
}

// End of input or a hung-up terminal: silence, terminal back as far as it still listens,
// and the end a hangup brings.
void TerminalDevice::HangUp() {
  if (tone_ != nullptr) tone_->Silence();
  LeaveTerminal(WayOut::kSignal);
  signal(SIGHUP, SIG_DFL);
  raise(SIGHUP);
  _exit(1);
}

// Ends the program before it has changed anything in the terminal: one line on standard
// error saying what failed (with the system's reason when there is one), status 1.
[[noreturn]] void Refuse(std::string_view what, int error = 0) {
  std::string line = "percent: ";
  line.append(what);
  if (error != 0) line.append(": ").append(std::strerror(error));
  line += '\n';
  [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, line.data(), line.size());
  _exit(1);
}

// A name given by the user, for a line on the terminal: every control byte shown as '?', so
// none can drive the terminal.
std::string Printable(const char* name) {
  std::string text;
  for (const char* c = name; *c != '\0'; ++c) {
    const auto byte = static_cast<unsigned char>(*c);
    text += byte >= 0x20 && byte != 0x7F ? *c : '?';
  }
  return text;
}

// Gives the three standard streams a descriptor each: one closed at start (percent 2>&-)
// gets /dev/null, so no descriptor the program opens later can stand in for it. One fcntl per
// stream: a single poll of all three costs more, since it polls the terminal itself.
void FillStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
      const int null = open("/dev/null", O_RDWR | O_NOCTTY);
      if (null >= 0 && null != fd) close(null);
    }
  }
}

// ---- Can it run here? ---------------------------------------------------------------------
// Every reason to refuse, checked in this order before anything of the terminal changes, each
// with a line of its own and status 1; a new reason is one more line here. A program in the
// background waits instead, as job control expects. Fills info from terminfo, starts the
// terminal's record (its modes read, a descriptor of its own) and gives the log PERCENT_LOG
// names for standard error, or -1 when it names none.
int CheckItCanRunHere(const char* term, TerminalInfo& info) {
  termios found{};
  if (tcgetattr(kInputFd, &found) != 0 || isatty(kOutputFd) == 0) {
    Refuse("needs an interactive terminal");
  }
  // Job control (Ctrl-Z, the shell's SIGCONT and SIGHUP) only works on the session's own
  // terminal; after setsid, say, the streams are on a terminal that is not.
  if (!IsControllingTerminal(kInputFd) || !IsControllingTerminal(kOutputFd)) {
    Refuse("its terminal is not the controlling terminal of its session");
  }
  AwaitForeground(kInputFd);
  info = ReadTerminalInfo(term);
  if (const std::string refusal = TerminalRefusal(term, info); !refusal.empty()) {
    [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, refusal.data(), refusal.size());
    _exit(1);
  }
  if (const char* failed = SaveTerminalModes(kInputFd, found)) Refuse(failed, errno);
  const char* path = std::getenv("PERCENT_LOG");
  int log = -1;
  if (path == nullptr || *path == '\0') return log;
  if (const char* failed = OpenLog(path, log)) {
    const int error = errno;
    std::string what = failed;
    constexpr std::string_view kNames = "PERCENT_LOG names";
    constexpr std::string_view kNamed = "PERCENT_LOG=";
    if (const std::size_t at = what.find(kNames); at != std::string::npos) {
      // The path fitted to what the rest of the line leaves, so the line does not wrap.
      const std::size_t rest = std::string_view("percent: ").size() + what.size() - kNames.size() +
                               kNamed.size() +
                               (error != 0 ? 2 + std::strlen(std::strerror(error)) : 0);
      const std::size_t room = kMessageWidth > rest ? kMessageWidth - rest : 0;
      what.replace(at, kNames.size(), std::string(kNamed) + FitWords(Printable(path), room));
    }
    Refuse(what, error);
  }
  return log;
}

}  // namespace

// The checks first, then every step of the set-up, in an order that changes the terminal
// only at the end: a program that cannot give the terminal back, or hear the break key,
// refuses to start instead.
ConsoleDevice& OpenTerminalDevice(const TerminalOptions& options) {
  if (gTerminal) return *gTerminal;
  // The locale before any descriptor of the program's own: loading it takes one for a moment,
  // and a tight descriptor limit must not cost a UTF-8 user the frame's boxes.
  std::setlocale(LC_CTYPE, "");
  FillStandardStreams();
  const char* term = std::getenv("TERM");
  TerminalInfo info;
  const int log = CheckItCanRunHere(term, info);
  if (const char* failed = InstallTerminalSignals()) Refuse(failed, errno);
  // A named log takes standard error now, so that one the program cannot keep refuses the
  // start; the null device takes it in FinishSetUp.
  if (log < 0) {
    gNullLogDue = true;
  } else if (const char* failed = KeepStandardErrorIn(log)) {
    Refuse(failed, errno);
  }
  const TerminalKind kind = DetectTerminalKind(term, std::getenv("TMUX"), std::getenv("STY"));
  TerminalStyle style = DetectTerminalStyle(info, kind, std::getenv("COLORTERM"),
                                            std::getenv("NO_COLOR"), nl_langinfo(CODESET));
  if (options.colours) style.colours = *options.colours;
  TerminalDevice& device =
      gTerminal.emplace(style, SavedTerminalModes().c_cc[VERASE], options.sound);
  if (kind.xterm && !AddTerminalMode(kMetaSendsEscape, kMetaAsFound)) {
    Refuse("has no room for the terminal's modes");
  }
  // The cursor takes the colour of the text under it only where the terminal can be given
  // its own back: by the entry's Cr here, or by the value it answers once raw mode is on.
  if (info.cursorColour) {
    if (!AddTerminalMode({}, info.cursorColourAsFound)) {
      Refuse("has no room for the terminal's modes");
    }
    device.FollowCursorColour(true);
  }
  // A multiplexer reads Alt from the terminal around it: that one is asked, through the
  // multiplexer, and only where TERM says the multiplexer is there to unwrap the request.
  const bool added = kind.multiplexer == Multiplexer::kTmux
                         ? AddTerminalMode(kTmuxMetaSendsEscape, kTmuxMetaAsFound)
                     : kind.multiplexer == Multiplexer::kScreen
                         ? AddTerminalMode(kScreenMetaSendsEscape, kScreenMetaAsFound)
                         : true;
  if (!added) Refuse("has no room for the terminal's modes");
  // The renderer's sequences as the entry has them; DEC's private modes only where CSI ?
  // is read as such.
  TerminalSequences sequences = info.sequences;
  if (!kind.privateModes) {
    sequences.hideCursor = false;
    sequences.originMode = false;
  }
  device.SetSequences(sequences);
  ShowCursorOnLeave(sequences.hideCursor);
  device.SetTerminalKeys(info.Keys());
  // Keypad transmit, as curses programs have it: some terminals (st) send other bytes for
  // Delete and Insert without it. The keys' sequences come from the same entry. An entry
  // whose strings do not fit the record goes without: the built-in table still reads keys.
  if (!info.keypadTransmit.empty()) {
    [[maybe_unused]] const bool added = AddTerminalMode(info.keypadTransmit, info.keypadLocal);
  }
  if (!EnterRawMode()) Refuse("cannot put the terminal in raw mode", errno);
  if (!info.cursorColour && kind.answersCursorColour) {
    if (const std::optional<std::string> found = device.AskCursorColour()) {
      if (AddTerminalLeave("\x1b]12;" + *found + "\a")) device.FollowCursorColour(true);
    }
  }
  return device;
}
