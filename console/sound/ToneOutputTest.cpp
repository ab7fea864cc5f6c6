#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "console/sound/ToneOutput.h"
#include "console/sound/ToneRenderer.h"
#include "testing/PulseServer.h"

// Thread creation that a test can make fail, as it does when the process is out of threads
// or memory. Every other call goes to the C library's.
std::atomic<bool> gFailThreads{false};

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*routine)(void*), void* argument) noexcept {
  using Create = int(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static Create* const real = reinterpret_cast<Create*>(dlsym(RTLD_NEXT, "pthread_create"));
  if (gFailThreads.load()) return EAGAIN;
  return real(thread, attributes, routine, argument);
}

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kRate = 48000;  // the rate the ALSA back end asks for
constexpr std::uintmax_t kBytesPerSecond = kRate * sizeof(std::int16_t);
constexpr std::uint16_t kChirp[] = {350, 400, 550};

// A half-period of the tone, in samples at the rate.
double HalfPeriodSamples(std::uint16_t hz) {
  return static_cast<double>(ToneRenderer::Divisor(hz)) * kRate / 2.0 / ToneRenderer::kTimerHz;
}

// ---------------------------------------------------------------------------------------------
// A home of its own for the whole test process, made before ALSA first reads its
// configuration: its .asoundrc defines a device that writes raw samples into a file. It has a
// name of its own, since the machine's configuration may send "default" elsewhere.

constexpr char kFileDevice[] = "tone_test_file";
// A device that opens, then fails at its first write: its file is /dev/full.
constexpr char kFailingDevice[] = "tone_test_full";
constexpr char kPulsePluginDevice[] = "tone_test_pulse";

struct AlsaHome {
  fs::path directory;
  fs::path samples;
  ~AlsaHome() {
    std::error_code ignored;
    fs::remove_all(directory, ignored);
  }
};

const AlsaHome& TestHome() {
  static const AlsaHome home = [] {
    std::string pattern = (fs::temp_directory_path() / "tone-output-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    const fs::path directory = pattern;
    std::ofstream(directory / ".asoundrc")
        << "pcm." << kFileDevice << " {\n  type file\n  slave.pcm \"null\"\n  file \""
        << (directory / "out.raw").string() << "\"\n  format \"raw\"\n}\n"
        << "pcm." << kFailingDevice
        << " {\n  type file\n  slave.pcm \"null\"\n  file \"/dev/full\"\n  format \"raw\"\n}\n"
        << "pcm." << kPulsePluginDevice << " {\n  type pulse\n}\n";
    setenv("HOME", directory.c_str(), 1);
    return AlsaHome{directory, directory / "out.raw"};
  }();
  return home;
}

std::uintmax_t FileSize(const fs::path& path) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(path, error);
  return error ? 0 : size;
}

// The context switches of every thread of the process so far.
long long ContextSwitches() {
  long long total = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.find("ctxt_switches:") != std::string::npos) {
        total += std::stoll(line.substr(line.find(':') + 1));
      }
    }
  }
  return total;
}

// Waits until the file stops growing and the process's threads stop waking up for 200 ms
// on end, as when nothing feeds the device. Gives false when that never happens; a device fed
// every few milliseconds never looks quiet for that long.
bool WaitForQuiet(const fs::path& path) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < giveUp) {
    const std::uintmax_t size = FileSize(path);
    const long long switches = ContextSwitches();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The look itself switches this thread once or twice.
    if (FileSize(path) == size && ContextSwitches() - switches <= 2) return true;
  }
  return false;
}

// Waits until the file has grown by at least bytes more (the device is fed at the sample rate,
// so this is how a test lets time pass). Gives false when it stops growing for good.
bool WaitForGrowth(const fs::path& path, std::uintmax_t bytes) {
  const std::uintmax_t target = FileSize(path) + bytes;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (FileSize(path) < target) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::vector<std::int16_t> ReadSamples(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::int16_t> samples(bytes.size() / sizeof(std::int16_t));
  if (!samples.empty()) {
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(std::int16_t));
  }
  return samples;
}

// The sounding stretch of a recording: from its first to its last sample that is not zero.
struct Stretch {
  std::size_t begin = 0;
  std::size_t end = 0;
};

Stretch Sounding(const std::vector<std::int16_t>& samples) {
  Stretch stretch;
  while (stretch.begin < samples.size() && samples[stretch.begin] == 0) ++stretch.begin;
  stretch.end = samples.size();
  while (stretch.end > stretch.begin && samples[stretch.end - 1] == 0) --stretch.end;
  return stretch;
}

// ---------------------------------------------------------------------------------------------

// Checks a stretch of samples against the exact wave of hz started at its first sample.
void ExpectExactWave(const std::vector<std::int16_t>& samples, Stretch tone, std::uint16_t hz) {
  const std::uint64_t halfPeriod = std::uint64_t{ToneRenderer::Divisor(hz)} * kRate;
  for (std::size_t k = tone.begin; k < tone.end; ++k) {
    const std::uint64_t flips = (k - tone.begin) * 2 * ToneRenderer::kTimerHz / halfPeriod;
    const std::int16_t expected =
        flips % 2 == 0 ? ToneRenderer::kDefaultAmplitude : -ToneRenderer::kDefaultAmplitude;
    ASSERT_EQ(samples[k], expected) << "sample " << k - tone.begin << " of the tone";
  }
}

// Through real ALSA into a file: nothing is fed before the first tone or once a stopped tone
// has played out; each tone is the exact square wave from its first sample to its stop, and
// the second one, after the device slept, begins afresh on a high half-period.
TEST(AlsaToneOutputTest, PlaysTheExactWaveAndSleepsWhileSilent) {
  if (!HasAlsaToneOutput()) GTEST_SKIP() << "built without the ALSA back end";
  const AlsaHome& home = TestHome();
  auto output = OpenAlsaToneOutput(kFileDevice);
  ASSERT_NE(output, nullptr);
  ASSERT_TRUE(WaitForQuiet(home.samples)) << "the device is fed while silent";
  EXPECT_EQ(FileSize(home.samples), 0u);

  std::vector<std::uintmax_t> ends;
  for (int tone = 0; tone < 2; ++tone) {
    output->Start(550);
    ASSERT_TRUE(WaitForGrowth(home.samples, kBytesPerSecond * 3 / 10));
    output->Stop();
    ASSERT_TRUE(WaitForQuiet(home.samples)) << "the device is fed after the tone, " << tone;
    ends.push_back(FileSize(home.samples) / sizeof(std::int16_t));
  }
  output.reset();

  const std::vector<std::int16_t> samples = ReadSamples(home.samples);
  for (std::size_t tone = 0; tone < ends.size(); ++tone) {
    const auto from = static_cast<std::ptrdiff_t>(tone == 0 ? 0 : ends[tone - 1]);
    const auto to = static_cast<std::ptrdiff_t>(ends[tone]);
    const std::vector<std::int16_t> part(samples.begin() + from, samples.begin() + to);
    const Stretch sounding = Sounding(part);
    ASSERT_GE(sounding.end - sounding.begin, kRate / 5) << "tone " << tone << " is cut short";
    ExpectExactWave(part, sounding, 550);
  }
}

// The chirp through ALSA: no silent sample from the first tone to the stop, and every
// half-period is one of the three tones'.
TEST(AlsaToneOutputTest, ChangesTheToneWithoutAGap) {
  if (!HasAlsaToneOutput()) GTEST_SKIP() << "built without the ALSA back end";
  const AlsaHome& home = TestHome();
  auto output = OpenAlsaToneOutput(kFileDevice);
  ASSERT_NE(output, nullptr);
  for (const std::uint16_t hz : kChirp) {
    output->Start(hz);
    ASSERT_TRUE(WaitForGrowth(home.samples, kBytesPerSecond / 10));
  }
  output->Stop();
  ASSERT_TRUE(WaitForQuiet(home.samples));
  output.reset();

  const std::vector<std::int16_t> samples = ReadSamples(home.samples);
  const Stretch chirp = Sounding(samples);
  ASSERT_GE(chirp.end - chirp.begin, kRate / 5);
  std::vector<std::size_t> runs;
  for (std::size_t k = chirp.begin; k < chirp.end;) {
    ASSERT_NE(samples[k], 0) << "a gap at sample " << k - chirp.begin << " of the chirp";
    std::size_t next = k;
    while (next < chirp.end && samples[next] == samples[k]) ++next;
    runs.push_back(next - k);
    k = next;
  }
  runs.pop_back();  // cut short by the stop
  for (const std::size_t run : runs) {
    bool matches = false;
    for (const std::uint16_t hz : kChirp) {
      const double half = HalfPeriodSamples(hz);
      matches = matches ||
                (static_cast<double>(run) > half - 1.0 && static_cast<double>(run) < half + 1.0);
    }
    EXPECT_TRUE(matches) << "a half-period of " << run << " samples";
  }
}

// A thread that cannot be made leaves no device open and ends nothing: the back end gives
// nothing, and the search for a device ends silent.
TEST(AlsaToneOutputTest, FailingThreadStartGivesNoOutput) {
  if (!HasAlsaToneOutput()) GTEST_SKIP() << "built without the ALSA back end";
  TestHome();
  gFailThreads = true;
  const bool opened = OpenAlsaToneOutput(kFileDevice) != nullptr;
  gFailThreads = false;
  EXPECT_FALSE(opened);
  EXPECT_NE(OpenAlsaToneOutput(kFileDevice), nullptr) << "the device was left busy";
}

// A device whose writes fail after it opened no longer counts as playing, so the terminal's
// bell stands in for the tones; the speaker still takes every request.
TEST(AlsaToneOutputTest, StopsPlayingWhenTheDeviceFailsAfterOpening) {
  if (!HasAlsaToneOutput()) GTEST_SKIP() << "built without the ALSA back end";
  TestHome();
  auto output = OpenAlsaToneOutput(kFailingDevice);
  ASSERT_NE(output, nullptr) << "the device did not open";
  EXPECT_TRUE(output->Plays());
  output->Start(400);
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (output->Plays() && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(output->Plays()) << "a device whose writes fail still counts as playing";
  output->Stop();
  output->Start(550);
  output->Silence();
  output.reset();
}

// A configuration path naming something that never ends (a device, not a file) is not read:
// the back end gives nothing at once instead of reading for ever.
TEST(AlsaToneOutputTest, EndlessConfigurationIsNotRead) {
  if (!HasAlsaToneOutput()) GTEST_SKIP() << "built without the ALSA back end";
  TestHome();
  setenv("ALSA_CONFIG_PATH", "/dev/zero", 1);
  // On a thread of its own, left behind if it never returns.
  auto opened = std::make_shared<std::promise<bool>>();
  std::future<bool> result = opened->get_future();
  std::thread([opened] { opened->set_value(OpenAlsaToneOutput("default") != nullptr); }).detach();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready)
      << "ALSA is still reading /dev/zero";
  unsetenv("ALSA_CONFIG_PATH");
  EXPECT_FALSE(result.get());
}

// The ids of the process's threads.
std::vector<std::string> Threads() {
  std::vector<std::string> threads;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    threads.push_back(task.path().filename().string());
  }
  return threads;
}

// Whether the thread has the signal blocked, from the mask the kernel shows for it.
bool Blocks(const std::string& thread, int signal) {
  std::ifstream status(fs::path("/proc/self/task") / thread / "status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigBlk:", 0) == 0) {
      const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
      return (mask >> (signal - 1) & 1) != 0;
    }
  }
  return false;
}

// The break key and a resized window must reach the program's thread, to cut its waits short;
// the feeding thread blocks them, and the program's own mask is as it was.
TEST(AlsaToneOutputTest, FeedingThreadLeavesSignalsToTheProgram) {
  if (!HasAlsaToneOutput()) GTEST_SKIP() << "built without the ALSA back end";
  TestHome();
  const std::vector<std::string> before = Threads();
  auto output = OpenAlsaToneOutput(kFileDevice);
  ASSERT_NE(output, nullptr);
  // Once samples arrive the thread is past its start, which runs with every signal blocked.
  output->Start(400);
  ASSERT_TRUE(WaitForGrowth(TestHome().samples, kBytesPerSecond / 50));
  std::size_t added = 0;
  for (const std::string& thread : Threads()) {
    if (std::find(before.begin(), before.end(), thread) != before.end()) continue;
    ++added;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGWINCH}) {
      EXPECT_TRUE(Blocks(thread, signal)) << "thread " << thread << ", signal " << signal;
    }
    EXPECT_FALSE(Blocks(thread, SIGSEGV)) << "thread " << thread;
  }
  EXPECT_GE(added, 1u);
  sigset_t mine;
  pthread_sigmask(SIG_SETMASK, nullptr, &mine);
  EXPECT_EQ(sigismember(&mine, SIGINT), 0);
  EXPECT_EQ(sigismember(&mine, SIGWINCH), 0);
}

// Standard error is the user's screen: a back end that cannot open says nothing there.
TEST(ToneOutputTest, FailingBackEndsWriteNothingOnStandardError) {
  TestHome();
  const fs::path captured = TestHome().directory / "stderr.txt";
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  std::FILE* sink = std::fopen(captured.c_str(), "w");
  ASSERT_NE(sink, nullptr);
  dup2(fileno(sink), STDERR_FILENO);

  const bool alsaOpened = OpenAlsaToneOutput("no_such_device") != nullptr;
  OpenPulseToneOutput().reset();

  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::fclose(sink);
  EXPECT_FALSE(alsaOpened);
  EXPECT_EQ(FileSize(captured), 0u) << "standard error got: " << std::ifstream(captured).rdbuf();
}

TEST(ToneOutputTest, SilentOutputTakesEveryRequestAndNeverPlays) {
  auto output = OpenSilentToneOutput();
  ASSERT_NE(output, nullptr);
  output->Start(60);
  output->Start(18);
  output->Stop();
  EXPECT_FALSE(output->Plays());
}

// ---------------------------------------------------------------------------------------------
// A real PulseAudio server with a null sink, its monitor recorded: what the speaker really
// plays, measured from the recording.

// The server for one test, with PULSE_SERVER pointing at it; skips the test when there is
// none to be had.
#define START_PULSE_SERVER(server)                                           \
  std::string whyNot;                                                        \
  const std::unique_ptr<PulseServer> server = PulseServer::Start(whyNot);    \
  if (server == nullptr) GTEST_SKIP() << "no PulseAudio server: " << whyNot; \
  setenv("PULSE_SERVER", server->Address().c_str(), 1)

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

// The stretches of a recording that sound, split where 10 ms or more are silent.
std::vector<Stretch> SoundingStretches(const std::vector<std::int16_t>& samples) {
  std::vector<Stretch> stretches;
  constexpr std::size_t kSplit = kRate / 100;
  std::size_t k = 0;
  while (k < samples.size()) {
    while (k < samples.size() && samples[k] == 0) ++k;
    if (k == samples.size()) break;
    Stretch stretch{k, k};
    std::size_t silent = 0;
    for (; k < samples.size() && silent < kSplit; ++k) {
      silent = samples[k] == 0 ? silent + 1 : 0;
      if (samples[k] != 0) stretch.end = k + 1;
    }
    stretches.push_back(stretch);
  }
  return stretches;
}

// One step of a tone in a recording: its frequency and its length.
struct Step {
  std::uint16_t hz = 0;
  std::size_t samples = 0;
};

// Splits a sounding stretch into steps by the lengths of its half-periods, each of which must
// be one of the tones' to within a sample, and must never be silent. The last half-period,
// cut by the stop, counts for the step it ends.
std::vector<Step> Steps(const std::vector<std::int16_t>& samples, Stretch stretch,
                        std::initializer_list<std::uint16_t> tones) {
  std::vector<Step> steps;
  for (std::size_t k = stretch.begin; k < stretch.end;) {
    EXPECT_NE(samples[k], 0) << "a gap at sample " << k - stretch.begin;
    std::size_t next = k;
    while (next < stretch.end && samples[next] == samples[k]) ++next;
    const std::size_t run = next - k;
    std::uint16_t match = 0;
    for (const std::uint16_t hz : tones) {
      if (std::abs(static_cast<double>(run) - HalfPeriodSamples(hz)) < 1.0) match = hz;
    }
    if (match == 0 && next < stretch.end) {
      ADD_FAILURE() << "a half-period of " << run << " samples at " << k - stretch.begin;
    }
    if (match != 0 && (steps.empty() || steps.back().hz != match)) steps.push_back({match, 0});
    if (!steps.empty()) steps.back().samples += run;
    k = next;
  }
  return steps;
}

double SamplesToMs(std::size_t samples) {
  return static_cast<double>(samples) * 1000.0 / kRate;
}

// The back ends that can play onto a PulseAudio server: its own, and ALSA through
// libasound2-plugins' pulse plugin.
struct ServerPlayer {
  const char* name;
  bool (*built)();
  std::unique_ptr<ToneOutput> (*open)();
  const char* mayBeMissing;  // why open may give nothing on a machine, or nullptr: it must not
};

void PrintTo(const ServerPlayer& player, std::ostream* out) {
  *out << player.name;
}

class OnPulseServer : public testing::TestWithParam<ServerPlayer> {};

// The beep and the chirp as the program plays them (a tone, a wait, the next tone, a stop);
// between them the stream is corked or the device stopped, and the process sleeps. Each tone
// is the exact wave of its divisor, the chirp's steps follow each other without a silent
// sample, and each lasts as long as the program waited, within 5 ms. A request carries the
// time read inside the call, which a loaded machine can put anywhere between the clock
// readings just before and just after it; a step's length is held against that span.
TEST_P(OnPulseServer, PlaysExactGaplessTonesOfTheirLengthAndSleepsBetween) {
  if (!GetParam().built()) GTEST_SKIP() << "built without the " << GetParam().name << " back end";
  START_PULSE_SERVER(server);
  TestHome();
  auto output = GetParam().open();
  if (output == nullptr && GetParam().mayBeMissing != nullptr) {
    GTEST_SKIP() << GetParam().mayBeMissing;
  }
  ASSERT_NE(output, nullptr);
  EXPECT_TRUE(output->Plays());
  ASSERT_TRUE(server->Record());
  ASSERT_TRUE(WaitForQuiet({})) << "the stream is fed before the first tone";

  struct Played {
    std::initializer_list<std::uint16_t> tones;
    std::chrono::milliseconds step;
  };
  const Played sequences[] = {{{60}, std::chrono::milliseconds(100)},
                              {{350, 400, 550}, std::chrono::milliseconds(50)}};
  // When each request was made: between the readings before and after its call.
  struct Made {
    Clock::time_point before;
    Clock::time_point after;
  };
  std::vector<std::vector<Made>> made;
  for (const Played& played : sequences) {
    std::vector<Made>& calls = made.emplace_back();
    for (const std::uint16_t hz : played.tones) {
      const Clock::time_point before = Clock::now();
      output->Start(hz);
      calls.push_back({before, Clock::now()});
      std::this_thread::sleep_until(calls.back().before + played.step);
    }
    const Clock::time_point before = Clock::now();
    output->Stop();
    calls.push_back({before, Clock::now()});
    ASSERT_TRUE(WaitForQuiet({})) << "the stream is still fed after the tone";
  }
  const std::vector<std::int16_t> samples = server->StopRecording();

  const std::vector<Stretch> stretches = SoundingStretches(samples);
  ASSERT_EQ(stretches.size(), std::size(sequences));
  for (std::size_t i = 0; i < stretches.size(); ++i) {
    const std::vector<Step> steps = Steps(samples, stretches[i], sequences[i].tones);
    ASSERT_EQ(steps.size(), sequences[i].tones.size()) << "sequence " << i;
    for (std::size_t j = 0; j < steps.size(); ++j) {
      EXPECT_EQ(steps[j].hz, sequences[i].tones.begin()[j]);
      const Made& from = made[i][j];
      const Made& to = made[i][j + 1];
      const double shortest = Milliseconds(to.before - from.after);
      const double longest = Milliseconds(to.after - from.before);
      const double played = SamplesToMs(steps[j].samples);
      std::printf("%s, %u Hz: played %.1f ms, waited %.1f to %.1f ms\n", GetParam().name,
                  steps[j].hz, played, shortest, longest);
      EXPECT_GE(played, shortest - 5.0) << steps[j].hz << " Hz, step " << j << " of sequence " << i;
      EXPECT_LE(played, longest + 5.0) << steps[j].hz << " Hz, step " << j << " of sequence " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sound, OnPulseServer,
    testing::Values(ServerPlayer{"PulseAudio", HasPulseToneOutput, OpenPulseToneOutput, nullptr},
                    ServerPlayer{"ALSA_pulse_plugin", HasAlsaToneOutput,
                                 [] { return OpenAlsaToneOutput(kPulsePluginDevice); },
                                 "ALSA's pulse plugin (libasound2-plugins) is missing"}),
    [](const auto& info) { return std::string(info.param.name); });

// A server that goes away after the stream opened leaves a speaker that no longer plays, so
// the terminal's bell can stand in for it.
TEST(PulseToneOutputTest, StopsPlayingWhenTheServerGoesAway) {
  if (!HasPulseToneOutput()) GTEST_SKIP() << "built without the PulseAudio back end";
  std::unique_ptr<ToneOutput> output;
  {
    START_PULSE_SERVER(server);
    output = OpenPulseToneOutput();
    ASSERT_NE(output, nullptr);
    EXPECT_TRUE(output->Plays());
  }
  const auto giveUp = Clock::now() + std::chrono::seconds(20);
  while (output->Plays() && Clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(output->Plays());
  output->Start(60);
  output->Stop();
}

}  // namespace
