// The real executable's command line, run without a terminal: standard input from /dev/null,
// standard output and error into pipes, TERM unset.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace {

struct Outcome {
  int status = -1;  // the exit status, or -1 when the program did not exit
  std::string out;
  std::string err;
};

// Starts the program with the arguments and collects everything it writes until it ends.
Outcome RunProgram(const std::vector<std::string>& arguments) {
  int out[2];
  int err[2];
  EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);

  std::vector<std::string> texts{PERCENT_PROGRAM};
  texts.insert(texts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  std::vector<char*> env;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    if (std::string_view(*variable).starts_with("TERM=")) continue;
    env.push_back(*variable);
  }
  env.push_back(nullptr);

  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(err[1]);

  Outcome run;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open = 2;
  while (open > 0 && poll(fds, 2, -1) > 0) {
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    run.status = WEXITSTATUS(status);
  }
  return run;
}

std::string FirstLine(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

TEST(CommandLineEndToEnd, HelpAndVersionNeedNoTerminal) {
  const Outcome help = RunProgram({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(FirstLine(help.out), "Usage: percent [--no-sound] [--colors=auto|mono|16|256|24bit]");
  EXPECT_EQ(help.err, "");

  for (const char* option : {"-V", "--version"}) {
    const Outcome version = RunProgram({option});
    EXPECT_EQ(version.status, 0) << option;
    EXPECT_EQ(FirstLine(version.out), "percent " PERCENT_EXPECTED_VERSION) << option;
    EXPECT_EQ(version.err, "") << option;
  }
}

TEST(CommandLineEndToEnd, UsageErrorsEndWithStatusTwoAndOneLine) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--bogus"}, "'--bogus'"},
      {{"--colors=8"}, "'8'"},
      {{"--colors"}, "'--colors'"},
      {{"--no-sound", "extra"}, "'extra'"},
  };
  for (const auto& [arguments, named] : cases) {
    const Outcome run = RunProgram(arguments);
    SCOPED_TRACE(arguments.front());
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    ASSERT_FALSE(run.err.empty());
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    EXPECT_NE(run.err.find(named), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("--help"), std::string::npos) << run.err;
  }
}

TEST(CommandLineEndToEnd, RunningWithoutATerminalIsRefused) {
  const Outcome run = RunProgram({"--no-sound"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err, "");
}

}  // namespace
