// The calculator with sound devices that are missing, fail or never answer: it must show its
// frame, echo keys and end on the break key as if the speaker were silent, ring the
// terminal's bell for each beep when no device plays, and open no sound library at all when
// sound is off.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/Programs.h"
#include "testing/PtyTerminal.h"
#include "testing/PulseServer.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kPercent = ProgramUnderTest(PERCENT_PROGRAM);

// ---------------------------------------------------------------------------------------------
// A home of its own for one program: its ALSA configuration and sockets live there.

class TestHome {
 public:
  explicit TestHome(const std::string& asoundrc) {
    std::string pattern = (fs::temp_directory_path() / "sound-e2e-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = pattern;
    std::ofstream(path_ / ".asoundrc") << asoundrc;
  }
  ~TestHome() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

// ALSA configurations: a default device that cannot open, the pulse plugin, a file device
// that plays (into a file, at the sample rate).
constexpr char kNoAlsaDevice[] = "pcm.!default { type hw card 99 }\n";
constexpr char kAlsaThroughPulse[] = "pcm.!default { type pulse }\nctl.!default { type pulse }\n";
std::string AlsaIntoFile(const fs::path& home) {
  return "pcm.!default { type file slave.pcm \"null\" file \"" + (home / "out.raw").string() +
         "\" format \"raw\" }\n";
}

// A sound server that takes every connection and never says a word, as a stopped or hung
// daemon does. Lives until destroyed.
class SilentServer {
 public:
  explicit SilentServer(const fs::path& socketPath) {
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socketPath.string().copy(address.sun_path, sizeof address.sun_path - 1);
    if (listener_ < 0 || pipe(stop_) != 0 ||
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 16) != 0) {
      throw std::runtime_error("cannot make the silent server");
    }
    thread_ = std::thread([this] { Serve(); });
  }
  ~SilentServer() {
    [[maybe_unused]] const ssize_t n = write(stop_[1], "", 1);
    thread_.join();
    for (const int fd : accepted_) close(fd);
    for (const int fd : {listener_, stop_[0], stop_[1]}) close(fd);
  }
  int Accepted() const { return accepted_count_.load(); }

 private:
  void Serve() {
    for (;;) {
      pollfd watch[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (poll(watch, 2, -1) < 0) continue;
      if ((watch[1].revents & POLLIN) != 0) return;
      const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection >= 0) {
        accepted_.push_back(connection);
        ++accepted_count_;
      }
    }
  }

  int listener_ = -1;
  int stop_[2] = {-1, -1};
  std::vector<int> accepted_;
  std::atomic<int> accepted_count_{0};
  std::thread thread_;
};

// ---------------------------------------------------------------------------------------------
// The program as the kernel shows it.

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The names of the program's threads.
std::vector<std::string> ThreadNames(pid_t pid) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::string name = ReadFile(task.path() / "comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    names.push_back(name);
  }
  return names;
}

// The signals that every thread but the main one blocks, read from /proc: those of the
// program must reach the main thread, to cut its waits short.
bool OtherThreadsBlock(pid_t pid, std::initializer_list<int> signals) {
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    if (task.path().filename() == std::to_string(pid)) continue;
    std::istringstream status(ReadFile(task.path() / "status"));
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("SigBlk:", 0) != 0) continue;
      const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
      for (const int signal : signals) {
        if ((mask >> (signal - 1) & 1) == 0) return false;
      }
    }
  }
  return true;
}

bool Searching(pid_t pid) {
  for (const std::string& name : ThreadNames(pid)) {
    if (name == "sound-search") return true;
  }
  return false;
}

// Whether a library whose file name contains the text is mapped into the program.
bool Maps(pid_t pid, const std::string& library) {
  return ReadFile("/proc/" + std::to_string(pid) + "/maps").find(library) != std::string::npos;
}

// The bells in what the program wrote: BEL bytes that do not end an operating system command
// (ESC ] ... BEL), which some terminals take as its end.
int Bells(const std::string& output) {
  int bells = 0;
  bool inCommand = false;
  for (std::size_t i = 0; i < output.size(); ++i) {
    if (output[i] == '\x1b' && i + 1 < output.size() && output[i + 1] == ']') {
      inCommand = true;
    } else if (output[i] == '\a') {
      if (!inCommand) ++bells;
      inCommand = false;
    } else if (inCommand && output[i] == '\x1b' && i + 1 < output.size() && output[i + 1] == '\\') {
      inCommand = false;
    }
  }
  return bells;
}

// The title on row 2 shows the first frame; the first field is at (17, 10).
constexpr int kFieldColumn = 17;
constexpr int kFieldRow = 10;

bool FrameShown(PtyTerminal& terminal, std::chrono::milliseconds limit = PtyTerminal::kWait) {
  return terminal.WaitFor([&] { return terminal.Row(2).find("-=*=-") != std::string::npos; },
                          limit);
}

// ---------------------------------------------------------------------------------------------
// A sound server that never answers, straight or behind ALSA's pulse plugin: the frame comes
// at once, keys echo, a beep keeps its pause, and the break key ends the program with 255.

struct HungCase {
  const char* name;
  const char* asoundrc;
  bool stoppedDaemon;  // a real PulseAudio server stopped with SIGSTOP, not a silent socket
};

void PrintTo(const HungCase& c, std::ostream* out) {
  *out << c.name;
}

class HungServer : public testing::TestWithParam<HungCase> {};

TEST_P(HungServer, HoldsNothingUp) {
  const TestHome home(GetParam().asoundrc);
  std::string address = "unix:" + (home.Path() / "native").string();
  std::unique_ptr<SilentServer> silent;
  std::unique_ptr<PulseServer> daemon;
  if (GetParam().stoppedDaemon) {
    std::string whyNot;
    daemon = PulseServer::Start(whyNot);
    if (daemon == nullptr) GTEST_SKIP() << "no PulseAudio server: " << whyNot;
    address = daemon->Address();
    kill(daemon->Pid(), SIGSTOP);
  } else {
    silent = std::make_unique<SilentServer>(home.Path() / "native");
  }
  LaunchOptions options;
  options.environment = {"HOME=" + home.Path().string(), "PULSE_SERVER=" + address};
  PtyTerminal terminal(kPercent, options);

  ASSERT_TRUE(FrameShown(terminal, 5s));
  const double frameMs = MsSince(terminal.Started());
  if (silent != nullptr) {
    ASSERT_TRUE(terminal.WaitFor([&] { return silent->Accepted() > 0; }));
  }
  // The search waits on the server; its threads leave the program's signals to the main one.
  // It begins once the first frame is out, so it is waited for.
  EXPECT_TRUE(terminal.WaitFor([&] { return ThreadNames(terminal.Pid()).size() > 1u; }));
  EXPECT_TRUE(OtherThreadsBlock(terminal.Pid(), {SIGINT, SIGTERM, SIGHUP, SIGWINCH, SIGTSTP}));

  const auto typed = PtyTerminal::Clock::now();
  ASSERT_TRUE(terminal.Send("5"));
  ASSERT_TRUE(terminal.WaitForText(kFieldColumn, kFieldRow, "5"));
  const double echoMs = MsSince(typed);

  // A refused key: its echo, the beep and pause, then the erase. The silent beep and the
  // pause still take their 100 and 200 ms.
  const auto refused = PtyTerminal::Clock::now();
  ASSERT_TRUE(terminal.Send("a"));
  ASSERT_TRUE(terminal.WaitForText(kFieldColumn + 1, kFieldRow, "a"));
  ASSERT_TRUE(terminal.WaitForText(kFieldColumn + 1, kFieldRow, " "));
  EXPECT_GE(MsSince(refused), 300) << "the beep and the pause were cut short";

  ASSERT_FALSE(terminal.LearnIdle().empty()) << "the program never waits for a key";
  const auto broken = PtyTerminal::Clock::now();
  ASSERT_TRUE(terminal.Send("\x03"));
  const std::optional<int> status = terminal.WaitExit();
  const double breakMs = MsSince(broken);
  ASSERT_TRUE(status.has_value()) << "the program did not end on the break key";
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 255);

  std::printf("%s: first frame %.1f ms, echo %.1f ms, break to exit %.1f ms\n", GetParam().name,
              frameMs, echoMs, breakMs);
  // The goals are 1 s, 50 ms and 100 ms; the bounds here leave room for a loaded machine.
  EXPECT_LT(frameMs, 1000);
  EXPECT_LT(echoMs, 500);
  EXPECT_LT(breakMs, 1000);
}

INSTANTIATE_TEST_SUITE_P(Sound, HungServer,
                         testing::Values(HungCase{"PulseAudio", kNoAlsaDevice, false},
                                         HungCase{"ALSA_pulse_plugin", kAlsaThroughPulse, false},
                                         HungCase{"StoppedDaemon", kAlsaThroughPulse, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Without a device that plays, each beep and the chirp ring the terminal's bell once; with
// one, or with sound off, nothing rings. Sound off and an SSH session without a forwarded
// server load no sound library at all.

struct BellCase {
  const char* name;
  bool noSound;    // sound turned off, as --no-sound does
  bool ssh;        // SSH_CONNECTION set, PULSE_SERVER not
  bool alsaPlays;  // ALSA's default device plays into a file
  int bells;       // for one refused key and the chirp
  bool librariesMapped;
};

void PrintTo(const BellCase& c, std::ostream* out) {
  *out << c.name;
}

class Bell : public testing::TestWithParam<BellCase> {};

TEST_P(Bell, RingsOnlyWithoutADeviceThatPlays) {
  const BellCase& c = GetParam();
  const TestHome home(kNoAlsaDevice);
  if (c.alsaPlays) std::ofstream(home.Path() / ".asoundrc") << AlsaIntoFile(home.Path());
  LaunchOptions options;
  options.environment = {"HOME=" + home.Path().string()};
  if (c.ssh) {
    options.environment.push_back("SSH_CONNECTION=192.0.2.1 50000 192.0.2.2 22");
  } else {
    options.environment.push_back("PULSE_SERVER=unix:" + (home.Path() / "none").string());
  }
  if (c.noSound) options.arguments = {"--no-sound"};
  PtyTerminal terminal(kPercent, options);
  ASSERT_TRUE(FrameShown(terminal));
  // The search is over: the ALSA device's feeding thread runs, or the program is back to its
  // one thread.
  ASSERT_TRUE(terminal.WaitFor([&] {
    const std::vector<std::string> names = ThreadNames(terminal.Pid());
    return c.alsaPlays && !c.noSound && !c.ssh
               ? std::count(names.begin(), names.end(), "sound-feed") == 1 &&
                     !Searching(terminal.Pid())
               : names.size() == 1;
  }));

  ASSERT_TRUE(terminal.Send("a"));
  ASSERT_TRUE(terminal.WaitForText(kFieldColumn, kFieldRow, "a"));
  ASSERT_TRUE(terminal.WaitForText(kFieldColumn, kFieldRow, " "));
  EXPECT_EQ(Bells(terminal.Output()), c.bells / 2) << "for the beep";
  EXPECT_EQ(Maps(terminal.Pid(), "libpulse") || Maps(terminal.Pid(), "libasound"),
            c.librariesMapped);

  ASSERT_TRUE(terminal.Send("\r\r\r\r"));
  ASSERT_TRUE(
      terminal.WaitFor([&] { return terminal.Row(23).find("MORE?") != std::string::npos; }));
  ASSERT_TRUE(terminal.Send("n"));
  const std::optional<int> status = terminal.WaitExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(Bells(terminal.Output()), c.bells) << "for the beep and the chirp";
}

INSTANTIATE_TEST_SUITE_P(Sound, Bell,
                         testing::Values(BellCase{"NoDevice", false, false, false, 2, true},
                                         BellCase{"SshWithoutForwarding", false, true, true, 2,
                                                  false},
                                         BellCase{"DeviceThatPlays", false, false, true, 0, true},
                                         BellCase{"SoundOff", true, false, true, 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A device that opens and then fails at its writes (here its file is /dev/full) counts as
// playing only until it fails: from then on the refused keys ring the terminal's bell, as
// without a device. Keys are refused until a bell rings, since the failure shows only once
// a tone has been fed to the device.
TEST(Bell, RingsOnceTheDeviceFailsAfterOpening) {
  const TestHome home(
      "pcm.!default { type file slave.pcm \"null\" file \"/dev/full\" "
      "format \"raw\" }\n");
  LaunchOptions options;
  options.environment = {"HOME=" + home.Path().string(),
                         "PULSE_SERVER=unix:" + (home.Path() / "none").string()};
  PtyTerminal terminal(kPercent, options);
  ASSERT_TRUE(FrameShown(terminal));
  ASSERT_TRUE(terminal.WaitFor([&] {
    const std::vector<std::string> names = ThreadNames(terminal.Pid());
    return std::count(names.begin(), names.end(), "sound-feed") == 1 && !Searching(terminal.Pid());
  })) << "the device did not open";
  for (int key = 0; key < 50 && Bells(terminal.Output()) == 0; ++key) {
    ASSERT_TRUE(terminal.Send("a"));
    ASSERT_TRUE(terminal.WaitForText(kFieldColumn, kFieldRow, "a"));
    ASSERT_TRUE(terminal.WaitForText(kFieldColumn, kFieldRow, " "));
  }
  EXPECT_GT(Bells(terminal.Output()), 0) << "a device whose writes fail still counts as playing";
  ASSERT_TRUE(terminal.Send("\x03"));
  const std::optional<int> status = terminal.WaitExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 255) << *status;
}

// ---------------------------------------------------------------------------------------------
// A sound set-up that would keep ALSA reading for ever, or no device at all: the search ends,
// leaving the program with its one thread, and keys echo.

TEST(SoundSearch, EndsWithOneThreadWhenNothingPlays) {
  const TestHome home(kNoAlsaDevice);
  for (const char* config : {"/dev/zero", ""}) {
    LaunchOptions options;
    options.environment = {"HOME=" + home.Path().string(),
                           "PULSE_SERVER=unix:" + (home.Path() / "none").string()};
    if (*config != '\0') options.environment.push_back(std::string("ALSA_CONFIG_PATH=") + config);
    PtyTerminal terminal(kPercent, options);
    ASSERT_TRUE(FrameShown(terminal));
    ASSERT_TRUE(terminal.Send("7"));
    ASSERT_TRUE(terminal.WaitForText(kFieldColumn, kFieldRow, "7")) << config;
    EXPECT_TRUE(terminal.WaitFor([&] { return ThreadNames(terminal.Pid()).size() == 1; }))
        << config << ": threads left " << ThreadNames(terminal.Pid()).size();
  }
}

}  // namespace
