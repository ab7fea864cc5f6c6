#include <alsa/asoundlib.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "console/sound/Library.h"
#include "console/sound/RenderedToneOutput.h"
#include "console/sound/SignalMask.h"
#include "console/sound/ToneOutput.h"
#include "console/sound/ToneRenderer.h"
#include "console/sound/WakePipe.h"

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
  decltype(&snd_pcm_prepare) prepare = nullptr;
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
                       LoadRoutine(library, "snd_pcm_prepare", alsa.prepare) &&
                       LoadRoutine(library, "snd_pcm_close", alsa.close);
    if (!found) return nullptr;
    alsa.setErrorHandler(IgnoreAlsaError);
    return &alsa;
  }();
  return loaded;
}

// ---------------------------------------------------------------------------------------------
// Waiting on the monotonic clock.

// Waits until the wake descriptor turns readable or, with a deadline (-1: none), until the
// monotonic clock reaches it. Gives true when woken. The wait is a poll, portable to any
// POSIX system; its timeout is rounded up to whole milliseconds, so it never ends early.
bool WaitForWake(int wakeFd, std::int64_t deadlineNanoseconds) {
  for (;;) {
    int timeout = -1;
    if (deadlineNanoseconds >= 0) {
      const std::int64_t left = deadlineNanoseconds - MonotonicNanoseconds();
      if (left <= 0) return false;
      timeout = static_cast<int>((left + 999'999) / 1'000'000);
    }
    pollfd wake{wakeFd, POLLIN, 0};
    const int ready = poll(&wake, 1, timeout);
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

// ---------------------------------------------------------------------------------------------
// The speaker on an ALSA device.
//
// A small thread wakes every period (about 10 ms) and tops the device's buffer (about 40 ms)
// up with fresh samples: room enough for a loaded machine to be late with a refill without
// the device running dry, which would cut a gap into the tone. A device
// that plays in real time shows it by holding on to what was written; one that swallows
// everything at once (a file or the null device) is fed at the sample rate by the clock
// instead, so it never races ahead.
//
// While the speaker is silent the thread sleeps without a deadline: once a stop has been
// followed by enough silence to play out the tone's tail, the device is stopped and made
// ready again, and the next start wakes the thread through a pipe. Requests fall on the
// samples their times give, two buffers after the first start of a run of sound, so each
// request arrives before its sample is written and every tone keeps its length. The thread
// keeps up to a buffer written ahead of what the device has taken, and a sound server behind
// the device (ALSA's pulse plugin) takes samples ahead of its clock, by up to its own latency,
// which stays within the buffer the stream asked for; it takes the most when it catches up on
// a loaded machine. A request whose sample was already written would fall late, lengthening
// one tone and shortening the next.

constexpr unsigned kSampleRate = 48000;
constexpr unsigned kLatencyMicroseconds = 40000;
constexpr snd_pcm_uframes_t kSilenceBeforeIdle = kSampleRate / 10;  // well over the buffer

class AlsaToneOutput final : public RenderedToneOutput {
 public:
  AlsaToneOutput(const AlsaLibrary& alsa, snd_pcm_t* pcm, snd_pcm_uframes_t bufferFrames,
                 snd_pcm_uframes_t periodFrames)
      : RenderedToneOutput(kSampleRate, static_cast<std::uint32_t>(2 * bufferFrames)),
        alsa_(alsa),
        pcm_(pcm),
        bufferFrames_(bufferFrames),
        periodNanoseconds_(static_cast<std::int64_t>(periodFrames) * 1'000'000'000 / kSampleRate),
        samples_(bufferFrames) {}

  ~AlsaToneOutput() override {
    renderer_.Silence(MonotonicNanoseconds());
    if (started_) {
      quit_.store(true, std::memory_order_relaxed);
      wake_.Wake();
      pthread_join(feeder_, nullptr);
    }
    alsa_.drop(pcm_);
    alsa_.close(pcm_);
  }

  // Starts the feeding thread. Gives false when the wake pipe or the thread cannot be made.
  bool Begin() {
    if (!wake_.Valid()) return false;
    started_ = pthread_create(&feeder_, nullptr, Feed, this) == 0;
    return started_;
  }

  // True until the device fails in a way ALSA cannot recover from (unplugged, or a write that
  // fails for good): the terminal's bell then stands in for the tones, as for no device.
  bool Plays() const override { return plays_.load(std::memory_order_relaxed); }

 private:
  // The feeding thread's loop, until the output is destroyed: asleep while silent, else a
  // fill every period.
  static void* Feed(void* self) {
    auto& output = *static_cast<AlsaToneOutput*>(self);
#ifdef __linux__
    pthread_setname_np(pthread_self(), "sound-feed");
#endif
    bool idle = true;
    std::int64_t wake = 0;
    while (!output.quit_.load(std::memory_order_relaxed)) {
      if (!output.Plays()) {  // a failed device is fed no more; only the end wakes the thread
        WaitForWake(output.wake_.Fd(), -1);
        output.wake_.Drain();
        continue;
      }
      if (idle) {
        WaitForWake(output.wake_.Fd(), -1);
        output.wake_.Drain();
        if (!output.Sounding()) continue;
        idle = false;
        wake = MonotonicNanoseconds();
        output.ResetClock(wake);
        output.silentFrames_ = 0;
      }
      output.FillBuffer(MonotonicNanoseconds());
      if (output.silentFrames_ >= kSilenceBeforeIdle && !output.Sounding()) {
        output.alsa_.drop(output.pcm_);
        output.alsa_.prepare(output.pcm_);
        idle = true;
        continue;
      }
      wake += output.periodNanoseconds_;
      const std::int64_t now = MonotonicNanoseconds();
      if (wake < now) wake = now;
      if (WaitForWake(output.wake_.Fd(), wake)) output.wake_.Drain();
    }
    return nullptr;
  }

  // Writes as many frames as the device should hold now. After an underrun or a suspend the
  // device is made ready again and the clock starts anew; an error that cannot be recovered
  // from leaves the device failed (see Plays).
  void FillBuffer(std::int64_t now) {
    const snd_pcm_sframes_t avail = alsa_.avail(pcm_);
    if (avail < 0) {
      Recover(static_cast<int>(avail), now);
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
    silentFrames_ = renderer_.Busy() ? 0 : silentFrames_ + frames;
    const snd_pcm_sframes_t done = alsa_.writei(pcm_, samples_.data(), frames);
    if (done >= 0) {
      written_ += static_cast<std::uint64_t>(done);
    } else if (done != -EAGAIN) {
      Recover(static_cast<int>(done), now);
    }
  }

  void Recover(int error, std::int64_t now) {
    if (alsa_.recover(pcm_, error, 1) == 0) {
      ResetClock(now);
    } else {
      plays_.store(false, std::memory_order_relaxed);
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
  std::atomic<bool> quit_{false};
  std::atomic<bool> plays_{true};
  bool started_ = false;
  pthread_t feeder_{};

  // Owned by the feeding thread.
  bool realTime_ = false;
  std::int64_t clockStart_ = 0;
  std::uint64_t written_ = 0;
  snd_pcm_uframes_t silentFrames_ = 0;  // frames written since the last sounding one
};

// Whether ALSA may read its configuration: every file ALSA_CONFIG_PATH names (separated by
// colons or blanks, as ALSA reads it) is a regular file or missing. A device or a pipe there
// (/dev/zero, a FIFO) would keep ALSA reading for ever.
bool ConfigurationReadable() {
  const char* paths = std::getenv("ALSA_CONFIG_PATH");
  if (paths == nullptr) return true;
  const std::string_view all = paths;
  for (std::size_t at = 0; at < all.size();) {
    const std::size_t end = std::min(all.find_first_of(": ", at), all.size());
    if (end > at) {
      const std::string path(all.substr(at, end - at));
      struct stat status {};
      if (stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) return false;
    }
    at = end + 1;
  }
  return true;
}

}  // namespace

// Opens the device for 16-bit mono at 48 kHz with a short buffer, resampled by ALSA where the
// device needs it. Gives nullptr when the library, the device or that format is missing.
// Every thread made on the way (ours, and any a plugin starts) keeps away from signals.
std::unique_ptr<ToneOutput> OpenAlsaToneOutput(const char* deviceName) {
  const SoundThreadSignalMask mask;
  if (!ConfigurationReadable()) return nullptr;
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
  auto output = std::make_unique<AlsaToneOutput>(*alsa, pcm, bufferFrames, periodFrames);
  if (!output->Begin()) return nullptr;
  return output;
}

bool HasAlsaToneOutput() {
  return true;
}
