#include "console/sound/ToneOutput.h"

#include <memory>

namespace {

// The last resort: a speaker that makes no sound.
class SilentToneOutput final : public ToneOutput {
 public:
  void Start(std::uint16_t) override {}
  void Stop() override {}
};

}  // namespace

std::unique_ptr<ToneOutput> OpenSilentToneOutput() {
  return std::make_unique<SilentToneOutput>();
}

// Tries the back ends in order of preference, once; the one found lives until the process
// ends, so it may still be stopped while the process exits.
ToneOutput& OpenToneOutput() {
  static ToneOutput* const output = [] {
    std::unique_ptr<ToneOutput> best = OpenPulseToneOutput();
    if (best == nullptr) best = OpenAlsaToneOutput("default");
    if (best == nullptr) best = OpenSilentToneOutput();
    return best.release();
  }();
  return *output;
}
