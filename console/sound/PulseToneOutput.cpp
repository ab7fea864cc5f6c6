#include <pulse/pulseaudio.h>
#include <sys/time.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "console/sound/Library.h"
#include "console/sound/RenderedToneOutput.h"
#include "console/sound/SignalMask.h"
#include "console/sound/ToneOutput.h"
#include "console/sound/ToneRenderer.h"
#include "console/sound/WakePipe.h"

namespace {

// ---------------------------------------------------------------------------------------------
// The PulseAudio routines, looked up once in libpulse.so.0.

struct PulseLibrary {
  decltype(&pa_threaded_mainloop_new) mainloopNew = nullptr;
  decltype(&pa_threaded_mainloop_free) mainloopFree = nullptr;
  decltype(&pa_threaded_mainloop_start) mainloopStart = nullptr;
  decltype(&pa_threaded_mainloop_stop) mainloopStop = nullptr;
  decltype(&pa_threaded_mainloop_lock) lock = nullptr;
  decltype(&pa_threaded_mainloop_unlock) unlock = nullptr;
  decltype(&pa_threaded_mainloop_wait) wait = nullptr;
  decltype(&pa_threaded_mainloop_signal) signal = nullptr;
  decltype(&pa_threaded_mainloop_get_api) api = nullptr;
  decltype(&pa_context_new) contextNew = nullptr;
  decltype(&pa_context_set_state_callback) contextSetStateCallback = nullptr;
  decltype(&pa_context_connect) contextConnect = nullptr;
  decltype(&pa_context_get_state) contextState = nullptr;
  decltype(&pa_context_disconnect) contextDisconnect = nullptr;
  decltype(&pa_context_unref) contextUnref = nullptr;
  decltype(&pa_stream_new) streamNew = nullptr;
  decltype(&pa_stream_set_state_callback) streamSetStateCallback = nullptr;
  decltype(&pa_stream_set_write_callback) streamSetWriteCallback = nullptr;
  decltype(&pa_stream_connect_playback) streamConnectPlayback = nullptr;
  decltype(&pa_stream_get_state) streamState = nullptr;
  decltype(&pa_stream_write) streamWrite = nullptr;
  decltype(&pa_stream_cork) streamCork = nullptr;
  decltype(&pa_operation_unref) operationUnref = nullptr;
  decltype(&pa_stream_disconnect) streamDisconnect = nullptr;
  decltype(&pa_stream_unref) streamUnref = nullptr;
};

// The library with every routine found, or nullptr when it or one of them is missing.
const PulseLibrary* LoadPulse() {
  static const PulseLibrary* const loaded = []() -> const PulseLibrary* {
    void* library = OpenLibrary("libpulse.so.0");
    if (library == nullptr) return nullptr;
    static PulseLibrary pulse;
    const bool found =
        LoadRoutine(library, "pa_threaded_mainloop_new", pulse.mainloopNew) &&
        LoadRoutine(library, "pa_threaded_mainloop_free", pulse.mainloopFree) &&
        LoadRoutine(library, "pa_threaded_mainloop_start", pulse.mainloopStart) &&
        LoadRoutine(library, "pa_threaded_mainloop_stop", pulse.mainloopStop) &&
        LoadRoutine(library, "pa_threaded_mainloop_lock", pulse.lock) &&
        LoadRoutine(library, "pa_threaded_mainloop_unlock", pulse.unlock) &&
        LoadRoutine(library, "pa_threaded_mainloop_wait", pulse.wait) &&
        LoadRoutine(library, "pa_threaded_mainloop_signal", pulse.signal) &&
        LoadRoutine(library, "pa_threaded_mainloop_get_api", pulse.api) &&
        LoadRoutine(library, "pa_context_new", pulse.contextNew) &&
        LoadRoutine(library, "pa_context_set_state_callback", pulse.contextSetStateCallback) &&
        LoadRoutine(library, "pa_context_connect", pulse.contextConnect) &&
        LoadRoutine(library, "pa_context_get_state", pulse.contextState) &&
        LoadRoutine(library, "pa_context_disconnect", pulse.contextDisconnect) &&
        LoadRoutine(library, "pa_context_unref", pulse.contextUnref) &&
        LoadRoutine(library, "pa_stream_new", pulse.streamNew) &&
        LoadRoutine(library, "pa_stream_set_state_callback", pulse.streamSetStateCallback) &&
        LoadRoutine(library, "pa_stream_set_write_callback", pulse.streamSetWriteCallback) &&
        LoadRoutine(library, "pa_stream_connect_playback", pulse.streamConnectPlayback) &&
        LoadRoutine(library, "pa_stream_get_state", pulse.streamState) &&
        LoadRoutine(library, "pa_stream_write", pulse.streamWrite) &&
        LoadRoutine(library, "pa_stream_cork", pulse.streamCork) &&
        LoadRoutine(library, "pa_operation_unref", pulse.operationUnref) &&
        LoadRoutine(library, "pa_stream_disconnect", pulse.streamDisconnect) &&
        LoadRoutine(library, "pa_stream_unref", pulse.streamUnref);
    return found ? &pulse : nullptr;
  }();
  return loaded;
}

// ---------------------------------------------------------------------------------------------
// The speaker as a PulseAudio playback stream.
//
// The library's own thread runs the connection and asks for samples through the write
// callback, which renders them on the spot. The stream asks for a short target latency
// (20 ms; the server picks how often to top it up), so a tone sounds when it is asked for and
// as long. While the speaker is silent the stream is corked, so neither the server nor the
// library's thread wakes up: once a stop has been followed by enough silence to play out the
// tone's tail, the write callback corks the stream; the next start wakes the library's thread
// through a pipe, and the stream resumes with the silence it still holds.

constexpr std::uint32_t kSampleRate = 48000;
constexpr std::uint32_t kBytesPerMillisecond = kSampleRate / 1000 * sizeof(std::int16_t);
constexpr int kConnectTimeoutSeconds = 1;
// Requests fall on the samples their times give, 30 ms after the first start of a run of
// sound: room for the server's refills, so later requests are never rendered late.
constexpr std::uint32_t kLeadSamples = kSampleRate * 30 / 1000;
constexpr std::size_t kSilenceBeforeCork = kSampleRate / 10;  // frames, well over the buffer

class PulseToneOutput final : public RenderedToneOutput {
 public:
  explicit PulseToneOutput(const PulseLibrary& pulse)
      : RenderedToneOutput(kSampleRate, kLeadSamples), pulse_(pulse), samples_(kSampleRate / 10) {}

  ~PulseToneOutput() override {
    renderer_.Silence(MonotonicNanoseconds());
    if (mainloop_ == nullptr) return;
    if (running_) pulse_.lock(mainloop_);
    if (wakeEvent_ != nullptr) pulse_.api(mainloop_)->io_free(wakeEvent_);
    if (stream_ != nullptr) {
      pulse_.streamSetWriteCallback(stream_, nullptr, nullptr);
      pulse_.streamSetStateCallback(stream_, nullptr, nullptr);
      pulse_.streamDisconnect(stream_);
      pulse_.streamUnref(stream_);
    }
    if (context_ != nullptr) {
      pulse_.contextSetStateCallback(context_, nullptr, nullptr);
      pulse_.contextDisconnect(context_);
      pulse_.contextUnref(context_);
    }
    if (running_) {
      pulse_.unlock(mainloop_);
      pulse_.mainloopStop(mainloop_);
    }
    pulse_.mainloopFree(mainloop_);
  }

  bool Plays() const override { return plays_.load(std::memory_order_relaxed); }

  // Connects to the server (never starting one) and opens the playback stream, corked, waiting
  // at most a second for a server that does not answer. Gives false when any step fails; the
  // destructor then undoes the steps taken.
  bool Connect() {
    if (!wake_.Valid()) return false;
    mainloop_ = pulse_.mainloopNew();
    if (mainloop_ == nullptr) return false;
    pa_mainloop_api* api = pulse_.api(mainloop_);
    context_ = pulse_.contextNew(api, "percent");
    if (context_ == nullptr) return false;
    pulse_.contextSetStateCallback(context_, WakeOnContextChange, this);
    if (pulse_.contextConnect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return false;
    }
    if (pulse_.mainloopStart(mainloop_) < 0) return false;
    running_ = true;

    pulse_.lock(mainloop_);
    timeval deadline{};
    gettimeofday(&deadline, nullptr);
    deadline.tv_sec += kConnectTimeoutSeconds;
    pa_time_event* timer = api->time_new(api, &deadline, WakeOnTimeout, this);
    const bool connected = WaitForContext() && OpenStream() && WaitForStream();
    if (timer != nullptr) api->time_free(timer);
    if (connected) {
      wakeEvent_ = api->io_new(api, wake_.Fd(), PA_IO_EVENT_INPUT, OnWake, this);
      plays_.store(wakeEvent_ != nullptr, std::memory_order_relaxed);
    }
    pulse_.unlock(mainloop_);
    return connected && wakeEvent_ != nullptr;
  }

 private:
  // The waits below hold the main loop's lock; every state change and the deadline wake them.
  bool WaitForContext() {
    for (;;) {
      const pa_context_state_t state = pulse_.contextState(context_);
      if (state == PA_CONTEXT_READY) return true;
      if (!PA_CONTEXT_IS_GOOD(state) || timedOut_) return false;
      pulse_.wait(mainloop_);
    }
  }

  bool OpenStream() {
    const pa_sample_spec format{PA_SAMPLE_S16NE, kSampleRate, 1};
    stream_ = pulse_.streamNew(context_, "Speaker", &format, nullptr);
    if (stream_ == nullptr) return false;
    pulse_.streamSetStateCallback(stream_, WakeOnStreamChange, this);
    pulse_.streamSetWriteCallback(stream_, WriteSamples, this);
    pa_buffer_attr buffer{};
    buffer.maxlength = static_cast<std::uint32_t>(-1);
    buffer.tlength = 20 * kBytesPerMillisecond;
    buffer.prebuf = static_cast<std::uint32_t>(-1);
    buffer.minreq = static_cast<std::uint32_t>(-1);  // a small one set here can stall the stream
    buffer.fragsize = static_cast<std::uint32_t>(-1);
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED);
    return pulse_.streamConnectPlayback(stream_, nullptr, &buffer, flags, nullptr, nullptr) >= 0;
  }

  bool WaitForStream() {
    for (;;) {
      const pa_stream_state_t state = pulse_.streamState(stream_);
      if (state == PA_STREAM_READY) return true;
      if (!PA_STREAM_IS_GOOD(state) || timedOut_) return false;
      pulse_.wait(mainloop_);
    }
  }

  // A connection or stream that fails after the start (the server went away) plays no more.
  static void WakeOnContextChange(pa_context* context, void* self) {
    auto& output = *static_cast<PulseToneOutput*>(self);
    if (!PA_CONTEXT_IS_GOOD(output.pulse_.contextState(context))) {
      output.plays_.store(false, std::memory_order_relaxed);
    }
    output.pulse_.signal(output.mainloop_, 0);
  }

  static void WakeOnStreamChange(pa_stream* stream, void* self) {
    auto& output = *static_cast<PulseToneOutput*>(self);
    if (!PA_STREAM_IS_GOOD(output.pulse_.streamState(stream))) {
      output.plays_.store(false, std::memory_order_relaxed);
    }
    output.pulse_.signal(output.mainloop_, 0);
  }

  // Corks or uncorks the stream, letting go of the operation at once: nothing waits for it.
  void Cork(bool cork) {
    if (pa_operation* operation = pulse_.streamCork(stream_, cork ? 1 : 0, nullptr, nullptr)) {
      pulse_.operationUnref(operation);
    }
  }

  // A start has woken the library's thread: a corked stream resumes.
  static void OnWake(pa_mainloop_api*, pa_io_event*, int, pa_io_event_flags_t, void* self) {
    auto& output = *static_cast<PulseToneOutput*>(self);
    output.wake_.Drain();
    if (output.corked_ && output.Sounding()) {
      output.corked_ = false;
      output.silentFrames_ = 0;
      output.Cork(false);
    }
  }

  static void WakeOnTimeout(pa_mainloop_api*, pa_time_event*, const timeval*, void* self) {
    auto& output = *static_cast<PulseToneOutput*>(self);
    output.timedOut_ = true;
    output.pulse_.signal(output.mainloop_, 0);
  }

  // The server asks for bytes more samples; they are rendered and written in pieces that fit
  // the buffer allocated at the start. Enough silence after a tone corks the stream.
  static void WriteSamples(pa_stream* stream, std::size_t bytes, void* self) {
    auto& output = *static_cast<PulseToneOutput*>(self);
    std::size_t frames = bytes / sizeof(std::int16_t);
    while (frames > 0) {
      const std::size_t count = frames < output.samples_.size() ? frames : output.samples_.size();
      output.renderer_.Render(std::span(output.samples_.data(), count));
      output.silentFrames_ = output.renderer_.Busy() ? 0 : output.silentFrames_ + count;
      if (output.pulse_.streamWrite(stream, output.samples_.data(), count * sizeof(std::int16_t),
                                    nullptr, 0, PA_SEEK_RELATIVE) < 0) {
        return;
      }
      frames -= count;
    }
    if (!output.corked_ && output.silentFrames_ >= kSilenceBeforeCork && !output.Sounding()) {
      output.corked_ = true;
      output.Cork(true);
    }
  }

  const PulseLibrary& pulse_;
  std::vector<std::int16_t> samples_;
  std::atomic<bool> plays_{false};  // connected, and neither connection nor stream failed
  pa_threaded_mainloop* mainloop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  pa_io_event* wakeEvent_ = nullptr;
  bool running_ = false;
  // Guarded by the main loop's lock.
  bool timedOut_ = false;
  bool corked_ = true;            // the stream starts corked
  std::size_t silentFrames_ = 0;  // frames written since the last sounding one
};

}  // namespace

// The library's threads are made with signals blocked, so they never take the program's.
std::unique_ptr<ToneOutput> OpenPulseToneOutput() {
  const SoundThreadSignalMask mask;
  const PulseLibrary* pulse = LoadPulse();
  if (pulse == nullptr) return nullptr;
  auto output = std::make_unique<PulseToneOutput>(*pulse);
  if (!output->Connect()) return nullptr;
  return output;
}

bool HasPulseToneOutput() {
  return true;
}
