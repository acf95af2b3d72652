// Page and row-count queries of every dialect, as texts and against the test
// servers, and readable constraint messages from "zlconstraints".
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DBManagerTestUtil.h"
#include "uDBManager.h"
#include "uXDS.h"

using testsupport::ServerSettings;

namespace {

const std::string kNoOrder = "Order by clause is must for SQL pagination. Please check the defined SQL";

// The SQL Server form around the inner query s for rows first to last.
std::string MsPage(const std::string& order, const std::string& s, const std::string& window = "1 and 10") {
  return "select * from (select *,row_number() over (  order by " + order + " ) as zlrnum from ( " + s +
         ") as abc  ) xy  where zlrnum between " + window + " order by zlrnum";
}

struct TextCase {
  const char* kind;
  int page, size;
  bool count;
  std::string sql;
  std::string expected;  // the text, or the error raised
};

std::vector<TextCase> TextCases() {
  const std::string q = "select * from t order by id";
  return {
      // Page 0: unchanged everywhere, even without an ORDER BY on SQL Server.
      {"oracle", 0, 20, false, q, q},
      {"ms sql", 0, 20, true, "select * from t", "select * from t"},
      {"postgre", 0, 20, true, q, q},
      {"access", 3, 20, false, q, q},
      {"oracle", 3, 20, false, q,
       "select  *  from (select  a.* , rownum zlrnum  from ( " + q + " )a  ) where zlrnum between 41 and 60"},
      {"oracle", 3, 20, true, q, "select  count(*) recno from (select  a.* , rownum rnum  from ( " + q + " )a)"},
      {"mysql", 1, 20, false, q, q + " LIMIT 20"},
      {"mysql", 3, 20, false, q, q + " LIMIT 20 OFFSET 40"},
      {"Postgre", 3, 20, false, q, q + " LIMIT 20 OFFSET 40"},
      {"postgre", 2, 5, true, q, "select  count(*) recno from (select  a.*   from ( " + q + " )a) aa"},
      // Page arithmetic in 64 bits.
      {"oracle", 2147483647, 2147483647, false, q,
       "select  *  from (select  a.* , rownum zlrnum  from ( " + q +
           " )a  ) where zlrnum between 4611686011984936963 and 4611686014132420609"},
      {"postgre", 2147483647, 2147483647, false, q, q + " LIMIT 2147483647 OFFSET 4611686011984936962"},
      {"ms sql", 2147483647, 2147483647, false, q,
       MsPage("id", "select * from t ", "4611686011984936963 and 4611686014132420609")},
      // A trailing line comment is closed before anything follows it; a
      // closed one, or "--" inside a literal, is left alone.
      {"mysql", 1, 20, false, q + " -- all", q + " -- all\n LIMIT 20"},
      {"oracle", 1, 20, true, q + " -- all",
       "select  count(*) recno from (select  a.* , rownum rnum  from ( " + q + " -- all\n )a)"},
      {"postgre", 1, 20, false, q + " -- all\n", q + " -- all\n LIMIT 20"},
      {"postgre", 1, 20, false, "select '--' from t", "select '--' from t LIMIT 20"},
      // "#" is a comment on the MySQL family only, and "--" there only before
      // a blank.
      {"mysql", 1, 20, false, q + " # all", q + " # all\n LIMIT 20"},
      {"mysql", 1, 20, true, q + " # all",
       "select  count(*) recno from (select  a.*   from ( " + q + " # all\n )a) aa"},
      {"mysql", 1, 20, false, "select '#', `#` from t", "select '#', `#` from t LIMIT 20"},
      {"mysql", 1, 20, false, "select 1--1", "select 1--1 LIMIT 20"},
      {"postgre", 1, 20, false, "select 5 # 3", "select 5 # 3 LIMIT 20"},
      // A trailing ";" goes, with the blanks and comments after it.
      {"postgre", 2, 5, false, q + " ; /* done */ -- all\n ", q + " LIMIT 5 OFFSET 5"},
      {"mysql", 2, 5, true, q + "; # done", "select  count(*) recno from (select  a.*   from ( " + q + " )a) aa"},
      {"mysql", 1, 5, false, q + " -- c\n;;", q + " -- c\n LIMIT 5"},
      {"postgre", 1, 5, false, "select ';' from t -- ;", "select ';' from t -- ;\n LIMIT 5"},
      {"oracle", 1, 20, true, q + ";",
       "select  count(*) recno from (select  a.* , rownum rnum  from ( " + q + " )a)"},
      {"ms sql", 1, 10, false, "select id from t order by id; -- all", MsPage("id", "select id from t ")},
      // A query with its own limit is paged as a derived table; a limit in a
      // subquery or a literal is not its own.
      {"postgre", 2, 5, false, q + " limit 12 offset 3",
       "select * from ( " + q + " limit 12 offset 3 ) zlpage LIMIT 5 OFFSET 5"},
      {"mysql", 1, 5, false, q + " LIMIT 3, 12 -- c",
       "select * from ( " + q + " LIMIT 3, 12 -- c\n ) zlpage LIMIT 5"},
      {"postgre", 1, 5, false, q + " offset 3 rows fetch first 12 rows only",
       "select * from ( " + q + " offset 3 rows fetch first 12 rows only ) zlpage LIMIT 5"},
      {"mysql", 1, 5, false, "select * from (select id from t limit 3) x where n <> 'limit 1'",
       "select * from (select id from t limit 3) x where n <> 'limit 1' LIMIT 5"},
      // A locking clause stays last.
      {"mysql", 2, 5, false, q + " for update", q + " LIMIT 5 OFFSET 5 for update"},
      {"mysql", 1, 5, false, q + " -- c\n\tLOCK IN SHARE MODE;", q + " -- c\n LIMIT 5 LOCK IN SHARE MODE"},
      {"postgre", 1, 5, false, q + " for no key update of t nowait", q + " LIMIT 5 for no key update of t nowait"},
      {"postgre", 1, 5, false, q + " limit 9 for update",
       "select * from ( " + q + " limit 9 ) zlpage LIMIT 5 for update"},
      {"postgre", 1, 5, false, q + " for update limit 9",
       "select * from ( " + q + " for update limit 9 ) zlpage LIMIT 5"},
      {"mysql", 1, 5, false, "select * from t for system_time all order by id",
       "select * from t for system_time all order by id LIMIT 5"},
      {"mysql", 1, 5, false, "select (select id from t for update) x",
       "select (select id from t for update) x LIMIT 5"},
      // With a limit of its own, the MySQL family keeps the locking clause
      // inside the derived table: outside it would lock no row of t.
      {"mysql", 1, 5, false, q + " limit 9 for update", "select * from ( " + q + " limit 9 for update ) zlpage LIMIT 5"},
      {"mysql", 2, 5, false, q + " limit 9 lock in share mode -- c",
       "select * from ( " + q + " limit 9 lock in share mode -- c\n ) zlpage LIMIT 5 OFFSET 5"},
      // Executable comments of the MySQL family are code; "/*m!" is none.
      {"mysql", 2, 5, false, q + " /*! limit 12 */", "select * from ( " + q + " /*! limit 12 */ ) zlpage LIMIT 5 OFFSET 5"},
      {"mysql", 1, 5, false, q + " /*!50000 LIMIT 3, 12 */", "select * from ( " + q + " /*!50000 LIMIT 3, 12 */ ) zlpage LIMIT 5"},
      {"mysql", 1, 5, false, q + " /*M! limit 12 */", "select * from ( " + q + " /*M! limit 12 */ ) zlpage LIMIT 5"},
      {"mysql", 1, 5, false, q + " /*m! limit 12 */", q + " /*m! limit 12 */ LIMIT 5"},
      {"mysql", 1, 5, false, "select '/*!' from t /*! where ')' <> '*/' */", "select '/*!' from t /*! where ')' <> '*/' */ LIMIT 5"},
      // A locking clause that opens an executable comment goes with the whole
      // comment, which a version may make the server skip; later in one
      // without a version it is code as any other; later in a versioned one
      // it cannot be kept apart from the code before it.
      {"mysql", 1, 5, false, q + " /*!50000 for update */", q + " LIMIT 5 /*!50000 for update */"},
      {"mysql", 1, 5, false, q + " /*M!\nlock in share mode*/ -- c", q + " LIMIT 5 /*M!\nlock in share mode*/ -- c"},
      {"mysql", 1, 5, false, "select * from t /*! where id > 0 for update */",
       "select * from t /*! where id > 0 LIMIT 5 for update */"},
      {"mysql", 1, 5, false, "select * from t /*!100000 where id > 0 for update */",
       "The locking clause of the query lies inside a versioned executable comment, after other code of it: "
       "begin the comment with it, or write it outside the comment"},
      // A query wholly in brackets limits its own rows when the query inside
      // does, unless it is one of a set operation.
      {"postgre", 2, 7, false, "(select id from t order by id limit 12)",
       "select * from ( (select id from t order by id limit 12) ) zlpage LIMIT 7 OFFSET 7"},
      {"mysql", 1, 7, false, " ( /* c */ (select id from t limit 12) ) -- c",
       "select * from (  ( /* c */ (select id from t limit 12) ) -- c\n ) zlpage LIMIT 7"},
      {"postgre", 1, 7, false, "(select id from t limit 3) for update",
       "select * from ( (select id from t limit 3) ) zlpage LIMIT 7 for update"},
      {"mysql", 1, 7, false, "(select id from t limit 3 for update)",
       "select * from ( (select id from t limit 3 for update) ) zlpage LIMIT 7"},
      {"postgre", 1, 7, false, "(select id from t order by id)", "(select id from t order by id) LIMIT 7"},
      {"postgre", 1, 7, false, "(select id from t limit 3) union (select id from u limit 3)",
       "(select id from t limit 3) union (select id from u limit 3) LIMIT 7"},
      {"postgre", 1, 7, false, "(select id from t limit 3) except all (select 1)",
       "(select id from t limit 3) except all (select 1) LIMIT 7"},
      // PostgreSQL nests block comments.
      {"postgre", 1, 7, false, q + " /* a /* nested */ for update */", q + " /* a /* nested */ for update */ LIMIT 7"},
      {"postgre", 1, 7, false, q + " /* a /* nested */ limit 3 */", q + " /* a /* nested */ limit 3 */ LIMIT 7"},
      // SQL Server: the ORDER BY moves into row_number(); the prefix goes.
      {"ms sql", 1, 10, false, "select a.id,b.name from t a join u b on a.k=b.k order by b.name desc",
       MsPage("name desc", "select a.id,b.name from t a join u b on a.k=b.k ")},
      {"ms sql", 1, 10, true, "select a.id,b.name from t a join u b on a.k=b.k order by b.name desc",
       "select count(*) recno from (select row_number() over (  order by name desc ) as zlrnum, * from ( "
       "select a.id,b.name from t a join u b on a.k=b.k ) as abc  ) xy"},
      {"MS SQL", 2, 10, false, "select id from t order by id", MsPage("id", "select id from t ", "11 and 20")},
      // An order column the select list does not show is added to it, but
      // not under DISTINCT and not where a star shows it.
      {"ms sql", 1, 10, false, "select id from t order by code", MsPage("code", "select id,code   from t ")},
      {"ms sql", 1, 10, false, "select id from t x order by x.code desc, x.id",
       MsPage("code desc,id", "select id,x.code   from t x ")},
      {"ms sql", 1, 10, false, "select distinct id from t order by code",
       MsPage("code", "select distinct id from t ")},
      {"ms sql", 1, 10, false, "select * from t order by code", MsPage("code", "select * from t ")},
      {"ms sql", 1, 10, false, "select id, name as code from t order by code",
       MsPage("code", "select id, name as code from t ")},
      // Inserted before the query's own FROM: not one of a subquery, of a
      // literal or of a name like fromdate.
      {"ms sql", 1, 10, false,
       "select id,(select max(x) from u where u.k=t.k) mx,fromdate,'a from b' lit from t order by code",
       MsPage("code", "select id,(select max(x) from u where u.k=t.k) mx,fromdate,'a from b' lit,code   from t ")},
      // Each item keeps its direction; items split at depth-0 commas only.
      {"ms sql", 1, 10, false, "select name,code,id from t order by name,code desc,id",
       MsPage("name,code desc,id", "select name,code,id from t ")},
      {"ms sql", 1, 10, false, "select a,b from t order by coalesce(a,b) desc, b",
       MsPage("coalesce(a,b) desc,b", "select a,b from t ")},
      // Positional items name their select-list item in every form.
      {"ms sql", 1, 10, false, "select id,name from t order by 2", MsPage("name", "select id,name from t ")},
      {"ms sql", 1, 10, false, "select id,t.price as cost,coalesce(a,b) c from t order by 2 desc, 1, 3",
       MsPage("cost desc,id,c", "select id,t.price as cost,coalesce(a,b) c from t ")},
      {"ms sql", 1, 10, false, "select id,name from t order by 3", "The order by position 3 does not name a column of the select list"},
      {"ms sql", 1, 10, false, "select * from t order by 1", "The order by position 1 does not name a column of the select list"},
      // Blanks collapse outside literals only; comments go.
      {"ms sql", 1, 10, false, "select id,  name\r\nfrom\tt  where name = 'John  Smith'\r\norder by id",
       MsPage("id", "select id, name from t where name = 'John  Smith' ")},
      {"ms sql", 1, 10, false, "select id -- the key\nfrom t /* all */ order by id -- last",
       MsPage("id", "select id from t ")},
      // The query's own ORDER BY, not one of a window or of a literal.
      {"ms sql", 1, 10, false, "select id,row_number() over (order by code) rn from t order by id",
       MsPage("id", "select id,row_number() over (order by code) rn from t ")},
      {"ms sql", 1, 10, false, "select id from t where x = 'order by id'", kNoOrder},
      {"ms sql", 1, 10, false, "select id from t", kNoOrder},
      {"ms sql", 1, 10, false, "select id from t order by ", kNoOrder},
      {"ms sql", 1, 10, false, "select [order by],[a,b] from t order by [a,b]",
       MsPage("[a,b]", "select [order by],[a,b] from t ")},
      // The ORDER BY of a derived table ft moves out of it.
      {"ms sql", 1, 10, false, "select * from (select a.id,a.name from t a order by a.name desc) ft where ft.id > 0",
       MsPage("name desc", "select * from (select a.id,a.name from t a ) ft where ft.id > 0")},
      // A searched query comes wrapped: its select list is the inner one.
      {"ms sql", 1, 10, false, "select * from (select a.id,a.name from t a where a.name like :zlm_searchval1) x order by 2",
       MsPage("name", "select * from (select a.id,a.name from t a where a.name like :zlm_searchval1) x ")},
      {"ms sql", 1, 10, false, "select * from (select a.id,a.name from t a where a.name like :zlm_searchval1) x order by code",
       MsPage("code", "select * from (select a.id,a.name,code   from t a where a.name like :zlm_searchval1) x ")},
  };
}

// In a folder of their own, where the manager writes its connections file.
using PaginationText = dbmtest::ManagerFolder;

TEST_F(PaginationText, TextOfEveryForm) {
  for (const TextCase& c : TextCases()) {
    TDBManager m;
    TConnection rec;
    rec.DbType = c.kind;
    m.Connection = &rec;
    m.gf->pagination_pageno = c.page;
    m.gf->pagination_pagesize = c.size;
    std::string got;
    try {
      got = m.ChangeSqlForPagination(c.sql, c.count);
    } catch (const Exception& e) {
      got = e.Message;
    }
    EXPECT_EQ(got, c.expected) << c.kind << " page " << c.page << ": " << c.sql;
    m.Connection = nullptr;
  }
}

TEST_F(PaginationText, PageMinusOneBuildsPageOneAndKeepsIt) {
  TDBManager m;
  TConnection rec;
  rec.DbType = "mysql";
  m.Connection = &rec;
  m.gf->pagination_pageno = -1;
  m.gf->pagination_pagesize = 20;
  EXPECT_EQ(m.ChangeSqlForPagination("select 1", false), "select 1 LIMIT 20");
  EXPECT_EQ(m.gf->pagination_pageno, 1);
  m.Connection = nullptr;
}

void Exec(TDBManager& m, const std::string& sql) {
  std::unique_ptr<TXDS> ds(m.GetXDS(nullptr));
  ds->SetSqlText(sql);
  ds->execsql();
}

// The column "id" of every row, in order.
std::vector<std::string> Ids(TDBManager& m, const std::string& sql) {
  std::unique_ptr<TXDS> ds(m.GetXDS(nullptr));
  ds->SetSqlText(sql);
  ds->open();
  std::vector<std::string> ids;
  for (; !ds->eof(); ds->next()) ids.push_back(ds->fieldbyname("id")->AsString());
  ds->close();
  return ids;
}

class ServerPages : public dbmtest::ManagerFolder {
protected:
  std::unique_ptr<TDBManager> Connect(const ServerSettings& s, const std::string& kind) {
    writeApps("<" + kind + "><dbuser>" + s.user + "\\" + s.database + "</dbuser><db>" + kind + "</db><dbcon>" +
              s.host + ":" + std::to_string(s.port) + "</dbcon><driver>dbx</driver></" + kind + ">");
    testsupport::writeFile(dir() + s.user + ".pwd", dbmtest::Scramble(s.password) + "\r\n");
    auto m = std::make_unique<TDBManager>();
    m->remoteOpen = false;
    m->SetDefaultValues = false;
    m->gf->exepath = dir();
    m->gf->DoDebug->Zlm_logfname = dir() + "log.txt";
    m->gf->DoDebug->Msg = [this](const std::string& line) { trace_.push_back(line); };
    m->ConnectToDatabase(kind);
    return m;
  }

  // The constraint names traced since the last call.
  std::vector<std::string> TracedNames() {
    std::vector<std::string> names;
    for (const std::string& line : trace_)
      if (line.rfind("Constraint Name  = ", 0) == 0) names.push_back(line.substr(19));
    trace_.clear();
    return names;
  }

  std::vector<std::string> trace_;
};

// The test's own name for the table "kdpage" of the queries.
std::string Tabled(std::string sql, const std::string& table) {
  for (size_t at = sql.find("kdpage"); at != std::string::npos; at = sql.find("kdpage", at + table.size()))
    sql.replace(at, 6, table);
  return sql;
}

// 23 rows with ties in code and blanks inside text, in a table of this
// process (MariaDB cannot read a temporary table twice in one query).
void FillPageTable(TDBManager& m, const std::string& table) {
  std::unique_ptr<TXDS> ds(m.GetXDS(nullptr));
  ds->SetSqlText("drop table if exists " + table);
  ds->execsql();
  ds->SetSqlText("create table " + table + " (id integer, name varchar(20), code integer, note varchar(20))");
  ds->execsql();
  for (int i = 1; i <= 23; ++i) {
    ds->SetSqlText("insert into " + table + " values (" + std::to_string(i) + ", 'n  " +
                   std::to_string((i * 7) % 23) + "', " + std::to_string(i % 4) + ", '" +
                   (i % 5 ? "x  from y" : "x") + "')");
    ds->execsql();
  }
}

// Every page of each query in the given form holds the rows that LIMIT and
// OFFSET give on the ordered query, and the count form counts them all.
void CheckPages(TDBManager& m, const std::string& form, const std::string& serverKind, const std::string& table) {
  struct Query {
    std::string sql, plain;  // plain: the same rows for the LIMIT of the reference
  } queries[] = {
      {"select id, name from kdpage order by name, id", ""},
      {"select id, name from kdpage order by code desc, id", ""},
      {"select id, name from kdpage where note <> 'x  from y' order by 2 desc, 1", ""},
      {"select id from kdpage order by code, id -- by code", "select id from kdpage order by code, id"},
      {"select id, (select count(*) from kdpage u where u.code = t.code) as same\r\nfrom kdpage t order by name desc, id",
       ""},
      {"select * from (select t.id, t.name from kdpage t where t.name like :zlm_searchval1) x order by name",
       "select * from (select t.id, t.name from kdpage t where t.name like '%') x order by name"},
  };
  const int size = 5;
  for (const Query& q : queries) {
    const std::string sql = Tabled(q.sql, table);
    const std::string plain = Tabled(q.plain.empty() ? q.sql : q.plain, table);
    // The search value as the application binds it; here as its text.
    const std::string bound = "'%'";
    const size_t at = sql.find(":zlm_searchval1");
    const std::string rows = std::to_string(Ids(m, plain).size());
    for (int page = 1; page <= 6; ++page) {
      m.gf->pagination_pageno = page;
      m.gf->pagination_pagesize = size;
      m.Connection->DbType = form;
      std::string paged = m.ChangeSqlForPagination(sql, false);
      std::string counted = m.ChangeSqlForPagination(sql, true);
      m.Connection->DbType = serverKind;
      if (at != std::string::npos) {
        paged.replace(paged.find(":zlm_searchval1"), 15, bound);
        counted.replace(counted.find(":zlm_searchval1"), 15, bound);
      }
      const std::vector<std::string> expected =
          Ids(m, plain + " LIMIT " + std::to_string(size) + " OFFSET " + std::to_string((page - 1) * size));
      EXPECT_EQ(Ids(m, paged), expected) << form << " page " << page << ": " << paged;
      std::unique_ptr<TXDS> ds(m.GetXDS(nullptr));
      ds->SetSqlText(counted);
      ds->open();
      EXPECT_EQ(ds->fieldbyname("recno")->AsString(), rows) << counted;
      ds->close();
    }
  }
}

// The PostgreSQL and MariaDB forms on their servers; the SQL Server form
// runs on PostgreSQL too.
TEST_F(ServerPages, EachFormGivesTheRowsOfLimitAndOffset) {
  const auto pg = testsupport::pgServer();
  KELDRUN_REQUIRE(pg, "PostgreSQL test server");
  const auto my = testsupport::myServer();
  KELDRUN_REQUIRE(my, "MariaDB test server");
  struct Server {
    const ServerSettings& settings;
    std::string record, kind;
    std::vector<std::string> forms;
  } servers[] = {{*pg, "postgresql", "postgre", {"postgre", "ms sql"}}, {*my, "mariadb", "mysql", {"mysql"}}};
  const std::string table = "kdpage_" + std::to_string(getpid());
  for (const Server& s : servers) {
    auto m = Connect(s.settings, s.record);
    FillPageTable(*m, table);
    for (const std::string& form : s.forms) CheckPages(*m, form, s.kind, table);
    Exec(*m, "drop table " + table);
  }
}

// The servers of the tables of queries, and where a case of them runs.
enum On { Both, PgOnly, MyOnly };
struct CaseServer {
  const ServerSettings& settings;
  std::string record;
  On on;
  bool runs(On c) const { return c == Both || c == on; }
};

// A query is paged as it was written: with a trailing comment, a trailing
// ";" and what follows it, its own limit, a locking clause. The pages of
// each (ordered by id) give its rows once, in order, and the count form
// counts them.
TEST_F(ServerPages, QueriesArePagedAsWritten) {
  const auto pg = testsupport::pgServer();
  KELDRUN_REQUIRE(pg, "PostgreSQL test server");
  const auto my = testsupport::myServer();
  KELDRUN_REQUIRE(my, "MariaDB test server");
  struct Case {
    On on;
    std::string sql;
    int from, to;  // the ids it gives
  } cases[] = {
      {Both, "select id from kdpage order by id", 1, 25},
      {MyOnly, "select id from kdpage order by id # all rows", 1, 25},
      {Both, "select id from kdpage order by id -- all rows", 1, 25},
      {Both, "select id, 'a -- b' as c from kdpage order by id -- all rows", 1, 25},
      {MyOnly, "select id, '#;' as `h#` from kdpage order by id # all rows", 1, 25},
      {Both, "select id from kdpage order by id;", 1, 25},
      {Both, "select id, ';' as s from kdpage order by id /* last */ ;  \n -- done\n  ", 1, 25},
      {MyOnly, "select id from kdpage order by id; # done", 1, 25},
      {Both, "select id from kdpage order by id limit 12 offset 3", 4, 15},
      {MyOnly, "select id from kdpage order by id limit 3, 12 # own", 4, 15},
      {Both, "select id from kdpage order by id offset 3 rows fetch first 12 rows only", 4, 15},
      {Both, "select id from (select id, note from kdpage order by id limit 20) x where note <> 'limit 1' order by id",
       1, 20},
      {Both, "select id from kdpage order by id for update", 1, 25},
      {Both, "select id from kdpage order by id -- c\nfor update;", 1, 25},
      {Both, "select id from kdpage order by id limit 12 offset 3 for update; -- own", 4, 15},
      {MyOnly, "select id from kdpage order by id lock in share mode", 1, 25},
      {PgOnly, "select id from kdpage order by id for update of kdpage nowait", 1, 25},
      {PgOnly, "select id from kdpage order by id for update limit 12 offset 3", 4, 15},
      {MyOnly, "select id from kdpage order by id /*! limit 12 */", 1, 12},
      {MyOnly, "select id from kdpage order by id /*!50000 limit 3, 12 */", 4, 15},
      {MyOnly, "select id from kdpage order by id /*M! limit 12 offset 3 */ for update", 4, 15},
      {MyOnly, "select id from kdpage order by id /*M!100000 limit 12 */", 1, 12},
      // A version above the server's: the server skips the body.
      {MyOnly, "select id from kdpage order by id /*!99999 limit 12 */", 1, 25},
      {MyOnly, "select id from kdpage order by id /*!50000 for update */", 1, 25},
      {MyOnly, "select id from kdpage order by id /*!99999 for update */", 1, 25},
      {Both, "(select id from kdpage order by id limit 12)", 1, 12},
      {Both, "((select id from kdpage order by id limit 12 offset 3)) -- own", 4, 15},
      {Both, "(select id from kdpage order by id)", 1, 25},
      {Both, "(select id from kdpage where id <= 8 order by id limit 8) union all "
             "(select id from kdpage where id > 8 order by id limit 7) order by id",
       1, 15},
      {PgOnly, "(select id from kdpage order by id limit 12) for update", 1, 12},
      {PgOnly, "select id from kdpage order by id /* a /* nested */ for update */", 1, 25},
      {PgOnly, "select id from kdpage order by id /* a /* nested */ limit 3 */", 1, 25},
  };
  const CaseServer servers[] = {{*pg, "postgresql", PgOnly}, {*my, "mariadb", MyOnly}};
  const std::string table = "kdpaged_" + std::to_string(getpid());
  const int size = 7;
  for (const CaseServer& s : servers) {
    auto m = Connect(s.settings, s.record);
    Exec(*m, "drop table if exists " + table);
    Exec(*m, "create table " + table + " (id integer primary key, note varchar(20))");
    std::string rows;
    for (int i = 25; i >= 1; --i)
      rows += (rows.empty() ? "(" : ", (") + std::to_string(i) + ", 'n" + std::to_string(i) + "')";
    Exec(*m, "insert into " + table + " values " + rows);
    for (const Case& c : cases) {
      if (!s.runs(c.on)) continue;
      const std::string sql = Tabled(c.sql, table);
      std::vector<std::string> expected;
      for (int id = c.from; id <= c.to; ++id) expected.push_back(std::to_string(id));
      std::vector<std::string> got;
      try {
        for (int page = 1; page <= 10; ++page) {
          m->gf->pagination_pageno = page;
          m->gf->pagination_pagesize = size;
          const std::vector<std::string> ids = Ids(*m, m->ChangeSqlForPagination(sql, false));
          EXPECT_LE(ids.size(), static_cast<size_t>(size)) << s.record << " page " << page << ": " << sql;
          if (ids.empty()) break;
          got.insert(got.end(), ids.begin(), ids.end());
        }
        EXPECT_EQ(got, expected) << s.record << ": " << sql;
        std::unique_ptr<TXDS> ds(m->GetXDS(nullptr));
        ds->SetSqlText(m->ChangeSqlForPagination(sql, true));
        ds->open();
        EXPECT_EQ(ds->fieldbyname("recno")->AsString(), std::to_string(expected.size())) << s.record << ": " << sql;
        ds->close();
      } catch (const Exception& e) {
        ADD_FAILURE() << s.record << ": " << sql << ": " << e.Message;
      }
    }
    Exec(*m, "drop table " + table);
  }
}

// A page of a locking query, read inside a transaction, locks the rows of
// the page: a second session cannot take the first row without waiting, and
// can once the transaction ends.
TEST_F(ServerPages, LockingQueriesLockTheRowsOfThePage) {
  const auto pg = testsupport::pgServer();
  KELDRUN_REQUIRE(pg, "PostgreSQL test server");
  const auto my = testsupport::myServer();
  KELDRUN_REQUIRE(my, "MariaDB test server");
  const struct Case {
    On on;
    std::string sql;
  } cases[] = {
      {Both, "select id from kdpage order by id for update"},
      {Both, "select id from kdpage order by id limit 3 for update"},
      {Both, "select id from kdpage order by id limit 3 offset 0 for update -- own"},
      {Both, "(select id from kdpage order by id limit 3 for update)"},
      {MyOnly, "select id from kdpage order by id limit 3 lock in share mode"},
      {MyOnly, "select id from kdpage order by id /*! limit 3 */ for update"},
      {MyOnly, "select id from kdpage order by id limit 3 /*!50000 for update */"},
      {MyOnly, "select id from kdpage order by id /*!50000 for update */"},
      {MyOnly, "select id from kdpage /*! where id < 4 order by id for update */"},
      {PgOnly, "(select id from kdpage order by id limit 3) for update"},
      {PgOnly, "select id from kdpage order by id limit 3 for no key update"},
  };
  const CaseServer servers[] = {{*pg, "postgresql", PgOnly}, {*my, "mariadb", MyOnly}};
  const std::string table = "kdlocked_" + std::to_string(getpid());
  for (const CaseServer& s : servers) {
    auto m = Connect(s.settings, s.record);
    auto other = Connect(s.settings, s.record);
    Exec(*m, "drop table if exists " + table);
    Exec(*m, "create table " + table + " (id integer primary key)");
    Exec(*m, "insert into " + table + " values (1), (2), (3), (4), (5)");
    // Whether the second session can lock row 1 at once.
    const auto takes = [&] {
      try {
        return Ids(*other, "select id from " + table + " where id = 1 for update nowait").size() == 1;
      } catch (const Exception&) {
        return false;
      }
    };
    for (const Case& c : cases) {
      if (!s.runs(c.on)) continue;
      const std::string sql = Tabled(c.sql, table);
      ASSERT_TRUE(takes()) << s.record << ": " << sql;
      m->gf->pagination_pageno = 1;
      m->gf->pagination_pagesize = 2;
      m->StartTransaction(s.record);
      try {
        const std::string paged = m->ChangeSqlForPagination(sql, false);
        EXPECT_EQ(Ids(*m, paged), (std::vector<std::string>{"1", "2"})) << s.record << ": " << paged;
        EXPECT_FALSE(takes()) << s.record << ": the page does not lock its rows: " << paged;
      } catch (const Exception& e) {
        ADD_FAILURE() << s.record << ": " << sql << ": " << e.Message;
      }
      m->RollBack(s.record);
      EXPECT_TRUE(takes()) << s.record << ": " << sql;
    }
    Exec(*m, "drop table " + table);
  }
}

// Messages of the connection's kind and what becomes of them. The Oracle
// and SQL Server texts are read with the kind set on the MariaDB connection,
// so that their look-up runs against the real table.
TEST_F(ServerPages, ConstraintMessagesFromTheTable) {
  const auto my = testsupport::myServer();
  KELDRUN_REQUIRE(my, "MariaDB test server");
  auto m = Connect(*my, "mariadb");
  Exec(*m, "create temporary table zlconstraints (constraint_name varchar(64), msg varchar(200))");
  Exec(*m, "insert into zlconstraints values ('UQ_KDCON_CODE', 'That code is taken'), "
           "('chk_kdcon_qty', 'The quantity cannot be negative'), ('it''s', 'Quoted name')");
  Exec(*m, "create temporary table kdcon (id integer primary key, code varchar(10), qty integer, "
           "constraint uq_kdcon_code unique (code), constraint chk_kdcon_qty check (qty >= 0))");
  Exec(*m, "insert into kdcon values (1, 'A1', 5)");
  m->gf->ZlConstraintExist = true;
  auto violation = [&](const std::string& sql) {
    try {
      Exec(*m, sql);
    } catch (const Exception& e) {
      return e.Message;
    }
    ADD_FAILURE() << "no error: " << sql;
    return std::string();
  };
  trace_.clear();

  // A real check violation names its constraint after CONSTRAINT.
  const std::string check = violation("insert into kdcon values (2, 'B1', -1)");
  EXPECT_EQ(m->GetZelmorMsg(check), "The quantity cannot be negative") << check;
  EXPECT_EQ(TracedNames(), std::vector<std::string>{"chk_kdcon_qty"});
  // A real unique violation names its key after "for key", which the rules
  // do not read: the message comes back as it was.
  const std::string unique = violation("insert into kdcon values (3, 'A1', 1)");
  EXPECT_NE(unique.find("uq_kdcon_code"), std::string::npos) << unique;
  EXPECT_EQ(m->GetZelmorMsg(unique), unique);
  EXPECT_EQ(TracedNames(), std::vector<std::string>{""});

  struct Case {
    const char* kind;
    double from, to;
    bool tableExists;
    std::string message, result;
    std::vector<std::string> traced;
  } cases[] = {
      {"oracle", 20000, 20999, true, "ORA-00001: unique constraint (APP.UQ_KDCON_CODE) violated",
       "That code is taken", {"UQ_KDCON_CODE"}},
      {"oracle", 0, 0, true, "ORA-02290: check constraint (APP.CHK_KDCON_QTY) violated",
       "The quantity cannot be negative", {"CHK_KDCON_QTY"}},
      {"oracle", 0, 0, true, "ORA-00001: unique constraint (APP.IT'S) violated", "Quoted name", {"IT'S"}},
      {"oracle", 0, 0, true, "ORA-02291: integrity constraint (APP.FK_NONE) violated - parent key not found",
       "ORA-02291: integrity constraint (APP.FK_NONE) violated - parent key not found", {"FK_NONE"}},
      {"oracle", 0, 0, true, "ORA-00001: unique constraint (UQ_KDCON_CODE) violated",
       "ORA-00001: unique constraint (UQ_KDCON_CODE) violated", {""}},
      {"oracle", 0, 0, false, "ORA-00001: unique constraint (APP.UQ_KDCON_CODE) violated",
       "ORA-00001: unique constraint (APP.UQ_KDCON_CODE) violated", {}},
      {"oracle", 0, 0, true, "unique constraint (APP.UQ_KDCON_CODE) violated",
       "unique constraint (APP.UQ_KDCON_CODE) violated", {""}},
      // A user error of the range: its own text, up to the next code.
      {"oracle", 20000, 20999, true, "ORA-20005: Stock too low\nORA-06512: at line 3", " Stock too low\n", {}},
      {"oracle", 20000, 20999, false, "ORA-20005: Stock too low", " Stock too low", {}},
      {"oracle", 0, 0, true, "ORA-20005: Stock too low", "ORA-20005: Stock too low", {""}},
      {"oracle", 20000, 20004, true, "ORA-20005: Stock too low", "ORA-20005: Stock too low", {""}},
      // SQL Server: the name between quotes, ending at the first quote.
      {"ms sql", 0, 0, true,
       "Violation of UNIQUE KEY constraint 'UQ_KDCON_CODE'. Cannot insert duplicate key in object 'dbo.kdcon'. "
       "The duplicate key value is (A1).",
       "That code is taken", {"UQ_KDCON_CODE"}},
      {"ms sql", 0, 0, true,
       "The INSERT statement conflicted with the CHECK constraint \"chk_kdcon_qty\". The conflict occurred in "
       "database \"d\", table \"dbo.kdcon\", column 'qty'.",
       "The quantity cannot be negative", {"chk_kdcon_qty"}},
      {"ms sql", 0, 0, true, "Violation of PRIMARY KEY constraint 'PK.Items'. Cannot insert duplicate key.",
       "Violation of PRIMARY KEY constraint 'PK.Items'. Cannot insert duplicate key.", {"PK.Items"}},
      {"ms sql", 0, 0, true,
       "Cannot insert duplicate key row in object 'dbo.kdcon' with unique index 'uq_kdcon_code'. The duplicate "
       "key value is (A1).",
       "That code is taken", {"uq_kdcon_code"}},
      {"ms sql", 0, 0, false, "Violation of UNIQUE KEY constraint 'UQ_KDCON_CODE'.",
       "Violation of UNIQUE KEY constraint 'UQ_KDCON_CODE'.", {}},
      {"ms sql", 0, 0, true, "Some other error", "Some other error", {""}},
      // MySQL: the name between back-quotes after CONSTRAINT.
      {"mysql", 0, 0, true,
       "Cannot add or update a child row: a foreign key constraint fails (`d`.`c`, CONSTRAINT `UQ_KDCON_CODE` "
       "FOREIGN KEY (`p`) REFERENCES `par` (`id`))",
       "That code is taken", {"UQ_KDCON_CODE"}},
      {"mysql", 0, 0, false, "CONSTRAINT `chk_kdcon_qty` failed for `d`.`kdcon`",
       "CONSTRAINT `chk_kdcon_qty` failed for `d`.`kdcon`", {}},
      // Other kinds: no name, the message as it was.
      {"postgre", 0, 0, true, "duplicate key value violates unique constraint \"uq_kdcon_code\"",
       "duplicate key value violates unique constraint \"uq_kdcon_code\"", {""}},
      {"access", 0, 0, false, "CONSTRAINT `x` ", "CONSTRAINT `x` ", {""}},
  };
  for (const Case& c : cases) {
    m->Connection->DbType = c.kind;
    m->gf->OraErrFrom = c.from;
    m->gf->OraErrTo = c.to;
    m->gf->ZlConstraintExist = c.tableExists;
    EXPECT_EQ(m->GetZelmorMsg(c.message), c.result) << c.kind << ": " << c.message;
    EXPECT_EQ(TracedNames(), c.traced) << c.kind << ": " << c.message;
  }
  m->Connection->DbType = "mysql";
}

}  // namespace
