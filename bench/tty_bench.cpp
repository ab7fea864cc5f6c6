// The terminal benchmark: starts the calculator in a pseudo-terminal of 80x25, as a user's
// terminal would, and measures in one run, against floor programs measured in the same run,
// the figures a user feels: keystroke-to-echo latency, bytes and write() calls per key and per
// frame (against a raw-mode program that only echoes), start-up time (from the program's exec
// to the read of its first frame's last byte from the terminal) and page faults to the first
// frame (against one that does the calculator's library work and writes its first frame), and
// memory over many passes.
//
// write() calls and bytes are counted exactly by the kernel (/proc/PID/io: syscw, wchar) and
// on the master side of the terminal; the benchmark reads them only while the program is idle,
// blocked in the same key wait it sits in after start-up (/proc/PID/syscall), so every count
// covers exactly the work of one key. Prints a table, then one "METRIC name value unit" line
// per figure.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "testing/PtyTerminal.h"
#include "testing/TtyShimCounters.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Options and the programs measured

struct Programs {
  std::string percent = PERCENT_PATH;
  std::string percentStatic = PERCENT_STATIC_PATH;
  std::string floor = FLOOR_PATH;
  std::string startupFloor = STARTUP_FLOOR_PATH;
  std::string startupFloorStatic = STARTUP_FLOOR_STATIC_PATH;
  std::string shim = SHIM_PATH;
};

struct Options {
  int keys = 1000;  // digits typed for the latency figures
  // Start-ups of each program. The median ratio of 40 pairs moved by 2 % from one call to the
  // next on a shared machine; with 300 pairs most calls agree within a percent, in some 15 s.
  int runs = 300;
  int passes = 10000;  // passes typed ahead for the memory figure
  std::vector<std::string> environment;
};

constexpr std::chrono::milliseconds kWait{10000};  // bound on every wait for the program

// The keys of one whole pass with every row answered (the worked example), then "y" at the
// closing prompt for the next pass.
constexpr std::string_view kWorkedPass = "15\r200\r30\r200\r80\r100\r4\r10\r2\ry";

// ---------------------------------------------------------------------------------------------
// Reading the process from /proc

struct IoCounts {
  long long reads = 0;    // syscr
  long long writes = 0;   // syscw
  long long written = 0;  // wchar
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

IoCounts ReadIo(pid_t pid) {
  IoCounts counts;
  std::istringstream in(ReadFile("/proc/" + std::to_string(pid) + "/io"));
  std::string name;
  long long value = 0;
  while (in >> name >> value) {
    if (name == "syscr:") counts.reads = value;
    if (name == "syscw:") counts.writes = value;
    if (name == "wchar:") counts.written = value;
  }
  return counts;
}

// Nanoseconds the process's main thread has spent on a processor.
long long CpuNs(pid_t pid) {
  std::istringstream in(ReadFile("/proc/" + std::to_string(pid) + "/schedstat"));
  long long ns = 0;
  in >> ns;
  return ns;
}

long StatusKb(pid_t pid, const std::string& field) {
  std::istringstream in(ReadFile("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field + ":")) {
      return std::atol(line.c_str() + field.size() + 1);
    }
  }
  return -1;
}

// Whether a thread of the process goes by that name (its comm, as ps shows it).
bool HasThreadNamed(pid_t pid, const std::string& name) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks)) {
    std::string comm = ReadFile(task.path().string() + "/comm");
    while (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (comm == name) return true;
  }
  return false;
}

// write() calls seen by strace while an action runs: those to the terminal (any descriptor
// of the pseudo-terminal: the standard streams or the program's own) and those elsewhere (a
// signal handler's wake-up pipe, say). The kernel's count cannot tell them apart; this is
// the exact split, used where a signal is part of the action.
struct TracedWrites {
  int terminal = 0;
  int other = 0;
  bool traced = false;
};

TracedWrites TraceWrites(pid_t pid, const std::function<void()>& action) {
  TracedWrites counts;
  char path[] = "/tmp/percent-strace-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) {
    action();
    return counts;
  }
  close(fd);
  std::string target = std::to_string(pid);
  pid_t tracer = fork();
  if (tracer == 0) {
    int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, STDERR_FILENO);
    execlp("strace", "strace", "-qq", "-f", "-e", "trace=write,writev,pwrite64", "-e",
           "signal=none", "-o", path, "-p", target.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  auto deadline = PtyTerminal::Clock::now() + std::chrono::seconds(5);
  auto traced = [&] {
    std::istringstream in(ReadFile("/proc/" + target + "/status"));
    std::string line;
    while (std::getline(in, line)) {
      if (line.starts_with("TracerPid:")) return std::atoi(line.c_str() + 10) != 0;
    }
    return false;
  };
  while (!traced() && PtyTerminal::Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  counts.traced = traced();
  action();
  kill(tracer, SIGINT);
  int status = 0;
  waitpid(tracer, &status, 0);
  std::istringstream in(ReadFile(path));
  std::string line;
  while (std::getline(in, line)) {
    std::size_t open = line.find('(');
    std::size_t call = line.find("write");
    if (open == std::string::npos || call == std::string::npos || call > open) continue;
    const std::string descriptor = std::to_string(std::atoi(line.c_str() + open + 1));
    std::array<char, 256> name{};
    const std::string link = "/proc/" + target + "/fd/" + descriptor;
    const ssize_t length = readlink(link.c_str(), name.data(), name.size() - 1);
    const std::string_view opened(name.data(), length > 0 ? static_cast<std::size_t>(length) : 0);
    (opened.starts_with("/dev/pts/") || opened.starts_with("/dev/tty") ? counts.terminal
                                                                       : counts.other) += 1;
  }
  unlink(path);
  return counts;
}

// ---------------------------------------------------------------------------------------------
// Figures

struct Stats {
  double median = 0;
  double p99 = 0;
  double min = 0;
  double max = 0;
};

Stats Summarise(std::vector<double> values) {
  Stats stats;
  if (values.empty()) {
    return stats;
  }
  std::sort(values.begin(), values.end());
  auto at = [&](double q) {
    std::size_t index = static_cast<std::size_t>(q * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
  };
  stats.median = at(0.5);
  stats.p99 = at(0.99);
  stats.min = values.front();
  stats.max = values.back();
  return stats;
}

struct Figure {
  std::string name;
  double value;
  std::string unit;
  std::string goal;  // empty when the figure has none
  bool met;
};

std::vector<Figure> figures;

void Report(const std::string& name, double value, const std::string& unit,
            const std::string& goal = {}, bool met = true) {
  figures.push_back({name, value, unit, goal, met});
}

// Whether the calculator's first screen is complete: the box's last corner drawn and the
// cursor waiting in the first field.
bool FrameShown(const PtyTerminal& process) {
  return process.Cell(64, 8).text == "\u255D" && process.Cursor() == std::pair{17, 10};
}

// The UTF-8 length of every cell of the emulated screen: the glyph bytes of a full frame.
std::size_t GlyphBytes(const PtyTerminal& process, int rows) {
  std::size_t total = 0;
  for (int row = 1; row <= rows; ++row) {
    for (int column = 1; column <= 80; ++column) {
      total += process.Cell(column, row).text.size();
    }
  }
  return total;
}

LaunchOptions StartOptions(const Options& options, const std::string& preload = {}) {
  LaunchOptions start;
  start.environment = {"TERM=xterm-256color", "LANG=C.UTF-8"};
  start.environment.insert(start.environment.end(), options.environment.begin(),
                           options.environment.end());
  start.preload = preload;
  return start;
}

bool Exists(const std::string& path) {
  return access(path.c_str(), X_OK) == 0;
}

// ---------------------------------------------------------------------------------------------
// Start-up

// Page faults the process's main thread has taken so far (minflt and majflt of its own task:
// a sound device search on a thread of its own, begun after the first frame, is not counted).
long MainThreadFaults(pid_t pid) {
  const std::string id = std::to_string(pid);
  const std::string stat = ReadFile("/proc/" + id + "/task/" + id + "/stat");
  const std::size_t name = stat.rfind(')');
  if (name == std::string::npos) return -1;
  std::istringstream in(stat.substr(name + 1));
  std::vector<std::string> fields;
  for (std::string field; in >> field;) fields.push_back(field);
  // After the name: state, ppid, pgrp, session, tty_nr, tpgid, flags, minflt, cminflt, majflt.
  if (fields.size() < 10) return -1;
  return std::atol(fields[7].c_str()) + std::atol(fields[9].c_str());
}

struct StartUp {
  std::vector<double> frameMs;
  std::vector<double> faults;
  std::vector<double> cpuMs;
};

// Starts a program, waits for its first frame (frameBytes long) and ends it; adds the time from
// its exec to the read of the frame's last byte from the terminal, and the page faults and
// processor time of its main thread up to its first wait, to the record. The fork before the
// exec and the emulator's parsing after the read are the benchmark's own work, left out.
void TimeStartUp(const std::string& program, const Options& options, std::size_t frameBytes,
                 StartUp& record) {
  PtyTerminal process(program, StartOptions(options));
  const bool shown = process.WaitFor([&] { return FrameShown(process); }, kWait);
  const std::optional<PtyTerminal::Clock::time_point> framed = process.ReadAt(frameBytes);
  if (!shown || !framed || process.LearnIdle().empty()) {
    std::fprintf(stderr, "%s never showed its first frame and waited\n", program.c_str());
    std::exit(1);
  }
  record.frameMs.push_back(
      std::chrono::duration<double, std::milli>(*framed - process.Executed()).count());
  record.faults.push_back(static_cast<double>(MainThreadFaults(process.Pid())));
  record.cpuMs.push_back(static_cast<double>(CpuNs(process.Pid())) / 1e6);
}

// The bytes of the calculator's first frame, as it writes them to a terminal of this run's
// kind: the floors write the same.
std::string FirstFrame(const Programs& programs, const Options& options) {
  PtyTerminal percent(programs.percent, StartOptions(options));
  if (!percent.WaitFor([&] { return FrameShown(percent); }, kWait) || percent.LearnIdle().empty()) {
    std::fprintf(stderr, "the calculator never showed its first frame\n");
    std::exit(1);
  }
  return percent.Output();
}

// The start of the calculator against floors that do the same library work and write the same
// first frame, dynamic and static, in alternating runs. Both are given the frame in their
// environment, so their environments are alike too.
void MeasureStartUp(const Programs& programs, const Options& options) {
  Options same = options;
  const std::string frame = FirstFrame(programs, options);
  same.environment.push_back("PERCENT_FLOOR_FRAME=" + frame);
  struct Entry {
    std::string label;
    std::string path;
    StartUp record;
  };
  std::vector<Entry> entries = {{"percent", programs.percent, {}},
                                {"floor", programs.startupFloor, {}}};
  if (Exists(programs.percentStatic) && Exists(programs.startupFloorStatic)) {
    entries.push_back({"percent_static", programs.percentStatic, {}});
    entries.push_back({"floor_static", programs.startupFloorStatic, {}});
  }
  // Interleaved, so a slow moment of the machine falls on every program alike, and in the
  // reverse order every other round, so that none always starts right after the same one.
  for (int run = 0; run < options.runs; ++run) {
    for (std::size_t turn = 0; turn < entries.size(); ++turn) {
      Entry& entry = entries[run % 2 == 0 ? turn : entries.size() - 1 - turn];
      TimeStartUp(entry.path, same, frame.size(), entry.record);
    }
  }
  for (const Entry& entry : entries) {
    Report("startup_" + entry.label + "_median", Summarise(entry.record.frameMs).median, "ms");
    Report("startup_" + entry.label + "_faults", Summarise(entry.record.faults).median, "faults");
    Report("startup_" + entry.label + "_cpu", Summarise(entry.record.cpuMs).median, "ms");
  }
  // Each run's program against the floor started beside it, then the median of those ratios:
  // a slow spell of the machine falls on both of a pair, where it would move one median alone.
  // The goal is the dynamic pair's, which loads the same C++ runtime; the static floor links
  // in none of it where the calculator links in the parts it uses, so that pair has none.
  auto ratio = [&](std::size_t program, std::size_t floor, const std::string& name, bool goal) {
    const auto paired = [&](const std::vector<double> StartUp::*figure) {
      const std::vector<double>& mine = entries[program].record.*figure;
      const std::vector<double>& floors = entries[floor].record.*figure;
      std::vector<double> ratios;
      for (std::size_t run = 0; run < mine.size() && run < floors.size(); ++run) {
        ratios.push_back(mine[run] / floors[run]);
      }
      return Summarise(ratios).median;
    };
    const double time = paired(&StartUp::frameMs);
    if (goal) {
      Report(name, time, "x", "<= 1.05", time <= 1.05);
    } else {
      Report(name, time, "x");
    }
    Report(name + "_cpu", paired(&StartUp::cpuMs), "x");
    Report(name + "_faults", paired(&StartUp::faults), "x");
  };
  ratio(0, 1, "startup_ratio_dynamic", true);
  if (entries.size() == 4) {
    ratio(2, 3, "startup_ratio_static", false);
    const double saved =
        Summarise(entries[0].record.frameMs).median - Summarise(entries[2].record.frameMs).median;
    Report("startup_saved_by_static_libstdcxx", saved, "ms");
  }
}

// ---------------------------------------------------------------------------------------------
// Echo latency and the cost of each kind of key

// One key sent to an idle program: how long until its effect shows, and what it cost.
struct KeyCost {
  double latencyUs = 0;
  double cpuUs = 0;  // processor time the program spent on the key
  long long writes = 0;
  long long bytes = 0;     // bytes that reached the terminal
  long long allBytes = 0;  // bytes the program passed to write(), wherever they went
};

KeyCost SendKey(PtyTerminal& process, const std::string& idle, std::string_view key,
                const std::function<bool()>& shown) {
  IoCounts before = ReadIo(process.Pid());
  long long takenBefore = process.InputTaken();
  long long cpuBefore = CpuNs(process.Pid());
  std::size_t bytesBefore = process.BytesRead();
  auto start = PtyTerminal::Clock::now();
  process.Send(key);
  if (!process.WaitFor(shown, kWait)) {
    std::fprintf(stderr, "the program never answered the key\n");
    std::exit(1);
  }
  KeyCost cost;
  cost.latencyUs = MsSince(start) * 1000.0;
  if (!process.WaitIdle(idle, takenBefore, key.size(), kWait)) {
    std::fprintf(stderr, "the program never came back to its key wait (%s): it waits in %s\n",
                 idle.c_str(), process.BlockedCall().c_str());
    std::exit(1);
  }
  IoCounts after = ReadIo(process.Pid());
  cost.cpuUs = static_cast<double>(CpuNs(process.Pid()) - cpuBefore) / 1000.0;
  cost.writes = after.writes - before.writes;
  cost.allBytes = after.written - before.written;
  cost.bytes = static_cast<long long>(process.BytesRead() - bytesBefore);
  return cost;
}

struct CostSummary {
  long long maxWrites = 0;
  long long minWrites = 1LL << 40;
  long long maxBytes = 0;
  long long maxAllBytes = 0;
  void Add(const KeyCost& cost) {
    maxWrites = std::max(maxWrites, cost.writes);
    minWrites = std::min(minWrites, cost.writes);
    maxBytes = std::max(maxBytes, cost.bytes);
    maxAllBytes = std::max(maxAllBytes, cost.allBytes);
  }
};

void MeasureKeys(const Programs& programs, const Options& options) {
  PtyTerminal floor(programs.floor, StartOptions(options));
  floor.WaitFor([&] { return floor.BytesRead() >= 7; }, kWait);
  std::string floorIdle = floor.LearnIdle();
  if (floorIdle.empty()) {
    std::fprintf(stderr, "the floor never settled in a key wait\n");
    std::exit(1);
  }

  PtyTerminal percent(programs.percent, StartOptions(options));
  if (!percent.WaitFor([&] { return FrameShown(percent); }, kWait)) {
    std::fprintf(stderr, "the calculator never showed its first frame\n");
    std::exit(1);
  }
  std::string idle = percent.LearnIdle();
  if (idle.empty()) {
    std::fprintf(stderr, "the calculator never settled in a key wait\n");
    std::exit(1);
  }
  IoCounts startUp = ReadIo(percent.Pid());
  Report("startup_frame_writes", static_cast<double>(startUp.writes), "writes", "== 1",
         startUp.writes == 1);
  Report("startup_frame_bytes", static_cast<double>(percent.BytesRead()), "bytes");

  // Latency: a digit into the empty first field, then Backspace to empty it again; each
  // digit also to the floor, in turns, so a slow moment of the machine falls on both alike.
  std::vector<double> floorLatencies;
  std::vector<double> floorCpu;
  std::vector<double> latencies;
  std::vector<double> eraseLatencies;
  std::vector<double> digitCpu;
  CostSummary digits;
  CostSummary erases;
  for (int key = -50; key < options.keys; ++key) {
    char digit = static_cast<char>('0' + (key + 50) % 10);
    std::size_t floorBefore = floor.BytesRead();
    KeyCost echoed = SendKey(floor, floorIdle, std::string_view(&digit, 1),
                             [&] { return floor.BytesRead() > floorBefore; });
    KeyCost typed = SendKey(percent, idle, std::string_view(&digit, 1),
                            [&] { return percent.Cell(17, 10).text == std::string(1, digit); });
    KeyCost erased = SendKey(percent, idle, "\x7f", [&] {
      return percent.Cell(17, 10).text == " " && percent.Cursor() == std::pair{17, 10};
    });
    if (key >= 0) {
      floorLatencies.push_back(echoed.latencyUs);
      floorCpu.push_back(echoed.cpuUs);
      latencies.push_back(typed.latencyUs);
      digitCpu.push_back(typed.cpuUs);
      eraseLatencies.push_back(erased.latencyUs);
      digits.Add(typed);
      erases.Add(erased);
    }
  }
  // A full field: nine digits at their columns, the tenth dropped, nine erasures.
  for (int column = 17; column < 26; ++column) {
    digits.Add(SendKey(percent, idle, "7", [&] { return percent.Cell(column, 10).text == "7"; }));
  }
  long long takenBefore = percent.InputTaken();
  IoCounts beforeDropped = ReadIo(percent.Pid());
  std::size_t bytesBeforeDropped = percent.BytesRead();
  percent.Send("8");
  percent.WaitIdle(idle, takenBefore, 1, kWait);
  IoCounts afterDropped = ReadIo(percent.Pid());
  long long droppedWrites = afterDropped.writes - beforeDropped.writes;
  long long droppedBytes = static_cast<long long>(percent.BytesRead() - bytesBeforeDropped);
  for (int column = 25; column >= 17; --column) {
    erases.Add(SendKey(percent, idle, "\x7f", [&] {
      return percent.Cell(column, 10).text == " " && percent.Cursor() == std::pair{column, 10};
    }));
  }
  // A refused key: echo, beep, pause, erasure.
  KeyCost refused = SendKey(percent, idle, "a", [&] { return percent.Cell(17, 10).text == "a"; });

  Stats echo = Summarise(latencies);
  Stats floorEcho = Summarise(floorLatencies);
  Stats erase = Summarise(eraseLatencies);
  Report("echo_latency_median", echo.median, "us");
  Report("echo_latency_p99", echo.p99, "us");
  Report("floor_echo_latency_median", floorEcho.median, "us");
  Report("floor_echo_latency_p99", floorEcho.p99, "us");
  Report("echo_latency_median_ratio", echo.median / floorEcho.median, "x", "<= 1.05",
         echo.median / floorEcho.median <= 1.05);
  Report("echo_latency_p99_ratio", echo.p99 / floorEcho.p99, "x", "<= 1.1",
         echo.p99 / floorEcho.p99 <= 1.1);
  Report("erase_latency_median", erase.median, "us");
  Report("digit_cpu_median", Summarise(digitCpu).median, "us");
  Report("floor_key_cpu_median", Summarise(floorCpu).median, "us");
  Report("digit_bytes_max", static_cast<double>(digits.maxBytes), "bytes", "<= 24",
         digits.maxBytes <= 24);
  Report("digit_writes_max", static_cast<double>(digits.maxWrites), "writes", "== 1",
         digits.maxWrites == 1 && digits.minWrites == 1);
  Report("digit_writes_min", static_cast<double>(digits.minWrites), "writes", "== 1",
         digits.minWrites == 1);
  Report("digit_write_bytes_max", static_cast<double>(digits.maxAllBytes), "bytes");
  Report("erase_bytes_max", static_cast<double>(erases.maxBytes), "bytes");
  Report("erase_writes_max", static_cast<double>(erases.maxWrites), "writes", "== 1",
         erases.maxWrites == 1);
  Report("dropped_key_writes", static_cast<double>(droppedWrites), "writes", "== 0",
         droppedWrites == 0);
  Report("dropped_key_bytes", static_cast<double>(droppedBytes), "bytes", "== 0",
         droppedBytes == 0);
  Report("refused_key_bytes", static_cast<double>(refused.bytes), "bytes");
  Report("refused_key_writes", static_cast<double>(refused.writes), "writes");
  Report("refused_key_write_bytes", static_cast<double>(refused.allBytes), "bytes");

  // A new pass from the closing prompt, then a full repaint of a full screen.
  SendKey(percent, idle, "\r\r\r\r", [&] { return percent.Cursor() == std::pair{46, 23}; });
  KeyCost newPass = SendKey(percent, idle, "y", [&] { return FrameShown(percent); });
  Report("new_pass_frame_bytes", static_cast<double>(newPass.bytes), "bytes");
  Report("new_pass_frame_writes", static_cast<double>(newPass.writes), "writes", "== 1",
         newPass.writes == 1);

  SendKey(percent, idle, "15\r200\r30\r200\r80\r100\r4\r10\r2\r", [&] {
    return percent.Cursor() == std::pair{46, 23};
  });
  IoCounts beforeRepaint = ReadIo(percent.Pid());
  std::size_t bytesBeforeRepaint = percent.BytesRead();
  TracedWrites repaintWrites = TraceWrites(percent.Pid(), [&] {
    kill(percent.Pid(), SIGWINCH);
    percent.WaitFor([&] { return percent.BytesRead() > bytesBeforeRepaint; }, kWait);
    percent.WaitFor(
        [&] {
          return percent.BlockedCall() == idle && percent.Pump(std::chrono::milliseconds(20)) == 0;
        },
        kWait);
  });
  IoCounts afterRepaint = ReadIo(percent.Pid());
  double repaintBytes = static_cast<double>(percent.BytesRead() - bytesBeforeRepaint);
  double glyphBytes = static_cast<double>(GlyphBytes(percent, 25));
  Report("full_frame_bytes", repaintBytes, "bytes", "<= 6144", repaintBytes <= 6144);
  Report("full_frame_glyph_bytes", glyphBytes, "bytes");
  Report("full_frame_bytes_per_glyph_byte", repaintBytes / glyphBytes, "x", "<= 1.25",
         repaintBytes / glyphBytes <= 1.25);
  Report("full_frame_write_calls", static_cast<double>(afterRepaint.writes - beforeRepaint.writes),
         "writes");
  if (repaintWrites.traced) {
    Report("full_frame_terminal_writes", repaintWrites.terminal, "writes", "== 1",
           repaintWrites.terminal == 1);
    Report("full_frame_other_writes", repaintWrites.other, "writes");
  }
}

// ---------------------------------------------------------------------------------------------
// Memory over many passes typed ahead

void MeasureMemory(const Programs& programs, const Options& options) {
  char counterPath[] = "/tmp/percent-bench-XXXXXX";
  int fd = mkstemp(counterPath);
  if (fd < 0 || ftruncate(fd, 4096) != 0) {
    std::fprintf(stderr, "cannot make the counter page\n");
    std::exit(1);
  }
  void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  auto* counters = static_cast<volatile ShimCounters*>(page);

  Options shimmed = options;
  shimmed.environment.push_back(std::string("PERCENT_SHIM_COUNTERS=") + counterPath);
  PtyTerminal percent(programs.percent, StartOptions(shimmed, programs.shim));
  percent.KeepOutput(false);
  if (!percent.WaitFor([&] { return FrameShown(percent); }, kWait)) {
    std::fprintf(stderr, "the calculator never showed its first frame under the shim\n");
    std::exit(1);
  }
  std::string idle = percent.LearnIdle();
  // The sound device is looked for once, on a thread of its own that ends when it is found
  // or given up: its allocations are the start's, not the passes'.
  percent.WaitFor([&] { return !HasThreadNamed(percent.Pid(), "sound-search"); }, kWait);
  long long allocationsAtStart = static_cast<long long>(counters->allocations);
  long hwmStart = StatusKb(percent.Pid(), "VmHWM");

  long long taken = percent.InputTaken();
  percent.Send(kWorkedPass);
  percent.WaitFor([&] { return FrameShown(percent); }, kWait);
  percent.WaitIdle(idle, taken, kWorkedPass.size(), kWait);
  long hwmOne = StatusKb(percent.Pid(), "VmHWM");
  long long allocationsOne = static_cast<long long>(counters->allocations);

  // The passes one by one, each typed once the last is answered, for what the passes leave
  // behind: typed all at once they would also be held in the program's key queue (up to its
  // 1 MiB) while it answers them, which the figure after them measures on its own.
  auto start = PtyTerminal::Clock::now();
  for (int pass = 1; pass < options.passes; ++pass) {
    taken = percent.InputTaken();
    percent.Send(kWorkedPass);
    percent.WaitIdle(idle, taken, kWorkedPass.size(), kWait);
  }
  double oneByOneSeconds = MsSince(start) / 1000.0;
  long hwmMany = StatusKb(percent.Pid(), "VmHWM");

  std::string many;
  for (int pass = 1; pass < options.passes; ++pass) {
    many += kWorkedPass;
  }
  start = PtyTerminal::Clock::now();
  taken = percent.InputTaken();
  percent.Send(many);
  percent.WaitIdle(idle, taken, many.size(), kWait);
  double seconds = MsSince(start) / 1000.0;
  long hwmAhead = StatusKb(percent.Pid(), "VmHWM");
  long long allocationsMany = static_cast<long long>(counters->allocations);
  double warpedSeconds = static_cast<double>(counters->warpedNs) / 1e9;

  Report("memory_peak_start", static_cast<double>(hwmStart), "KiB");
  Report("memory_peak_1_pass", static_cast<double>(hwmOne), "KiB");
  Report("memory_peak_" + std::to_string(options.passes) + "_passes", static_cast<double>(hwmMany),
         "KiB", "== 1 pass", hwmMany == hwmOne);
  Report("allocations_at_start", static_cast<double>(allocationsAtStart), "calls");
  Report("allocations_after_start_1_pass", static_cast<double>(allocationsOne - allocationsAtStart),
         "calls", "== 0", allocationsOne == allocationsAtStart);
  Report("allocations_after_start_all_passes",
         static_cast<double>(allocationsMany - allocationsAtStart), "calls", "== 0",
         allocationsMany == allocationsAtStart);
  Report("memory_peak_" + std::to_string(options.passes) + "_passes_typed_ahead",
         static_cast<double>(hwmAhead), "KiB");
  Report("passes_one_by_one_seconds", oneByOneSeconds, "s");
  Report("passes_typed_ahead_seconds", seconds, "s");
  Report("passes_pauses_skipped", warpedSeconds, "s");
  munmap(page, 4096);
  unlink(counterPath);
}

// ---------------------------------------------------------------------------------------------
// Output

void PrintTable() {
  std::printf(
      "startup_*: from the program's exec to the read of its first frame's last byte"
      " from the terminal\n\n");
  std::printf("%-40s %14s %-6s %-12s %s\n", "figure", "value", "unit", "goal", "");
  for (const Figure& figure : figures) {
    std::printf("%-40s %14.3f %-6s %-12s %s\n", figure.name.c_str(), figure.value,
                figure.unit.c_str(), figure.goal.c_str(),
                figure.goal.empty() ? "" : (figure.met ? "met" : "MISSED"));
  }
  std::printf("\n");
  for (const Figure& figure : figures) {
    std::printf("METRIC %s %.6g %s%s\n", figure.name.c_str(), figure.value, figure.unit.c_str(),
                figure.goal.empty() ? "" : (figure.met ? " met" : " missed"));
  }
}

}  // namespace

int main(int argc, char** argv) {
  Programs programs;
  Options options;
  std::vector<std::string> parts;
  for (int index = 1; index < argc; ++index) {
    std::string argument = argv[index];
    auto value = [&](std::string_view name) -> std::optional<std::string> {
      if (argument.starts_with(name)) {
        return argument.substr(name.size());
      }
      return std::nullopt;
    };
    if (auto keys = value("--keys=")) {
      options.keys = std::max(1, std::atoi(keys->c_str()));
    } else if (auto runs = value("--runs=")) {
      options.runs = std::max(1, std::atoi(runs->c_str()));
    } else if (auto passes = value("--passes=")) {
      options.passes = std::max(2, std::atoi(passes->c_str()));
    } else if (auto term = value("--term=")) {
      options.environment.push_back("TERM=" + *term);
    } else if (auto colour = value("--colorterm=")) {
      options.environment.push_back("COLORTERM=" + *colour);
    } else if (auto entry = value("--env=")) {
      options.environment.push_back(*entry);
    } else if (auto percent = value("--percent=")) {
      programs.percent = *percent;
    } else if (auto only = value("--only=")) {
      parts.push_back(*only);
    } else {
      std::fprintf(stderr,
                   "usage: %s [--keys=N] [--runs=N] [--passes=N] [--term=TERM] "
                   "[--colorterm=VALUE] [--env=NAME=VALUE] [--percent=PATH] "
                   "[--only=startup|keys|memory]\n",
                   argv[0]);
      return 2;
    }
  }
  auto wanted = [&](const std::string& part) {
    return parts.empty() || std::find(parts.begin(), parts.end(), part) != parts.end();
  };
  signal(SIGPIPE, SIG_IGN);
  if (wanted("keys")) MeasureKeys(programs, options);
  if (wanted("startup")) MeasureStartUp(programs, options);
  if (wanted("memory")) MeasureMemory(programs, options);
  PrintTable();
  return 0;
}
