#include "uDoDebug.h"

#include "SysUtils.h"
#include "TextFile.h"

namespace {

// Appends one CR LF line, with an empty line before a line that starts with ">>".
void AppendTraceLine(const std::string& path, const std::string& s) {
  AppendTextLine(path, s.compare(0, 2, ">>") == 0 ? "\r\n" + s : s);
}

}  // namespace

TDoDebug::TDoDebug() : tracefile(std::make_unique<TStringList>()) {
  SetActive(false);
  debugcomp.clear();
  Zlm_logfname.clear();
  isservice = false;
  bWriteFlag = true;
}

TDoDebug::~TDoDebug() {
  if (tracefile) tracefile->Clear();
}

void TDoDebug::SetActive(bool Value) {
  fActive = Value;
  if (filename.empty()) filename = "tracemsg.txt";
  // Every switch-on starts a fresh trace file; a failed delete is ignored.
  if (!isservice && Value && FileExists(filename)) DeleteFile(filename);
  if (Value) {
    Msg = [this](const std::string& s) { WriteToFile(s); };
    if (!isservice) WriteToFile(exedetails);
  } else {
    Msg = Collector{this};
  }
}

void TDoDebug::WriteToFile(const std::string& s) {
  if (!bWriteFlag) return;
  // Statements on the connection-number table would flood the trace.
  if (LowerCase(s).find("connectinfo") != std::string::npos) return;
  AppendTraceLine(filename, s);
}

void TDoDebug::CollectLine(const std::string& s) {
  if (!isservice && !debugcomp.empty()) tracefile->Add(s);
}

bool TDoDebug::Discards() const {
  const Collector* c = Msg.target<Collector>();
  return c && c->self == this && !fActive && (isservice || debugcomp.empty());
}

void TDoDebug::Log(const std::string& s) {
  if (isservice || Zlm_logfname.empty()) return;
  AppendTraceLine(Zlm_logfname, s);
}
