/*
 * Runs a private PulseAudio daemon for a test and captures what its null sink plays. Start builds
 * a temporary directory holding the socket, logs and recording, launches the daemon there and
 * polls it with pactl until it answers. Record then attaches parec to the sink's monitor, writing
 * raw samples to a file, and StopRecording ends parec before reading that file back. Every child
 * goes through Spawn, and the process ids kept in the object decide what the destructor still has
 * to stop, so an id is set to -1 once its process has been reaped.
 */
#include "testing/PulseServer.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "testing/Programs.h"

namespace {

namespace fs = std::filesystem;

constexpr char kUser[] = "percent-test";
constexpr char kSink[] = "tone";

// Starts argv with standard output into outPath (or /dev/null) and standard error into
// errPath, in its own process group. Gives the process id, or -1.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
            const fs::path& outPath, const fs::path& errPath) {
  // The pointer arrays are built before fork, so the child allocates nothing. They borrow from
  // argv and environment, which outlive the exec.
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (const std::string& entry : environment) env.push_back(const_cast<char*>(entry.c_str()));
  env.push_back(nullptr);
  const pid_t pid = fork();
  // Both the parent and a failed fork (-1) leave here; the child alone goes on.
  if (pid != 0) return pid;
  setpgid(0, 0);
  const int in = open("/dev/null", O_RDONLY);
  const int out =
      open(outPath.empty() ? "/dev/null" : outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  dup2(in, STDIN_FILENO);
  dup2(out, STDOUT_FILENO);
  dup2(err, STDERR_FILENO);
  // A blocked signal mask survives fork and exec. If the test blocks SIGTERM, a child inheriting
  // that would never act on the one from Stop, and waitpid there would hang.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // execve does not search PATH, so argv[0] must be a path. When it fails, status 127 makes
  // Succeeds give false.
  execve(args[0], args.data(), env.data());
  _exit(127);
}

// Ends a process and reaps it.
void Stop(pid_t pid) {
  // Ids of 0 or below must not reach kill, where they address whole groups of processes.
  if (pid <= 0) return;
  // A stopped process would not act on SIGTERM until continued.
  kill(pid, SIGCONT);
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
}

// Runs argv to its end; gives true when it ended with status 0.
bool Succeeds(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
              const fs::path& errPath) {
  const pid_t pid = Spawn(argv, environment, {}, errPath);
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

}  // namespace

std::unique_ptr<PulseServer> PulseServer::Start(std::string& whyNot) {
  const std::string daemon = FindProgram("pulseaudio");
  const std::string pactl = FindProgram("pactl");
  const std::string parec = FindProgram("parec");
  if (daemon.empty() || pactl.empty() || parec.empty()) {
    whyNot = "pulseaudio and pulseaudio-utils are not installed";
    return nullptr;
  }
  std::vector<std::string> prefix;
  uid_t uid = getuid();
  gid_t gid = getgid();
  if (uid == 0) {
    const passwd* user = getpwnam(kUser);
    const std::string setpriv = FindProgram("setpriv");
    if (user == nullptr || setpriv.empty()) {
      whyNot = std::string("running as root and there is no user ") + kUser +
               " to run pulseaudio as (useradd --system " + kUser + ")";
      return nullptr;
    }
    uid = user->pw_uid;
    gid = user->pw_gid;
    // setpriv replaces itself with the daemon, so the id from Spawn stays the daemon's own.
    prefix = {setpriv, "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(gid),
              "--clear-groups", "--"};
  }

  // From here on an early return destroys the object, which stops whatever was started and removes
  // the directory.
  std::unique_ptr<PulseServer> server(new PulseServer);
  std::string pattern = (fs::temp_directory_path() / "pulse-server-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    whyNot = "cannot make a temporary directory";
    return nullptr;
  }
  server->directory_ = pattern;
  const fs::path& dir = server->directory_;
  // mkdtemp gives a directory open to its owner alone, so a daemon running as another user could
  // not make its socket there.
  if (chown(dir.c_str(), uid, gid) != 0) {
    whyNot = "cannot give the temporary directory to the server's user";
    return nullptr;
  }
  const std::vector<std::string> environment = {
      "HOME=" + dir.string(), "XDG_RUNTIME_DIR=" + dir.string(),
      "PULSE_RUNTIME_PATH=" + (dir / "runtime").string(),
      "PULSE_STATE_PATH=" + (dir / "state").string(), "PATH=/usr/bin:/bin"};
  std::vector<std::string> argv = prefix;
  // With -n no default script is loaded, leaving just the two modules named here. Anonymous access
  // lets a client running as root talk to a daemon running as another user.
  argv.insert(argv.end(), {daemon, "-n", "--daemonize=no", "--system=no", "--use-pid-file=no",
                           "--exit-idle-time=-1", "--disable-shm=yes", "--realtime=no",
                           "--high-priority=no", "--log-target=stderr", "--log-level=error",
                           "--load=module-native-protocol-unix socket=" +
                               (dir / "native").string() + " auth-anonymous=1",
                           std::string("--load=module-null-sink sink_name=") + kSink +
                               " rate=48000 channels=1 format=s16le"});
  const fs::path log = dir / "server.log";
  server->pid_ = Spawn(argv, environment, {}, log);
  if (server->pid_ < 0) {
    whyNot = "cannot start pulseaudio";
    return nullptr;
  }

  // Answers once pactl can talk to it.
  const std::vector<std::string> client = {"PULSE_SERVER=" + server->Address(),
                                           "HOME=" + dir.string()};
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!Succeeds({pactl, "info"}, client, dir / "pactl.log")) {
    int status = 0;
    if (waitpid(server->pid_, &status, WNOHANG) == server->pid_) {
      // Already reaped, so the destructor must not signal or wait for this id. The log is read
      // before returning, since the directory goes with the object.
      server->pid_ = -1;
      std::ifstream in(log);
      whyNot = "pulseaudio ended at start: " +
               std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      return nullptr;
    }
    if (std::chrono::steady_clock::now() > giveUp) {
      whyNot = "pulseaudio never answered";
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return server;
}

PulseServer::~PulseServer() {
  // Processes end before the directory they write in is removed. The error_code overload keeps a
  // failed removal from throwing out of the destructor.
  Stop(recorder_);
  Stop(pid_);
  std::error_code ignored;
  fs::remove_all(directory_, ignored);
}

// The recording has begun once parec has written its first samples: the monitor of a sink
// that has just started takes a while to deliver any.
bool PulseServer::Record() {
  const std::string parec = FindProgram("parec");
  const std::vector<std::string> client = {"PULSE_SERVER=" + Address(),
                                           "HOME=" + directory_.string()};
  const fs::path recording = directory_ / "recording.raw";
  recorder_ = Spawn({parec, "--raw", "--format=s16le", "--rate=48000", "--channels=1",
                     "--latency-msec=10", std::string("--device=") + kSink + ".monitor"},
                    client, recording, directory_ / "parec.log");
  if (recorder_ < 0) return false;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < giveUp) {
    std::error_code error;
    // On failure file_size gives the largest value, which is above 0, so the error has to be
    // checked too.
    if (fs::file_size(recording, error) > 0 && !error) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::vector<std::int16_t> PulseServer::StopRecording() {
  if (recorder_ > 0) {
    kill(recorder_, SIGINT);
    int status = 0;
    // Waiting for parec to end means the file is complete when it is read below.
    waitpid(recorder_, &status, 0);
    recorder_ = -1;
  }
  std::ifstream in(directory_ / "recording.raw", std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
  // An odd trailing byte is dropped: 9601 bytes give 4800 samples, a tenth of a second at 48000
  // Hz. A missing file gives an empty vector.
  std::vector<std::int16_t> samples(bytes.size() / sizeof(std::int16_t));
  if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}
