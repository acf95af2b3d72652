#pragma once
// Trace and log channel of the data layer. Msg is a line sink that Active
// switches between the trace-file writer and an in-memory collector; Log
// appends to a separate log file.
#include <functional>
#include <memory>
#include <string>

#include "Classes.h"

using TOnDebug = std::function<void(const std::string& s)>;

class TDoDebug {
public:
  TDoDebug();
  virtual ~TDoDebug();
  TDoDebug(const TDoDebug&) = delete;
  TDoDebug& operator=(const TDoDebug&) = delete;

  // The current line sink: the file writer while active, the collector otherwise.
  TOnDebug Msg;
  std::string filename;
  std::string debugcomp;
  std::string exedetails;
  std::string Zlm_logfname;
  std::unique_ptr<TStringList> tracefile;
  bool isservice = false;
  bool bWriteFlag = true;

  bool Active() const { return fActive; }
  void SetActive(bool Value);

  void Log(const std::string& s);
  void clear() {}
  // Whether a line handed to Msg now is thrown away (the collector with
  // nothing to collect into), so that a caller may skip building a long one.
  bool Discards() const;

private:
  struct Collector {
    TDoDebug* self;
    void operator()(const std::string& s) const { self->CollectLine(s); }
  };
  bool fActive = false;
  void WriteToFile(const std::string& s);
  void CollectLine(const std::string& s);
};
