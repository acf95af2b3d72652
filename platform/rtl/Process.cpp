#include "Process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

int Spawn(pid_t& pid, const std::vector<std::string>& argv, const posix_spawn_file_actions_t* actions,
          char* const* envp) {
  if (argv.empty() || argv[0].empty()) return ENOENT;
  std::vector<char*> args = ArgPointers(argv);
  const bool search = argv[0].find('/') == std::string::npos;
  return search ? ::posix_spawnp(&pid, args[0], actions, nullptr, args.data(), envp)
                : ::posix_spawn(&pid, args[0], actions, nullptr, args.data(), envp);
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

pid_t StartProgram(const std::vector<std::string>& argv, int& err) {
  pid_t pid = -1;
  err = Spawn(pid, argv, nullptr, environ);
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

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<char*> envp = ArgPointers(env);
  pid_t pid = -1;
  run.StartError = Spawn(pid, argv, &actions, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  CloseFd(in[0]);
  CloseFd(err[1]);
  if (run.StartError != 0) {
    CloseFd(err[0]);
    return run;
  }
  run.Started = true;
  char buf[4096];
  while (true) {
    const ssize_t n = ::read(err[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (run.ErrorText.size() < 65536) run.ErrorText.append(buf, static_cast<std::size_t>(n));
  }
  CloseFd(err[0]);
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  run.ExitCode = r < 0 ? -1 : ExitCodeOf(status);
  return run;
}
