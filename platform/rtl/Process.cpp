/*
 * Starts child programs through posix_spawn and collects their results. SpawnProgram is the one
 * place a child is started: StartProgram uses it with the caller's streams and environment, and
 * RunProgram uses it with a built environment and pipes. A child from StartProgram is reaped
 * later, either by polling ProgramEnded or by handing it to ForgetProgram; RunProgram waits for
 * its own. RunProgram fills standard input before the start, closes its copies of the child's pipe
 * ends, reads both outputs to their ends, then waits for the status.
 */
#include "Process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

#include "UniqueFd.h"

extern char** environ;

namespace {

// The pointers point into the strings of list, so they are valid only while list lives unchanged;
// the trailing nullptr ends the array as the exec-style calls require.
std::vector<char*> ArgPointers(const std::vector<std::string>& list) {
  std::vector<char*> out;
  out.reserve(list.size() + 1);
  for (const std::string& s : list) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// A child killed by signal 9 gives 137; a status that is neither an exit nor a signal gives -1.
int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

int SpawnProgram(pid_t& pid, const std::vector<std::string>& argv, const TProgramStreams& streams,
                 char* const* envp) {
  // Refused before any spawn: pid is left unchanged and ENOENT is returned.
  if (argv.empty() || argv[0].empty()) return ENOENT;
  std::vector<char*> args = ArgPointers(argv);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const int fds[3] = {streams.In, streams.Out, streams.Err};
  // Targets 0, 1 and 2 are the child's standard input, output and error; a -1 leaves the inherited
  // descriptor in place.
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
  // "ls" is searched on PATH by posix_spawnp, while "./ls" or "/bin/ls" is used as given.
  const bool search = argv[0].find('/') == std::string::npos;
  const int err = search ? ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), env)
                         : ::posix_spawn(&pid, args[0], &actions, &attr, args.data(), env);
  // The attribute and action objects are destroyed on success and failure alike; err is the error
  // number posix_spawn returns, not -1.
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return err;
}

int WaitProgramStatus(pid_t pid) {
  int status = 0;
  pid_t r;
  do {
    // Retried after a signal interruption; any other waitpid failure, such as a pid that is not a
    // child, gives -1.
    r = ::waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  return r < 0 ? -1 : status;
}

pid_t StartProgram(const std::vector<std::string>& argv, int& err) {
  pid_t pid = -1;
  // Empty streams let the child share the caller's standard input, output and error.
  err = SpawnProgram(pid, argv, {});
  return err == 0 ? pid : -1;
}

bool ProgramEnded(pid_t pid, int& exitCode) {
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  // With WNOHANG, 0 means the child still runs and exitCode is left alone; a failed waitpid still
  // reports the child as ended, with -1.
  if (r == 0) return false;
  exitCode = r < 0 ? -1 : ExitCodeOf(status);
  return true;
}

void ForgetProgram(pid_t pid) {
  // A detached thread blocks in waitpid so the ended child does not stay a zombie; the thread
  // lives as long as the child.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

namespace {

// Reads both pipes (either may be invalid) to their ends at once, so a
// program that fills one while the other is read never stalls.
void ReadBoth(TUniqueFd& out, std::string& outText, TUniqueFd& err, std::string& errText, std::size_t errLimit) {
  char buf[4096];
  while (out || err) {
    // An entry whose fd is negative is ignored by poll and skipped by the loop below.
    pollfd fds[2] = {{out.Get(), POLLIN, 0}, {err.Get(), POLLIN, 0}};
    // No timeout: blocks until a pipe has data or has reached its end.
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      TUniqueFd& fd = i == 0 ? out : err;
      const ssize_t n = ::read(fd.Get(), buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      // End of file or a read error closes that pipe; the loop ends once both are closed.
      if (n <= 0) {
        fd.Close();
        continue;
      }
      // Standard output is kept whole; standard error is cut at errLimit but still read, so the
      // child never blocks on a full pipe. With 65000 bytes kept and 4096 read, 536 are appended
      // and the rest dropped.
      if (i == 0) outText.append(buf, static_cast<std::size_t>(n));
      else if (errText.size() < errLimit)
        errText.append(buf, std::min(static_cast<std::size_t>(n), errLimit - errText.size()));
    }
  }
}

}  // namespace

TProgramRun RunProgram(const std::vector<std::string>& argv, const TProgramOptions& options) {
  TProgramRun run;
  std::vector<std::string> env;
  // Copies the inherited environment without the names in EnvUnset or EnvSet; an entry without "="
  // is matched by its whole text.
  for (char** e = environ; e && *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool drop = false;
    for (const std::string& n : options.EnvUnset) drop = drop || n == name;
    for (const auto& kv : options.EnvSet) drop = drop || kv.first == name;
    if (!drop) env.push_back(entry);
  }
  // EnvSet entries go last, in their given order.
  for (const auto& kv : options.EnvSet) env.push_back(kv.first + "=" + kv.second);

  TUniqueFd inRead, inWrite, outRead, outWrite, errRead, errWrite;
  // O_CLOEXEC keeps every pipe end out of the child except the copies dup2 places on 0, 1 and 2,
  // which do not carry that flag.
  if (!MakePipe(inRead, inWrite, O_CLOEXEC) || (options.CollectOutput && !MakePipe(outRead, outWrite, O_CLOEXEC)) ||
      (options.CollectErrors && !MakePipe(errRead, errWrite, O_CLOEXEC))) {
    run.StartError = errno;
    return run;
  }
  // The whole input goes into the pipe before the start, so that writing can
  // neither block nor meet a reader that has gone.
  const std::string& input = options.Input;
  ::fcntl(inWrite.Get(), F_SETFL, O_NONBLOCK);
  // A nonblocking write takes the input at once or fails; a short write means the input is more
  // than the pipe holds and is reported as EMSGSIZE. Empty input writes nothing, and the child
  // reads end of file at once.
  const ssize_t w = input.empty() ? 0 : ::write(inWrite.Get(), input.data(), input.size());
  if (w != static_cast<ssize_t>(input.size())) {
    run.StartError = w < 0 ? errno : EMSGSIZE;
    return run;
  }
  // Closing the write end is what lets the child see end of file after the input.
  inWrite.Close();

  std::vector<char*> envp = ArgPointers(env);
  pid_t pid = -1;
  TProgramStreams streams;
  streams.In = inRead.Get();
  streams.Out = outWrite.Get();
  streams.Err = errWrite.Get();
  run.StartError = SpawnProgram(pid, argv, streams, envp.data());
  // Only the child holds the write ends now: the reads end when it does.
  inRead.Close();
  outWrite.Close();
  errWrite.Close();
  // The parent's ends are closed before this check, so a failed start leaves none of them open.
  if (run.StartError != 0) return run;
  run.Started = true;
  ReadBoth(outRead, run.Output, errRead, run.ErrorText, 65536);
  // Waited for only after both pipes have ended, so the collected text is complete.
  const int status = WaitProgramStatus(pid);
  run.ExitCode = status < 0 ? -1 : ExitCodeOf(status);
  return run;
}

TProgramRun RunProgram(const std::vector<std::string>& argv, const std::string& input,
                       const std::vector<std::string>& envUnset,
                       const std::vector<std::pair<std::string, std::string>>& envSet) {
  // CollectOutput and CollectErrors keep their defaults: standard output goes to the caller's, and
  // standard error is collected.
  TProgramOptions options;
  options.Input = input;
  options.EnvUnset = envUnset;
  options.EnvSet = envSet;
  return RunProgram(argv, options);
}
