// Chunked memo and blob values on the test servers (PostgreSQL and MariaDB),
// in the table of scripts/sql: part sizes, UTF-8 sequences and line breaks at
// a part boundary, a failure half-way through a write, Append over a longer
// value, a reader during a write, two writers of one value, copies of the
// record's other columns.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Clock.h"
#include "DBManagerTestUtil.h"
#include "DataSet.h"
#include "DateUtils.h"
#include "RecordingDriver.h"
#include "uDBManager.h"
#include "uXDS.h"

using testsupport::readFile;
using testsupport::writeFile;

namespace {

namespace fs = std::filesystem;

// One row of a record: its number, its value and the columns copied from row 1.
struct Row {
  int blobno = 0;
  std::string value;
  std::optional<std::string> name, amount, stamp;
};

std::string Pattern(size_t n) {
  std::string s(n, ' ');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  return s;
}

std::string Bytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + i / 256) % 256);
  return s;
}

class ChunkedStorage : public dbmtest::ManagerFolder, public ::testing::WithParamInterface<const char*> {
protected:
  bool pg() const { return std::string(GetParam()) == "postgresql"; }

  void SetUp() override {
    ManagerFolder::SetUp();
    server_ = pg() ? testsupport::pgServer() : testsupport::myServer();
    KELDRUN_REQUIRE(server_, pg() ? "PostgreSQL test server" : "MariaDB test server");
    writeApps("<" + kind() + "><dbuser>" + server_->user + "\\" + server_->database + "</dbuser><db>" + kind() +
              "</db><dbcon>" + server_->host + ":" + std::to_string(server_->port) +
              "</dbcon><driver>dbx</driver></" + kind() + ">");
    writeFile(dir() + server_->user + ".pwd", dbmtest::Scramble(server_->password) + "\r\n");
    m_ = Manager();
    table_ = "zlmchunks_" + std::to_string(getpid());
    // The table of the shipped DDL, under a name of this test's own.
    std::string ddl = readFile(fs::path(KELDRUN_SOURCE_DIR) / "scripts/sql" /
                               (pg() ? "chunked-postgresql.sql" : "chunked-mariadb.sql"));
    ddl.replace(ddl.find("zlmchunks"), 9, table_);
    Exec("drop table if exists " + table_);
    Exec(ddl);
  }

  void TearDown() override {
    if (m_) Exec("drop table if exists " + table_);
    m_.reset();
    ManagerFolder::TearDown();
  }

  std::string kind() const { return pg() ? "postgresql" : "mysql"; }

  std::unique_ptr<TDBManager> Manager() {
    auto m = dbmtest::ServerTestManager(dir(), [](const std::string&) {});
    m->ConnectToDatabase(kind());
    return m;
  }

  // A manager whose current connection is a record over the server's ODBC data source.
  std::unique_ptr<TDBManager> OdbcManager(const std::string& dsn) {
    auto m = Manager();
    auto owned = std::make_unique<TConnection>();
    TConnection* rec = owned.get();
    rec->ConnectionName = "viaodbc";
    rec->DbType = pg() ? "postgre" : "mysql";
    rec->Driver = "ado";
    rec->ado = std::make_unique<TADOConnection>();
    rec->ado->ConnectionString = "DSN=" + dsn;
    m->Connect->Connections.push_back(std::move(owned));  // the manager disconnects and frees it
    rec->ado->Open();
    m->Connection = rec;
    return m;
  }

  void Exec(const std::string& sql, TDBManager* m = nullptr) {
    std::unique_ptr<TXDS> ds((m ? m : m_.get())->GetXDS(nullptr));
    ds->SetSqlText(sql);
    ds->execsql();
  }

  // A record of one row numbered 1, with a NULL amount and a time with milliseconds.
  void Record(int id, TDBManager* m = nullptr) {
    Exec("insert into " + table_ + " (id, name, amount, stamp, blobno) values (" + std::to_string(id) +
         ", 'it''s " + std::to_string(id) + "', null, '2024-02-03 04:05:06.789', 1)",
         m);
  }

  std::vector<Row> Rows(int id, const std::string& column) {
    std::unique_ptr<TXDS> ds(m_->GetXDS(nullptr));
    ds->SetSqlText("select blobno, " + column + " as v, name, amount, stamp from " + table_ +
                   " where id = " + std::to_string(id) + " order by blobno");
    ds->open();
    std::vector<Row> rows;
    TFields& f = *ds->Fields();
    const auto cell = [&](const char* n) -> std::optional<std::string> {
      const TField& x = f.FieldByName(n);
      if (x.IsNull()) return std::nullopt;
      return std::string(x.Raw());
    };
    for (; !ds->eof(); ds->next())
      rows.push_back({f.FieldByName("blobno").AsInteger(), std::string(f.FieldByName("v").Raw()), cell("name"),
                      cell("amount"), cell("stamp")});
    ds->close();
    return rows;
  }

  static std::vector<size_t> Sizes(const std::vector<Row>& rows) {
    std::vector<size_t> s;
    for (const Row& r : rows) s.push_back(r.value.size());
    return s;
  }

  static std::string Joined(const std::vector<Row>& rows) {
    std::string s;
    for (const Row& r : rows) s += r.value;
    return s;
  }

  std::string Source(const std::string& content) {
    const std::string path = dir() + "source" + std::to_string(++files_);
    writeFile(path, content);
    return path;
  }

  std::string Where(int id) const { return "id = " + std::to_string(id); }

  std::string ReadMemoFile(int id) {
    const std::string out = dir() + "out" + std::to_string(++files_);
    m_->ReadMemo("memo", table_, Where(id), out);
    return readFile(out);
  }

  std::string ReadMemoStream(int id, TDBManager* m = nullptr) {
    TStringStream stm("left over");
    (m ? m : m_.get())->ReadMemo("memo", table_, Where(id), stm);
    EXPECT_EQ(stm.Position(), stm.Size());
    return stm.DataString();
  }

  std::string Value(TDBManager& m, const std::string& sql) {
    std::unique_ptr<TXDS> ds(m.GetXDS(nullptr));
    ds->SetSqlText(sql);
    ds->open();
    const std::string v = ds->eof() ? "" : std::string(ds->Fields()->FieldByName("v").Raw());
    ds->close();
    return v;
  }

  std::string Session(TDBManager& m) {
    return Value(m, pg() ? "select pg_backend_pid() as v" : "select connection_id() as v");
  }

  // Waits, bounded, until the server session waits for a lock that another
  // one holds; false at once when done is given and becomes true.
  bool SeenWaitingForALock(const std::string& session, const std::atomic<bool>* done = nullptr) {
    const std::string sql =
        pg() ? "select count(*) as v from pg_stat_activity where wait_event_type = 'Lock' and pid = " + session
             : "select count(*) as v from information_schema.innodb_trx where trx_state = 'LOCK WAIT' and "
               "trx_mysql_thread_id = " + session;
    // MariaDB fills its transaction list afresh only when it was not read for
    // 0.1 s: polled more often, it would never change.
    const auto pause = std::chrono::milliseconds(pg() ? 5 : 150);
    for (auto waited = pause * 0; waited < std::chrono::seconds(20); waited += pause) {
      if (done && *done) return false;
      if (Value(*m_, sql) != "0") return true;
      std::this_thread::sleep_for(pause);
    }
    return false;
  }

  std::string ReadBlobFile(int id, const char* column = "data") {
    const std::string out = dir() + "out" + std::to_string(++files_);
    m_->ReadBlob(column, table_, Where(id), out);
    return readFile(out);
  }

  std::optional<testsupport::ServerSettings> server_;
  std::unique_ptr<TDBManager> m_;
  std::string table_;
  int files_ = 0;
};

struct SizeCase {
  size_t size;
  std::vector<size_t> parts;
};

TEST_P(ChunkedStorage, PartsOfMemoAndBlobValuesAndTheCopiedColumns) {
  std::vector<SizeCase> cases = {
      {0, {0}},         {29999, {29999}}, {30000, {30000, 0}}, {30001, {30000, 1}}, {75000, {30000, 30000, 15000}},
      {90000, {30000, 30000, 30000, 0}}};
  // Rows over many fetches of a file read, the last one not full (four rows
  // above: one full fetch and an empty one).
  cases.push_back({1000001, std::vector<size_t>(33, 30000)});
  cases.back().parts.push_back(10001);
  int id = 0;
  for (const SizeCase& c : cases) {
    for (const bool blob : {false, true}) {
      SCOPED_TRACE(std::to_string(c.size) + (blob ? " blob" : " memo"));
      Record(++id);
      const std::string value = blob ? Bytes(c.size) : Pattern(c.size);
      if (blob) m_->WriteBlob("data", table_, Where(id), Source(value));
      else m_->WriteMemo("memo", table_, Where(id), Source(value));
      const std::vector<Row> rows = Rows(id, blob ? "data" : "memo");
      EXPECT_EQ(Sizes(rows), c.parts);
      for (size_t k = 0; k < rows.size(); ++k) {
        EXPECT_EQ(rows[k].blobno, static_cast<int>(k + 1));
        EXPECT_EQ(rows[k].name, "it's " + std::to_string(id));
        EXPECT_EQ(rows[k].amount, std::nullopt) << "a NULL stays NULL in the copies";
        EXPECT_EQ(rows[k].stamp, rows[0].stamp);
      }
      EXPECT_EQ(Joined(rows), value);
      if (blob) {
        EXPECT_EQ(ReadBlobFile(id), value);
      } else {
        EXPECT_EQ(ReadMemoFile(id), value);
        EXPECT_EQ(ReadMemoStream(id), value);
      }
    }
  }
  // The copies keep the time's milliseconds.
  EXPECT_NE(Rows(id, "memo")[2].stamp->find("06.789"), std::string::npos) << *Rows(id, "memo")[2].stamp;
}

TEST_P(ChunkedStorage, MemoPartsEndBetweenWholeUtf8SequencesAndKeepBlanksAndLineBreaks) {
  struct Case {
    std::string at30000;  // what stands from byte 29,998 on
    size_t first;         // the first part's size
  };
  const std::vector<Case> cases = {
      {"ab\xC3\xA9", 29999},             // é over bytes 30,000 and 30,001
      {"a\xE2\x82\xAC", 29998},          // € over bytes 29,999 to 30,001
      {"\xF0\x9F\x98\x80", 29997},       // an emoji over bytes 29,998 to 30,001
      {"ab\xC3\xA9" "x", 29999},
      {"abc", 30000},                    // a whole sequence at the end stays
      {"  \r\n  ", 30000},               // blanks and CR LF across the boundary
  };
  int id = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at30000);
    Record(++id);
    const std::string value = "  \r\n" + Pattern(29990) + "\r\n " + c.at30000 + Pattern(100) + " \r\n\t ";
    ASSERT_EQ(value.substr(29997, c.at30000.size()), c.at30000);
    m_->WriteMemo("memo", table_, Where(id), Source(value));
    const std::vector<Row> rows = Rows(id, "memo");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].value.size(), c.first);
    EXPECT_EQ(Joined(rows), value);
    EXPECT_EQ(ReadMemoFile(id), value);
    EXPECT_EQ(ReadMemoStream(id), value);
  }
}

TEST_P(ChunkedStorage, AFailureAtPartTwoLeavesTheOldValueWhole) {
  // Part 2 of the new value begins with FAIL, which the table refuses.
  Exec("alter table " + table_ + " add constraint " + table_ + "_fail check (blobno <> 2 or memo is null or memo " +
       "not like 'FAIL%')");
  Record(1);
  const std::string old = Pattern(70000);
  m_->WriteMemo("memo", table_, Where(1), Source(old));
  const std::string failing = std::string(30000, 'b') + "FAIL" + std::string(40000, 'c');
  EXPECT_THROW(m_->WriteMemo("memo", table_, Where(1), Source(failing)), Exception);
  EXPECT_EQ(Sizes(Rows(1, "memo")), (std::vector<size_t>{30000, 30000, 10000}));
  EXPECT_EQ(ReadMemoStream(1), old);
  EXPECT_FALSE(m_->InTransaction());

  // Inside the caller's transaction: undone to its savepoint, the transaction goes on.
  m_->StartTransaction(kind());
  Record(2);
  EXPECT_THROW(m_->WriteMemo("memo", table_, Where(1), Source(failing)), Exception);
  EXPECT_TRUE(m_->InTransaction());
  m_->WriteMemo("memo", table_, Where(2), Source("second"));
  EXPECT_EQ(ReadMemoFile(1), old);
  EXPECT_EQ(ReadMemoFile(2), "second");
  m_->Commit(kind());
  EXPECT_EQ(ReadMemoStream(1), old);
  EXPECT_EQ(ReadMemoStream(2), "second");
}

TEST_P(ChunkedStorage, AppendOverALongerValueKeepsTheOldRowsAfterTheNewParts) {
  Record(1);
  Record(2);
  const std::string old = Pattern(130000);
  const std::string fresh(45000, 'n');
  m_->WriteMemo("memo", table_, Where(1), Source(old));
  m_->WriteMemo("memo", table_, Where(1), Source(fresh), true);
  EXPECT_EQ(Sizes(Rows(1, "memo")), (std::vector<size_t>{30000, 15000, 30000, 30000, 10000}));
  EXPECT_EQ(ReadMemoStream(1), fresh + old.substr(60000));

  const std::string oldBytes = Bytes(130000);
  const std::string freshBytes = Bytes(45001).substr(1);
  m_->WriteBlob("data", table_, Where(2), Source(oldBytes));
  m_->WriteBlob("data", table_, Where(2), Source(freshBytes), "T");
  EXPECT_EQ(ReadBlobFile(2), freshBytes + oldBytes.substr(60000));
  // Without Append the old rows go.
  m_->WriteBlob("data", table_, Where(2), Source(freshBytes), "f");
  EXPECT_EQ(ReadBlobFile(2), freshBytes);
  EXPECT_EQ(Rows(2, "data").size(), 2u);
}

TEST_P(ChunkedStorage, AReaderDuringAWriteSeesTheOldValueWhole) {
  Record(1);
  const std::string old = Pattern(65000);
  const std::string fresh(95000, 'n');
  m_->WriteMemo("memo", table_, Where(1), Source(old));
  auto reader = Manager();
  std::vector<std::string> seen;
  // Each part's insert is traced just before it runs: read from another session then.
  m_->gf->DoDebug->Msg = [&](const std::string& line) {
    if (line.rfind("insert into " + table_, 0) != 0) return;
    seen.push_back(ReadMemoStream(1, reader.get()));
    const std::string out = dir() + "during";
    reader->ReadMemo("memo", table_, Where(1), out);
    seen.push_back(readFile(out));
  };
  m_->WriteMemo("memo", table_, Where(1), Source(fresh));
  m_->gf->DoDebug->Msg = [](const std::string&) {};
  ASSERT_EQ(seen.size(), 6u);
  for (const std::string& s : seen) EXPECT_EQ(s, old);
  EXPECT_EQ(ReadMemoStream(1, reader.get()), fresh);
}

// Writer A holds its transaction over a 6-row value; writer B, on another
// session and thread, writes the same record and must wait for A. Once A
// commits, B's value replaces A's whole (or, with Append, goes before A's
// later rows), whether or not B runs inside a transaction of its own that read
// the record before A committed.
TEST_P(ChunkedStorage, ASecondWriterWaitsForTheFirstAndReplacesItsValueWhole) {
  struct Case {
    const char* name;
    bool blob;         // A writes data (else memo) through the chunked writer
    bool bInTransaction;
    std::function<void(TDBManager&, const std::string& where, const std::string& file)> b;
    size_t bSize;
    std::vector<size_t> rows;  // what the record holds after both
  };
  const std::string table = table_;
  const std::vector<Case> cases = {
      {"memo over memo", false, false,
       [&](TDBManager& m, const std::string& w, const std::string& f) { m.WriteMemo("memo", table, w, f); }, 45000,
       {30000, 15000}},
      {"blob over blob", true, false,
       [&](TDBManager& m, const std::string& w, const std::string& f) { m.WriteBlob("data", table, w, f); }, 45000,
       {30000, 15000}},
      {"single-row blob over blob", true, false,
       [&](TDBManager& m, const std::string& w, const std::string& f) { m.WriteBlob("data", table, w, f, true); },
       40000, {40000}},
      {"memo over memo in B's transaction", false, true,
       [&](TDBManager& m, const std::string& w, const std::string& f) { m.WriteMemo("memo", table, w, f); }, 45000,
       {30000, 15000}},
      {"appended memo over memo in B's transaction", false, true,
       [&](TDBManager& m, const std::string& w, const std::string& f) { m.WriteMemo("memo", table, w, f, true); },
       45000, {30000, 15000, 30000, 30000, 30000, 0}},
  };
  const std::optional<std::string> dsn = pg() ? testsupport::odbcPgDsn() : testsupport::odbcMyDsn();
  KELDRUN_REQUIRE(dsn, "ODBC data source of the server");
  int id = 0;
  // A and B on the native client, then both through ODBC.
  for (const bool odbc : {false, true}) {
    const std::string unit = odbc ? "viaodbc" : kind();
    auto a = odbc ? OdbcManager(*dsn) : Manager();
    auto b = odbc ? OdbcManager(*dsn) : Manager();
    const std::string bSession = Session(*b);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (odbc ? " through ODBC" : ""));
      Record(++id);
      const std::string first = c.blob ? Bytes(150000) : Pattern(150000);
      const std::string second = c.blob ? Bytes(c.bSize + 7).substr(7) : std::string(c.bSize, 'b');
      const std::string firstFile = Source(first), secondFile = Source(second);
      if (c.bInTransaction) {
        b->StartTransaction(unit);
        EXPECT_EQ(ReadMemoStream(id, b.get()), "") << "B's transaction reads the record before A commits";
      }
      a->StartTransaction(unit);
      if (c.blob) a->WriteBlob("data", table_, Where(id), firstFile);
      else a->WriteMemo("memo", table_, Where(id), firstFile);
      std::string bError = "none";
      std::thread writer([&] {
        try {
          c.b(*b, Where(id), secondFile);
          bError.clear();
        } catch (const Exception& e) {
          bError = e.Message;
        }
      });
      EXPECT_TRUE(SeenWaitingForALock(bSession)) << "B waits for A's transaction";
      a->Commit(unit);
      writer.join();
      EXPECT_EQ(bError, "");
      if (c.bInTransaction) b->Commit(unit);
      const std::vector<Row> rows = Rows(id, c.blob ? "data" : "memo");
      EXPECT_EQ(Sizes(rows), c.rows);
      const std::string expected = second + (c.rows.size() > 2 ? first.substr(60000) : "");
      // Compared whole, reported by size: the values are too long to print.
      const std::string read = c.blob ? ReadBlobFile(id) : ReadMemoFile(id);
      EXPECT_TRUE(Joined(rows) == expected) << Joined(rows).size() << " bytes in the rows";
      EXPECT_TRUE(read == expected) << read.size() << " bytes read";
    }
  }
}

// Two writers of one value at once, each on a session of its own without a
// transaction of the caller's, and a reader beside them: every read and every
// value left behind is one of the two values whole.
TEST_P(ChunkedStorage, TwoWritersAtOnceAndAReaderSeeOneValueWhole) {
  Record(1);
  const std::string values[] = {Pattern(150000), std::string(45000, 'y')};
  const std::string files[] = {Source(values[0]), Source(values[1])};
  const std::vector<size_t> layouts[] = {{30000, 30000, 30000, 30000, 30000, 0}, {30000, 15000}};
  m_->WriteMemo("memo", table_, Where(1), files[1]);
  std::unique_ptr<TDBManager> writers[] = {Manager(), Manager()};
  auto reader = Manager();
  const std::string out = dir() + "read";
  int reads = 0;
  std::vector<std::string> faults;
  for (int round = 0; round < 25; ++round) {
    std::atomic<int> ready{0}, done{0};
    std::string errors[2];
    std::vector<std::thread> threads;
    for (int w = 0; w < 2; ++w)
      threads.emplace_back([&, w] {
        ++ready;
        while (ready < 3) std::this_thread::yield();
        try {
          // The longer value first in even rounds, second in odd ones.
          const int which = (w + round) % 2;
          writers[w]->WriteMemo("memo", table_, Where(1), files[which]);
        } catch (const Exception& e) {
          errors[w] = e.Message;
        }
        ++done;
      });
    ++ready;
    while (ready < 3) std::this_thread::yield();
    for (bool stream = true; done < 2; stream = !stream) {
      std::string seen;
      if (stream) {
        seen = ReadMemoStream(1, reader.get());
      } else {
        reader->ReadMemo("memo", table_, Where(1), out);
        seen = readFile(out);
      }
      ++reads;
      if (seen != values[0] && seen != values[1])
        faults.push_back("round " + std::to_string(round) + ": a read of " + std::to_string(seen.size()) + " bytes");
    }
    for (std::thread& t : threads) t.join();
    for (const std::string& e : errors)
      if (!e.empty()) faults.push_back("round " + std::to_string(round) + ": " + e);
    const std::vector<size_t> sizes = Sizes(Rows(1, "memo"));
    const std::string left = ReadMemoStream(1);
    if (!((left == values[0] && sizes == layouts[0]) || (left == values[1] && sizes == layouts[1])))
      faults.push_back("round " + std::to_string(round) + ": " + std::to_string(sizes.size()) + " rows of " +
                       std::to_string(left.size()) + " bytes left");
  }
  EXPECT_GT(reads, 0);
  EXPECT_EQ(faults, std::vector<std::string>{});
}

// Writer B of record 2 stops in the middle of its write, holding its record;
// writer A of record 1, the neighbour in the key, adds its new parts meanwhile
// without waiting for B: B's lock takes no gap beside record 2. (A renumbering
// write of A would wait a moment: its delete reads the row after its record's
// last one. Such a wait always points to the next record in the key, so it
// never closes a circle.)
TEST_P(ChunkedStorage, AWriterOfAnotherRecordDoesNotWaitForAWriteUnderWay) {
  Record(1);
  Record(2);
  auto a = Manager(), b = Manager();
  const std::string aSession = Session(*a);
  const std::string aValue = Pattern(65000), bValue(65000, 'b');
  const std::string aFile = Source(aValue), bFile = Source(bValue);
  std::thread writer;
  std::atomic<bool> aDone{false};
  std::string aError = "not run";
  bool aWaited = false;
  b->gf->DoDebug->Msg = [&](const std::string& line) {
    if (writer.joinable() || line.rfind("insert into " + table_, 0) != 0) return;
    writer = std::thread([&] {
      try {
        a->WriteMemo("memo", table_, Where(1), aFile, true);
        aError.clear();
      } catch (const Exception& e) {
        aError = e.Message;
      }
      aDone = true;
    });
    aWaited = SeenWaitingForALock(aSession, &aDone);
  };
  b->WriteMemo("memo", table_, Where(2), bFile);
  ASSERT_TRUE(writer.joinable()) << "B inserted no part";
  writer.join();
  EXPECT_FALSE(aWaited) << "A waited for B";
  EXPECT_EQ(aError, "");
  EXPECT_TRUE(ReadMemoStream(1) == aValue);
  EXPECT_TRUE(ReadMemoStream(2) == bValue);
}

// Writers of different records at once, each on a session of its own and
// each round on a new record whose neighbours in the key are the other
// writers' records of that round: none fails because of another, and each
// reads its own value back whole.
TEST_P(ChunkedStorage, WritersOfDifferentRecordsNeverFailBecauseOfEachOther) {
  constexpr int kWriters = 8, kRounds = 40;
  std::vector<std::unique_ptr<TDBManager>> managers;
  std::vector<std::string> values, files;
  for (int w = 0; w < kWriters; ++w) {
    managers.push_back(Manager());
    values.push_back(Pattern(550000 + w).substr(w));  // 550,000 bytes: 19 parts
    files.push_back(Source(values.back()));
  }
  std::mutex lock;
  std::vector<std::string> faults;
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w)
    threads.emplace_back([&, w] {
      TDBManager& m = *managers[w];
      const std::string out = dir() + "writer" + std::to_string(w);
      ++ready;
      while (ready < kWriters) std::this_thread::yield();
      for (int round = 0; round < kRounds; ++round) {
        const int id = 1 + round * kWriters + w;
        std::string fault;
        try {
          Record(id, &m);
          m.WriteMemo("memo", table_, Where(id), files[w]);
          m.ReadMemo("memo", table_, Where(id), out);
          const std::string rows = Value(m, "select count(*) as v from " + table_ + " where " + Where(id));
          const std::string read = readFile(out);
          if (read != values[w] || rows != "19")
            fault = "read " + std::to_string(read.size()) + " bytes from " + rows + " rows";
        } catch (const Exception& e) {
          fault = e.Message;
        }
        if (fault.empty()) continue;
        std::lock_guard<std::mutex> g(lock);
        faults.push_back("writer " + std::to_string(w) + ", round " + std::to_string(round) + ": " + fault);
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(faults, std::vector<std::string>{});
}

TEST_P(ChunkedStorage, ConditionsAreParenthesisedAndAMissingRecordGetsNoRows) {
  Record(1);
  const std::string value = Pattern(65000);
  // Unparenthesised, "id = 1 or 1 = 0 and blobno>1" would delete row 1 too.
  m_->WriteMemo("memo", table_, "id = 1 or 1 = 0", Source(Pattern(90000)));
  m_->WriteMemo("memo", table_, "id = 1 or 1 = 0", Source(value));
  EXPECT_EQ(Sizes(Rows(1, "memo")), (std::vector<size_t>{30000, 30000, 5000}));
  EXPECT_EQ(ReadMemoStream(1), value);
  for (const size_t size : {100, 65000}) {
    m_->WriteMemo("memo", table_, Where(2), Source(Pattern(size)));
    m_->WriteBlob("data", table_, Where(2), Source(Bytes(size)));
    EXPECT_TRUE(Rows(2, "memo").empty());
  }
  // A source that cannot be read changes nothing.
  EXPECT_THROW(m_->WriteMemo("memo", table_, Where(1), dir() + "missing"), Exception);
  EXPECT_EQ(ReadMemoStream(1), value);
  // Nor one that is no regular file: a FIFO would hold the write in its open,
  // /dev/zero would never end.
  const std::string fifo = dir() + "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& source : {fifo, std::string("/dev/zero")}) {
    const std::string refused = "Cannot open file \"" + source + "\". It is " +
                                (source == fifo ? "a FIFO" : "a character device") + ", not a regular file";
    EXPECT_EQ(testsupport::RaisedOnFifo(fifo, [&] { m_->WriteMemo("memo", table_, Where(1), source); }), refused);
    EXPECT_EQ(testsupport::RaisedOnFifo(fifo, [&] { m_->WriteBlob("data", table_, Where(1), source, false); }), refused);
  }
  EXPECT_EQ(ReadMemoStream(1), value);
}

TEST_P(ChunkedStorage, ReadsOfNoRowsAndFailedReads) {
  Record(1);
  m_->WriteMemo("memo", table_, Where(1), Source("kept"));
  const std::string out = dir() + "target";
  writeFile(out, "old content");
  m_->ReadMemo("memo", table_, Where(9), out);
  EXPECT_EQ(readFile(out), "");
  EXPECT_EQ(ReadMemoStream(9), "");
  // A record whose value was never written: its NULL reads as nothing.
  Record(2);
  writeFile(out, "old content");
  m_->ReadBlob("data", table_, Where(2), out);
  EXPECT_EQ(readFile(out), "");

  // A failed read raises and leaves the target as it was, and no file beside it.
  writeFile(out, "old content");
  EXPECT_THROW(m_->ReadMemo("nosuch", table_, Where(1), out), Exception);
  EXPECT_THROW(m_->ReadBlob("memo", table_, "no such condition", out), Exception);
  EXPECT_EQ(readFile(out), "old content");
  EXPECT_FALSE(m_->InTransaction()) << "a read's own snapshot ends with it";
  for (const auto& e : fs::directory_iterator(dir()))
    EXPECT_TRUE(e.path().filename() == "target" || e.path().filename().string().find("target") == std::string::npos)
        << e.path();
  TStringStream stm("left over");
  EXPECT_THROW(m_->ReadMemo("nosuch", table_, Where(1), stm), Exception);
  EXPECT_EQ(stm.Size(), 0);
}

TEST_P(ChunkedStorage, ABlobReadOfAColumnOfAnotherTypeGivesItsText) {
  Record(1);
  const std::string value = Pattern(65000);
  m_->WriteMemo("memo", table_, Where(1), Source(value));
  const std::vector<Row> rows = Rows(1, "memo");
  ASSERT_EQ(rows.size(), 3u);
  const std::string stamp = *rows[0].stamp;
  struct Case {
    const char* column;
    std::string text;
  };
  for (const Case& c : {Case{"memo", value}, Case{"stamp", stamp + stamp + stamp}, Case{"blobno", "123"}}) {
    SCOPED_TRACE(c.column);
    EXPECT_EQ(ReadBlobFile(1, c.column), c.text);
  }
}

TEST_P(ChunkedStorage, SingleRowBlobsAndParameterisedMemoReads) {
  Record(1);
  m_->WriteBlob("data", table_, Where(1), Source(Bytes(65000)));
  // The single-row write: one row 1 with the whole value.
  const std::string whole = Bytes(40000);
  m_->WriteBlob("data", table_, Where(1), Source(whole), true);
  EXPECT_EQ(Sizes(Rows(1, "data")), (std::vector<size_t>{40000}));
  EXPECT_EQ(ReadBlobFile(1), whole);
  // The single-row read over three rows: the last row wins; no row: no file.
  m_->WriteBlob("data", table_, Where(1), Source(Bytes(65000)));
  const std::string out = dir() + "huge";
  m_->ReadBlob("data", table_, Where(1), out, true);
  EXPECT_EQ(readFile(out), Bytes(65000).substr(60000));
  m_->ReadBlob("data", table_, Where(9), out, true);
  EXPECT_FALSE(fs::exists(out));

  const std::string memo = Pattern(31000) + " \r\n";
  m_->WriteMemo("memo", table_, Where(1), Source(memo));
  TStringStream stm;
  m_->ReadMemo("memo", table_, "id = :id", "1", "n", stm);
  EXPECT_EQ(stm.DataString(), memo);
  m_->ReadMemo("memo", table_, "id = :id and name = :nm", "1,it's 1", "nc", stm);
  EXPECT_EQ(stm.DataString(), memo);
  m_->ReadMemo("memo", table_, "id = :id and name = :nm", "1,other", "nc", stm);
  EXPECT_EQ(stm.DataString(), "");
}

TEST_P(ChunkedStorage, StreamAndTextWritesGiveEverySelectedRowTheWholeValue) {
  Record(1);
  m_->WriteMemo("memo", table_, Where(1), Source(Pattern(65000)));
  m_->WriteBlob("data", table_, Where(1), Source(Bytes(65000)));
  TStringStream text(" a memo \r\n");
  m_->WriteMemo("memo", table_, Where(1), text, false);
  TStringStream bytes(Bytes(300));
  m_->WriteMemo("data", table_, Where(1), bytes, true);
  for (const Row& r : Rows(1, "memo")) EXPECT_EQ(r.value, " a memo \r\n");
  for (const Row& r : Rows(1, "data")) EXPECT_EQ(r.value, Bytes(300));
  EXPECT_EQ(Rows(1, "memo").size(), 3u);
  // No selected row: nothing is written, and no error.
  m_->WriteMemo("memo", table_, Where(9), text, false);
  m_->WriteCLOB("memo", table_, Where(9), "text");
  EXPECT_TRUE(Rows(9, "memo").empty());

  m_->WriteCLOB("memo", table_, Where(1), "");
  for (const Row& r : Rows(1, "memo")) EXPECT_EQ(r.value, " a memo \r\n") << "an empty text writes nothing";
  m_->WriteCLOB("memo", table_, Where(1), "caf\xC3\xA9 'x'");
  for (const Row& r : Rows(1, "memo")) EXPECT_EQ(r.value, "caf\xC3\xA9 'x'");
  EXPECT_THROW(m_->WriteCLOB("nosuch", table_, Where(1), "x"), Exception);
}

INSTANTIATE_TEST_SUITE_P(Servers, ChunkedStorage, ::testing::Values("postgresql", "mysql"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                           return std::string(i.param) == "postgresql" ? "PostgreSQL" : "MariaDB";
                         });

// In a folder of its own: a manager writes its connections file into the current folder.
class ChunkedStorageSessionId : public dbmtest::ManagerFolder {};
class ChunkedStorageStatements : public dbmtest::ManagerFolder {};

// SQL Server "Above 2012" on the recording driver: the memo readers select
// the cast form (the parameter form not for "tstructs"), the blob reader
// never; a write inside an open transaction takes a savepoint of its own and
// goes back to it when a statement fails.
TEST_F(ChunkedStorageStatements, SqlServerCastsAndSavepoints) {
  auto script = std::make_shared<testsupport::DriverScript>();
  testsupport::ScopedRecordingDrivers drivers(script);
  TConnection rec;
  rec.ConnectionName = "mss";
  rec.DbType = "ms sql";
  rec.Driver = "ado";
  rec.MsDBverno = "Above 2012";
  rec.ado = std::make_unique<TADOConnection>();
  rec.ado->ConnectionString = "DSN=mss";
  TDBManager m;
  m.Connection = &rec;
  const auto memoRows = [&] { script->result({{"memo", db::FieldType::ftMemo}}, {{"a "}, {" b"}}); };
  memoRows();
  TStringStream stm;
  m.ReadMemo("memo", "t", "id=1", stm);
  EXPECT_EQ(stm.DataString(), "a  b");
  memoRows();
  m.ReadMemo("memo", "t", "id=1", dir() + "memo");
  EXPECT_EQ(testsupport::readFile(dir() + "memo"), "a  b");
  script->result({{"data", db::FieldType::ftBlob}}, {{"xy"}});
  m.ReadBlob("data", "t", "id=1", dir() + "blob");
  memoRows();
  m.ReadMemo("memo", "tstructs", "id = :id", "1", "n", stm);
  memoRows();
  m.ReadMemo("memo", "t", "id = :id", "1", "n", stm);
  const std::vector<std::string> selects = script->calls("execute select");
  ASSERT_EQ(selects.size(), 5u);
  EXPECT_EQ(selects[0].rfind("execute select cast(memo as text) as memo from t where id=1 order by blobno", 0), 0u)
      << selects[0];
  EXPECT_EQ(selects[1].rfind("execute select cast(memo as text) as memo from t where id=1 order by blobno", 0), 0u)
      << selects[1];
  EXPECT_EQ(selects[2].rfind("execute select data from t where id=1 order by blobno", 0), 0u) << selects[2];
  EXPECT_EQ(selects[3].rfind("execute select memo from tstructs where id = ", 0), 0u) << selects[3];
  EXPECT_EQ(selects[4].rfind("execute select cast(memo as text) as memo from t where id = ", 0), 0u) << selects[4];

  testsupport::writeFile(dir() + "part", "value");
  rec.ado->BeginTrans();
  for (const bool fails : {false, true}) {
    script->log.clear();
    script->replies.clear();
    script->affected(0);  // savepoint
    script->affected(0);  // delete
    script->affected(1);  // renumber
    script->result(
        {{"id", db::FieldType::ftInteger}, {"memo", db::FieldType::ftMemo}, {"blobno", db::FieldType::ftInteger}},
        {{"1", "old", "1"}});
    if (fails) script->fail(db::EDriverError("refused"));
    try {
      m.WriteMemo("memo", "t", "id=1", dir() + "part");
      EXPECT_FALSE(fails);
    } catch (const Exception& e) {
      EXPECT_TRUE(fails) << e.Message;
    }
    std::vector<std::string> units;
    for (const std::string& line : script->log)
      if (line.find("zlm_value") != std::string::npos) units.push_back(line);
    EXPECT_EQ(units.size(), fails ? 2u : 1u);
    ASSERT_FALSE(units.empty());
    EXPECT_NE(units[0].find("save transaction zlm_value"), std::string::npos) << units[0];
    if (fails) {
      ASSERT_EQ(units.size(), 2u);
      EXPECT_NE(units[1].find("rollback transaction zlm_value"), std::string::npos) << units[1];
    }
  }
  EXPECT_TRUE(rec.ado->InTransaction());
  rec.ado->RollbackTrans();
  m.Connection = nullptr;
}

TEST_F(ChunkedStorageSessionId, UserThenTheLocalTimeAsDigits) {
  TDBManager m;
  m.gf->username = "admin";
  SetClockOverride(EncodeDateTime(2020, 9, 12, 8, 5, 3, 42));
  EXPECT_EQ(m.CreateSessionId(), "admin20200912080503042");
  SetClockOverride(EncodeDateTime(987, 12, 31, 23, 59, 59, 999));
  EXPECT_EQ(m.CreateSessionId(), "admin9871231235959999");
  SetClockOverride(std::nullopt);
}

}  // namespace
