// Memo, blob and stream values, stored procedures, field-type letters and
// compressed byte arrays of the dataset: round trips on the PostgreSQL and
// MariaDB test servers (dbExpress records, and ADO records over both ODBC data
// sources), statement texts over the recording driver.
#include <gtest/gtest.h>

#include "DataSet.h"
#include "RecordingDriver.h"
#include "XDSTestUtil.h"
#include "uCompress.h"
#include "uXDS.h"

using testsupport::DriverScript;
using testsupport::ScopedRecordingDrivers;
using xdstest::Capture;
using xdstest::OwnedConnection;
using xdstest::uniqueName;

// Gives the tests a way to call the dataset's ByteArrayToStream with a byte vector and get its
// text back; the last test hands it a compressed stream's bytes and expects the unpacked text, or
// the empty text when the bytes are damaged.
struct XDSBlobAccess {
  static std::string ByteArrayToStream(TXDS& ds, const std::vector<uint8_t>& bytes) {
    return ds.ByteArrayToStream(bytes);
  }
};

namespace {

// Every byte value from 0 to 255 once, in ascending order (256 bytes), so a round trip meets NUL,
// quotes, backslash and bytes above 127 in one value.
std::string AllBytes() {
  std::string s;
  for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
  return s;
}

// Bytes that look random, so nothing on the way can shrink or pattern them.
std::string NoiseBytes(size_t n) {
  // Starts as n NUL bytes; the loop then overwrites each one, so the length is exactly n.
  std::string s(n, '\0');
  // A fixed nonzero seed gives the same bytes on every run, so a failure repeats; with a seed of
  // zero the shifts below would keep the state at zero and give only NULs.
  uint32_t x = 2463534242u;
  for (char& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // Only the low byte of each new state is kept.
    c = static_cast<char>(x);
  }
  return s;
}

// Text of about n bytes: words, quotes, backslashes, line breaks and two-byte
// letters, with no blank at either end.
std::string NoiseText(size_t n) {
  // One piece is 19 bytes: backslash, single and double quotes, two two-byte letters and a CR LF,
  // which are the characters a statement text or a trim could change.
  const std::string piece = "w\\x 'q' \"d\" \xc3\xa9t\xc3\xa9\r\n";
  // The leading "a" and the closing "z" keep blanks and line breaks off both ends, so the trimming
  // memo reader gives this text back unchanged; the result is between n-18 and n bytes long, and
  // "az" when n is below 20.
  std::string s = "a";
  while (s.size() + piece.size() < n) s += piece;
  return s + "z";
}

// Equality without a diff of megabytes: the sizes and the first difference.
::testing::AssertionResult SameBytes(const std::string& got, const std::string& want) {
  // On a mismatch, at stops at the first differing index, or at the shorter length when one string
  // is a prefix of the other.
  if (got == want) return ::testing::AssertionSuccess();
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  return ::testing::AssertionFailure() << "got " << got.size() << " bytes, want " << want.size()
                                       << "; first difference at " << at;
}

// Runs a statement that returns no rows; the dataset keeps the text until the next SetSqlText.
void exec(TXDS& ds, const std::string& sql) {
  ds.SetSqlText(sql);
  ds.execsql();
}

// label selects how record() connects: "pg" and "my" through dbExpress to the configured servers,
// other labels through an ODBC data source. A label containing "pg" also selects PostgreSQL column
// types and SQL in the tests.
struct Backend {
  const char* label;
  // Compared against "ado" by ado().
  const char* driver;  // "dbx" or "ado"
  const char* dbType;
  // Column types for b and m in the table that table() creates.
  const char* blobType;
  const char* memoType;
};

// Owns the settings, the log and trace capture, and every record and dataset a test makes, so each
// one lives until the fixture ends.
class XDSBlobBase {
protected:
  // cap is built from gf, which works because gf is declared first and so is constructed first.
  XDSBlobBase() : cap(gf) {}

  // The record of a backend, or nullptr (with the reason) when its server is not configured.
  OwnedConnection* record(const Backend& b, std::string& missing) {
    // The record is kept in conns_ even when nullptr is returned below, so the fixture frees it
    // either way.
    conns_.push_back(std::make_unique<OwnedConnection>(b.driver, b.dbType));
    OwnedConnection& c = *conns_.back();
    const std::string label = b.label;
    if (label == "pg" || label == "my") {
      auto srv = label == "pg" ? testsupport::pgServer() : testsupport::myServer();
      if (!srv) {
        missing = label == "pg" ? "PostgreSQL test server" : "MariaDB test server";
        return nullptr;
      }
      // Points the dbExpress record at the server's settings with the matching driver name.
      xdstest::pointDbx(*c.rec.dbx, label == "pg" ? "postgresql" : "mysql", *srv);
    } else {
      auto dsn = label == "odbc_pg" ? testsupport::odbcPgDsn() : testsupport::odbcMyDsn();
      if (!dsn) {
        missing = "ODBC data source " + label;
        return nullptr;
      }
      // An ODBC record only needs the data source name; the server behind it comes from the DSN.
      c.rec.ado->ConnectionString = "DSN=" + *dsn;
    }
    return &c;
  }
  TXDS& dataset(OwnedConnection& c) { return dataset(c.get()); }
  TXDS& dataset(pConnection c) {
    // Names run "xds0", "xds1" and so on by count, so each dataset of one fixture gets a different
    // name; all of them share gf.
    sets_.push_back(std::make_unique<TXDS>("xds" + std::to_string(sets_.size()), nullptr, c, &gf));
    return *sets_.back();
  }
  // A dataset on a new record of the backend, or nullptr as record() gives.
  TXDS* serverDataset(const Backend& b, std::string& missing) {
    OwnedConnection* c = record(b, missing);
    return c ? &dataset(*c) : nullptr;
  }
  // A path in the capture's temporary directory, used for the files that the blob and memo calls
  // read and write.
  std::string file(const std::string& name) const { return (cap.dir.path() / name).string(); }

  TGeneralFunctions gf;
  Capture cap;
  // Members are destroyed in reverse order, so sets_ (declared after) goes first and no dataset
  // outlives its record.
  std::vector<std::unique_ptr<OwnedConnection>> conns_;  // outlive their datasets
  std::vector<std::unique_ptr<TXDS>> sets_;
};

// Parameterized by Backend; each test gets a fresh table through table() and reads it back through
// readRow().
class XDSBlobServer : public XDSBlobBase, public ::testing::TestWithParam<Backend> {
protected:
  // A table with one row (id 1) on the backend; dropped at the end of the test.
  TXDS* table() {
    std::string missing;
    OwnedConnection* c = record(GetParam(), missing);
    if (!c) return nullptr;
    conn = c;
    TXDS& ds = dataset(*c);
    // The label goes into the name, so the four backends never share a table.
    t = uniqueName(std::string("xds_blob_") + GetParam().label);
    // Clears a table left behind by an earlier run that did not reach TearDown.
    exec(ds, "drop table if exists " + t);
    // Substring match, so "odbc_pg" also gets the serial column.
    const bool pg = std::string(GetParam().label).find("pg") != std::string::npos;
    // Column n auto-increments on both servers; FieldTypeLetters checks how each client reports
    // it.
    exec(ds, "create table " + t + " (id int primary key, b " + GetParam().blobType + ", m " + GetParam().memoType +
                 ", n " + (pg ? "serial" : "int auto_increment unique") + ")");
    exec(ds, "insert into " + t + " (id) values (1)");
    return &ds;
  }
  void TearDown() override {
    // t is set only once table() got a record, so a skipped backend drops nothing.
    if (t.empty()) return;
    TXDS& ds = dataset(*conn);
    exec(ds, "drop table " + t);
  }
  // Opens the row on a fresh dataset and hands it to read.
  void readRow(const std::function<void(TXDS&)>& read) {
    // A new dataset for each read, so the value comes from the server and not from the writing
    // dataset.
    TXDS& q = dataset(*conn);
    q.SetSqlText("select b, m from " + t + " where id = 1");
    q.open();
    read(q);
    q.close();
  }
  bool ado() const { return std::string(GetParam().driver) == "ado"; }

  OwnedConnection* conn = nullptr;
  std::string t;
};

// var is declared outside the do-while so the test body can use it. A backend that is missing
// fails the test in CI and skips it elsewhere.
#define REQUIRE_TABLE(var)                                                                                 \
  TXDS* var = table();                                                                                     \
  do {                                                                                                     \
    if (!var) {                                                                                            \
      if (::testsupport::inCI()) FAIL() << GetParam().label << " is not reachable (CI=true)";              \
      GTEST_SKIP() << GetParam().label << " is not configured; run through scripts/test";                 \
    }                                                                                                      \
  } while (0)

TEST_P(XDSBlobServer, BlobsRoundTripThroughFilesAndStreams) {
  REQUIRE_TABLE(ds);
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"bytes 0 to 255", AllBytes()},
      {"backslashes and NUL", std::string("a\\b\0c\\\\0'x\\x00", 15)},
      {"1 MiB", NoiseBytes(1 << 20)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::writeFile(file("in"), c.bytes);
    // First a round trip through files: the bytes of "in" go into column b of row 1, then back out
    // into "out".
    ds->WriteBlob("b", t, "id = 1", file("in"));
    readRow([&](TXDS& q) { q.ReadBlob("b", file("out")); });
    EXPECT_TRUE(SameBytes(testsupport::readFile(file("out")), c.bytes));

    TStringStream in(c.bytes);
    in.SetPosition(in.Size());  // the whole stream goes, wherever it stands
    // The last argument is true for the binary column here and false at the memo writes below.
    ds->WriteStream("b", t, "id = 1", in, true);
    // out already holds "prefix" and stands at its end, so the check below shows the read appends
    // at the position instead of replacing the content.
    TStringStream out("prefix");
    out.SetPosition(out.Size());
    // Here the second argument is "tstructs"; the memo read passes "memos".
    readRow([&](TXDS& q) { q.ReadStream("b", "tstructs", out); });
    EXPECT_TRUE(SameBytes(out.DataString(), "prefix" + c.bytes));
    // ADO leaves the structure stream at its start, dbExpress after the value.
    EXPECT_EQ(out.Position(), ado() ? 0 : out.Size());
  }
}

TEST_P(XDSBlobServer, MemosRoundTripTrimmed) {
  REQUIRE_TABLE(ds);
  const struct {
    const char* name;
    std::string written, read;
  } cases[] = {
      {"a word with blanks and a line break", "  word \r\n", "word"},
      {"backslashes, quotes, letters", "C:\\temp\\x 'q' \"d\" gr\xc3\xbc\xc3\x9f" "e", "C:\\temp\\x 'q' \"d\" gr\xc3\xbc\xc3\x9f" "e"},
      {"1 MiB", NoiseText(1 << 20), NoiseText(1 << 20)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::writeFile(file("in"), c.written);
    // Memos are read back with blanks and line breaks cut from both ends: "  word \r\n" comes back
    // as "word", while the inner quotes, backslashes and letters stay.
    ds->WriteMemo("m", t, "id = 1", file("in"));
    readRow([&](TXDS& q) { q.ReadMemo("m", file("out")); });
    EXPECT_TRUE(SameBytes(testsupport::readFile(file("out")), c.read));

    TStringStream in(c.written);
    // The written value is untrimmed; the read below gives the trimmed text through the stream as
    // well.
    ds->WriteStream("m", t, "id = 1", in, false);
    TStringStream out;
    readRow([&](TXDS& q) { q.ReadStream("m", "memos", out); });
    EXPECT_TRUE(SameBytes(out.DataString(), c.read));
    // For memos, both drivers leave the stream after the value, unlike the blob read through ADO.
    EXPECT_EQ(out.Position(), out.Size());
  }
}

// A subclass of its own, so the packet test runs only on the two MariaDB backends that are listed
// for it.
class XDSBlobMariaDb : public XDSBlobServer {};

TEST_P(XDSBlobMariaDb, AValueOverThePacketLimitIsRefusedBeforeItIsSent) {
  REQUIRE_TABLE(ds);
  TXDS& q = dataset(*conn);
  q.SetSqlText("select @@max_allowed_packet as n");
  q.open();
  // The server's own limit, read each time, so the test follows whatever the server is set to.
  const int64_t limit = StrToInt64(q.fieldbyname("n")->AsString());
  q.close();
  // One byte over the limit.
  testsupport::writeFile(file("big"), NoiseBytes(static_cast<size_t>(limit) + 1));
  try {
    ds->WriteBlob("b", t, "id = 1", file("big"));
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    // The refusal names the server variable, so the message tells what to raise.
    EXPECT_NE(e.Message.find("max_allowed_packet"), std::string::npos) << e.Message;
  }
  // Still connected: the next statement runs on the same session.
  testsupport::writeFile(file("in"), "small");
  // Same dataset and record after the refusal: this write and the read below would fail if the
  // session had been dropped.
  ds->WriteBlob("b", t, "id = 1", file("in"));
  readRow([&](TXDS& r) { r.ReadBlob("b", file("out")); });
  EXPECT_EQ(testsupport::readFile(file("out")), "small");
}

TEST_P(XDSBlobServer, FieldTypeLetters) {
  REQUIRE_TABLE(ds);
  const bool pg = std::string(GetParam().label).find("pg") != std::string::npos;
  TXDS& q = dataset(*conn);
  q.SetSqlText(pg ? "select 1::smallint as si, 2::bigint as bi, 1.5::numeric(6,2) as nu, 2.5::float8 as fl, "
                    "now()::timestamp as ts, current_date as da, true as bo, 'x'::varchar(5) as vc, b, m, n from " +
                        t
                  : "select cast(1 as signed) as bi, cast(1.5 as decimal(6,2)) as nu, now() as ts, curdate() as da, "
                    "'x' as vc, b, m, n from " +
                        t);
  q.open();
  // Letters as asserted: integers and decimals give "n", timestamps and dates give "d", and
  // varchar, blob and memo give "c".
  std::vector<std::pair<std::string, std::string>> cases = {{"bi", "n"}, {"nu", "n"}, {"ts", "d"}, {"da", "d"},
                                                            {"vc", "c"}, {"b", "c"},  {"m", "c"}};
  if (pg) {
    // PostgreSQL adds smallint and float8, both "n", and boolean, which is "c".
    cases.insert(cases.end(), {{"si", "n"}, {"fl", "n"}, {"bo", "c"}});
  }
  // Auto-increment where the client library says so; libpq does not.
  cases.push_back({"n", std::string(GetParam().label) == "pg" ? "n" : "c"});
  for (const auto& [field, letter] : cases) {
    EXPECT_EQ(q.GetFieldType(field), letter) << field;
    EXPECT_EQ(q.fieldbyname(field)->name, field);
  }
  // An unknown field raises instead of giving a letter.
  EXPECT_ANY_THROW(q.GetFieldType("nosuchfield"));
  q.close();
}

// The last argument names each instance by its label, which is what appears in the test names.
INSTANTIATE_TEST_SUITE_P(Backends, XDSBlobServer,
                         ::testing::Values(Backend{"pg", "dbx", "postgre", "bytea", "text"},
                                           Backend{"my", "dbx", "mysql", "longblob", "longtext"},
                                           Backend{"odbc_pg", "ado", "postgre", "bytea", "text"},
                                           Backend{"odbc_my", "ado", "mysql", "longblob", "longtext"}),
                         [](const auto& info) { return std::string(info.param.label); });
INSTANTIATE_TEST_SUITE_P(Backends, XDSBlobMariaDb,
                         ::testing::Values(Backend{"my", "dbx", "mysql", "longblob", "longtext"},
                                           Backend{"odbc_my", "ado", "mysql", "longblob", "longtext"}),
                         [](const auto& info) { return std::string(info.param.label); });

// create makes a routine with inputs a, b, c and outputs x = a*2 and y = b (or "<null>") joined to
// c; create0 makes one without parameters that inserts a row into %t.
struct ProcBackend {
  Backend backend;
  const char* create;   // %s: the routine's name
  const char* create0;  // %s: the routine's name, %t: a table
};

class XDSStoredProc : public XDSBlobBase, public ::testing::TestWithParam<ProcBackend> {};
class XDSBlobTest : public XDSBlobBase, public ::testing::Test {};

TEST_P(XDSStoredProc, InputsOutputsAndEmptyItems) {
  std::string missing;
  OwnedConnection* c = record(GetParam().backend, missing);
  KELDRUN_REQUIRE(c, missing);
  TXDS& ds = dataset(*c);
  const std::string name = uniqueName("kp_" + std::string(GetParam().backend.label));
  const std::string t = uniqueName("xds_sp_" + std::string(GetParam().backend.label));
  exec(ds, "create table " + t + " (id int)");
  // Every %s becomes the routine's name.
  exec(ds, StringReplace(GetParam().create, "%s", name, rfReplaceAll));
  // %s is replaced before %t, giving the routine name_0 and the table t.
  exec(ds, StringReplace(StringReplace(GetParam().create0, "%s", name + "_0", rfReplaceAll), "%t", t, rfReplaceAll));
  const struct {
    const char* invars;
    const char* outvars;
    const char* result;
  } cases[] = {
      {"21~it's~!", "x,y", "x=42~y=it's!~"},
      {"21~it's~!~", "x,y", "x=42~y=it's!~"},  // a closing separator adds no input
      {"21~~!", "x,y", "x=42~y=<null>!~"},     // the empty middle input is null, the outputs stay in place
      // Fewer inputs than the last call: the third goes as null, not as the last call's "!";
      // the outputs are read from position 2 on (the null input, then x and y).
      {"21~x~", "x,y,z", "x=~y=42~z=~"},
      {"21~it's~!", "x", "x=42~"},
      {"21~it's~!", "", ""},
  };
  // Inputs are split on "~"; the result is "name=value~" for each asked output, in the asked
  // order. For "21~it's~!": x=21*2=42 and y="it's"+"!".
  for (const auto& k : cases) EXPECT_EQ(ds.StoredProcExec(name, k.invars, k.outvars), k.result) << k.invars;
  // Without inputs or outputs the routine runs and gives the empty text.
  EXPECT_EQ(ds.StoredProcExec(name + "_0", "", ""), "");
  TXDS& q = dataset(*c);
  q.SetSqlText("select count(*) as n from " + t);
  q.open();
  EXPECT_EQ(q.fieldbyname("n")->AsInteger(), 1);
  q.close();
  // Successful calls write nothing to the log.
  EXPECT_EQ(cap.log(), "");

  // Failures are logged and traced, never raised.
  EXPECT_EQ(ds.StoredProcExec("kp_missing_routine", "1", "x"), "");
  EXPECT_NE(cap.log().find("LOG\\uXDS\\DStoredProcExec - "), std::string::npos) << cap.log();
  EXPECT_TRUE(cap.traced("Error in stored procedure : KP_MISSING_ROUTINE"));
  // The PostgreSQL statement made a function and the MariaDB one a procedure, so the drop differs.
  exec(ds, "drop " + std::string(GetParam().backend.label == std::string("pg") ? "function " : "procedure ") + name);
  exec(ds, "drop procedure " + name + "_0");
  exec(ds, "drop table " + t);
}

TEST_F(XDSBlobTest, AFailedProcedureInsideAPostgresTransactionLeavesItUsable) {
  std::string missing;
  OwnedConnection* c = record(Backend{"pg", "dbx", "postgre", "", ""}, missing);
  KELDRUN_REQUIRE(c, missing);
  TXDS& ds = dataset(*c);
  const std::string name = uniqueName("kp_tx");
  exec(ds, "create function " + name + "(a integer, out x integer) language sql as $$ select a * 2 $$");
  // The call below runs inside this open transaction.
  TDBXTransaction* tx = c->rec.dbx->BeginTransaction();
  // "not a number" is refused as the integer argument, so the call fails and gives the empty text.
  EXPECT_EQ(ds.StoredProcExec(name, "not a number", "x"), "");
  EXPECT_NE(cap.log().find("DStoredProcExec - "), std::string::npos);
  // Rolled back to the savepoint: the transaction runs on and commits.
  EXPECT_EQ(ds.StoredProcExec(name, "4", "x"), "x=8~");
  // Committing succeeds only if the failed call left the transaction usable.
  EXPECT_NO_THROW(c->rec.dbx->CommitFreeAndNil(tx));
  exec(ds, "drop function " + name);
}

// Only the dbExpress servers run the routines here; ODBC calls are covered by XDSStoredProcOdbc.
INSTANTIATE_TEST_SUITE_P(
    Servers, XDSStoredProc,
    ::testing::Values(
        ProcBackend{Backend{"pg", "dbx", "postgre", "", ""},
                    "create function %s(a integer, b varchar, c varchar, out x integer, out y varchar) "
                    "language sql as $$ select a * 2, coalesce(b, '<null>') || c $$",
                    "create procedure %s() language sql as $$ insert into %t values (1) $$"},
        ProcBackend{Backend{"my", "dbx", "mysql", "", ""},
                    "create procedure %s(in a int, in b varchar(20), in c varchar(20), out x int, out y varchar(60)) "
                    "begin set x = a * 2; set y = concat(coalesce(b, '<null>'), c); end",
                    "create procedure %s() insert into %t values (1)"}),
    [](const auto& info) { return std::string(info.param.backend.label); });

// An identifier in double quotes, inner quotes doubled (for the test's own DDL).
std::string pgName(const std::string& name) { return "\"" + StringReplace(name, "\"", "\"\"", rfReplaceAll) + "\""; }

// Parameterized by the two ODBC backends.
class XDSStoredProcOdbc : public XDSBlobBase, public ::testing::TestWithParam<Backend> {};

TEST_F(XDSBlobTest, PostgresCallsExactlyTheRoutineTheCatalogueHolds) {
  std::string missing;
  TXDS* on = serverDataset(Backend{"pg", "dbx", "postgre", "", ""}, missing);
  KELDRUN_REQUIRE(on, missing);
  TXDS& ds = *on;
  const std::string t = uniqueName("xds_sp_ran");
  const std::string mixed = uniqueName("kp_Mixed");
  const std::string lower = LowerCase(mixed);
  exec(ds, "create table " + t + " (who text)");
  // %w is replaced by each function's own name, so a row in t tells which of the two ran.
  const std::string body = "(a integer, out x integer) language sql as $$ insert into " + t + " values ('%w'); select a * 2 $$";
  exec(ds, "create function " + pgName(mixed) + StringReplace(body, "%w", mixed, rfReplaceAll));
  exec(ds, "create function " + lower + StringReplace(body, "%w", lower, rfReplaceAll));
  // Gives the names that ran since the last check, joined in order, then empties t for the next
  // check.
  auto ran = [&] {
    TXDS& q = dataset(ds.Connection);
    q.SetSqlText("select coalesce(string_agg(who, ',' order by who), '') as w from " + t);
    q.open();
    std::string w = q.fieldbyname("w")->AsString();
    q.close();
    exec(ds, "delete from " + t);
    return w;
  };

  // Two routines answer to the name without case: neither runs.
  EXPECT_EQ(ds.StoredProcExec(mixed, "5", "x"), "");
  // The log gives the name in capitals and lists each candidate with its schema and argument
  // types.
  EXPECT_NE(cap.log().find("Stored procedure '" + UpperCase(mixed) + "' matches more than one routine: public." + mixed +
                           "(integer), public." + lower + "(integer)"),
            std::string::npos)
      << cap.log();
  EXPECT_EQ(ran(), "");
  // Alone, the routine with capitals is the one that runs.
  exec(ds, "drop function " + lower);
  EXPECT_EQ(ds.StoredProcExec(mixed, "5", "x"), "x=10~");
  EXPECT_EQ(ran(), mixed);

  // Overloads are routines of their own: which one is meant is not known.
  const std::string over = uniqueName("kp_over");
  exec(ds, "create function " + over + "(a integer, out x integer) language sql as $$ select a $$");
  exec(ds, "create function " + over + "(a text, out x integer) language sql as $$ select 0 $$");
  EXPECT_EQ(ds.StoredProcExec(over, "5", "x"), "");
  EXPECT_NE(cap.log().find("matches more than one routine: public." + over + "(integer), public." + over + "(text)"),
            std::string::npos)
      << cap.log();

  // Schema and name are quoted as the catalogue holds them.
  const std::string schema = uniqueName("Kp Sch\"ema");
  const std::string quote = uniqueName("kp_q\"uote");
  exec(ds, "create schema " + pgName(schema));
  exec(ds, "create function " + pgName(schema) + "." + pgName(quote) +
               "(a integer, out x integer) language sql as $$ select a * 3 $$");
  // The call passes only the bare name, so the schema must be on the search path to be found.
  exec(ds, "set search_path to " + pgName(schema) + ", public");
  EXPECT_EQ(ds.StoredProcExec(quote, "3", "x"), "x=9~");
  exec(ds, "set search_path to default");
  // Dropping the schema with cascade also removes the quoted function inside it.
  for (const std::string& drop : {"drop schema " + pgName(schema) + " cascade", "drop function " + over + "(integer)",
                                   "drop function " + over + "(text)", "drop function " + pgName(mixed), "drop table " + t})
    exec(ds, drop);
}

TEST_F(XDSBlobTest, PostgresArgumentsOfEnumDomainAndArrayTypes) {
  std::string missing;
  TXDS* on = serverDataset(Backend{"pg", "dbx", "postgre", "", ""}, missing);
  KELDRUN_REQUIRE(on, missing);
  TXDS& ds = *on;
  // The capitals and the blank need the quotes, both in the DDL and in the type name the catalogue
  // reports.
  const std::string mood = pgName(uniqueName("Kp Mood"));  // format_type quotes it too
  const std::string pos = uniqueName("kp_pos");
  const std::string types = uniqueName("kp_types");
  const std::string var = uniqueName("kp_var");
  const std::string proc = uniqueName("kp_proc");
  exec(ds, "create type " + mood + " as enum ('sad', 'ok')");
  exec(ds, "create domain " + pos + " as integer check (value > 0)");
  // Inputs are an enum, a domain and an integer array; outputs are text, the domain and an array.
  // With "ok~21~{1,2}": x="ok!", y=42, z={2,4}.
  exec(ds, "create function " + types + "(m " + mood + ", d " + pos + ", a integer[], out x text, out y " + pos +
               ", out z integer[]) language sql as $$ select m::text || '!', (d * 2)::" + pos +
               ", array(select v * 2 from unnest(a) v) $$");
  exec(ds, "create function " + var +
               "(a integer, variadic r integer[], out s integer) language sql as "
               "$$ select a + (select sum(v) from unnest(r) v)::integer $$");
  // A procedure with an inout y. With "sad" as the only input, y arrives null and becomes "sad-";
  // x is 7. The outputs come in the order asked, y before x.
  exec(ds, "create procedure " + proc + "(m " + mood + ", inout y text, out x " + pos +
               ") language plpgsql as $$ begin x := 7; y := m::text || coalesce(y, '-'); end $$");
  const struct {
    std::string name;
    const char* invars;
    const char* outvars;
    const char* result;
  } cases[] = {
      {types, "ok~21~{1,2}", "x,y,z", "x=ok!~y=42~z={2,4}~"},
      {types, "sad~1~{}", "x,y,z", "x=sad!~y=2~z={}~"},
      {var, "1~{2,3}", "s", "s=6~"},
      {proc, "sad", "y,x", "y=sad-~x=7~"},
  };
  for (const auto& k : cases) EXPECT_EQ(ds.StoredProcExec(k.name, k.invars, k.outvars), k.result) << k.invars;
  EXPECT_EQ(cap.log(), "");
  // A value the type refuses is the server's error, logged.
  EXPECT_EQ(ds.StoredProcExec(types, "ok~-1~{1}", "x"), "");
  EXPECT_NE(cap.log().find("violates check constraint"), std::string::npos) << cap.log();
  for (const std::string& drop : {"drop function " + types, "drop function " + var, "drop procedure " + proc,
                                   "drop domain " + pos, "drop type " + mood})
    exec(ds, drop);
}

TEST_F(XDSBlobTest, MariaDbCallsTheCataloguedNameQuoted) {
  std::string missing;
  TXDS* on = serverDataset(Backend{"my", "dbx", "mysql", "", ""}, missing);
  KELDRUN_REQUIRE(on, missing);
  TXDS& ds = *on;
  const std::string odd = uniqueName("kp my-`odd");
  const std::string two = uniqueName("kp_two");
  // Backticks inside the name are doubled for the DDL; the call below passes the raw name.
  exec(ds, "create procedure `" + StringReplace(odd, "`", "``", rfReplaceAll) +
               "`(in a int, out x int) begin set x = a * 2; end");
  EXPECT_EQ(ds.StoredProcExec(odd, "4", "x"), "x=8~");
  EXPECT_EQ(cap.log(), "");
  // A function and a procedure of one name: which one is meant is not known.
  exec(ds, "create function " + two + "() returns int return 1");
  exec(ds, "create procedure " + two + "() begin end");
  // A function and a procedure share the name, so the call is refused and runs neither.
  EXPECT_EQ(ds.StoredProcExec(two, "", ""), "");
  const std::string db = testsupport::myServer()->database;
  // Each candidate is listed as database.name with its kind.
  EXPECT_NE(cap.log().find("matches more than one routine: " + db + "." + two + " (function), " + db + "." + two +
                           " (procedure)"),
            std::string::npos)
      << cap.log();
  exec(ds, "drop procedure `" + StringReplace(odd, "`", "``", rfReplaceAll) + "`");
  exec(ds, "drop function " + two);
  exec(ds, "drop procedure " + two);
}

// Over ODBC the call is SQL Server's batch. A name the catalogue does not hold
// is refused before any statement; a routine on another server is refused
// with the server's name; neither runs anything.
TEST_P(XDSStoredProcOdbc, RefusedBeforeAnyCall) {
  const Backend& b = GetParam();
  std::string missing;
  TXDS* on = serverDataset(b, missing);
  KELDRUN_REQUIRE(on, missing);
  TXDS& ds = *on;
  const bool pg = std::string(b.label) == "odbc_pg";
  const std::string t = uniqueName(std::string("xds_sp_keep_") + b.label);
  const std::string name = uniqueName(std::string("kp_side_") + b.label);
  exec(ds, "create table " + t + " (id int)");
  exec(ds, "insert into " + t + " values (1)");
  // A procedure that would empty t if it ran.
  exec(ds, pg ? "create procedure " + name + "() language sql as $$ delete from " + t + " $$"
              : "create procedure " + name + "() delete from " + t);
  // A name that carries a second statement; the count of 1 below shows the delete never ran.
  const std::string hostile = "x; delete from " + t + "; --";
  EXPECT_EQ(ds.StoredProcExec(hostile, "", ""), "");
  EXPECT_NE(cap.log().find("AStoredProcExec - Stored procedure '" + hostile + "' not found"), std::string::npos)
      << cap.log();
  // A routine that does exist is refused too, because the server is not SQL Server; the count
  // below shows it did not run.
  EXPECT_EQ(ds.StoredProcExec(name, "", ""), "");
  EXPECT_NE(cap.log().find("AStoredProcExec - Stored procedure '" + name +
                           "': calls over ODBC take SQL Server's form, and this data source's server is " +
                           (pg ? "PostgreSQL" : "MariaDB")),
            std::string::npos)
      << cap.log();
  TXDS& q = dataset(ds.Connection);
  q.SetSqlText("select count(*) as n from " + t);
  q.open();
  EXPECT_EQ(q.fieldbyname("n")->AsInteger(), 1);
  q.close();
  exec(ds, "drop procedure " + name);
  exec(ds, "drop table " + t);
}

INSTANTIATE_TEST_SUITE_P(Backends, XDSStoredProcOdbc,
                         ::testing::Values(Backend{"odbc_pg", "ado", "postgre", "", ""},
                                           Backend{"odbc_my", "ado", "mysql", "", ""}),
                         [](const auto& info) { return std::string(info.param.label); });

// An empty name is refused with a message of its own, before any statement.
TEST_F(XDSBlobTest, EmptyProcedureName) {
  // The recording drivers reach no server; each driver call is noted in script.
  auto script = std::make_shared<DriverScript>();
  ScopedRecordingDrivers drivers(script);
  OwnedConnection dbx("dbx", "postgre");
  dbx.rec.dbx->DriverName = "postgresql";
  OwnedConnection ado("ado", "ms sql");
  ado.rec.ado->ConnectionString = "DSN=x";
  // Both the dbExpress and the ADO path refuse the empty name, each with its own log prefix.
  for (OwnedConnection* c : {&dbx, &ado}) {
    TXDS& ds = dataset(*c);
    EXPECT_EQ(ds.StoredProcExec("", "5", "x"), "");
  }
  const std::string log = cap.log();
  EXPECT_NE(log.find("DStoredProcExec - No stored procedure name given"), std::string::npos) << log;
  EXPECT_NE(log.find("AStoredProcExec - No stored procedure name given"), std::string::npos) << log;
  // Neither path ran a statement.
  EXPECT_TRUE(script->calls("execute").empty());
}

TEST_F(XDSBlobTest, FailedWritesInsideAPostgresTransactionRollBackToTheSavepoint) {
  std::string missing;
  OwnedConnection* c = record(Backend{"pg", "dbx", "postgre", "", ""}, missing);
  KELDRUN_REQUIRE(c, missing);
  TXDS& ds = dataset(*c);
  const std::string t = uniqueName("xds_blob_tx");
  exec(ds, "create table " + t + " (id int primary key, b bytea, m text)");
  testsupport::writeFile(file("in"), "value");
  TStringStream stm("value");
  // Four writes that each fail inside a transaction: three name a missing column, the fourth is a
  // memo text containing a NUL.
  const std::function<void()> failing[] = {
      [&] { ds.WriteBlob("nosuchcolumn", t, "id = 1", file("in")); },
      [&] { ds.WriteMemo("nosuchcolumn", t, "id = 1", file("in")); },
      [&] { ds.WriteStream("nosuchcolumn", t, "id = 1", stm, true); },
      // Text with a NUL is refused, never cut short at it.
      [&] {
        TStringStream nul(std::string("a\0b", 3));
        ds.WriteStream("m", t, "id = 1", nul, false);
      },
  };
  // Each pass inserts its own row, id 1 to 4, in its own transaction.
  int id = 0;
  for (const auto& write : failing) {
    ++id;
    TDBXTransaction* tx = c->rec.dbx->BeginTransaction();
    cap.trace.clear();
    exec(ds, "insert into " + t + " (id) values (" + IntToStr(id) + ")");
    EXPECT_ANY_THROW(write());
    // The transaction goes on: the next statement and the commit succeed.
    testsupport::writeFile(file("ok"), "kept");
    // This write follows the failure in the same transaction; it and the commit must both succeed.
    ds.WriteBlob("b", t, "id = " + IntToStr(id), file("ok"));
    c->rec.dbx->CommitFreeAndNil(tx);
  }
  TXDS& q = dataset(*c);
  q.SetSqlText("select count(*) as n from " + t + " where b = 'kept'::bytea");
  q.open();
  // One "kept" row per pass means each transaction committed after its failure.
  EXPECT_EQ(q.fieldbyname("n")->AsInteger(), 4);
  q.close();
  exec(ds, "drop table " + t);
}

TEST_F(XDSBlobTest, StatementTextsAndTableNameCase) {
  auto script = std::make_shared<DriverScript>();
  ScopedRecordingDrivers drivers(script);
  OwnedConnection dbx("dbx", "mysql");
  dbx.rec.dbx->DriverName = "mysql";
  OwnedConnection ado("ado", "mysql");
  ado.rec.ado->ConnectionString = "DSN=x";
  // With this setting the dbExpress statements lower-case the table name; the ADO one below keeps
  // it as given.
  gf.lowercase_tablenames = true;
  // 8 bytes, with blanks around the word and a closing CR LF.
  testsupport::writeFile(file("in"), " text \r\n");
  TXDS& d = dataset(dbx);
  d.WriteMemo("Memo", "MyTable", "Id = 'A'", file("in"));
  d.WriteBlob("Pic", "MyTable", "Id = 'A'", file("in"));
  TXDS& a = dataset(ado);
  a.WriteMemo("Memo", "MyTable", "Id = 'A'", file("in"));
  const std::vector<std::string> executed = script->calls("execute UPDATE");
  ASSERT_EQ(executed.size(), 3u);
  // The dbExpress memo goes as the trimmed 'text'; the blob goes untrimmed as its 8 bytes.
  EXPECT_EQ(executed[0], "execute UPDATE mytable SET Memo = $1 WHERE Id = 'A' ['text']");
  EXPECT_EQ(executed[1], "execute UPDATE mytable SET Pic = $1 WHERE Id = 'A' [bytes:8]");
  // The ADO memo keeps the untrimmed value, and its statement text ends with a line break and a
  // blank.
  EXPECT_EQ(executed[2], "execute UPDATE MyTable SET Memo = $1 WHERE Id = 'A'\r\n [' text \r\n']");
  // The trace shows the statement with a named :MemoParam where the driver got $1.
  EXPECT_TRUE(cap.traced("UPDATE MyTable SET Memo = :MemoParam WHERE Id = 'A'"));
}

TEST_F(XDSBlobTest, AdoStoredProcedureFillsPositionsAfterTheReturnValue) {
  auto script = std::make_shared<DriverScript>();
  ScopedRecordingDrivers drivers(script);
  // The scripted driver uses "?" as its placeholder, as the ADO batch below does.
  script->placeholderStyle = "?";
  OwnedConnection c("ado", "ms sql");
  c.rec.ado->ConnectionString = "DSN=mssql";
  TXDS& ds = dataset(c);
  using FT = db::FieldType;
  // The scripted catalogue answer with these columns: three IN parameters and two OUT parameters
  // of one procedure.
  const std::vector<db::Column> catalogue = {
      {"ROUTINE_SCHEMA", FT::ftString}, {"ROUTINE_NAME", FT::ftString},   {"ROUTINE_TYPE", FT::ftString},
      {"PARAMETER_NAME", FT::ftString}, {"PARAMETER_MODE", FT::ftString}, {"DATA_TYPE", FT::ftString},
      {"SPECIFIC_NAME", FT::ftString},  {"CHARACTER_MAXIMUM_LENGTH", FT::ftInteger}};
  script->result(catalogue, {{"dbo", "GetNext", "PROCEDURE", "@a", "IN", "int", "GetNext", std::nullopt},
                             {"dbo", "GetNext", "PROCEDURE", "@b", "IN", "varchar", "GetNext", "20"},
                             {"dbo", "GetNext", "PROCEDURE", "@c", "IN", "varchar", "GetNext", "20"},
                             {"dbo", "GetNext", "PROCEDURE", "@x", "OUT", "int", "GetNext", std::nullopt},
                             {"dbo", "GetNext", "PROCEDURE", "@y", "OUT", "varchar", "GetNext", "30"}});
  // The batch's result: the return value first, then the outputs in declaration order.
  script->result({{"rv", FT::ftInteger}, {"x", FT::ftInteger}, {"y", FT::ftString}}, {{"0", "7", "seven"}});
  EXPECT_EQ(ds.StoredProcExec("GetNext", "5~~z", "x,y"), "x=7~y=seven~");
  // Inputs go as placeholders, with the empty middle one as null. Outputs get variables @kp_4 and
  // @kp_5 by their positions after the three inputs (a=1, b=2, c=3, x=4, y=5), with y declared
  // varchar(30) from the catalogue's length.
  EXPECT_EQ(script->log.back(),
            "execute set nocount on; declare @RETURN_VALUE int, @kp_4 int, @kp_5 varchar(30); "
            "exec @RETURN_VALUE = [dbo].[GetNext] ?, ?, ?, @kp_4 output, @kp_5 output; "
            "select @RETURN_VALUE, @kp_4, @kp_5 [5|null|'z']");
  // A failure is logged and gives what was gathered: nothing.
  script->fail(db::EDriverError("Could not find stored procedure 'Missing'"));
  EXPECT_EQ(ds.StoredProcExec("Missing", "1", "x"), "");
  EXPECT_NE(cap.log().find("LOG\\uXDS\\AStoredProcExec - Could not find stored procedure 'Missing'"),
            std::string::npos);
  // Unlike the dbExpress path, the trace keeps the name as given.
  EXPECT_TRUE(cap.traced("Error in stored procedure : Missing"));
}

TEST_F(XDSBlobTest, ByteArrayToStream) {
  OwnedConnection c("dbx", "postgre");
  TXDS& ds = dataset(c);
  const std::string text = "gr\xc3\xbc\xc3\x9f" "e \\ " + NoiseText(70000);
  TCompress compress;
  // The text is packed with the same compressor, over 70000 bytes so the input is not trivially
  // small.
  auto packed = compress.CompressStream(TStringStream(text));
  const std::string bytes = packed->DataString();
  EXPECT_EQ(XDSBlobAccess::ByteArrayToStream(ds, std::vector<uint8_t>(bytes.begin(), bytes.end())), text);
  EXPECT_EQ(cap.log(), "");
  std::string damaged = bytes;
  // Flipping bits in the middle byte damages the data without changing its length.
  damaged[damaged.size() / 2] ^= 0x55;
  // Empty, damaged and cut-short input each give the empty text, and each failure writes a log
  // line.
  for (const std::string& bad : {std::string(), damaged, bytes.substr(0, bytes.size() - 5)}) {
    EXPECT_EQ(XDSBlobAccess::ByteArrayToStream(ds, std::vector<uint8_t>(bad.begin(), bad.end())), "");
  }
  EXPECT_NE(cap.log().find("LOG\\uXDS\\ByteArrayToStream - "), std::string::npos);
}

}  // namespace
