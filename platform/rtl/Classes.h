#pragma once
// String lists and streams with the runtime's names and rules.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Exceptions.h"

class TStream;

enum TDuplicates { dupIgnore, dupAccept, dupError };

// An ordered list of text lines, each with an optional object pointer.
// Indexes are 0-based; a bad index raises EStringListError.
class TStrings {
public:
  TStrings() = default;
  TStrings(const TStrings&) = default;
  TStrings& operator=(const TStrings&) = default;
  virtual ~TStrings() = default;

  char Delimiter = ',';
  char QuoteChar = '"';
  char NameValueSeparator = '=';
  bool StrictDelimiter = false;
  std::string LineBreak = "\r\n";

  int Count() const { return static_cast<int>(FItems.size()); }
  bool IsEmpty() const { return FItems.empty(); }
  const std::string& operator[](int index) const { return Get(index); }
  std::string& operator[](int index);  // keep the order of a sorted list
  const std::string& Strings(int index) const { return Get(index); }
  const std::string& Get(int index) const;
  virtual void Put(int index, const std::string& s);
  void* Objects(int index) const;
  void PutObject(int index, void* obj);

  virtual int Add(const std::string& s);
  int AddObject(const std::string& s, void* obj);
  void Append(const std::string& s) { Add(s); }
  virtual void Insert(int index, const std::string& s);
  void InsertObject(int index, const std::string& s, void* obj);
  void Delete(int index);
  virtual void Clear();
  void Exchange(int a, int b);
  void Move(int curIndex, int newIndex);
  void AddStrings(const TStrings& other);
  void AddStrings(const std::vector<std::string>& lines);
  virtual void Assign(const TStrings& other);  // lines, objects and the text settings
  void BeginUpdate() {}
  void EndUpdate() {}

  virtual int IndexOf(const std::string& s) const;
  int IndexOfName(const std::string& name) const;
  int IndexOfObject(const void* obj) const;

  // Name=value lines.
  std::string Names(int index) const;  // "" when the line has no separator
  std::string Values(const std::string& name) const;
  void SetValue(const std::string& name, const std::string& value);  // empty value deletes the line
  std::string ValueFromIndex(int index) const;
  void SetValueFromIndex(int index, const std::string& value);

  // Every line followed by LineBreak; setting splits on CR LF, LF or CR.
  std::string Text() const;
  virtual void SetText(const std::string& text);
  std::string CommaText() const;
  void SetCommaText(const std::string& text);
  std::string DelimitedText() const;
  void SetDelimitedText(const std::string& text);

  bool CaseSensitive() const { return FCaseSensitive; }
  virtual void SetCaseSensitive(bool value) { FCaseSensitive = value; }

  std::vector<std::string> ToVector() const;

  // Grows whenever the lines may have changed: every change of lines or their
  // order, a copy assigned over the list, a line handed out for writing. The
  // same count means the same lines (LineBreak aside, which is a plain field).
  uint64_t ChangeCount() const { return FChanges.Count; }
  // Text() == text, without building Text().
  bool TextEquals(std::string_view text) const;
  // Calls f(const std::string&) with Text(). A one-line list lends its line
  // for the call, LineBreak appended in place and taken off again, so that a
  // large text is not copied; f must neither read nor change the list.
  template <class F>
  void WithText(F&& f);

  // UTF-8, UTF-16LE or UTF-16BE by byte-order mark, UTF-8 without one.
  void LoadFromFile(const std::string& path);
  void LoadFromStream(TStream& stream);
  // UTF-8 without a mark, lines ended by LineBreak.
  void SaveToFile(const std::string& path) const;
  void SaveToStream(TStream& stream) const;

protected:
  struct Item {
    std::string Str;
    void* Obj = nullptr;
  };
  std::vector<Item> FItems;
  bool FCaseSensitive = false;
  // Copied with the list, but assigning a list over another counts as a change.
  struct ChangeCounter {
    uint64_t Count = 0;
    ChangeCounter() = default;
    ChangeCounter(const ChangeCounter&) = default;
    ChangeCounter& operator=(const ChangeCounter&) {
      ++Count;
      return *this;
    }
  };
  ChangeCounter FChanges;
  void Changed() { ++FChanges.Count; }

  int CompareStrings(const std::string& a, const std::string& b) const;
  void CheckIndex(int index) const;
  void CheckInsertIndex(int index) const;
  void InsertItem(int index, const std::string& s, void* obj);
  [[noreturn]] static void ListError(const std::string& msg, int index);
};

template <class F>
void TStrings::WithText(F&& f) {
  if (FItems.size() != 1) {
    f(static_cast<const std::string&>(Text()));
    return;
  }
  std::string& line = FItems[0].Str;
  const size_t size = line.size();
  line += LineBreak;
  try {
    f(static_cast<const std::string&>(line));
  } catch (...) {
    line.resize(size);
    throw;
  }
  line.resize(size);
}

// A TStrings that can keep its lines sorted (binary search; CaseSensitive decides the order).
class TStringList : public TStrings {
public:
  TStringList() = default;
  TStringList(const TStringList&) = default;
  TStringList& operator=(const TStringList&) = default;

  TDuplicates Duplicates = dupIgnore;

  bool Sorted() const { return FSorted; }
  void SetSorted(bool value);
  void SetCaseSensitive(bool value) override;

  int Add(const std::string& s) override;
  void Insert(int index, const std::string& s) override;  // refused on a sorted list
  void Put(int index, const std::string& s) override;     // refused on a sorted list
  int IndexOf(const std::string& s) const override;
  void Assign(const TStrings& other) override;

  // On a sorted list: true when found; index is the match or where s would go.
  bool Find(const std::string& s, int& index) const;
  void Sort();
  void CustomSort(const std::function<int(const TStringList&, int, int)>& compare);

private:
  bool FSorted = false;
};

// ---- streams ----
enum TSeekOrigin { soBeginning = 0, soCurrent = 1, soEnd = 2 };

class TStream {
public:
  virtual ~TStream() = default;
  // Read and Write move up to count bytes and return how many moved.
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  int64_t Position() { return Seek(0, soCurrent); }
  void SetPosition(int64_t pos) { Seek(pos, soBeginning); }
  virtual int64_t Size();
  virtual void SetSize(int64_t newSize) = 0;
  // All or nothing: EReadError "Stream read error", EWriteError "Stream write error".
  void ReadBuffer(void* buffer, int64_t count);
  void WriteBuffer(const void* buffer, int64_t count);
  // count 0 copies the whole source from its start; returns the bytes copied.
  int64_t CopyFrom(TStream& source, int64_t count);
};

// Growing buffer in memory.
class TMemoryStream : public TStream {
public:
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return static_cast<int64_t>(FData.size()); }
  void SetSize(int64_t newSize) override;
  // Room for newCapacity bytes without a reallocation; never shrinks or changes Size.
  void SetCapacity(int64_t newCapacity);
  uint8_t* Memory() { return FData.data(); }
  const uint8_t* Memory() const { return FData.data(); }
  void Clear();
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream);
  void LoadFromFile(const std::string& path);  // EFOpenError when it cannot be read
  void SaveToFile(const std::string& path);    // EFCreateError when it cannot be made

protected:
  std::vector<uint8_t> FData;
  int64_t FPosition = 0;
};

class TBytesStream : public TMemoryStream {
public:
  TBytesStream() = default;
  explicit TBytesStream(const std::vector<uint8_t>& bytes);
  std::vector<uint8_t> Bytes() const { return FData; }
};

class TStringStream : public TBytesStream {
public:
  TStringStream() = default;
  explicit TStringStream(const std::string& s);
  std::string DataString() const { return std::string(FData.begin(), FData.end()); }
  void WriteString(const std::string& s) { WriteBuffer(s.data(), static_cast<int64_t>(s.size())); }
  std::string ReadString(int64_t count);
};

// Open modes; the share flags are accepted and have no effect here.
constexpr unsigned fmCreate = 0xFF00;
constexpr unsigned fmOpenRead = 0x0000;
constexpr unsigned fmOpenWrite = 0x0001;
constexpr unsigned fmOpenReadWrite = 0x0002;
constexpr unsigned fmShareCompat = 0x0000;
constexpr unsigned fmShareExclusive = 0x0010;
constexpr unsigned fmShareDenyWrite = 0x0020;
constexpr unsigned fmShareDenyRead = 0x0030;
constexpr unsigned fmShareDenyNone = 0x0040;

// A file opened by path. fmCreate makes or empties the file (EFCreateError
// "Cannot create file \"x\". <reason>"); the open modes raise EFOpenError
// "Cannot open file \"x\". <reason>".
class TFileStream : public TStream {
public:
  TFileStream(const std::string& fileName, unsigned mode, unsigned rights = 0666);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t newSize) override;
  const std::string& FileName() const { return FFileName; }
  int Handle() const { return FHandle; }

private:
  std::string FFileName;
  int FHandle = -1;
};
