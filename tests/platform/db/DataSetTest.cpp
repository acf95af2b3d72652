/*
 * Tests the SQL query data set over the recording driver. SQL text is stored with CRLF line ends
 * and scanned for :name params, and param values survive a change of SQL by name. Values reach the
 * driver by occurrence as $n placeholders. The tests also cover navigation at the edges of a
 * result, field lookup by name, the error messages, and how connection and query follow each
 * other's lifetime. Each test sets SQL and a scripted result, runs Open or ExecSQL, then checks
 * the state or the last line logged under "execute".
 */
#include "DataSet.h"

#include <gtest/gtest.h>

#include <functional>

#include "RecordingDriver.h"
#include "SysUtils.h"

namespace {

using testsupport::DriverScript;
using FT = db::FieldType;

// The message of the EDatabaseError that f raises.
template <class F>
std::string errorOf(F f) {
  // Returns "(no error)" when f runs through, so comparing with the expected message also fails
  // when nothing was raised; other exception types are not caught.
  try {
    f();
  } catch (const EDatabaseError& e) {
    return e.what();
  }
  return "(no error)";
}

struct Fixture : ::testing::Test {
  std::shared_ptr<DriverScript> script = std::make_shared<DriverScript>();
  testsupport::ScopedRecordingDrivers drivers{script};
  TSQLConnection conn;
  TSQLQuery q;
  Fixture() {
    conn.DriverName = "DevartPostgreSQL";
    q.SetSQLConnection(&conn);
  }
  // Scripts a one-column integer "id" result holding 1..n; rows(0) gives the column with no rows.
  void rows(int n) {
    std::vector<testsupport::FakeRow> r;
    for (int i = 1; i <= n; ++i) r.push_back({std::to_string(i)});
    script->result({{"id", FT::ftInteger}}, r);
  }
};

using DataSet = Fixture;

TEST_F(DataSet, SqlTextEndsEveryLineWithCrLf) {
  q.SQL().SetText("select a\nfrom t\r\nwhere b = :b");
  EXPECT_EQ(q.SQL().Count(), 3);
  // Mixed LF and CRLF input splits into three lines, and Text ends every line, the last one too,
  // with CRLF.
  EXPECT_EQ(q.SQL().Text(), "select a\r\nfrom t\r\nwhere b = :b\r\n");
  q.SQL().Add("and c = :c");
  // Adding a line rescans the whole text, so :b and :c make two params.
  EXPECT_EQ(q.Params().Count(), 2);
}

TEST_F(DataSet, SendsPlaceholdersAndValuesByOccurrence) {
  q.SQL().SetText("select * from t where a = :a and b = :b or a2 = :a");
  ASSERT_EQ(q.Params().Count(), 3);
  q.Params().ParamByName("A").SetAsInteger(7);  // the first of the name
  q.Params()[1].SetAsString("it's");
  q.Params()[2].SetAsFloat(1.5);
  rows(0);
  q.Open();
  // :a occurs twice and gets two params. ParamByName("A") finds the first without case, so $1
  // carries 7 and $3 carries the 1.5 set by position.
  EXPECT_EQ(script->calls("execute").back(),
            "execute select * from t where a = $1 and b = $2 or a2 = $3\r\n [7|'it's'|1.5]");
}

// Text given to a numeric parameter: read with the process's separator; a
// number of more digits than a double gives back goes as its text with ".",
// and one beyond a double's range is refused before anything is sent.
TEST_F(DataSet, NumericParamsGivenAsText) {
  // FormatSettings is process-wide; the destructor puts it back at scope exit, also when an ASSERT
  // in the loop returns early, so the comma separator cannot leak into later tests.
  struct Restore {
    TFormatSettings saved = FormatSettings;
    ~Restore() { FormatSettings = saved; }
  } restore;
  FormatSettings.DecimalSeparator = ',';
  FormatSettings.ThousandSeparator = '.';
  struct Case { TFieldType type; const char* text; const char* sent; };
  // With ',' as the decimal separator, "12,5" is sent as 12.5. "12345678901234567" has 17 digits,
  // more than a double keeps, so the BCD param goes as quoted text. ftCurrency goes as a double
  // and prints as 1.23457e+14. 1e999 and 1e-400 lie outside a double's range, and "1.5" is refused
  // while ',' is the decimal separator.
  const Case cases[] = {
      {ftFloat, "12,5", "12.5"},
      {ftFMTBcd, "12345678901234567", "'12345678901234567'"},
      {ftBCD, "-9007199254740993,25", "'-9007199254740993.25'"},
      {ftCurrency, "123456789012345", "1.23457e+14"},
      {ftFloat, "1e999", ""}, {ftFloat, "1e-400", ""}, {ftFMTBcd, "1.5", ""},
  };
  q.SQL().SetText("insert into t values (:n)");
  for (const Case& c : cases) {
    // Clearing the log per case lets a refused case check that no execute line appeared.
    script->log.clear();
    q.Params()[0].DataType = c.type;
    q.Params()[0].SetText(c.text);
    // An empty sent text marks a case the conversion must refuse before the driver sees the
    // statement.
    if (!*c.sent) {
      EXPECT_THROW(q.ExecSQL(), EConvertError) << c.text;
      EXPECT_TRUE(script->calls("execute").empty()) << c.text;
      continue;
    }
    q.ExecSQL();
    ASSERT_EQ(script->calls("execute").size(), 1u) << c.text;
    EXPECT_EQ(script->calls("execute")[0], std::string("execute insert into t values ($1)\r\n [") + c.sent + "]");
  }
}

TEST_F(DataSet, ParamsKeepTheirValuesByNameWhenTheSqlChanges) {
  q.SQL().SetText("select :a, :b");
  q.Params().ParamByName("a").SetAsString("one");
  q.Params().ParamByName("b").SetAsInteger(2);
  // By name, b keeps its value and type and a keeps its value; c is new and unbound.
  q.SQL().SetText("select :b, :c, :a");
  ASSERT_EQ(q.Params().Count(), 3);
  EXPECT_EQ(q.Params()[0].AsString(), "2");
  EXPECT_EQ(q.Params()[0].DataType, ftInteger);
  EXPECT_FALSE(q.Params()[1].Bound);
  EXPECT_EQ(q.Params()[2].AsString(), "one");
  // Opening with an unbound param raises an error that names it.
  EXPECT_EQ(errorOf([&] { q.Open(); }), "No value for parameter 'c'");
  EXPECT_EQ(errorOf([&] { q.Params().ParamByName("zz"); }), "Parameter 'zz' not found");
  // Names match without case; of two of one name the first gives the value.
  q.Params()[1].SetAsString("c1");
  q.SQL().SetText("select :C, :B, :b");
  q.Params()[2].SetAsInteger(3);
  EXPECT_EQ(q.Params()[0].AsString(), "c1");
  // The earlier text held b twice, with 2 in the first and 3 in the second; the lone :b takes the
  // first one's 2.
  q.SQL().SetText("select :b");
  EXPECT_EQ(q.Params()[0].AsString(), "2");
}

TEST_F(DataSet, ChangingTheSqlClosesAnOpenQuery) {
  q.SQL().SetText("select 1");
  rows(1);
  q.Open();
  EXPECT_TRUE(q.Active());
  // Any different text closes the open query.
  q.SQL().SetText("select 2");
  EXPECT_FALSE(q.Active());
}

TEST_F(DataSet, NavigationEdges) {
  q.SQL().SetText("select id from t");
  rows(0);
  q.Open();
  EXPECT_TRUE(q.Eof() && q.Bof());
  EXPECT_TRUE(q.IsEmpty());
  EXPECT_EQ(q.RecNo(), 0);
  // Next and Prior on an empty result move nowhere and keep both flags set, and a field reads as
  // null.
  q.Next();
  q.Prior();
  EXPECT_TRUE(q.Eof() && q.Bof());
  EXPECT_TRUE(q.FieldByName("id").IsNull());
  q.Close();

  rows(3);
  q.Open();
  std::string seen;
  // The loop ends when Next passes the last row: Eof becomes true while RecNo stays 3 on that row.
  for (; !q.Eof(); q.Next()) seen += q.FieldByName("id").AsString();
  EXPECT_EQ(seen, "123");
  EXPECT_EQ(q.RecNo(), 3);
  EXPECT_FALSE(q.Bof());
  // Prior from Eof steps back to row 2 and clears Eof.
  q.Prior();
  EXPECT_EQ(q.RecNo(), 2);
  EXPECT_FALSE(q.Eof());
  q.First();
  EXPECT_TRUE(q.Bof());
  // Prior on the first row only keeps Bof set; the current row stays 1.
  q.Prior();
  EXPECT_TRUE(q.Bof());
  EXPECT_EQ(q.Fields()[0].AsInteger(), 1);
  q.Last();
  EXPECT_TRUE(q.Eof());
  EXPECT_EQ(q.FieldByName("ID").AsInteger(), 3);
  EXPECT_EQ(q.RecordCount(), 3);
  q.Close();
  // A closed query reports both Eof and Bof, and moving it raises.
  EXPECT_TRUE(q.Eof() && q.Bof());
  EXPECT_THROW(q.Next(), EDatabaseError);
}

TEST_F(DataSet, FieldNamesMatchWithoutCaseAndTheFirstOfANameAnswers) {
  q.SQL().SetText("select * from t");
  script->result({{"id", FT::ftInteger}, {"Name", FT::ftString}, {"ID", FT::ftInteger}, {"x", FT::ftString}},
                 {{"1", "a", "10", "p"}, {"2", "b", "20", "q"}});
  q.Open();
  // In column order, out of it, repeated, after a miss: always the first field of the name.
  const char* cells[2][4] = {{"1", "a", "10", "p"}, {"2", "b", "20", "q"}};
  // fieldNo is one-based, as FieldNo returns, hence the -1 when indexing cells. Columns 1 and 3
  // share the name id without case, and every lookup of id answers with column 1.
  struct Ask {
    const char* name;
    int fieldNo;  // 0: none
  } asked[] = {{"id", 1}, {"name", 2}, {"Id", 1}, {"x", 4}, {"X", 4}, {"NAME", 2},
               {"nope", 0}, {"iD", 1}, {"x", 4}, {"name", 2}, {"id", 1}};
  for (int row = 0; row < 2; ++row) {
    for (const Ask& a : asked) {
      TField* f = q.FindField(a.name);
      if (a.fieldNo == 0) {
        EXPECT_EQ(f, nullptr) << a.name;
        continue;
      }
      ASSERT_NE(f, nullptr) << a.name;
      EXPECT_EQ(f->FieldNo(), a.fieldNo) << a.name;
      EXPECT_EQ(f->AsString(), cells[row][a.fieldNo - 1]) << a.name;
    }
    q.Next();
  }
  // The old result's fields are gone after the reopen, although id was found before the close.
  EXPECT_EQ(q.Fields()[2].AsString(), "20");  // the second "id" is still there by position
  // A new result brings its own names.
  q.Close();
  script->result({{"other", FT::ftInteger}}, {{"5"}});
  q.Open();
  EXPECT_EQ(q.FindField("id"), nullptr);
  EXPECT_EQ(q.FieldByName("OTHER").AsInteger(), 5);
}

TEST_F(DataSet, FieldLookupErrorsNameTheField) {
  q.SQL().SetText("select id from t");
  rows(1);
  q.Open();
  EXPECT_EQ(q.FindField("nope"), nullptr);
  EXPECT_EQ(errorOf([&] { q.FieldByName("nope"); }), "Field 'nope' not found");
  // Once the query has a name, the message carries it and a colon as a prefix; a name that starts
  // with a digit is refused.
  q.SetName("Dbx");
  EXPECT_EQ(errorOf([&] { q.FieldByName("nope"); }), "Dbx: Field 'nope' not found");
  EXPECT_THROW(q.SetName("9x"), EComponentError);
}

// ExecSQL returns the affected count and keeps it for RowsAffected. Open on a result scripted only
// with an affected count raises and leaves the query closed.
TEST_F(DataSet, ExecSqlReturnsRowsAffectedAndOpenNeedsRows) {
  q.SQL().SetText("update t set a = 1");
  script->affected(4);
  EXPECT_EQ(q.ExecSQL(), 4);
  EXPECT_EQ(q.RowsAffected(), 4);
  script->affected(0);
  EXPECT_THROW(q.Open(), EDatabaseError);
  EXPECT_FALSE(q.Active());
}

TEST_F(DataSet, DriverErrorsPassUnchanged) {
  q.SQL().SetText("select 1");
  // Lost builds a driver error flagged as a lost connection with SQLSTATE 08006; the catch shows
  // the query lets that exact type through, and afterwards the query is closed.
  script->fail(db::EDriverError::Lost("server closed the connection", "08006"));
  try {
    q.Open();
    FAIL();
  } catch (const db::EDriverError& e) {
    EXPECT_TRUE(e.ConnectionLost);
    EXPECT_EQ(e.SqlState, "08006");
  }
  EXPECT_FALSE(q.Active());
}

TEST_F(DataSet, ClosingTheConnectionClosesItsQueries) {
  q.SQL().SetText("select 1");
  rows(1);
  q.Open();
  conn.Close();
  EXPECT_FALSE(q.Active());
  {
    // Attaching a query counts it on the connection. q2 is declared after other, so it is
    // destroyed first.
    TSQLConnection other;
    other.DriverName = "DevartMySQL";
    TSQLQuery q2;
    q2.SetSQLConnection(&other);
    EXPECT_EQ(other.DataSetCount(), 1);
  }
  // orphan outlives its connection; destroying the connection clears the query's link, so
  // SQLConnection reads null.
  TSQLQuery orphan;
  {
    TSQLConnection gone;
    orphan.SetSQLConnection(&gone);
  }
  EXPECT_EQ(orphan.SQLConnection(), nullptr);
}

// A statement without parameters goes from the list itself; whatever changes
// the list reaches the driver.
TEST_F(DataSet, EveryChangeOfTheSqlReachesTheDriver) {
  // Each case makes a fresh query on the same connection and runs it once so its text has been
  // sent. It then changes the list in one way and checks that the second run sends the new text.
  // Example: setting LineBreak to "\n" ends the one line with LF instead of CRLF.
  TStringList other;
  other.Add("update t set a = 3");
  struct Case {
    const char* what;
    std::function<void(TStringList&)> change;
    const char* sent;
  };
  const Case cases[] = {
      {"line written", [](TStringList& l) { l[0].back() = '2'; }, "update t set a = 2\r\n"},
      {"Put", [](TStringList& l) { l.Put(0, "update t set a = 2"); }, "update t set a = 2\r\n"},
      {"copy assigned", [&](TStringList& l) { l = other; }, "update t set a = 3\r\n"},
      {"Assign", [&](TStringList& l) { l.Assign(other); }, "update t set a = 3\r\n"},
      {"LineBreak", [](TStringList& l) { l.LineBreak = "\n"; }, "update t set a = 1\n"},
      {"Add", [](TStringList& l) { l.Add("where b = 1"); }, "update t set a = 1\r\nwhere b = 1\r\n"},
      {"Clear and Add", [](TStringList& l) { l.Clear(); l.Add("delete from t"); }, "delete from t\r\n"},
  };
  for (const Case& c : cases) {
    TSQLQuery x;
    x.SetSQLConnection(&conn);
    x.SQL().SetText("update t set a = 1");
    x.ExecSQL();
    c.change(x.SQL());
    x.ExecSQL();
    EXPECT_EQ(script->calls("execute").back(), std::string("execute ") + c.sent) << c.what;
  }
  // A change that brings parameters.
  q.SQL().SetText("update t set a = 1");
  q.ExecSQL();
  // Writing a line through the index operator also rescans params, so :a is there before the next
  // run.
  q.SQL()[0] = "update t set a = :a";
  ASSERT_EQ(q.Params().Count(), 1);
  q.Params()[0].SetAsInteger(5);
  q.ExecSQL();
  EXPECT_EQ(script->calls("execute").back(), "execute update t set a = $1\r\n [5]");
}

// Setting identical text keeps the query open, whether by SetText or by Clear then Add; only a
// different text closes it.
TEST_F(DataSet, TheSameSqlSetAgainLeavesTheQueryAndItsParamsAsTheyAre) {
  q.SQL().SetText("select 1");
  rows(1);
  q.Open();
  q.SQL().SetText("select 1");
  EXPECT_TRUE(q.Active());
  q.SQL().Clear();
  q.SQL().Add("select 1");
  EXPECT_TRUE(q.Active());
  q.SQL().SetText("select 2");
  EXPECT_FALSE(q.Active());

  q.SQL().SetText("select :a, :A");
  TParam* second = &q.Params()[1];
  second->SetAsString("second");
  q.SQL().SetText("select :a, :A");
  // The same text again keeps the very TParam objects, so a pointer held into the list stays valid
  // and keeps its value.
  EXPECT_EQ(&q.Params()[1], second);
  EXPECT_EQ(q.Params()[1].AsString(), "second");

  // A parameter added by hand to a statement that has none, after a run.
  q.SQL().SetText("update t set a = 1");
  q.ExecSQL();
  // A param made by hand survives the same text set again, but a different text without params
  // leaves none.
  q.Params().CreateParam(ftString, "extra", ptInput);
  q.SQL().SetText("update t set a = 1");
  EXPECT_EQ(q.Params().Count(), 1);
  q.SQL().SetText("update t set a = 2");
  EXPECT_EQ(q.Params().Count(), 0);
}

// The lone line of a statement is lent to the driver with its line break;
// afterwards, and after an error, the list is as it was.
TEST_F(DataSet, AOneLineStatementKeepsItsLineBreaksAndTheListStaysAsItWas) {
  // The line holds LF and CRLF inside a string literal. Both runs send it as that one line plus
  // CRLF; the scripted failure hits only the first.
  q.SQL().Add("insert into t values ('a\nb\r\nc')");
  script->fail(db::EDriverError("duplicate key", "23505"));
  EXPECT_THROW(q.ExecSQL(), db::EDriverError);
  q.ExecSQL();
  const std::string sent = "execute insert into t values ('a\nb\r\nc')\r\n";
  EXPECT_EQ(script->calls("execute"), (std::vector<std::string>{sent, sent}));
  EXPECT_EQ(q.SQL().Count(), 1);
  EXPECT_EQ(q.SQL()[0], "insert into t values ('a\nb\r\nc')");
}

// The connection opens with timeout=15 in the log, and the query's CommandTimeout 45 is applied
// before the execute. With EnableBCD off, the numeric column comes back as ftFloat and "12.50"
// reads as 12.5.
TEST(AdoQuery, AppliesTheCommandTimeoutAndFloatsWithoutBcd) {
  auto script = std::make_shared<DriverScript>();
  testsupport::ScopedRecordingDrivers drivers(script);
  script->placeholderStyle = "?";
  TADOConnection conn;
  conn.ConnectionString = "DSN=x;UID=u";
  TADOQuery q;
  q.SetConnection(&conn);
  q.CommandTimeout = 45;
  q.EnableBCD = false;
  q.SQL().SetText("select n from t where k = :k");
  q.Parameters().ParamByName("k").SetValue(db::Value::Text("a"));
  script->result({{"n", FT::ftFMTBcd, 0, 10, 2}}, {{"12.50"}});
  q.Open();
  EXPECT_EQ(q.FieldByName("n").DataType(), ftFloat);
  EXPECT_EQ(q.FieldByName("n").AsString(), "12.5");
  std::vector<std::string> expect = {"open odbc host= port=0 db= user= cs=DSN=x;UID=u timeout=15", "timeout 45",
                                     "execute select n from t where k = ?\r\n ['a']"};
  EXPECT_EQ(script->log, expect);
}

}  // namespace
