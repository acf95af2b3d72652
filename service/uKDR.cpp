#include "uKDR.h"

#include <iostream>
#include <memory>

#include "DateUtils.h"
#include "SqlParse.h"
#include "SysUtils.h"
#include "TextFile.h"
#include "uDBManager.h"
#include "uServiceDebug.h"
#include "uXDS.h"

TKeldrun* Keldrun = nullptr;

namespace {

constexpr unsigned kFirstInterval = 30000;
constexpr unsigned kLongInterval = 43200000;  // 12 hours

// The date parts the service fixes; the time parts stay the locale's.
void SetDateSettings() {
  FormatSettings.DateSeparator = '/';
  FormatSettings.ShortDateFormat = "dd/mm/yyyy";
  FormatSettings.LongDateFormat = "dd/mm/yyyy hh:nn:ss";
}

// t of the trace lines.
std::string StampT() { return FormatDateTime("dd/mm/yyyy hh:nn:ss:zzzz", Now()); }
// d of the trace lines: short date and long time, the date alone at midnight.
std::string StampD() { return DateTimeToStr(Now()); }

std::string MessageOf(const std::exception& e) { return e.what(); }

// A trace line with its control characters written out ("\n", "\r", "\t",
// else "\x" and two hexadecimal digits): names and messages from outside can
// never break a line or forge one. "\" itself and UTF-8 text stay as they are.
std::string TraceLine(const std::string& line) {
  const auto isControl = [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c < 0x20 || c == 0x7F;
  };
  std::size_t i = 0;
  while (i < line.size() && !isControl(line[i])) ++i;
  if (i == line.size()) return line;
  std::string out = line.substr(0, i);
  for (; i < line.size(); ++i) {
    const char ch = line[i];
    if (!isControl(ch)) {
      out += ch;
      continue;
    }
    switch (ch) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        static const char hex[] = "0123456789abcdef";
        const auto c = static_cast<unsigned char>(ch);
        out += "\\x";
        out += hex[c >> 4];
        out += hex[c & 0xF];
      }
    }
  }
  return out;
}

// Says on standard error that a name or a display name given alone was not
// used: the names are taken only as a pair.
void WarnUnusedName(const std::string& acting) {
  const std::string name = ParamStr(2), display = ParamStr(3);
  if (name.empty() == display.empty() || IsRunSwitch(name) || IsRunSwitch(display)) return;
  std::cerr << "Warning: the " << (name.empty() ? "display name \"" + display : "service name \"" + name)
            << "\" was not used: a service name is taken only together with a display name after it"
               " (/INSTALL or /UNINSTALL, then Name \"Display name\"); this run acts on the service "
            << acting << std::endl;
}

}  // namespace

int UnknownArgument() {
  const std::string first = ParamStr(1);
  const bool named = IsRunSwitch(first) && !SameText(first.substr(1), "SILENT");
  for (int i = 1; i <= ParamCount(); ++i) {
    if (IsRunSwitch(ParamStr(i))) continue;
    // The service name, and the display name right after it.
    if (named && (i == 2 || (i == 3 && !IsRunSwitch(ParamStr(2))))) continue;
    return i;
  }
  return 0;
}

std::string UsageText(const std::string& program) {
  return "Usage: " + program + "\n"
         "         runs the service in the foreground (as systemd starts it)\n"
         "       " + program + " /INSTALL [Name \"Display name\"] [/SILENT]\n"
         "         writes, enables and starts the systemd unit Name.service (Keldrun.service)\n"
         "       " + program + " /UNINSTALL [Name \"Display name\"] [/SILENT]\n"
         "         stops the service, disables it and removes its unit\n"
         "       " + program + " --help | -h\n"
         "Switches begin with \"/\" or \"-\", in any case. A service name is taken only\n"
         "together with a display name; /SILENT leaves out the success message.\n";
}

void ServiceController(uint32_t CtrlCode) {
  if (Keldrun) Keldrun->Controller(CtrlCode);
}

TKeldrun::TKeldrun(const std::string& ExeFolder, TMainLoop* Loop)
    : Timer1(Loop), exeFolder_(ExeFolder.empty() ? std::string() : IncludeTrailingPathDelimiter(ExeFolder)) {
  SetName("Keldrun");
  DisplayName = "Keldrun";
  Interactive = true;
  Timer1.SetEnabled(false);
  Timer1.SetInterval(kFirstInterval);
  Timer1.OnTimer = [this](TTimer* t) { Timer1Timer(t); };
  OnCreate = [this](TService* s) { ServiceCreate(s); };
  OnDestroy = [this](TService* s) { ServiceDestroy(s); };
  OnExecute = [this](TService* s) { ServiceExecute(s); };
  BeforeInstall = [this](TService* s) { ServiceBeforeInstall(s); };
  AfterInstall = [this](TService* s) { ServiceAfterInstall(s); };
  BeforeUninstall = [this](TService* s) { ServiceBeforeUninstall(s); };
  AfterUninstall = [this](TService* s) { ServiceAfterUninstall(s); };
  if (!exeFolder_.empty() && ServiceMsgFile.empty()) ServiceMsgFile = exeFolder_ + "servicemsg.txt";
  Keldrun = this;
}

TKeldrun::~TKeldrun() {
  Timer1.SetEnabled(false);
  if (Keldrun == this) Keldrun = nullptr;
}

std::string TKeldrun::ExeFolder() const { return exeFolder_.empty() ? ExePath() : exeFolder_; }

// ---- the pass ------------------------------------------------------------------

void TKeldrun::Timer1Timer(TTimer* /*Sender*/) {
  try {
    SetDateSettings();
    StartPath = ExeFolder();
    SetCurrentDir(StartPath);  // the connections file is read from the current folder
    AddTrace("Calling Timer1Timer");
    AddTrace("Service called on " + StampT());
    ProcessProjects();
  } catch (const std::exception& e) {
    AddTrace("Service end on " + StampT() + " with error : " + MessageOf(e));
  }
  // The first tick ends the 30-second rhythm whatever happened before, also
  // when the creation failed and left IsFirstTime False.
  IsFirstTime = false;
  if (Timer1.Interval() != kLongInterval) Timer1.SetInterval(kLongInterval);
  AddTrace("Service end on " + StampT());
  SaveTrace();
}

void TKeldrun::ProcessProjects() {
  AddTrace("ProcessProjects Executing Date and Time : " + StampD());
  propsFault_.clear();
  std::string waitFault;
  const int statementWait = StatementWait(GetEnvironmentVariable("KELDRUN_STATEMENT_WAIT"), &waitFault);
  if (!waitFault.empty()) AddTrace(waitFault);
  std::unique_ptr<TXDS> xds;
  // A dataset a visit failed to free is released whatever ends the pass.
  auto clearObjects = [&] {
    if (!xds) return;
    const std::unique_ptr<TXDS> owned = std::move(xds);
    if (owned->Active()) owned->close();
  };
  try {
    if (projs.empty()) {
      CreateDBManager();
      LoadProps();
      projs = dbm->gf->GetRegistry("kdrconnections");
      CloseProject();
    }
    // The list never changes once read: each visit takes the next item where
    // the last one ended instead of counting from the start.
    std::size_t next = 0;
    for (;;) {
      // After a stop request no further project is visited; they wait for the next start.
      if (Terminated()) break;
      CreateDBManager();
      LoadProps();
      dbm->gf->execActName = "KdrUpdate";
      // The item untrimmed; empty past the last one.
      std::string name;
      if (next != std::string::npos && next <= projs.size()) {
        const std::size_t comma = projs.find(',', next);
        name = projs.substr(next, comma == std::string::npos ? std::string::npos : comma - next);
        next = comma == std::string::npos ? std::string::npos : comma + 1;
      }
      AddTrace("Project Name - " + name);
      if (name.empty()) {
        CloseProject();
        break;
      }
      // Each statement of the visit, to its error-log write, waits at most
      // statementWait; once a wait was cut the rest of the visit sends nothing.
      const db::WaitScope visitBound(0, statementWait, &stopWaits_);
      bool failedConnect = false;
      try {
        if (ConnectProject(name) != "connected") {
          failedConnect = true;
        } else {
          xds.reset(dbm->GetXDS(nullptr));
          if (dbm->Connection->DbType == "postgre") {
            const std::string& pn = dbm->Connection->ProjectName;
            if (!pn.empty()) {
              // The schema is the user part of the connection's user text,
              // quoted when it is no plain identifier.
              const std::string schema = pn.substr(0, pn.find('\\'));
              xds->SetSqlText("SET SEARCH_PATH TO " + SqlIdentifier(schema) + ",public");
              xds->execsql();
            }
            xds->close();
          }
          {
            const std::unique_ptr<TXDS> owned = std::move(xds);
            if (owned->Active()) owned->close();
          }
          CloseProject();
        }
      } catch (const std::exception& e) {
        const std::string msg = MessageOf(e);
        AddTrace("Error in ProcessProjects : " + msg);
        // Neither failure ends the visit, and neither goes unseen.
        try {
          if (dbm) dbm->update_errorlog(name, msg);
        } catch (const std::exception& w) {
          AddTrace("Error in ProcessProjects update_errorlog : " + MessageOf(w));
        }
        try {
          clearObjects();
        } catch (const std::exception& c) {
          AddTrace("Error in ProcessProjects object clearing : " + MessageOf(c));
        }
      }
      if (!failedConnect) {
        try {
          CloseProject();
        } catch (...) {
        }
      }
    }
  } catch (const std::exception&) {
    try {
      clearObjects();
    } catch (const std::exception& e) {
      AddTrace("Error in ProcessProjects object clearing : " + MessageOf(e));
    }
    throw;
  }
  try {
    clearObjects();
  } catch (const std::exception& e) {
    AddTrace("Error in ProcessProjects object clearing : " + MessageOf(e));
    throw;
  }
  AddTrace("ProcessProjects Execution Completed");
}

int StatementWait(const std::string& setting, std::string* fault) {
  if (setting.empty()) return kDefaultStatementWait;
  int seconds = 0;
  bool digits = true;
  for (char c : setting) digits = digits && c >= '0' && c <= '9';
  if (digits && setting.size() <= 9 && TryStrToInt(setting, seconds) && seconds > 0) return seconds;
  if (fault)
    *fault = "KELDRUN_STATEMENT_WAIT \"" + setting + "\" is no whole number of seconds above 0; " +
             IntToStr(kDefaultStatementWait) + " holds";
  return kDefaultStatementWait;
}

void TKeldrun::CreateDBManager() {
  dbm.reset();
  AddTrace("Creating dbmanager...");
  dbm = std::make_unique<TDBManager>();
  dbm->gf->StartPath = StartPath;
  dbm->remoteOpen = false;
  dbm->gf->ShortDateFormat.DateSeparator = FormatSettings.DateSeparator;
  dbm->gf->ShortDateFormat.ShortDateFormat = FormatSettings.ShortDateFormat;
  dbm->gf->ShortDateFormat.LongDateFormat = FormatSettings.LongDateFormat;
  AddTrace("Start Path : " + dbm->gf->StartPath);
  AddTrace("Creating dbmanager Completed...");
}

void TKeldrun::LoadProps() {
  if (projs.empty()) {
    const std::string path = StartPath + "zlprops.xml";
    std::string text;
    if (FileExists(path)) {
      TStringList lines;
      lines.LoadFromFile(path);  // a read failure leaves the pass
      text = lines.Text();
    }
    try {
      ZlProps = XmlDocument::parse(text.empty() ? "<root/>" : text, XmlFileSource("props file", path));
    } catch (const EXmlError& e) {
      // A pass reads the file twice while the list is empty: the same fault is traced once.
      if (e.Message != propsFault_) AddTrace(e.Message);
      propsFault_ = e.Message;
      if (ZlProps.isNull()) ZlProps = XmlDocument::parse("<root/>");
    }
  }
  // Every manager reads the one document; it gets a copy of its own only when
  // it would change it (SetRegistry).
  dbm->gf->ShareProps(ZlProps);
  const XmlNode root = ZlProps.documentElement();
  if (root.hasAttribute("getfrom")) dbm->gf->structGetFrom = root.attribute("getfrom");
  if (root.hasAttribute("setto")) dbm->gf->structSetTo = root.attribute("setto");
}

std::string TKeldrun::ConnectProject(const std::string& name) {
  AddTrace("Connecting to project - " + name);
  dbm->gf->RemoteLogin = false;
  dbm->gf->exepath = StartPath;
  std::string result;
  dbm->SetDefaultValues = false;
  // The data layer's log lines of the visit (a refused connect's reason and
  // the like) go to the journal, one line each.
  dbm->OnLog = [name](const std::string& line) {
    std::cerr << TraceLine("Project " + name + ": " + line) << std::endl;
  };
  bool failed = false;
  try {
    dbm->ConnectToDatabase(name);
  } catch (const std::exception& e) {
    dbm->ErrorStr = MessageOf(e);
    failed = true;  // also when the message is empty
  }
  if (failed || !dbm->ErrorStr.empty()) {
    AddTrace("Connecting to project error : " + dbm->ErrorStr);
    CloseProject();
    return result;
  }
  dbm->gf->connectionname = name;
  AddTrace("Connecting to project - " + name + " - successfully completed...");
  result = "connected";
  return result;
}

void TKeldrun::CloseProject() {
  AddTrace("Closing Project");
  // dbm is nil before the manager goes. Freeing it cannot fail outward: each
  // step of its teardown catches and traces its own failure.
  dbm.reset();
  AddTrace("Closing Project completed");
}

void TKeldrun::AddTrace(const std::string& line) {
  std::lock_guard<std::mutex> g(traceLock_);
  if (!tracemsg) tracemsg = std::make_unique<TStringList>();
  tracemsg->Add(TraceLine(line));
}

void TKeldrun::SaveTrace() {
  std::lock_guard<std::mutex> g(traceLock_);
  if (!tracemsg) return;
  if (Trim(StartPath).empty()) StartPath = ExeFolder();
  // Replaced whole; on a failure the lines stay for the next save. Written in
  // blocks: a long pass's text is never held whole beside its lines.
  TAtomicFileWriter file(StartPath + "ServiceCall.txt");
  constexpr std::size_t kBlock = 64 * 1024;
  std::string block;
  block.reserve(kBlock);
  for (int i = 0; i < tracemsg->Count(); ++i) {
    block.append(tracemsg->Strings(i)).append("\r\n");
    if (block.size() >= kBlock) {
      file.Write(block.data(), block.size());
      block.clear();
    }
  }
  file.Write(block.data(), block.size());
  file.Commit();
  tracemsg.reset();
}

// ---- lifecycle -------------------------------------------------------------------

void TKeldrun::ServiceCreate(TService* /*Sender*/) {
  try {
    SetDateSettings();
    Init();
    IsFirstTime = true;
    StartPath = ExeFolder();
    SetCurrentDir(StartPath);
    AddTrace("Calling ServiceCreate");
  } catch (const std::exception& e) {
    AddTrace("Service end with error on " + StampT() + " with error : " + MessageOf(e));
  }
  AddTrace("Start Path : " + StartPath);
}

void TKeldrun::ServiceDestroy(TService* /*Sender*/) {}

void TKeldrun::Init() {
  ServiceLoadInfo();
  projs.clear();
  ZlProps = XmlDocument();
  AddTrace("Date and Time : " + StampD());
  AddTrace("Service Name : " + ServiceInstanceName);
  AddTrace("Init Executing");
}

void TKeldrun::ServiceLoadInfo() {
  AddTrace("Calling ServiceLoadInfo");
  if (!ParamStr(2).empty() && !ParamStr(3).empty()) {
    SetName(ParamStr(2));  // only an identifier is accepted
    DisplayName = ParamStr(3);
  }
  ServiceInstanceName = Name();
  if (Trim(ServiceInstanceName).empty()) ServiceInstanceName = "Keldrun";
}

void TKeldrun::ServiceExecute(TService* /*Sender*/) {
  AddTrace("Calling ServiceExecute");
  // A run killed while it saved its trace left the temporary file behind. The
  // trace is this service's alone and this run holds the folder's lock, so no
  // writer of it is at work.
  for (const std::string& failure : RemoveStaleTempFiles(ExeFolder() + "ServiceCall.txt")) AddTrace(failure);
  stopWaits_.reset();
  Timer1.SetEnabled(true);
  while (!Terminated()) ServiceThread()->ProcessRequests(true);
  // The visit that runs ends now, also while a statement waits on its server.
  stopWaits_.request();
  Timer1.SetEnabled(false);
}

void TKeldrun::ServiceBeforeInstall(TService* /*Sender*/) {
  AddTrace("Calling ServiceBeforeInstall");
  ServiceLoadInfo();
  WarnUnusedName(ServiceInstanceName);
}

void TKeldrun::ServiceAfterInstall(TService* /*Sender*/) {
  AddTrace("Calling ServiceAfterInstall");
  // The Run value exists only on Windows; the systemd unit starts the service at boot.
  ServiceLoadInfo();
  AddTrace("ServiceInstanceName " + ServiceInstanceName);
  // The install stands whether the service started or not; a failed start is
  // said on standard error, not lost.
  std::string why;
  if (!StartInstalledService("", ServiceInstanceName, &why))
    std::cerr << "Warning: the service " << ServiceInstanceName << " is installed but did not start: " << why
              << "; see \"journalctl -u " << ServiceInstanceName << ".service\"" << std::endl;
}

void TKeldrun::ServiceBeforeUninstall(TService* /*Sender*/) {
  AddTrace("Calling ServiceBeforeUninstall");
  ServiceLoadInfo();
  WarnUnusedName(ServiceInstanceName);
  std::string stillRunning;
  StopInstalledService("", ServiceInstanceName, &stillRunning);
  bool hasTrace;
  {
    std::lock_guard<std::mutex> g(traceLock_);
    hasTrace = tracemsg != nullptr;
  }
  if (hasTrace) SaveTrace();
  // A running service is not left without its unit: the uninstall fails here,
  // before anything is disabled or removed.
  if (!stillRunning.empty()) {
    const std::string failure = "the service " + ServiceInstanceName + " did not stop: " + stillRunning +
                                "; nothing was disabled or removed";
    ServiceMessage("Error while Stoping the service : " + failure);
    throw Exception(failure);
  }
}

void TKeldrun::ServiceAfterUninstall(TService* /*Sender*/) {
  AddTrace("Calling ServiceAfterUninstall");
  ServiceDelete();
}

bool TKeldrun::ServiceDelete() {
  AddTrace("Calling ServiceDelete");
  // The Run value and the service's registry key exist only on Windows.
  return true;
}

TServiceController TKeldrun::GetServiceController() { return &ServiceController; }
