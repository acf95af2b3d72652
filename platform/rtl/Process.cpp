#include "Process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

extern char** environ;

namespace {

std::vector<char*> ArgPointers(const std::vector<std::string>& list) {
  std::vector<char*> out;
  out.reserve(list.size() + 1);
  for (const std::string& s : list) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

int SpawnProgram(pid_t& pid, const std::vector<std::string>& argv, const TProgramStreams& streams,
                 char* const* envp) {
  if (argv.empty() || argv[0].empty()) return ENOENT;
  std::vector<char*> args = ArgPointers(argv);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const int fds[3] = {streams.In, streams.Out, streams.Err};
  for (int target = 0; target < 3; ++target)
    if (fds[target] >= 0) posix_spawn_file_actions_adddup2(&actions, fds[target], target);
  // The caller may block signals (the service takes its stop signals through a
  // signalfd): the program starts with none blocked.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  char* const* env = envp ? envp : environ;
  const bool search = argv[0].find('/') == std::string::npos;
  const int err = search ? ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), env)
                         : ::posix_spawn(&pid, args[0], &actions, &attr, args.data(), env);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return err;
}

int WaitProgramStatus(pid_t pid) {
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  return r < 0 ? -1 : status;
}

std::string ReadToEnd(int fd, std::size_t limit) {
  std::string text;
  char buf[4096];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (text.size() < limit) text.append(buf, std::min(static_cast<std::size_t>(n), limit - text.size()));
  }
  return text;
}

pid_t StartProgram(const std::vector<std::string>& argv, int& err) {
  pid_t pid = -1;
  err = SpawnProgram(pid, argv, {});
  return err == 0 ? pid : -1;
}

bool ProgramEnded(pid_t pid, int& exitCode) {
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return false;
  exitCode = r < 0 ? -1 : ExitCodeOf(status);
  return true;
}

void ForgetProgram(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

TProgramRun RunProgram(const std::vector<std::string>& argv, const std::string& input,
                       const std::vector<std::string>& envUnset,
                       const std::vector<std::pair<std::string, std::string>>& envSet) {
  TProgramRun run;
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool drop = false;
    for (const std::string& n : envUnset) drop = drop || n == name;
    for (const auto& kv : envSet) drop = drop || kv.first == name;
    if (!drop) env.push_back(entry);
  }
  for (const auto& kv : envSet) env.push_back(kv.first + "=" + kv.second);

  int in[2] = {-1, -1}, err[2] = {-1, -1};
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    run.StartError = errno;
    CloseFd(in[0]);
    CloseFd(in[1]);
    return run;
  }
  // The whole input goes into the pipe before the start, so that writing can
  // neither block nor meet a reader that has gone.
  ::fcntl(in[1], F_SETFL, O_NONBLOCK);
  const ssize_t w = input.empty() ? 0 : ::write(in[1], input.data(), input.size());
  CloseFd(in[1]);
  if (w != static_cast<ssize_t>(input.size())) {
    run.StartError = w < 0 ? errno : EMSGSIZE;
    CloseFd(in[0]);
    CloseFd(err[0]);
    CloseFd(err[1]);
    return run;
  }

  std::vector<char*> envp = ArgPointers(env);
  pid_t pid = -1;
  TProgramStreams streams;
  streams.In = in[0];
  streams.Err = err[1];
  run.StartError = SpawnProgram(pid, argv, streams, envp.data());
  CloseFd(in[0]);
  CloseFd(err[1]);
  if (run.StartError != 0) {
    CloseFd(err[0]);
    return run;
  }
  run.Started = true;
  run.ErrorText = ReadToEnd(err[0], 65536);
  CloseFd(err[0]);
  const int status = WaitProgramStatus(pid);
  run.ExitCode = status < 0 ? -1 : ExitCodeOf(status);
  return run;
}
