#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// A real PulseAudio server of the test's own: a null sink (48 kHz, mono, 16-bit, so a
// stream at that format reaches it sample for sample) and its own socket in a temporary
// directory, with no configuration of the machine's loaded. Run as root, it runs as the
// user percent-test (which CI creates); otherwise as the user running the test. Stopped and
// its directory removed when destroyed.
class PulseServer {
 public:
  // Starts a server and waits until it answers. Gives nullptr and the reason when it cannot
  // (pulseaudio or parec not installed, no user to run it as, or it never answered).
  static std::unique_ptr<PulseServer> Start(std::string& whyNot);
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  // The address to put in PULSE_SERVER.
  std::string Address() const { return "unix:" + (directory_ / "native").string(); }
  const std::filesystem::path& Directory() const { return directory_; }
  pid_t Pid() const { return pid_; }

  static constexpr std::uint32_t kRate = 48000;

  // Records what the sink plays (its monitor) from now until StopRecording, which gives the
  // samples. Recording starts once parec is connected, so nothing played after Record is lost.
  bool Record();
  std::vector<std::int16_t> StopRecording();

 private:
  PulseServer() = default;
  std::filesystem::path directory_;
  pid_t pid_ = -1;
  pid_t recorder_ = -1;
};
