#pragma once
// Datasets: the navigation every dataset shares, and the queries in place of
// the dbExpress and ADO ones. A query keeps the driver's result as it came and
// reads cells from it in place.
#include <memory>
#include <string>
#include <vector>

#include "Classes.h"
#include "DbComponent.h"
#include "DbConnection.h"
#include "Fields.h"
#include "Params.h"
#include "SqlParse.h"

class TDataSetProvider;

class TDataSet : public TComponent {
public:
  explicit TDataSet(TComponent* owner = nullptr) : TComponent(owner), FFields(this) {}
  ~TDataSet() override = default;

  bool Active();
  void SetActive(bool value);
  void Open();   // nothing when already open
  void Close();  // nothing when already closed

  // Closed: Eof and Bof are true. Empty result: both true at once.
  bool Eof() const { return FEof; }
  bool Bof() const { return FBof; }
  void First();
  void Next();
  void Prior();
  void Last();
  int RecordCount() const;  // 0 when closed
  bool IsEmpty() const { return RecordCount() == 0; }
  int RecNo() const;        // 1-based; 0 when closed or empty

  TFields& Fields() { return FFields; }
  int FieldCount() const { return FFields.Count(); }
  TField& FieldByName(const std::string& name) const { return FFields.FieldByName(name); }
  TField* FindField(const std::string& name) const { return FFields.FindField(name); }

  // The result the dataset reads (null when closed).
  const std::shared_ptr<const db::Result>& CurrentResult() const { return FCursor.Result; }
  // The connection is being freed: close and forget it.
  virtual void ConnectionGone(TCustomConnection*) {}

protected:
  virtual std::shared_ptr<const db::Result> OpenCursor() = 0;
  virtual void CloseCursor() {}
  virtual TFieldType FieldTypeFor(const db::Column& c) const { return FieldTypeOf(c.type); }
  virtual void SyncState() {}
  void CheckActive() const;  // "Cannot perform this operation on a closed dataset"

private:
  void Bind(std::shared_ptr<const db::Result> result);
  TRecordCursor FCursor;
  bool FActive = false;
  bool FEof = true;
  bool FBof = true;
  TFields FFields;
};

// SQL held as lines (the text form ends every line with CR LF) with ":name"
// parameters, one per occurrence, kept by name when the SQL changes; changing
// the SQL of an open query closes it. The driver gets each ":name" as its own
// placeholder and the values by position.
//
// A one-line statement is held once, in the SQL lines, and goes to the driver
// from there. The query keeps a copy of the text only where it must tell the
// same text set again from a change (an open query, parameters) or where it
// makes the text of several lines anyway. A closed query without parameters
// parses a changed list again instead, which leaves everything as it was when
// the text is the same.
class TCustomQuery : public TDataSet {
public:
  explicit TCustomQuery(TComponent* owner = nullptr) : TDataSet(owner), FParams(this) {}
  TStringList& SQL() { return FSQL; }
  // Runs the statement; returns the rows it changed (0 when the driver gives no count).
  int ExecSQL();
  int RowsAffected() const { return FRowsAffected; }

protected:
  TParams& QueryParams();
  virtual TCustomConnection& QueryConnection() const = 0;
  virtual void BeforeRun(db::Driver&) {}
  std::shared_ptr<const db::Result> OpenCursor() override;
  void SyncState() override;

private:
  friend class TDataSetProvider;
  db::ExecResult Run();
  void Parse();
  void KeepText();
  TStringList FSQL;
  // The list as last parsed: its change count and line break, and its text
  // while FKeepsText.
  uint64_t FParsedChanges = 0;
  std::string FParsedBreak = FSQL.LineBreak;
  bool FKeepsText = true;
  std::string FParsedText;
  std::vector<SqlParamRef> FRefs;
  TParams FParams;
  int FRowsAffected = 0;
};

// A query on one kind of connection, registered with it while it uses it.
template <class C>
class TConnectedQuery : public TCustomQuery {
public:
  TConnectedQuery(TComponent* owner, const char* missingMessage) : TCustomQuery(owner), FMissing(missingMessage) {}
  ~TConnectedQuery() override {
    Close();
    SetConn(nullptr);
  }
  void ConnectionGone(TCustomConnection* c) override {
    if (c == FConn) SetConn(nullptr);
  }

protected:
  C* Conn() const { return FConn; }
  void SetConn(C* c) {
    if (c == FConn) return;
    Close();
    if (FConn) FConn->DetachDataSet(this);
    FConn = c;
    if (FConn) FConn->AttachDataSet(this);
  }
  TCustomConnection& QueryConnection() const override {
    if (!FConn) DatabaseError(FMissing, this);
    return *FConn;
  }

private:
  const char* FMissing;
  C* FConn = nullptr;
};

class TSQLQuery : public TConnectedQuery<TSQLConnection> {
public:
  explicit TSQLQuery(TComponent* owner = nullptr)
      : TConnectedQuery(owner, "SQLConnection property required for this operation") {}
  TSQLConnection* SQLConnection() const { return Conn(); }
  void SetSQLConnection(TSQLConnection* c) { SetConn(c); }
  TParams& Params() { return QueryParams(); }
};

// With EnableBCD off, numeric columns become ftFloat fields (text by FloatToStr).
class TADOQuery : public TConnectedQuery<TADOConnection> {
public:
  explicit TADOQuery(TComponent* owner = nullptr) : TConnectedQuery(owner, "Missing Connection or ConnectionString") {}
  TADOConnection* Connection() const { return Conn(); }
  void SetConnection(TADOConnection* c) { SetConn(c); }
  TParams& Parameters() { return QueryParams(); }
  int CommandTimeout = 30;  // seconds; applied before every statement
  bool EnableBCD = true;

protected:
  void BeforeRun(db::Driver& d) override;
  TFieldType FieldTypeFor(const db::Column& c) const override;
};
