/*
 * Sets up what the service tests share. On the first call, Projects::get creates a fresh database
 * of one per-process name on each configured server, with the error-log table from the shipped
 * scripts. When the PostgreSQL superuser socket is reachable, it also creates two login roles with
 * odd names. A gtest global environment drops all of these after the tests. WriteProjectFolder
 * turns the databases into zlapps.xml entries and scrambled .pwd files, Lines splits a written
 * file at CR LF, and ExpectTrace matches those lines against patterns through a small backtracking
 * matcher.
 */
#include "ServiceTestUtil.h"

#include <unistd.h>

#include <filesystem>

#include "DataSet.h"
#include "DbConnection.h"
#include "Fields.h"
#include "SysUtils.h"
#include "TextFile.h"

namespace svctest {

// The connection is opened inside the constructor, so a Db only exists once connected. PgSuper
// relies on a failed open leaving this constructor as an exception.
Db::Db(const std::string& kind, const testsupport::ServerSettings& s) : c_(std::make_unique<TSQLConnection>()) {
  // Any kind other than "pg", "my" included, selects the MySQL driver.
  c_->DriverName = kind == "pg" ? "DevartPostgreSQL" : "DevartMySQL";
  c_->LoginPrompt = false;
  c_->Params.SetValue("HostName", s.host);
  c_->Params.SetValue("Port", IntToStr(s.port));
  c_->Params.SetValue("Database", s.database);
  c_->Params.SetValue("User_Name", s.user);
  c_->Params.SetValue("Password", s.password);
  c_->Open();
}

Db::~Db() = default;

void Db::exec(const std::string& sql) { c_->ExecuteDirect(sql); }

// Rows come back in result order, each with every column as text in select order. An empty result
// gives an empty vector.
std::vector<std::vector<std::string>> Db::rows(const std::string& sql) {
  TSQLQuery q;
  q.SetSQLConnection(c_.get());
  q.SQL().SetText(sql);
  q.Open();
  std::vector<std::vector<std::string>> out;
  for (; !q.Eof(); q.Next()) {
    std::vector<std::string> row;
    for (int i = 0; i < q.Fields().Count(); ++i) row.push_back(q.Fields().Fields(i).AsString());
    out.push_back(row);
  }
  return out;
}

namespace {

// The error-log table as an operator makes it, from the shipped script.
std::string LogTable(const std::string& kind) {
  // A kind other than "pg" reads the MariaDB script. KELDRUN_SOURCE_DIR is the source folder given
  // at build time.
  return testsupport::readFile(std::filesystem::path(KELDRUN_SOURCE_DIR) / "scripts/sql" /
                               (kind == "pg" ? "errorlog-postgresql.sql" : "errorlog-mariadb.sql"));
}

// Connects as postgres with no password through the socket folder. It gives null when the variable
// is unset or the connection fails, so callers treat the superuser as optional.
std::unique_ptr<Db> PgSuper(const testsupport::ServerSettings& pg) {
  const std::string sock = GetEnvironmentVariable("KELDRUN_PG_SOCKET_DIR");
  if (sock.empty()) return nullptr;
  testsupport::ServerSettings s = pg;
  s.host = sock;
  s.user = "postgres";
  s.password = "";
  s.database = "postgres";
  try {
    return std::make_unique<Db>("pg", s);
  } catch (const std::exception&) {
    return nullptr;
  }
}

// A new, empty database of that name with the error-log table, and a connection to it.
std::unique_ptr<Db> FreshDatabase(const std::string& kind, const testsupport::ServerSettings& server,
                                  const std::string& name) {
  // The admin session uses the server's configured database. Dropping first makes a leftover
  // database of the same name start empty again.
  Db admin(kind, server);
  admin.exec("drop database if exists " + name);
  admin.exec("create database " + name);
  testsupport::ServerSettings s = server;
  s.database = name;
  auto db = std::make_unique<Db>(kind, s);
  // The table is created through the new connection so that it lands in the new database.
  db->exec(LogTable(kind));
  return db;
}

struct Cleanup : ::testing::Environment {
  void TearDown() override { Projects::get().dropAll(); }
};

}  // namespace

// The local static is initialised once, on the first call. The object is never deleted, so Cleanup
// can still reach it through get after the tests.
Projects& Projects::get() {
  static Projects* p = [] {
    auto* pr = new Projects();
    const std::string pid = IntToStr(static_cast<int>(getpid()));
    pr->dbName = "kdrsvc_" + pid;
    pr->pg = testsupport::pgServer();
    pr->my = testsupport::myServer();
    if (pr->pg) {
      pr->pgDb = FreshDatabase("pg", *pr->pg, pr->dbName);
      if (auto su = PgSuper(*pr->pg)) {
        pr->oddRole = "kdr-" + pid;
        // Both names end in the process id, so concurrent test processes do not share roles.
        pr->hostileRole = "x;delete from public.zlerrorlog;--" + pid;
        for (const std::string& role : {pr->oddRole, pr->hostileRole}) {
          // Role names are quoted as identifiers, and the password is quoted as a string literal.
          su->exec("drop role if exists \"" + role + "\"");
          su->exec("create role \"" + role + "\" login password '" + pr->oddPassword + "'");
          // The grant runs in the project database, because that is where zlerrorlog lives.
          pr->pgDb->exec("grant all on zlerrorlog to \"" + role + "\"");
        }
      }
    }
    if (pr->my) pr->myDb = FreshDatabase("my", *pr->my, pr->dbName);
    ::testing::AddGlobalTestEnvironment(new Cleanup());
    return pr;
  }();
  return *p;
}

// Servers that are not configured have a null Db and are skipped.
void Projects::clearLogs() {
  if (pgDb) pgDb->exec("delete from zlerrorlog");
  if (myDb) myDb->exec("delete from zlerrorlog");
}

// pgDb is null when no PostgreSQL server is configured, so callers must check pg first. The same
// holds for myLog and my.
std::vector<std::vector<std::string>> Projects::pgLog() {
  return pgDb->rows("select username, sname, actname, errmsg, errdate from zlerrorlog");
}

std::vector<std::vector<std::string>> Projects::myLog() {
  return myDb->rows("select username, sname, actname, errmsg, errdate from zlerrorlog");
}

// The project connections are closed first so that no session of this process is still open in the
// database being dropped. The first error ends the cleanup and is reported as one test failure.
void Projects::dropAll() {
  pgDb.reset();
  myDb.reset();
  try {
    if (pg) {
      Db admin("pg", *pg);
      admin.exec("drop database if exists " + dbName);
      // The roles are dropped only if get created them, which is shown by oddRole being set.
      if (!oddRole.empty())
        if (auto su = PgSuper(*pg))
          for (const std::string& role : {oddRole, hostileRole}) su->exec("drop role if exists \"" + role + "\"");
    }
    if (my) Db("my", *my).exec("drop database if exists " + dbName);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "cleanup: " << e.what();
  }
}

// The output is the password length as four digits, then four digits per password character, then
// the key. Each group of four is the sum of that character's code and the mixing character's code
// at the same position.
std::string Scramble(const std::string& password) {
  const std::string mixing = "4821739056";
  const std::string key = mixing + "0010";
  std::string m = mixing;
  while (m.size() < password.size() + 1) m += '0';
  char buf[16];
  snprintf(buf, sizeof buf, "%04zu", password.size());
  std::string out = buf;
  for (size_t j = 0; j < password.size(); ++j) {
    // Both codes are read as unsigned, so each sum is at most 510 and always fits four digits.
    snprintf(buf, sizeof buf, "%04d", static_cast<unsigned char>(m[j]) + static_cast<unsigned char>(password[j]));
    out += buf;
  }
  return out + key;
}

// The name becomes the element's tag, and every field is inserted as given, with no escaping. The
// driver is fixed to "dbx" and the pwd element stays empty.
std::string ZlApps(const std::vector<Conn>& conns) {
  std::string x = "<connections>\r\n";
  for (const auto& c : conns)
    x += "<" + c.name + "><db>" + c.db + "</db><dbuser>" + c.dbuser + "</dbuser><dbcon>" + c.dbcon +
         "</dbcon><driver>dbx</driver><pwd></pwd></" + c.name + ">\r\n";
  return x + "</connections>\r\n";
}

std::string ZlProps(const std::string& list) {
  return "<props>\r\n<kdrconnections>" + list + "</kdrconnections>\r\n</props>\r\n";
}

// Names are appended to dir directly, so dir must end with a separator. Each dbuser is
// "user\database" and each dbcon is "host:port". Down points at port 1 on the same host.
void WriteProjectFolder(const std::string& dir) {
  Projects& p = Projects::get();
  std::vector<Conn> conns;
  if (p.pg) {
    const std::string host = p.pg->host + ":" + IntToStr(p.pg->port);
    conns.push_back({"PgOk", "postgresql", p.pg->user + "\\" + p.dbName, host});
    conns.push_back({"Down", "postgresql", p.pg->user + "\\" + p.dbName, p.pg->host + ":1"});
    if (!p.oddRole.empty()) {
      conns.push_back({"PgOdd", "postgresql", p.oddRole + "\\" + p.dbName, host});
      conns.push_back({"PgHostile", "postgresql", p.hostileRole + "\\" + p.dbName, host});
      // Both odd roles get a password file holding the same oddPassword.
      AtomicWriteFile(dir + p.oddRole + ".pwd", Scramble(p.oddPassword), 0600);
      AtomicWriteFile(dir + p.hostileRole + ".pwd", Scramble(p.oddPassword), 0600);
    }
    AtomicWriteFile(dir + p.pg->user + ".pwd", Scramble(p.pg->password), 0600);
  }
  if (p.my) {
    conns.push_back({"MyOk", "mariadb", p.my->user + "\\" + p.dbName, p.my->host + ":" + IntToStr(p.my->port)});
    // Both test servers share the user name and its password.
    if (!p.pg) AtomicWriteFile(dir + p.my->user + ".pwd", Scramble(p.my->password), 0600);
  }
  // The file is written even with no server configured, as an empty connections element.
  AtomicWriteFile(dir + "zlapps.xml", ZlApps(conns));
}

std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> out;
  std::string text;
  try {
    text = ReadFileBytes(path);
  } catch (const std::exception&) {
    return out;
  }
  size_t start = 0;
  // Example: "a\r\nb" gives "a" and "b<no CR LF>". Text ending in CR LF adds no empty last line,
  // and an empty file gives no lines.
  for (size_t pos; (pos = text.find("\r\n", start)) != std::string::npos; start = pos + 2)
    out.push_back(text.substr(start, pos - start));
  if (start < text.size()) out.push_back(text.substr(start) + "<no CR LF>");
  return out;
}

namespace {

// "9" a digit, "?" any character, others themselves.
bool Shape(const std::string& shape, const std::string& s, size_t j) {
  // The length check keeps the shape inside s. Callers only pass a j that is at most s.size().
  if (s.size() - j < shape.size()) return false;
  for (size_t k = 0; k < shape.size(); ++k) {
    const char c = s[j + k];
    if (shape[k] == '9' ? !(c >= '0' && c <= '9') : shape[k] != '?' && shape[k] != c) return false;
  }
  return true;
}

// Matches pattern p from index i against s from index j by recursion. "<*>" tries every end
// position, shortest first. "<t>" takes exactly 23 characters of the trace time's shape. Any other
// character must match literally.
bool Match(const std::string& p, size_t i, const std::string& s, size_t j) {
  if (i == p.size()) return j == s.size();
  if (p.compare(i, 3, "<*>") == 0) {
    for (size_t k = j; k <= s.size(); ++k)
      if (Match(p, i + 3, s, k)) return true;
    return false;
  }
  if (p.compare(i, 3, "<t>") == 0) return Shape("99/99/9999 99?99?99?999", s, j) && Match(p, i + 3, s, j + 23);
  // "<d>" matches ten characters shaped 99/99/9999 on their own. Otherwise it needs a blank after
  // them and at least one more character, and the time after the blank is not checked for shape.
  if (p.compare(i, 3, "<d>") == 0) {
    // The date, then a blank and the time unless it is midnight.
    if (!Shape("99/99/9999", s, j)) return false;
    if (Match(p, i + 3, s, j + 10)) return true;
    // This also stops the read of s[j + 10] when the date ends the line.
    if (j + 10 >= s.size() || s[j + 10] != ' ') return false;
    for (size_t k = j + 12; k <= s.size(); ++k)
      if (Match(p, i + 3, s, k)) return true;
    return false;
  }
  return j < s.size() && p[i] == s[j] && Match(p, i + 1, s, j + 1);
}

}  // namespace

void ExpectTrace(const std::vector<std::string>& lines, const std::vector<std::string>& patterns) {
  // The longer of the two lists decides the count, so an extra line or an extra pattern is a
  // failure.
  const size_t n = std::max(lines.size(), patterns.size());
  for (size_t i = 0; i < n; ++i) {
    const std::string line = i < lines.size() ? lines[i] : "<missing>";
    const std::string pat = i < patterns.size() ? patterns[i] : "<nothing more>";
    // The index checks come first, so the placeholder texts "<missing>" and "<nothing more>" are
    // never matched. Only the first mismatch is reported, with a line number counted from 1 and
    // the whole trace.
    if (i >= lines.size() || i >= patterns.size() || !Match(pat, 0, line, 0)) {
      std::string all;
      for (const auto& l : lines) all += "  " + l + "\n";
      ADD_FAILURE() << "trace line " << i + 1 << ": \"" << line << "\" does not match \"" << pat
                    << "\"\nwhole trace:\n" << all;
      return;
    }
  }
}

}  // namespace svctest
