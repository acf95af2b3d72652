#pragma once
// Starting programs with posix_spawn, never through a shell: each argument
// reaches the program as one argument, whatever characters it holds. A
// program name without "/" is searched on PATH.
#include <cstddef>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

// The standard streams of a program to start: a descriptor for each, or -1 for
// the caller's own.
struct TProgramStreams {
  int In = -1;
  int Out = -1;
  int Err = -1;
};

// Starts argv with the streams given, an empty signal mask and envp (nullptr:
// the caller's environment). 0 with pid set, or the errno of the failed start.
// No fork: the process may have threads, and a lock one of them holds would
// stay held in a forked child.
int SpawnProgram(pid_t& pid, const std::vector<std::string>& argv, const TProgramStreams& streams,
                 char* const* envp = nullptr);
// Waits for the child to end and reaps it; its wait status, or -1.
int WaitProgramStatus(pid_t pid);

// Starts argv; the child's pid, or -1 with err set to the errno of the failed
// start (the program missing or not executable included).
pid_t StartProgram(const std::vector<std::string>& argv, int& err);
// True once the child has ended (reaping it); exitCode is its status, or 128 +
// the signal that ended it.
bool ProgramEnded(pid_t pid, int& exitCode);
// Reaps the child in the background whenever it ends.
void ForgetProgram(pid_t pid);

struct TProgramRun {
  bool Started = false;
  int StartError = 0;     // errno of a failed start
  int ExitCode = -1;      // as ProgramEnded gives it
  std::string ErrorText;  // what the program wrote to its standard error (when collected)
  std::string Output;     // what it wrote to its standard output (when collected)
};

struct TProgramOptions {
  std::string Input;  // written to the program's standard input through a pipe, at most 64 KiB
  std::vector<std::string> EnvUnset;                         // names that leave the inherited environment
  std::vector<std::pair<std::string, std::string>> EnvSet;  // entries that replace or add
  bool CollectOutput = false;  // standard output into Output; otherwise the caller's
  bool CollectErrors = true;   // standard error into ErrorText (64 KiB at most); otherwise the caller's
};

// Runs argv to its end: every program the system runs and waits for is run
// here. The exit status comes back as the program gave it (128 + the signal
// that ended it); a program that could not be started is Started false with
// its errno, never an exit status.
TProgramRun RunProgram(const std::vector<std::string>& argv, const TProgramOptions& options);
// The same with input, envUnset and envSet as options and standard error collected.
TProgramRun RunProgram(const std::vector<std::string>& argv, const std::string& input,
                       const std::vector<std::string>& envUnset,
                       const std::vector<std::pair<std::string, std::string>>& envSet);
