#include "console/sound/ToneOutput.h"

#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <memory>

#include "console/sound/SignalMask.h"

namespace {

// The search thread's name, as ps and /proc show it.
constexpr char kSearchThreadName[] = "sound-search";

// The last resort: a speaker that makes no sound.
class SilentToneOutput final : public ToneOutput {
 public:
  void Start(std::uint16_t) override {}
  void Stop() override {}
  void Silence() override {}
  bool Plays() const override { return false; }
};

// The speaker while its device is looked for, and after. Requests go to the device once it
// is found; until then they are silent, and those made meanwhile are not replayed, so a tone
// never starts late.
class SearchingToneOutput final : public ToneOutput {
 public:
  // Starts the search on a detached thread with the program's signals blocked. A thread that
  // cannot be made leaves the speaker silent.
  void Begin() {
    const SoundThreadSignalMask mask;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return;
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    pthread_create(&thread, &attributes, Search, this);
    pthread_attr_destroy(&attributes);
  }

  void Start(std::uint16_t hz) override {
    if (ToneOutput* found = found_.load(std::memory_order_acquire)) found->Start(hz);
  }
  void Stop() override {
    if (ToneOutput* found = found_.load(std::memory_order_acquire)) found->Stop();
  }
  void Silence() override {
    if (ToneOutput* found = found_.load(std::memory_order_acquire)) found->Silence();
  }
  bool Plays() const override {
    const ToneOutput* found = found_.load(std::memory_order_acquire);
    return found != nullptr && found->Plays();
  }

 private:
  // The search thread: the back ends in order of preference; the one found lives until the
  // process ends, so it may still be stopped while the process exits.
  static void* Search(void* self) {
#ifdef __linux__
    pthread_setname_np(pthread_self(), kSearchThreadName);
#endif
    std::unique_ptr<ToneOutput> best = OpenPulseToneOutput();
    if (best == nullptr) best = OpenAlsaToneOutput("default");
    if (best == nullptr) best = OpenSilentToneOutput();
    static_cast<SearchingToneOutput*>(self)->found_.store(best.release(),
                                                          std::memory_order_release);
    return nullptr;
  }

  std::atomic<ToneOutput*> found_{nullptr};
};

// An SSH session without a forwarded sound server: sound would play on the far machine.
bool RemoteWithoutSound() {
  const char* remote = std::getenv("SSH_CONNECTION");
  const char* server = std::getenv("PULSE_SERVER");
  return remote != nullptr && *remote != '\0' && (server == nullptr || *server == '\0');
}

}  // namespace

std::unique_ptr<ToneOutput> OpenSilentToneOutput() {
  return std::make_unique<SilentToneOutput>();
}

ToneOutput& OpenToneOutput() {
  static ToneOutput* const output = [] {
    auto* searching = new SearchingToneOutput;
    if (!RemoteWithoutSound()) searching->Begin();
    return searching;
  }();
  return *output;
}

#ifndef PERCENT_SOUND_PULSE
std::unique_ptr<ToneOutput> OpenPulseToneOutput() {
  return nullptr;
}
bool HasPulseToneOutput() {
  return false;
}
#endif

#ifndef PERCENT_SOUND_ALSA
std::unique_ptr<ToneOutput> OpenAlsaToneOutput(const char*) {
  return nullptr;
}
bool HasAlsaToneOutput() {
  return false;
}
#endif
