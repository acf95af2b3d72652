/*
 * Defines the global Application and Screen; Terminate logs only the first request until Reset.
 */
#include "Forms.h"

#include <cstdio>

TApplication Application;
TScreen Screen;

void TApplication::Terminate() {
  if (!terminated_.exchange(true)) {
    std::fprintf(stderr, "Application asked to end: stopping after the running pass\n");
    std::fflush(stderr);
  }
}
