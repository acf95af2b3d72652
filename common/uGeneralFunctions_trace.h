#pragma once
// Trace and log lines of the shared object's helpers: trace lines go to
// DoDebug.Msg, log lines "<prefix>\uGeneralFunctions\<text>" to DoDebug.Log.
#include <string>

#include "uGeneralFunctions.h"

inline void GfTrace(TGeneralFunctions& gf, const std::string& s) {
  if (gf.DoDebug && gf.DoDebug->Msg) gf.DoDebug->Msg(s);
}

inline void GfLogLine(TGeneralFunctions& gf, const std::string& line) {
  if (gf.DoDebug) gf.DoDebug->Log(line);
}

inline void GfLog(TGeneralFunctions& gf, const std::string& text) {
  GfLogLine(gf, gf.Zlm_logstr + "\\uGeneralFunctions\\" + text);
}
