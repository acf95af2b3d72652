// Stored procedures with inputs and outputs on the real test servers.
#include <unistd.h>

#include <gtest/gtest.h>

#include "StoredProc.h"
#include "SysUtils.h"
#include "TestSupport.h"

namespace {

// One server to call. label names the server in the suite, gives part of the routine's name and
// picks the drop statement. settings gives that server's connection settings or none, and create
// is the routine's SQL with %s where its name goes.
struct ProcServer {
  const char* label;
  const char* driverName;
  std::optional<testsupport::ServerSettings> (*settings)();
  const char* create;  // %s: the routine's name
};

class StoredProcServer : public ::testing::TestWithParam<ProcServer> {};

TEST_P(StoredProcServer, InputsGoInAndOutputsComeBack) {
  const ProcServer& s = GetParam();
  auto srv = s.settings();
  KELDRUN_REQUIRE(srv, std::string(s.label) + " test server");
  TSQLConnection c;
  c.DriverName = s.driverName;
  c.Params.SetValue("HostName", srv->host);
  c.Params.SetValue("Port", IntToStr(srv->port));
  c.Params.SetValue("Database", srv->database);
  c.Params.SetValue("User_Name", srv->user);
  c.Params.SetValue("Password", srv->password);
  // The process id keeps runs that share one server from creating or dropping each other's
  // routine.
  std::string name = "kp_" + std::string(s.label) + "_" + std::to_string(getpid());
  c.ExecuteDirect(StringReplace(s.create, "%s", name, rfReplaceAll));

  TSQLStoredProc sp;
  sp.SetSQLConnection(&c);
  sp.SetStoredProcName(UpperCase(name));
  // The four parameters keep the create statement's order: a and b go in, c and d come out.
  ASSERT_EQ(sp.Params().Count(), 4);
  EXPECT_EQ(sp.Params()[2].ParamType, ptOutput);
  sp.Params()[0].SetText("21");
  sp.Params()[1].SetText("it's");
  sp.ExecProc();
  EXPECT_EQ(sp.Params()[2].AsString(), "42");
  EXPECT_EQ(sp.Params()[3].AsString(), "it's!");
  // The PostgreSQL routine is a function and the MySQL one a procedure, so each needs its own
  // drop.
  c.ExecuteDirect(std::string(s.label) == "pg" ? "drop function " + name : "drop procedure " + name);

  sp.SetStoredProcName("kp_missing_routine");
  // The same object, renamed to a routine that does not exist, fails as soon as its parameters are
  // read.
  EXPECT_THROW(sp.Params(), EDatabaseError);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, StoredProcServer,
    ::testing::Values(
        ProcServer{"pg", "DevartPostgreSQL", testsupport::pgServer,
                   "create function %s(a integer, b varchar, out c integer, out d varchar) "
                   "language sql as $$ select a * 2, b || '!' $$"},
        ProcServer{"my", "DevartMySQL", testsupport::myServer,
                   "create procedure %s(in a int, in b varchar(20), out c int, out d varchar(30)) "
                   "begin set c = a * 2; set d = concat(b, '!'); end"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
