#pragma once
// Starting programs with posix_spawn, never through a shell: each argument
// reaches the program as one argument, whatever characters it holds. A
// program name without "/" is searched on PATH.
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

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
  std::string ErrorText;  // what the program wrote to its standard error
};

// Runs argv to its end. input is written to the program's standard input
// through a pipe (at most 64 KiB); its standard error is collected. envUnset
// names leave the inherited environment, envSet entries replace or add.
TProgramRun RunProgram(const std::vector<std::string>& argv, const std::string& input,
                       const std::vector<std::string>& envUnset,
                       const std::vector<std::pair<std::string, std::string>>& envSet);
