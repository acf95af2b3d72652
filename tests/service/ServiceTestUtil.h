#pragma once
// Shared pieces of the service tests: a project database per test process on
// each test server with its error-log table, the connections, props and
// stored password files of a service folder, and trace comparison.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"

class TSQLConnection;

namespace svctest {

// A statement runner and row reader on one server and database.
class Db {
public:
  // kind "pg" or "my"; host may be a socket folder for PostgreSQL.
  Db(const std::string& kind, const testsupport::ServerSettings& s);
  ~Db();
  void exec(const std::string& sql);
  std::vector<std::vector<std::string>> rows(const std::string& sql);

private:
  std::unique_ptr<TSQLConnection> c_;
};

// The per-process project databases "kdrsvc_<pid>" on both servers, each with
// an empty "zlerrorlog" before every test, and two PostgreSQL logins whose
// names are no identifiers: "kdr-<pid>" and a hostile one that reads as
// statements emptying the error-log table. Null members when a server is not
// configured.
struct Projects {
  static Projects& get();
  std::optional<testsupport::ServerSettings> pg, my;
  std::string dbName;    // same name on both servers
  std::string oddRole;   // empty when the PostgreSQL superuser socket is not reachable
  std::string oddPassword = "kdr_odd_pw";
  std::string hostileRole;  // empty with oddRole
  std::unique_ptr<Db> pgDb, myDb;
  void clearLogs();
  std::vector<std::vector<std::string>> pgLog();
  std::vector<std::vector<std::string>> myLog();
  void dropAll();
};

// The scrambled text of a stored password file.
std::string Scramble(const std::string& password);

// One element of "zlapps.xml".
struct Conn {
  std::string name, db, dbuser, dbcon;
};
std::string ZlApps(const std::vector<Conn>& conns);
std::string ZlProps(const std::string& list);

// The connection elements the pass tests use: PgOk, MyOk, PgOdd and
// PgHostile (the two odd logins), Down (closed port). Writes them and the password files into dir.
void WriteProjectFolder(const std::string& dir);

// The file's lines (CR LF ends); an unreadable file gives none.
std::vector<std::string> Lines(const std::string& path);

// Compares lines to patterns: "<t>" stands for the trace time, "<d>" for the
// short date and long time, "<*>" for any text.
void ExpectTrace(const std::vector<std::string>& lines, const std::vector<std::string>& patterns);

}  // namespace svctest
