// Chunked memo and blob values: a long value kept in parts of at most 30,000
// bytes in the rows of its record, numbered by "blobno", written as one unit
// of work and read back joined in "blobno" order. The parts move through
// memory (one part at a time), never through part files.
#include <algorithm>
#include <functional>
#include <set>

#include "Clock.h"
#include "DataSet.h"
#include "DateUtils.h"
#include "DbConnection.h"
#include "SysUtils.h"
#include "TextFile.h"
#include "uDBManager.h"
#include "uXDS.h"

namespace {

constexpr int32_t kPartSize = 30000;
constexpr int32_t kCopyBlock = 5000;
// Rows of one fetch of a file read. Parts are at most 30,000 bytes, so a
// fetch holds about 120 KB: memory of that size is reused from one fetch to
// the next, where a larger result is mapped fresh and handed back to the
// system at every fetch (page faults and TLB flushes that cost more than the
// extra fetches).
constexpr int kReadGroup = 4;
const char* const kReadCursor = "zlm_read";
const char* const kSavepoint = "zlm_value";

// How much of s ends between whole UTF-8 sequences: all of it, or up to the
// start of an incomplete sequence at its end. Bytes that are no UTF-8 at all
// are cut where they stand.
size_t Utf8CutPoint(const std::string& s) {
  size_t i = s.size();
  int continuation = 0;
  while (i > 0 && continuation < 3 && (static_cast<unsigned char>(s[i - 1]) & 0xC0) == 0x80) {
    --i;
    ++continuation;
  }
  if (i == 0) return s.size();
  const unsigned char lead = static_cast<unsigned char>(s[i - 1]);
  const int length = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 1;
  return 1 + continuation < length ? i - 1 : s.size();
}

// The statements of one value as one unit of work: a transaction of its own,
// or a savepoint when the caller has a transaction open (Access has no
// savepoints: there the caller's transaction is the unit). Left without
// Commit, the unit is undone, so a failed write leaves the old value whole.
// With readCommitted, a transaction of its own reads committed data (the
// MySQL family): its record lock then locks the record's rows alone and no
// gap beside them, so a writer of another record never waits for it nor
// deadlocks with it (the caller's transaction keeps the caller's isolation).
class ValueUnit {
public:
  ValueUnit(TConnection& c, bool readCommitted) : c_(c) {
    if (c_.InTransaction()) {
      if (c_.DbType == "ms sql") Run(std::string("save transaction ") + kSavepoint);
      else if (c_.DbType != "access") Run(std::string("savepoint ") + kSavepoint);
      savepoint_ = c_.DbType != "access";
      return;
    }
    // For the next transaction only: the one begun here at once.
    if (readCommitted) Run("set transaction isolation level read committed");
    if (c_.Driver == "dbx" && c_.dbx) {
      t_ = c_.dbx->BeginTransaction();
      own_ = true;
    } else if (c_.Driver == "ado" && c_.ado) {
      c_.ado->BeginTrans();
      own_ = true;
    }
  }
  ~ValueUnit() {
    if (done_) return;
    try {
      Undo();
    } catch (const Exception&) {
      // The error that ended the write is the one to report.
    }
  }
  ValueUnit(const ValueUnit&) = delete;
  ValueUnit& operator=(const ValueUnit&) = delete;

  void Commit() {
    if (own_) {
      if (t_) c_.dbx->CommitFreeAndNil(t_);
      else if (c_.ado) c_.ado->CommitTrans();
    } else if (savepoint_ && c_.DbType != "ms sql" && c_.DbType != "oracle") {
      Run(std::string("release savepoint ") + kSavepoint);
    }
    done_ = true;
  }

private:
  void Undo() {
    if (own_) {
      // A session lost on the way took this unit's own transaction, not the caller's.
      c_.LostTransaction.clear();
      if (t_) c_.dbx->RollbackFreeAndNil(t_);
      else if (c_.ado && c_.ado->InTransaction()) c_.ado->RollbackTrans();
    } else if (savepoint_) {
      Run(std::string(c_.DbType == "ms sql" ? "rollback transaction " : "rollback to savepoint ") + kSavepoint);
    }
  }
  void Run(const std::string& sql) {
    if (c_.Driver == "dbx" && c_.dbx) c_.dbx->ExecuteDirect(sql);
    else if (c_.Driver == "ado" && c_.ado) c_.ado->Execute(sql);
  }
  TConnection& c_;
  TDBXTransaction* t_ = nullptr;
  bool own_ = false;
  bool savepoint_ = false;
  bool done_ = false;
};

// InnoDB refuses a write at READ COMMITTED where the server logs statements
// (binlog_format STATEMENT).
constexpr int kReadCommittedRefused = 1665;

// Runs write in a unit of work (a ValueUnit). A transaction of its own on the
// MySQL family reads committed data where the server takes writes at that
// level; where it refuses them, the unit is undone and the value written
// again at the server's own level, which the record then keeps for its later
// writes.
void WriteInUnit(TConnection& c, const std::function<void(ValueUnit&)>& write) {
  bool readCommitted = (c.DbType == "mysql" || c.DbType == "mariadb") && !c.InTransaction() &&
                       !c.ReadCommittedRefused;
  for (;;) {
    try {
      ValueUnit unit(c, readCommitted);
      write(unit);
      return;
    } catch (const db::EDriverError& e) {
      if (!readCommitted || e.NativeCode != kReadCommittedRefused || c.InTransaction()) throw;
      c.ReadCommittedRefused = true;
      readCommitted = false;
    }
  }
}

// The locking clause of the servers whose chunked writes lock the record
// first; empty where there is none.
std::string RecordLock(const TConnection& c) {
  return c.DbType == "postgre" || c.DbType == "mysql" || c.DbType == "mariadb" ? " for update" : "";
}

// Locks every row of the record, in "blobno" order (the same order for every
// writer, so two never hold each other's rows), before the write reads or
// changes any of them. A second writer of the record waits here until the
// first one's transaction ends, and its later statements then see the rows
// that the first one left (a statement that began before that commit would
// not see its new rows). False when the record has no row: the write then
// stores nothing, even if the record appears meanwhile, since no lock of this
// write would keep another writer of it out. Where the server has no locking
// clause, true.
bool LockRecord(TXDS& ds, const TConnection& c, const std::string& table, const std::string& cond) {
  const std::string lock = RecordLock(c);
  if (lock.empty()) return true;
  ds.SetSqlText("select blobno from " + table + " where " + cond + " order by blobno" + lock);
  ds.open();
  const bool found = !ds.eof();
  ds.close();
  return found;
}

// One view of the data for a read in several statements: a read-only
// transaction of its own with one snapshot, on PostgreSQL and the MySQL
// family. Elsewhere, or inside the caller's transaction (whose isolation is
// the caller's), there is none and the read takes one statement.
class SnapshotRead {
public:
  explicit SnapshotRead(TConnection& c) : c_(c) {
    if (c_.InTransaction() || c_.Driver != "dbx" || !c_.dbx) return;
    if (c_.DbType == "postgre") {
      c_.dbx->ExecuteDirect("begin isolation level repeatable read read only");
    } else if (c_.DbType == "mysql" || c_.DbType == "mariadb") {
      c_.dbx->ExecuteDirect("set transaction isolation level repeatable read");
      c_.dbx->ExecuteDirect("start transaction with consistent snapshot, read only");
    } else {
      return;
    }
    open_ = true;
  }
  ~SnapshotRead() {
    if (!open_) return;
    // A session lost on the way took this read's transaction, not the caller's.
    c_.LostTransaction.clear();
    try {
      if (c_.dbx->InTransaction()) c_.dbx->Driver().rollback();
    } catch (const Exception&) {
      // Nothing was written; the read's own outcome is what counts.
    }
  }
  SnapshotRead(const SnapshotRead&) = delete;
  SnapshotRead& operator=(const SnapshotRead&) = delete;
  bool Open() const { return open_; }

private:
  TConnection& c_;
  bool open_ = false;
};

// The parameters of the dataset's own statement.
TParams& StatementParams(TXDS& ds) {
  if (ds.Dbx) return ds.Dbx->Params();
  if (ds.Ado) return ds.Ado->Parameters();
  throw Exception("Chunked values need a database connection; the dataset " + ds.Name() + " has none");
}

TFields& OpenFields(TXDS& ds) {
  TFields* f = ds.Fields();
  if (!f) throw Exception("Chunked values need a database connection; the dataset " + ds.Name() + " has none");
  return *f;
}

// A cell of the template row as a parameter value: the server's own text, so
// that it reads back as it was (NULL stays NULL, numbers keep "." and every
// digit, times keep their fractions).
db::Value CellValue(const TField& f) {
  if (f.IsNull()) return db::Value::Null();
  if (f.DataType() == ftBoolean) return db::Value::Boolean(f.AsBoolean());
  if (f.DataType() == ftBytes || f.DataType() == ftVarBytes) return db::Value::Bytes(std::string(f.Raw()));
  return db::Value::Text(std::string(f.Raw()));
}

void SetPartValue(TParam& p, const std::string& bytes, bool isblob) {
  if (isblob) p.SetAsBlob(bytes);
  else p.SetAsMemo(bytes);
}

}  // namespace

// ---- the splitter ----

bool TDBManager::CopyFileBlocks(int32_t limit) {
  char block[kCopyBlock];
  int64_t sum = 0;
  while (sum < limit) {
    const int64_t want = std::min<int64_t>(kCopyBlock, limit - sum);
    const int64_t got = fsource->Read(block, want);
    ftarget.append(block, static_cast<size_t>(got));
    sum += got;
    if (got < want) {
      // A short read is the end of the file, or a failure that must not pass for one.
      if (fsource->Position() != fsource->Size())
        throw EInOutError("Cannot read file \"" + fsource->FileName() + "\"");
      return false;
    }
  }
  return true;
}

int32_t TDBManager::SplitFileToParts(const std::string& filename, int32_t PartSize, bool Utf8,
                                     const std::function<void(int32_t, const std::string&, bool)>& Store) {
  if (!fsource || fsource->FileName() != filename) fsource = std::make_unique<TFileStream>(filename, fmOpenRead);
  blobfiles->Clear();
  int32_t count = 0;
  std::string carried;  // the start of a sequence cut off the part before
  try {
    for (;;) {
      ftarget.swap(carried);
      carried.clear();
      const bool more = CopyFileBlocks(PartSize - static_cast<int32_t>(ftarget.size()));
      if (more && Utf8) {
        const size_t cut = Utf8CutPoint(ftarget);
        carried.assign(ftarget, cut, std::string::npos);
        ftarget.resize(cut);
      }
      ++count;
      Store(count, ftarget, more);
      if (!more) break;
    }
  } catch (...) {
    fsource.reset();
    ftarget.clear();
    throw;
  }
  fsource.reset();
  ftarget.clear();
  return count;
}

// ---- chunked writes ----

void TDBManager::WriteChunked(const std::string& fname, const std::string& table, const std::string& where,
                              const std::string& filename, bool isblob, bool renumber) {
  blobfiles->Clear();
  if (!Connection) throw Exception("There is no current connection to write " + fname + " to");
  // The source opens before any statement runs: a missing file changes nothing.
  fsource = std::make_unique<TFileStream>(filename, fmOpenRead);
  const std::string cond = "(" + where + ")";
  try {
    WriteInUnit(*Connection, [&](ValueUnit& unit) {
      std::unique_ptr<TXDS> ds(GetXDS(nullptr));
      const auto noRecord = [&] {
        // No record: nothing is stored and no row is added.
        fsource.reset();
        unit.Commit();
      };
      if (!LockRecord(*ds, *Connection, table, cond)) return noRecord();
      if (renumber) {
        ds->SetSqlText("delete from " + table + " where " + cond + " and blobno>1");
        ds->execsql();
        ds->SetSqlText("update " + table + " set blobno=1 where " + where);
        ds->execsql();
      }
      // The template row is the record's first row; every row's number is
      // noted. A locking read, so that inside a snapshot of the caller's (MySQL
      // family) the rows are the latest ones too, as the rewrite needs.
      ds->SetSqlText("select * from " + table + " where " + where + " order by blobno" + RecordLock(*Connection));
      ds->open();
      if (ds->eof()) {
        ds->close();
        return noRecord();
      }
      TFields& fields = OpenFields(*ds);
      std::vector<std::string> names;
      std::vector<db::Value> values;
      for (int i = 0; i < fields.Count(); ++i) {
        const TField& f = fields[i];
        if (f.IsBlob() || SameText(f.FieldName(), fname) || SameText(f.FieldName(), "blobno")) continue;
        names.push_back(f.FieldName());
        values.push_back(CellValue(f));
      }
      std::set<int64_t> present;
      const TField& number = ds->Fields()->FieldByName("blobno");
      for (; !ds->eof(); ds->next())
        if (!number.IsNull()) present.insert(number.AsLargeInt());
      ds->close();

      // New rows: a copy of the template with the part's number and bytes.
      std::string columns, placeholders;
      for (size_t i = 0; i < names.size(); ++i) {
        columns += names[i] + ", ";
        placeholders += ":kdc" + IntToStr(static_cast<int>(i + 1)) + ", ";
      }
      std::unique_ptr<TXDS> ins(GetXDS(nullptr));
      ins->SetSqlText("insert into " + table + " (" + columns + "blobno, " + fname + ") values (" + placeholders +
                      ":blobno, :MemoParam)");
      TParams& params = StatementParams(*ins);
      for (size_t i = 0; i < names.size(); ++i)
        params.ParamByName("kdc" + IntToStr(static_cast<int>(i + 1))).SetValue(values[i]);

      // Rows that are there get the part through the dataset's stream write.
      std::unique_ptr<TXDS> upd(GetXDS(nullptr));
      const auto updateRows = [&](const std::string& rows, const std::string& bytes) {
        TStringStream part(bytes);
        upd->WriteStream(fname, table, rows, part, isblob);
      };
      SplitFileToParts(filename, kPartSize, !isblob, [&](int32_t k, const std::string& bytes, bool more) {
        const std::string rows = cond + " and blobno=" + IntToStr(k);
        if (k == 1 && !more) {
          // A value of one part goes into the rows numbered 1 alone.
          updateRows(rows, bytes);
        } else if (present.count(k)) {
          updateRows(rows, bytes);
        } else {
          params.ParamByName("blobno").SetAsInteger(k);
          SetPartValue(params.ParamByName("MemoParam"), bytes, isblob);
          ins->execsql();
        }
      });
      unit.Commit();
    });
  } catch (...) {
    fsource.reset();
    ftarget.clear();
    throw;
  }
}

void TDBManager::WriteMemo(std::string fname, std::string table, std::string where, std::string filename) {
  WriteChunked(fname, table, where, filename, false, true);
}

void TDBManager::WriteMemo(std::string fname, std::string table, std::string where, std::string filename,
                           bool Append) {
  WriteChunked(fname, table, where, filename, false, !Append);
}

void TDBManager::WriteBlob(std::string fname, std::string table, std::string where, std::string filename) {
  WriteChunked(fname, table, where, filename, true, true);
}

void TDBManager::WriteBlob(std::string fname, std::string table, std::string where, std::string filename,
                           std::string Append) {
  WriteChunked(fname, table, where, filename, true, LowerCase(Append) != "t");
}

void TDBManager::WriteBlob(std::string fname, std::string table, std::string where, std::string filename,
                           bool /*HugeBlob*/) {
  if (!Connection) throw Exception("There is no current connection to write " + fname + " to");
  { TFileStream source(filename, fmOpenRead); }  // a source that cannot be read fails before any statement
  WriteInUnit(*Connection, [&](ValueUnit& unit) {
    std::unique_ptr<TXDS> ds(GetXDS(nullptr));
    if (!LockRecord(*ds, *Connection, table, "(" + where + ")")) {
      unit.Commit();  // no record: nothing to store
      return;
    }
    ds->SetSqlText("delete from " + table + " where (" + where + ") and blobno>1");
    ds->execsql();
    ds->SetSqlText("update " + table + " set blobno=1 where " + where);
    ds->execsql();
    ds->WriteBlob(fname, table, "(" + where + ") and blobno=1", filename);
    unit.Commit();
  });
}

void TDBManager::WriteMemo(std::string fname, std::string table, std::string where, TStringStream& stm,
                           bool isblob) {
  std::unique_ptr<TXDS> ds(GetXDS(nullptr));
  ds->SetSqlText("select " + fname + " from " + table + " where " + where + " order by blobno");
  ds->open();
  const bool found = !ds->eof();
  ds->close();
  if (found) ds->WriteStream(fname, table, where, stm, isblob);
}

void TDBManager::WriteCLOB(std::string Fieldnm, std::string Tablenm, std::string Whr, std::string FieldVal) {
  try {
    std::unique_ptr<TXDS> ds(GetXDS(nullptr));
    TStringStream stm(FieldVal);
    if (stm.Size() > 0) ds->WriteStream(Fieldnm, Tablenm, Whr, stm, false);
  } catch (const Exception& e) {
    RaiseAgain(e);
  }
}

// ---- chunked reads ----

std::string TDBManager::MemoColumn(const std::string& fname, const std::string& table, bool plainForStructs) const {
  const bool cast = Connection && Connection->MsDBverno == "Above 2012" && !(plainForStructs && table == "tstructs");
  return cast ? "cast(" + fname + " as text) as " + fname : fname;
}

void TDBManager::ReadChunkedToFile(const std::string& fname, const std::string& table, const std::string& where,
                                   const std::string& filename, bool memo) {
  if (!Connection) throw Exception("There is no current connection to read " + fname + " from");
  const std::string column = memo ? MemoColumn(fname, table, false) : fname;
  const std::string select = "select " + column + " from " + table + " where ";
  try {
    std::unique_ptr<TXDS> ds(GetXDS(nullptr));
    // The rows go to a temporary file that replaces the target once all are
    // there: a failure on the way leaves the target as it was. The file is a
    // copy of what the database keeps, so it is not synced.
    std::unique_ptr<TAtomicFileWriter> target;
    const auto openTarget = [&] {
      if (!target) target = std::make_unique<TAtomicFileWriter>(filename, 0666, false);
    };
    const auto copyRows = [&](const std::string& sql) {
      ds->SetSqlText(sql);
      ds->open();
      openTarget();
      if (!ds->eof()) {
        const TField& f = OpenFields(*ds).FieldByName(fname);
        for (; !ds->eof(); ds->next()) {
          const std::string_view v = f.Raw();
          target->Write(v.data(), v.size());
        }
      }
      ds->close();
    };
    // In one snapshot the rows come a group at a time, so that the value is
    // never held whole in memory; without one, in one statement.
    SnapshotRead snapshot(*Connection);
    if (snapshot.Open() && Connection->DbType == "postgre") {
      // The one statement through a cursor. Its fetches are the read's own
      // and go to the driver as they are: inside a read-only transaction that
      // ends with the read, a savepoint before each would guard nothing. A
      // blob comes in binary, its bytes as they are instead of twice as many
      // in hex; a column that turns out to hold no bytea is read again as
      // text, the one form every type has.
      std::string sql = select + where + " order by blobno";
      if (gf->lowercase_tablenames) sql = gf->CallChangeTableNametoLowercase(sql, " from ");
      db::Driver& driver = Connection->dbx->Driver();
      bool binary = !memo && driver.kind() == "postgresql";
      const auto declare = [&] {
        ds->SetSqlText(std::string("declare ") + kReadCursor + (binary ? " binary" : "") + " no scroll cursor for " +
                       sql);
        ds->execsql();
      };
      declare();
      openTarget();
      const std::string fetch = "fetch forward " + IntToStr(kReadGroup) + " from " + kReadCursor;
      for (int rows = kReadGroup; rows == kReadGroup;) {
        const db::ExecResult got = driver.execute(fetch, {});
        if (!got.result) throw Exception("A fetch of " + fname + " from " + table + " gave no rows to read");
        if (binary && got.result->column(0).type != db::FieldType::ftBlob) {
          driver.executeDirect(std::string("close ") + kReadCursor);
          binary = false;
          declare();
          continue;
        }
        rows = got.result->rowCount();
        std::string_view v;
        for (int i = 0; i < rows; ++i)
          if (got.result->cell(i, 0, v)) target->Write(v.data(), v.size());
      }
    } else if (snapshot.Open()) {
      // Without cursors: the rows' numbers first, then a range of them at a time.
      std::vector<int64_t> numbers;
      bool grouped = true;
      ds->SetSqlText("select blobno from " + table + " where " + where + " order by blobno");
      ds->open();
      const TField& number = OpenFields(*ds).FieldByName("blobno");
      for (; !ds->eof() && grouped; ds->next()) {
        if (number.IsNull()) grouped = false;  // no range selects it
        else if (numbers.empty() || numbers.back() != number.AsLargeInt()) numbers.push_back(number.AsLargeInt());
      }
      ds->close();
      if (!grouped) numbers.clear();
      const size_t group = static_cast<size_t>(kReadGroup);
      for (size_t i = 0; i < numbers.size(); i += group) {
        const size_t last = std::min(numbers.size(), i + group) - 1;
        copyRows(select + "(" + where + ") and blobno between " + IntToStr(static_cast<long long>(numbers[i])) +
                 " and " + IntToStr(static_cast<long long>(numbers[last])) + " order by blobno");
      }
      if (!grouped) copyRows(select + where + " order by blobno");
    } else {
      copyRows(select + where + " order by blobno");
    }
    openTarget();
    target->Commit();
  } catch (const Exception& e) {
    if (memo) LogLine("ReadMemo", e.Message);
    throw;
  }
}

void TDBManager::ReadChunkedToStream(TXDS& ds, const std::string& fname, TStringStream& stm) {
  stm.SetSize(0);
  stm.SetPosition(0);
  try {
    if (!ds.eof()) {
      const TField& f = OpenFields(ds).FieldByName(fname);
      // The whole value's room first, so that the stream never grows by copying.
      int64_t total = 0;
      for (; !ds.eof(); ds.next()) total += static_cast<int64_t>(f.Raw().size());
      stm.SetCapacity(total);
      for (ds.first(); !ds.eof(); ds.next()) {
        const std::string_view v = f.Raw();
        if (!v.empty()) stm.WriteBuffer(v.data(), static_cast<int64_t>(v.size()));
      }
    }
    ds.close();
  } catch (...) {
    stm.SetSize(0);
    stm.SetPosition(0);
    throw;
  }
}

void TDBManager::ReadMemo(std::string fname, std::string table, std::string where, std::string filename) {
  ReadChunkedToFile(fname, table, where, filename, true);
}

void TDBManager::ReadBlob(std::string fname, std::string table, std::string where, std::string filename) {
  ReadChunkedToFile(fname, table, where, filename, false);
}

void TDBManager::ReadBlob(std::string fname, std::string table, std::string where, std::string filename,
                          bool /*HugeBlob*/) {
  std::unique_ptr<TXDS> ds(GetXDS(nullptr));
  ds->SetSqlText("select " + fname + " from " + table + " where " + where + " order by blobno");
  ds->open();
  if (ds->eof()) {
    ds->close();
    if (FileExists(filename) && !DeleteFile(filename))
      throw EInOutError("Cannot delete file \"" + filename + "\"");
    return;
  }
  // Each row would replace the file's content: the last row's value stays.
  const TField& f = OpenFields(*ds).FieldByName(fname);
  std::string_view last;
  for (; !ds->eof(); ds->next()) last = f.Raw();
  AtomicWriteFile(filename, std::string(last));
  ds->close();
}

void TDBManager::ReadMemo(std::string fname, std::string table, std::string where, TStringStream& stm) {
  stm.SetSize(0);
  stm.SetPosition(0);
  std::unique_ptr<TXDS> ds(GetXDS(nullptr));
  ds->SetSqlText("select " + MemoColumn(fname, table, false) + " from " + table + " where " + where +
                 " order by blobno");
  ds->open();
  ReadChunkedToStream(*ds, fname, stm);
}

void TDBManager::ReadMemo(std::string fname, std::string table, std::string where, std::string prmval,
                          std::string prmtype, TStringStream& stm) {
  stm.SetSize(0);
  stm.SetPosition(0);
  std::unique_ptr<TXDS> ds(GetXDS(nullptr));
  ds->SetSqlText("select " + MemoColumn(fname, table, true) + " from " + table + " where " + where +
                 " order by blobno");
  const TStringList& names = ds->GetParamNames();
  Trace("Sql : " + ds->SqlText());
  Trace("Paramval : " + prmval);
  Trace("ParamTYpe : " + prmtype);
  Trace("Param List : " + names.Text());
  const auto assign = [&](int index, const std::string& value) {
    if (index >= names.Count()) throw Exception("The condition has no parameter " + IntToStr(index + 1));
    if (index >= static_cast<int>(prmtype.size()))
      throw Exception("No type letter for parameter " + IntToStr(index + 1) + " in \"" + prmtype + "\"");
    TXParam* p = ds->parambyname(names[index]);
    const char letter = prmtype[static_cast<size_t>(index)];
    if (letter == 'c') p->SetAsString(value);
    else if (letter == 'n') p->SetAsFloat(StrToFloat(value));
    else p->SetAsDateTime(StrToDateTime(value));
  };
  if (prmval.find(',') == std::string::npos) {
    assign(0, prmval);
  } else {
    for (int i = 1;; ++i) {
      const std::string item = gf->GetNthString(prmval, i);
      if (item.empty()) break;
      assign(i - 1, item);
    }
  }
  ds->open();
  ReadChunkedToStream(*ds, fname, stm);
}

// ---- session ids ----

std::string TDBManager::CreateSessionId() {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
  DecodeDateTime(ClockNow(), year, month, day, hour, minute, second, msec);
  const auto pad = [this](int v, int width) { return gf->LeftPad(IntToStr(v), width, '0'); };
  return gf->username + IntToStr(year) + pad(month, 2) + pad(day, 2) + pad(hour, 2) + pad(minute, 2) +
         pad(second, 2) + pad(msec, 3);
}
