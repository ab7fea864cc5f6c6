#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "console/sound/ToneOutput.h"
#include "console/sound/ToneRenderer.h"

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
        << (directory / "out.raw").string() << "\"\n  format \"raw\"\n}\n";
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

// Through real ALSA into a file: the recording holds silence, then the exact square wave from
// its first sample to the stop, then silence again.
TEST(AlsaToneOutputTest, PlaysTheExactWaveIntoAFile) {
  const AlsaHome& home = TestHome();
  auto output = OpenAlsaToneOutput(kFileDevice);
  ASSERT_NE(output, nullptr);
  ASSERT_TRUE(WaitForGrowth(home.samples, kBytesPerSecond / 10));
  output->Start(550);
  ASSERT_TRUE(WaitForGrowth(home.samples, kBytesPerSecond * 3 / 10));
  output->Stop();
  ASSERT_TRUE(WaitForGrowth(home.samples, kBytesPerSecond / 5));
  output.reset();

  const std::vector<std::int16_t> samples = ReadSamples(home.samples);
  const Stretch tone = Sounding(samples);
  ASSERT_GE(tone.end - tone.begin, kRate / 5) << "the tone is missing or cut short";
  const std::uint64_t halfPeriod = std::uint64_t{ToneRenderer::Divisor(550)} * kRate;
  for (std::size_t k = tone.begin; k < tone.end; ++k) {
    const std::uint64_t flips = (k - tone.begin) * 2 * ToneRenderer::kTimerHz / halfPeriod;
    const std::int16_t expected =
        flips % 2 == 0 ? ToneRenderer::kDefaultAmplitude : -ToneRenderer::kDefaultAmplitude;
    ASSERT_EQ(samples[k], expected) << "sample " << k - tone.begin << " of the tone";
  }
}

// The chirp through ALSA: no silent sample from the first tone to the stop, and every
// half-period is one of the three tones'.
TEST(AlsaToneOutputTest, ChangesTheToneWithoutAGap) {
  const AlsaHome& home = TestHome();
  auto output = OpenAlsaToneOutput(kFileDevice);
  ASSERT_NE(output, nullptr);
  ASSERT_TRUE(WaitForGrowth(home.samples, kBytesPerSecond / 10));
  for (const std::uint16_t hz : kChirp) {
    output->Start(hz);
    ASSERT_TRUE(WaitForGrowth(home.samples, kBytesPerSecond / 10));
  }
  output->Stop();
  ASSERT_TRUE(WaitForGrowth(home.samples, kBytesPerSecond / 5));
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
  TestHome();
  const std::vector<std::string> before = Threads();
  auto output = OpenAlsaToneOutput(kFileDevice);
  ASSERT_NE(output, nullptr);
  // Once samples arrive the thread is past its start, which runs with every signal blocked.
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

TEST(ToneOutputTest, SilentOutputTakesEveryRequest) {
  auto output = OpenSilentToneOutput();
  ASSERT_NE(output, nullptr);
  output->Start(60);
  output->Start(18);
  output->Stop();
}

}  // namespace
