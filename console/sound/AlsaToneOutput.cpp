#include <alsa/asoundlib.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "console/sound/Library.h"
#include "console/sound/SignalMask.h"
#include "console/sound/ToneOutput.h"
#include "console/sound/ToneRenderer.h"

namespace {

// ---------------------------------------------------------------------------------------------
// The ALSA routines, looked up once in libasound.so.2.

struct AlsaLibrary {
  decltype(&snd_lib_error_set_handler) setErrorHandler = nullptr;
  decltype(&snd_pcm_open) open = nullptr;
  decltype(&snd_pcm_set_params) setParams = nullptr;
  decltype(&snd_pcm_get_params) getParams = nullptr;
  decltype(&snd_pcm_avail) avail = nullptr;
  decltype(&snd_pcm_state) state = nullptr;
  decltype(&snd_pcm_writei) writei = nullptr;
  decltype(&snd_pcm_recover) recover = nullptr;
  decltype(&snd_pcm_drop) drop = nullptr;
  decltype(&snd_pcm_close) close = nullptr;
};

// ALSA reports its troubles through this handler; standard error is the user's screen, so
// they go nowhere.
void IgnoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

// The library with every routine found, or nullptr when it or one of them is missing. The
// silent error handler is set before anything else can speak.
const AlsaLibrary* LoadAlsa() {
  static const AlsaLibrary* const loaded = []() -> const AlsaLibrary* {
    void* library = OpenLibrary("libasound.so.2");
    if (library == nullptr) return nullptr;
    static AlsaLibrary alsa;
    const bool found = LoadRoutine(library, "snd_lib_error_set_handler", alsa.setErrorHandler) &&
                       LoadRoutine(library, "snd_pcm_open", alsa.open) &&
                       LoadRoutine(library, "snd_pcm_set_params", alsa.setParams) &&
                       LoadRoutine(library, "snd_pcm_get_params", alsa.getParams) &&
                       LoadRoutine(library, "snd_pcm_avail", alsa.avail) &&
                       LoadRoutine(library, "snd_pcm_state", alsa.state) &&
                       LoadRoutine(library, "snd_pcm_writei", alsa.writei) &&
                       LoadRoutine(library, "snd_pcm_recover", alsa.recover) &&
                       LoadRoutine(library, "snd_pcm_drop", alsa.drop) &&
                       LoadRoutine(library, "snd_pcm_close", alsa.close);
    if (!found) return nullptr;
    alsa.setErrorHandler(IgnoreAlsaError);
    return &alsa;
  }();
  return loaded;
}

// ---------------------------------------------------------------------------------------------
// Monotonic time in whole nanoseconds.

std::int64_t NowNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

void SleepUntil(std::int64_t nanoseconds) {
  timespec until{};
  until.tv_sec = static_cast<time_t>(nanoseconds / 1'000'000'000);
  until.tv_nsec = static_cast<long>(nanoseconds % 1'000'000'000);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

// ---------------------------------------------------------------------------------------------
// The speaker on an ALSA device.
//
// A small thread wakes every period (about 5 ms) and tops the device's buffer (about 20 ms) up
// with fresh samples, so a tone starts and ends within some 25 ms of the request. A device
// that plays in real time shows it by holding on to what was written; one that swallows
// everything at once (a file or the null device) is fed at the sample rate by the clock
// instead, so it never races ahead.

constexpr unsigned kSampleRate = 48000;
constexpr unsigned kLatencyMicroseconds = 20000;

class AlsaToneOutput final : public ToneOutput {
 public:
  AlsaToneOutput(const AlsaLibrary& alsa, snd_pcm_t* pcm, snd_pcm_uframes_t bufferFrames,
                 snd_pcm_uframes_t periodFrames)
      : alsa_(alsa),
        pcm_(pcm),
        bufferFrames_(bufferFrames),
        periodNanoseconds_(static_cast<std::int64_t>(periodFrames) * 1'000'000'000 / kSampleRate),
        samples_(bufferFrames),
        renderer_(kSampleRate) {
    feeder_ = std::thread([this] { Feed(); });
  }

  ~AlsaToneOutput() override {
    renderer_.Stop();
    quit_.store(true, std::memory_order_relaxed);
    feeder_.join();
    alsa_.drop(pcm_);
    alsa_.close(pcm_);
  }

  void Start(std::uint16_t hz) override { renderer_.Start(hz); }
  void Stop() override { renderer_.Stop(); }

 private:
  // The feeding thread's loop, until the output is destroyed.
  void Feed() {
    std::int64_t wake = NowNanoseconds();
    ResetClock(wake);
    while (!quit_.load(std::memory_order_relaxed)) {
      FillBuffer(NowNanoseconds());
      wake += periodNanoseconds_;
      const std::int64_t now = NowNanoseconds();
      if (wake < now) wake = now;
      SleepUntil(wake);
    }
  }

  // Writes as many frames as the device should hold now. After an underrun or a suspend the
  // device is made ready again and the clock starts anew.
  void FillBuffer(std::int64_t now) {
    const snd_pcm_sframes_t avail = alsa_.avail(pcm_);
    if (avail < 0) {
      if (alsa_.recover(pcm_, static_cast<int>(avail), 1) == 0) ResetClock(now);
      return;
    }
    auto room = static_cast<snd_pcm_uframes_t>(avail);
    if (room > bufferFrames_) room = bufferFrames_;
    if (room < bufferFrames_ && alsa_.state(pcm_) == SND_PCM_STATE_RUNNING) realTime_ = true;

    snd_pcm_uframes_t frames = room;
    if (!realTime_) {
      // Frames due by the clock: those played since the clock started, plus a full buffer.
      const auto elapsed = static_cast<std::uint64_t>(now - clockStart_);
      const std::uint64_t played = elapsed / 1'000'000'000 * kSampleRate +
                                   elapsed % 1'000'000'000 * kSampleRate / 1'000'000'000;
      const std::uint64_t due = played + bufferFrames_;
      frames = due > written_ ? static_cast<snd_pcm_uframes_t>(due - written_) : 0;
      if (frames > room) frames = room;
    }
    if (frames == 0) return;

    renderer_.Render(std::span(samples_.data(), frames));
    const snd_pcm_sframes_t done = alsa_.writei(pcm_, samples_.data(), frames);
    if (done >= 0) {
      written_ += static_cast<std::uint64_t>(done);
    } else if (done != -EAGAIN && alsa_.recover(pcm_, static_cast<int>(done), 1) == 0) {
      ResetClock(now);
    }
  }

  void ResetClock(std::int64_t now) {
    clockStart_ = now;
    written_ = 0;
  }

  const AlsaLibrary& alsa_;
  snd_pcm_t* const pcm_;
  const snd_pcm_uframes_t bufferFrames_;
  const std::int64_t periodNanoseconds_;
  std::vector<std::int16_t> samples_;
  ToneRenderer renderer_;
  std::atomic<bool> quit_{false};

  // Owned by the feeding thread.
  bool realTime_ = false;
  std::int64_t clockStart_ = 0;
  std::uint64_t written_ = 0;

  std::thread feeder_;
};

}  // namespace

// Opens the device for 16-bit mono at 48 kHz with a short buffer, resampled by ALSA where the
// device needs it. Gives nullptr when the library, the device or that format is missing.
// Every thread made on the way (ours, and any a plugin starts) keeps away from signals.
std::unique_ptr<ToneOutput> OpenAlsaToneOutput(const char* deviceName) {
  const SoundThreadSignalMask mask;
  const AlsaLibrary* alsa = LoadAlsa();
  if (alsa == nullptr) return nullptr;
  snd_pcm_t* pcm = nullptr;
  if (alsa->open(&pcm, deviceName, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
    return nullptr;
  }
  snd_pcm_uframes_t bufferFrames = 0;
  snd_pcm_uframes_t periodFrames = 0;
  if (alsa->setParams(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1, kSampleRate, 1,
                      kLatencyMicroseconds) < 0 ||
      alsa->getParams(pcm, &bufferFrames, &periodFrames) < 0 || bufferFrames == 0 ||
      periodFrames == 0) {
    alsa->close(pcm);
    return nullptr;
  }
  return std::make_unique<AlsaToneOutput>(*alsa, pcm, bufferFrames, periodFrames);
}
