// The value holders on the test servers: dates read and written back under the
// locales machines run with, values that no date text shows, boolean columns.
#include <locale.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DBManagerTestUtil.h"
#include "DateUtils.h"
#include "uDBManager.h"
#include "uXDS.h"

using testsupport::ServerSettings;

namespace {

std::string Table() { return "kdval_" + std::to_string(getpid()); }

void Exec(TDBManager& m, const std::string& sql) {
  std::unique_ptr<TXDS> ds(m.GetXDS(nullptr));
  ds->SetSqlText(sql);
  ds->execsql();
}

bool LocaleInstalled(const std::string& name) {
  locale_t loc = newlocale(LC_ALL_MASK, name.c_str(), static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) return false;
  freelocale(loc);
  return true;
}

// The message and class of what f raises.
std::string ConvertErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EConvertError& e) {
    return e.Message;
  } catch (const Exception& e) {
    return "not a conversion error: " + e.Message;
  }
  return "(no error)";
}

struct Server {
  std::string kind;  // the connection's kind word
  std::optional<ServerSettings> settings;
  bool pg;
};

class ServerValues : public dbmtest::ManagerFolder {
protected:
  static std::vector<Server> Servers() {
    return {{"postgre", testsupport::pgServer(), true}, {"mariadb", testsupport::myServer(), false}};
  }
};

}  // namespace

// A date, a date and time and a time read with AsString and written back with
// Submit(..., "d") keep their value under each locale, on both servers.
TEST_F(ServerValues, DatesKeepTheirValueThroughAReadAndAWriteBack) {
  const std::vector<Server> servers = Servers();
  for (const Server& s : servers) KELDRUN_REQUIRE(s.settings, s.kind + " test server");
  const struct {
    int id;
    const char *d, *ts, *tm;
  } rows[] = {
      {1, "9999-12-31", "9999-12-31 23:59:59", "15:45:12"},
      {2, "1960-07-01", "1960-07-01 15:45:12", "00:00:00"},
      {3, "1949-05-01", "1949-05-01 00:00:00", "12:00:01"},
  };
  const std::string t = Table();
  for (const char* locale : {"C.UTF-8", "en_US.UTF-8", "de_DE.UTF-8"}) {
    SCOPED_TRACE(locale);
    if (!LocaleInstalled(locale)) {
      if (testsupport::inCI()) FAIL() << "the locale " << locale << " is not installed (CI=true); scripts/deps makes it";
      GTEST_SKIP() << "the locale " << locale << " is not installed; scripts/deps makes it";
    }
    FormatSettings = FormatSettingsFromLocale(locale);
    for (const Server& s : servers) {
      SCOPED_TRACE(s.kind);
      std::unique_ptr<TDBManager> m = ConnectTo(*s.settings, s.kind);
      m->gf->ShortDateFormat = FormatSettings;
      Exec(*m, "drop table if exists " + t);
      Exec(*m, "create table " + t + " (id int, d date, ts " + (s.pg ? "timestamp" : "datetime") + ", tm time)");
      for (const auto& r : rows)
        Exec(*m, "insert into " + t + " values (" + std::to_string(r.id) + ", '" + r.d + "', '" + r.ts + "', '" +
                     r.tm + "')");

      // Read every row with AsString, then write each value back as it read.
      std::vector<std::vector<std::string>> texts;
      {
        std::unique_ptr<TXDS> ds(m->GetXDS(nullptr));
        ds->SetSqlText("select d, ts, tm from " + t + " order by id");
        ds->open();
        for (const auto& r : rows) {
          ASSERT_FALSE(ds->eof());
          texts.push_back({ds->fieldbyname("d")->AsString(), ds->fieldbyname("ts")->AsString(),
                           ds->fieldbyname("tm")->AsString()});
          EXPECT_EQ(DateToIso(ds->fieldbyname("d")->AsDate()), r.d) << texts.back()[0];
          EXPECT_EQ(DateTimeToIso(ds->fieldbyname("ts")->AsDateTime()), r.ts) << texts.back()[1];
          ds->next();
        }
      }
      std::unique_ptr<TXDS> ed(m->GetXDS(nullptr));
      for (size_t i = 0; i < texts.size(); ++i) {
        ed->Edit(t, "id = " + std::to_string(rows[i].id));
        ed->Submit("d", texts[i][0], "d");
        ed->Submit("ts", texts[i][1], "d");
        ed->Submit("tm", texts[i][2], "d");
        ed->Post();
      }

      // The server's own text of what it holds now.
      std::unique_ptr<TXDS> ds(m->GetXDS(nullptr));
      ds->SetSqlText(s.pg ? "select d::text as d, ts::text as ts, tm::text as tm from " + t + " order by id"
                          : "select cast(d as char) as d, cast(ts as char) as ts, cast(tm as char) as tm from " + t +
                                " order by id");
      ds->open();
      for (size_t i = 0; i < texts.size(); ++i) {
        ASSERT_FALSE(ds->eof());
        EXPECT_EQ(ds->fieldbyname("d")->AsString(), rows[i].d) << "read as " << texts[i][0];
        EXPECT_EQ(ds->fieldbyname("ts")->AsString(), rows[i].ts) << "read as " << texts[i][1];
        EXPECT_EQ(ds->fieldbyname("tm")->AsString(), rows[i].tm) << "read as " << texts[i][2];
        ds->next();
      }
      ds->close();
      Exec(*m, "drop table " + t);
    }
  }
}

// A value no date text shows reads as the server's own text; as a date it is
// the conversion error naming the field.
TEST_F(ServerValues, ValuesNoDateTextShowsReadAsTheServersText) {
  const std::vector<Server> servers = Servers();
  for (const Server& s : servers) KELDRUN_REQUIRE(s.settings, s.kind + " test server");
  FormatSettings = testsupport::DmySettings();
  const struct {
    bool pg;
    const char* expr;
    const char* text;
  } cases[] = {
      {true, "timestamp 'infinity'", "infinity"},
      {true, "timestamp '-infinity'", "-infinity"},
      {true, "timestamptz 'infinity'", "infinity"},
      {true, "date 'infinity'", "infinity"},
      {true, "date '0044-03-15 BC'", "0044-03-15 BC"},
      {true, "timestamp '0044-03-15 10:20:30 BC'", "0044-03-15 10:20:30 BC"},
      {true, "date '12000-01-01'", "12000-01-01"},
      {true, "timestamp '12000-01-01 10:20:30'", "12000-01-01 10:20:30"},
      {true, "time '24:00:00'", "24:00:00"},
      {true, "timestamp '9999-12-31 23:59:59.9996'", "9999-12-31 23:59:59.9996"},  // rounds past 9999
      {false, "TIME '100:00:00'", "100:00:00"},
      {false, "TIME '-01:30:00'", "-01:30:00"},
  };
  for (const Server& s : servers) {
    std::unique_ptr<TDBManager> m = ConnectTo(*s.settings, s.kind);
    m->gf->ShortDateFormat = FormatSettings;
    std::unique_ptr<TXDS> ds(m->GetXDS(nullptr));
    for (const auto& c : cases) {
      if (c.pg != s.pg) continue;
      SCOPED_TRACE(c.expr);
      ds->SetSqlText(std::string("select ") + c.expr + " as v, date '2024-01-02' as ok");
      ds->open();
      TXField* v = ds->fieldbyname("v");
      EXPECT_EQ(v->AsString(), c.text);
      EXPECT_EQ(ConvertErrorOf([&] { v->AsDateTime(); }),
                std::string("'") + c.text + "' is not a valid date and time (field v)");
      EXPECT_EQ(ConvertErrorOf([&] { v->AsDate(); }), std::string("'") + c.text + "' is not a valid date (field v)");
      EXPECT_EQ(ds->fieldbyname("ok")->AsString(), "02/01/2024");  // the row's other dates read as ever
      ds->close();
    }
  }
}

// A boolean column reads True through AsBoolean when its value is true; text
// keeps its rule ("t" and "T" are True). MariaDB's BOOLEAN is tinyint(1), a
// number: its value "1" is no boolean text and reads False (AsInteger reads it).
TEST_F(ServerValues, BooleanColumnsReadTrue) {
  const std::vector<Server> servers = Servers();
  for (const Server& s : servers) KELDRUN_REQUIRE(s.settings, s.kind + " test server");
  const struct {
    bool pg;
    const char* expr;
    TFieldType type;
    const char* text;
    bool boolean;
  } cases[] = {
      {true, "true", ftBoolean, "True", true},
      {true, "(1=1)", ftBoolean, "True", true},
      {true, "false", ftBoolean, "False", false},
      {true, "cast(null as boolean)", ftBoolean, "", false},
      {true, "'t'::text", ftMemo, "t", true},
      {true, "'T'::text", ftMemo, "T", true},
      {true, "'true'::text", ftMemo, "true", false},
      {true, "'1'::text", ftMemo, "1", false},
      {true, "''::text", ftMemo, "", false},
      {false, "b", ftSmallint, "1", false},
      {false, "'t'", ftString, "t", true},
      {false, "'true'", ftString, "true", false},
  };
  for (const Server& s : servers) {
    std::unique_ptr<TDBManager> m = ConnectTo(*s.settings, s.kind);
    std::unique_ptr<TXDS> ds(m->GetXDS(nullptr));
    if (!s.pg) {
      Exec(*m, "create temporary table kdbool (b boolean)");
      Exec(*m, "insert into kdbool values (true)");
    }
    for (const auto& c : cases) {
      if (c.pg != s.pg) continue;
      SCOPED_TRACE(c.expr);
      ds->SetSqlText(std::string("select ") + c.expr + " as v" + (s.pg ? "" : " from kdbool"));
      ds->open();
      TXField* v = ds->fieldbyname("v");
      EXPECT_EQ(v->DataType, c.type);
      EXPECT_EQ(v->AsString(), c.text);
      EXPECT_EQ(v->AsBoolean(), c.boolean);
      ds->close();
    }
  }
}
