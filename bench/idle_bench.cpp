// The idle benchmark: how often the calculator wakes up while it waits for a key, with each
// sound back end (none, PulseAudio, ALSA), against the floor program measured in the same run
// (a raw-mode echo, which only ever sleeps in read()). A wake-up is a context switch of any
// of the program's threads (voluntary and involuntary, summed over /proc/PID/task/*/status);
// each figure is the count over a window of idle time (5 s unless --seconds=N), once after the
// first frame and once more after a beep has played. PulseAudio is a server of the
// benchmark's own (null sink); ALSA writes into a file device. --percent=PATH measures
// another build of the calculator. Prints a table, then one "METRIC name value unit" line per
// figure.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/PtyTerminal.h"
#include "testing/PulseServer.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The context switches of every thread of the process so far.
long long ContextSwitches(pid_t pid) {
  long long total = 0;
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.find("ctxt_switches:") != std::string::npos) {
        total += std::stoll(line.substr(line.find(':') + 1));
      }
    }
  }
  return total;
}

// Whether a thread of the process still looks for a sound device.
bool Searching(pid_t pid) {
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name == "sound-search") return true;
  }
  return false;
}

// Waits until the process has gone 200 ms without a context switch (bounded), so a window
// starts after a tone's tail has played out.
void Settle(pid_t pid) {
  const auto giveUp = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < giveUp) {
    const long long before = ContextSwitches(pid);
    std::this_thread::sleep_for(200ms);
    if (ContextSwitches(pid) == before) return;
  }
}

struct Figures {
  std::optional<double> start;      // wake-ups per second after the first frame
  std::optional<double> afterTone;  // and after a beep
};

// Wake-ups per second over the window, read while the program waits for a key.
double WakeupsPerSecond(pid_t pid, int seconds) {
  const long long before = ContextSwitches(pid);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  return static_cast<double>(ContextSwitches(pid) - before) / seconds;
}

// One program in one set-up: first frame, a window; a refused key (the calculator beeps;
// the floor echoes it), a window.
Figures Measure(const std::string& program, const std::vector<std::string>& environment,
                bool calculator, int seconds) {
  LaunchOptions options;
  options.environment = environment;
  PtyTerminal terminal(program, options);
  Figures figures;
  const std::string idle = terminal.LearnIdle();
  if (idle.empty()) return figures;
  if (calculator && !terminal.WaitFor([&] { return !Searching(terminal.Pid()); }, 10s)) {
    return figures;
  }
  Settle(terminal.Pid());
  figures.start = WakeupsPerSecond(terminal.Pid(), seconds);
  const long long taken = terminal.InputTaken();
  if (!terminal.Send("a") || !terminal.WaitIdle(idle, taken, 1, 10s)) return figures;
  Settle(terminal.Pid());
  figures.afterTone = WakeupsPerSecond(terminal.Pid(), seconds);
  terminal.Signal(SIGTERM);
  terminal.WaitExit();
  return figures;
}

std::string Show(const std::optional<double>& value) {
  if (!value) return "failed";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f/s", *value);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 5;
  std::string percent = PERCENT_PATH;
  for (int index = 1; index < argc; ++index) {
    const std::string argument = argv[index];
    if (argument.starts_with("--seconds=")) {
      seconds = std::max(1, std::atoi(argument.c_str() + 10));
    } else if (argument.starts_with("--percent=")) {
      percent = argument.substr(10);
    } else {
      std::fprintf(stderr, "usage: %s [--seconds=N] [--percent=PATH]\n", argv[0]);
      return 2;
    }
  }

  std::string pattern = (fs::temp_directory_path() / "idle-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path home = pattern;
  const auto writeAsoundrc = [&](const std::string& text) {
    std::ofstream(home / ".asoundrc") << text;
  };
  const std::string noServer = "PULSE_SERVER=unix:" + (home / "none").string();
  const std::vector<std::string> base = {"HOME=" + home.string()};

  struct Row {
    std::string name;
    Figures figures;
  };
  std::vector<Row> rows;

  writeAsoundrc("pcm.!default { type hw card 99 }\n");
  std::vector<std::string> environment = base;
  environment.push_back(noServer);
  rows.push_back({"floor", Measure(FLOOR_PATH, environment, false, seconds)});
  rows.push_back({"none", Measure(percent, environment, true, seconds)});

  std::string whyNot;
  if (const std::unique_ptr<PulseServer> server = PulseServer::Start(whyNot)) {
    environment = base;
    environment.push_back("PULSE_SERVER=" + server->Address());
    rows.push_back({"pulseaudio", Measure(percent, environment, true, seconds)});
  } else {
    std::printf("pulseaudio skipped: %s\n", whyNot.c_str());
  }

  writeAsoundrc(
      "pcm.!default { type file slave.pcm \"null\" file \"/dev/null\" format \"raw\" }\n");
  environment = base;
  environment.push_back(noServer);
  rows.push_back({"alsa", Measure(percent, environment, true, seconds)});

  std::printf("%-12s %14s %14s   (context switches of all threads, %d s windows)\n", "back end",
              "at start", "after a beep", seconds);
  for (const Row& row : rows) {
    std::printf("%-12s %14s %14s\n", row.name.c_str(), Show(row.figures.start).c_str(),
                Show(row.figures.afterTone).c_str());
  }
  const Row& floor = rows.front();
  for (const Row& row : rows) {
    if (row.figures.start) {
      std::printf("METRIC idle_wakeups_%s_start %.2f per_second (floor %.2f)\n", row.name.c_str(),
                  *row.figures.start, floor.figures.start.value_or(0));
    }
    if (row.figures.afterTone) {
      std::printf("METRIC idle_wakeups_%s_after_beep %.2f per_second (floor %.2f)\n",
                  row.name.c_str(), *row.figures.afterTone, floor.figures.afterTone.value_or(0));
    }
  }
  std::error_code ignored;
  fs::remove_all(home, ignored);
  return 0;
}
