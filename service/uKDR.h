#pragma once
// TKeldrun: the service object. Its timer runs a pass over the projects of
// the props file "zlprops.xml": for each project a fresh database manager
// connects, prepares the connection, records a failure after the connection
// in the project's error log, and is freed. The trace of a tick is written to
// "ServiceCall.txt" at its end.
//
// A statement of a visit that waits on its server longer than the setting
// KELDRUN_STATEMENT_WAIT (seconds, default 60) ends the visit, and a stop
// request cuts the wait of the visit that runs at once.
#include <memory>
#include <mutex>
#include <string>

#include "Classes.h"
#include "ServerWait.h"
#include "ServiceHost.h"
#include "XmlDom.h"

class TDBManager;

class TKeldrun : public TService {
public:
  // ExeFolder: the folder that plays the executable's folder (props, trace,
  // connections and password files); empty means the executable's own.
  explicit TKeldrun(const std::string& ExeFolder = "", TMainLoop* Loop = nullptr);
  ~TKeldrun() override;

  // ---- the pass ----
  void Timer1Timer(TTimer* Sender);
  void ProcessProjects();
  void CreateDBManager();
  void LoadProps();
  std::string ConnectProject(const std::string& name);
  void CloseProject();
  // Adds one line; its control characters are written out (a line break as
  // "\n"), so that each call is exactly one line of the trace file.
  void AddTrace(const std::string& line);
  void SaveTrace();

  // ---- lifecycle ----
  void ServiceCreate(TService* Sender);
  void ServiceDestroy(TService* Sender);
  void Init();
  void ServiceLoadInfo();
  void ServiceExecute(TService* Sender);
  void ServiceBeforeInstall(TService* Sender);
  void ServiceAfterInstall(TService* Sender);
  void ServiceBeforeUninstall(TService* Sender);
  void ServiceAfterUninstall(TService* Sender);
  bool ServiceDelete();
  TServiceController GetServiceController() override;

  // The folder of the executable (or the one given at construction), with "/".
  std::string ExeFolder() const;

  bool IsFirstTime = false;
  std::string StartPath;
  std::string projs;
  std::unique_ptr<TDBManager> dbm;
  std::unique_ptr<TStringList> tracemsg;
  XmlDocument ZlProps;
  TTimer Timer1;

private:
  std::string exeFolder_;
  // The parse fault of the props file traced in the running pass.
  std::string propsFault_;
  // The service thread adds one line while the main thread may trace.
  std::mutex traceLock_;
  // Requested when the service stops: the visit's waits on a server end.
  db::WaitStop stopWaits_{"The statement was cancelled: the service is stopping"};
};

// Seconds a statement of a visit may wait on its server: the setting
// KELDRUN_STATEMENT_WAIT, a whole number above 0. Empty or anything else
// gives the default, and why it was not taken goes to *fault.
constexpr int kDefaultStatementWait = 60;
int StatementWait(const std::string& setting, std::string* fault);

// The position of the first argument that this program does not take, 0 when
// it takes them all: the switches of the kind of run, and after "INSTALL" or
// "UNINSTALL" in the first place a service name and a display name.
int UnknownArgument();
// How the program is called, for the program name given.
std::string UsageText(const std::string& program);

// The one service object (set by its constructor).
extern TKeldrun* Keldrun;
// The control handler: hands the code to the one service object's Controller.
void ServiceController(uint32_t CtrlCode);
