/*
 * Implements string lists and streams. A list keeps its lines in FItems as string/object pairs,
 * and each change to a string or to the order calls Changed(); object-only writes do not.
 * TStringList adds a sorted mode that binary-searches and places lines by the current comparison.
 * TStream builds Size, ReadBuffer, WriteBuffer and CopyFrom on the Read, Write and Seek that
 * TMemoryStream (a byte vector plus FPosition) and TFileStream (a POSIX descriptor) provide. Lists
 * load and save their text through these streams.
 */
#include "Classes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "SysUtils.h"
#include "TextFile.h"

// ---- TStrings ----

void TStrings::ListError(const std::string& msg, int index) {
  // Always throws; every "%d" in msg becomes the index, and callers with no index to report pass
  // -1.
  throw EStringListError(StringReplace(msg, "%d", IntToStr(index), rfReplaceAll));
}

void TStrings::CheckIndex(int index) const {
  // Valid indexes run from 0 to Count()-1; with three lines, index 3 throws "List index out of
  // bounds (3)".
  if (index < 0 || index >= Count()) ListError("List index out of bounds (%d)", index);
}

void TStrings::CheckInsertIndex(int index) const {
  // Count() itself is allowed here because inserting there appends.
  if (index < 0 || index > Count()) ListError("List index out of bounds (%d)", index);
}

int TStrings::CompareStrings(const std::string& a, const std::string& b) const {
  return FCaseSensitive ? CompareStr(a, b) : CompareText(a, b);
}

const std::string& TStrings::Get(int index) const {
  CheckIndex(index);
  return FItems[static_cast<size_t>(index)].Str;
}

std::string& TStrings::operator[](int index) {
  CheckIndex(index);
  // Changed() fires before the caller gets the reference, because the caller may write through it;
  // it fires even when the caller only reads.
  Changed();
  return FItems[static_cast<size_t>(index)].Str;
}

void TStrings::Put(int index, const std::string& s) {
  CheckIndex(index);
  Changed();
  FItems[static_cast<size_t>(index)].Str = s;
}

void* TStrings::Objects(int index) const {
  CheckIndex(index);
  return FItems[static_cast<size_t>(index)].Obj;
}

void TStrings::PutObject(int index, void* obj) {
  CheckIndex(index);
  // Changes only the object, so no Changed() notification is sent.
  FItems[static_cast<size_t>(index)].Obj = obj;
}

void TStrings::InsertItem(int index, const std::string& s, void* obj) {
  // Does no bounds check; Insert checks first, and TStringList::Add passes an index that Find
  // computed.
  FItems.insert(FItems.begin() + index, Item{s, obj});
  Changed();
}

int TStrings::Add(const std::string& s) {
  // Count() is taken before inserting, so the returned index is the new last line.
  int i = Count();
  Insert(i, s);
  return i;
}

int TStrings::AddObject(const std::string& s, void* obj) {
  int i = Add(s);
  // The object goes on whatever line Add reports; when Add returns an existing line's index, that
  // line's object is replaced.
  PutObject(i, obj);
  return i;
}

void TStrings::Insert(int index, const std::string& s) {
  CheckInsertIndex(index);
  InsertItem(index, s, nullptr);
}

void TStrings::InsertObject(int index, const std::string& s, void* obj) {
  Insert(index, s);
  PutObject(index, obj);
}

void TStrings::Delete(int index) {
  CheckIndex(index);
  FItems.erase(FItems.begin() + index);
  Changed();
}

void TStrings::Clear() {
  FItems.clear();
  Changed();
}

void TStrings::Exchange(int a, int b) {
  CheckIndex(a);
  CheckIndex(b);
  std::swap(FItems[static_cast<size_t>(a)], FItems[static_cast<size_t>(b)]);
  Changed();
}

void TStrings::Move(int curIndex, int newIndex) {
  // Equal indexes return before any check, so even an out-of-range index passes here.
  if (curIndex == newIndex) return;
  CheckIndex(curIndex);
  CheckIndex(newIndex);
  // The item is copied before the erase, and newIndex counts positions after the removal: A,B,C
  // with Move(0,2) gives B,C,A.
  Item it = FItems[static_cast<size_t>(curIndex)];
  FItems.erase(FItems.begin() + curIndex);
  FItems.insert(FItems.begin() + newIndex, it);
  Changed();
}

void TStrings::AddStrings(const TStrings& other) {
  if (&other == this) {
    // Appending a list to itself works from a copy, because AddObject grows FItems while the loop
    // iterates it, which would invalidate the iterators.
    TStrings copy(other);
    AddStrings(copy);
    return;
  }
  for (const Item& it : other.FItems) AddObject(it.Str, it.Obj);
}

void TStrings::AddStrings(const std::vector<std::string>& lines) {
  for (const std::string& s : lines) Add(s);
}

void TStrings::Assign(const TStrings& other) {
  // Self-assignment must return here, since Clear() would empty the source before it is copied.
  if (&other == this) return;
  Delimiter = other.Delimiter;
  QuoteChar = other.QuoteChar;
  NameValueSeparator = other.NameValueSeparator;
  StrictDelimiter = other.StrictDelimiter;
  LineBreak = other.LineBreak;
  Clear();
  AddStrings(other);
}

int TStrings::IndexOf(const std::string& s) const {
  for (int i = 0; i < Count(); ++i)
    if (CompareStrings(FItems[static_cast<size_t>(i)].Str, s) == 0) return i;
  return -1;
}

int TStrings::IndexOfName(const std::string& name) const {
  for (int i = 0; i < Count(); ++i) {
    const std::string& s = FItems[static_cast<size_t>(i)].Str;
    // The name is the text before the first separator, so lines without a separator never match.
    size_t p = s.find(NameValueSeparator);
    if (p != std::string::npos && CompareStrings(s.substr(0, p), name) == 0) return i;
  }
  return -1;
}

int TStrings::IndexOfObject(const void* obj) const {
  for (int i = 0; i < Count(); ++i)
    if (FItems[static_cast<size_t>(i)].Obj == obj) return i;
  return -1;
}

std::string TStrings::Names(int index) const {
  const std::string& s = Get(index);
  size_t p = s.find(NameValueSeparator);
  return p == std::string::npos ? std::string() : s.substr(0, p);
}

std::string TStrings::Values(const std::string& name) const {
  int i = IndexOfName(name);
  return i < 0 ? std::string() : ValueFromIndex(i);
}

void TStrings::SetValue(const std::string& name, const std::string& value) {
  int i = IndexOfName(name);
  // With '=' as the separator, SetValue("a","1") adds "a=1" or replaces the line named "a", and
  // SetValue("a","") then deletes that line.
  if (!value.empty()) {
    std::string line = name + NameValueSeparator + value;
    if (i < 0) Add(line);
    else Put(i, line);
  } else if (i >= 0) {
    Delete(i);
  }
}

std::string TStrings::ValueFromIndex(int index) const {
  const std::string& s = Get(index);
  size_t p = s.find(NameValueSeparator);
  return p == std::string::npos ? std::string() : s.substr(p + 1);
}

void TStrings::SetValueFromIndex(int index, const std::string& value) {
  if (!value.empty()) {
    // A negative index with a value appends a line with an empty name, such as "=x".
    if (index < 0) Add(std::string(1, NameValueSeparator) + value);
    else Put(index, Names(index) + NameValueSeparator + value);
  } else if (index >= 0) {
    Delete(index);
  }
}

std::string TStrings::Text() const {
  size_t total = 0;
  // Every line, the last included, is followed by LineBreak, so an empty list gives "". The length
  // is summed first so the result is reserved once.
  for (const Item& it : FItems) total += it.Str.size() + LineBreak.size();
  std::string r;
  r.reserve(total);
  for (const Item& it : FItems) {
    r += it.Str;
    r += LineBreak;
  }
  return r;
}

bool TStrings::TextEquals(std::string_view text) const {
  size_t total = 0;
  for (const Item& it : FItems) total += it.Str.size() + LineBreak.size();
  // Compares against what Text() would return without building it, rejecting a length mismatch
  // first.
  if (total != text.size()) return false;
  size_t at = 0;
  for (const Item& it : FItems) {
    if (text.compare(at, it.Str.size(), it.Str) != 0) return false;
    at += it.Str.size();
    if (text.compare(at, LineBreak.size(), LineBreak) != 0) return false;
    at += LineBreak.size();
  }
  return true;
}

void TStrings::SetText(const std::string& text) {
  Clear();
  size_t i = 0;
  const size_t n = text.size();
  // Lines end at CR, LF or CRLF, and a final break adds no empty line: "a\r\n\r\nb" gives "a", "",
  // "b", and "a\n" gives only "a".
  while (i < n) {
    size_t j = i;
    while (j < n && text[j] != '\r' && text[j] != '\n') ++j;
    Add(text.substr(i, j - i));
    if (j < n && text[j] == '\r') ++j;
    if (j < n && text[j] == '\n') ++j;
    i = j;
  }
}

std::string TStrings::DelimitedText() const {
  // A lone empty line becomes two quote characters, because an empty result would read back as no
  // lines at all.
  if (Count() == 1 && FItems[0].Str.empty()) return std::string(2, QuoteChar);
  std::string r;
  for (size_t k = 0; k < FItems.size(); ++k) {
    const std::string& s = FItems[k].Str;
    bool quote = false;
    for (char c : s) {
      // An item is quoted when it holds the quote character or the delimiter, or, when
      // StrictDelimiter is off, any byte up to space.
      if (c == QuoteChar || c == Delimiter || (!StrictDelimiter && static_cast<unsigned char>(c) <= ' ')) {
        quote = true;
        break;
      }
    }
    if (k > 0) r += Delimiter;
    r += quote ? AnsiQuotedStr(s, QuoteChar) : s;
  }
  return r;
}

void TStrings::SetDelimitedText(const std::string& text) {
  Clear();
  // The text counts only up to the first NUL; with no NUL, find gives npos and min keeps the full
  // size.
  const size_t n = std::min(text.size(), text.find('\0'));  // a NUL ends the text, as it did
  size_t i = 0;
  auto isBlank = [&](size_t k) { return k < n && text[k] >= 1 && static_cast<unsigned char>(text[k]) <= ' '; };
  if (!StrictDelimiter)
    while (isBlank(i)) ++i;
  while (i < n) {
    std::string s;
    if (text[i] == QuoteChar) {
      // A quoted item: doubled quotes stand for one; a missing close takes the rest.
      ++i;
      while (i < n) {
        if (text[i] == QuoteChar) {
          if (i + 1 < n && text[i + 1] == QuoteChar) {
            s += QuoteChar;
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        s += text[i++];
      }
    } else {
      size_t start = i;
      while (i < n && text[i] != Delimiter && (StrictDelimiter || static_cast<unsigned char>(text[i]) > ' ')) ++i;
      s = text.substr(start, i - start);
    }
    Add(s);
    if (!StrictDelimiter)
      while (isBlank(i)) ++i;
    if (i < n && text[i] == Delimiter) {
      // A delimiter in the last position adds an empty last item ("a," gives "a", ""), but "a, "
      // with a trailing blank does not.
      if (i + 1 == n) Add(std::string());
      ++i;
      if (!StrictDelimiter)
        while (isBlank(i)) ++i;
    }
  }
}

std::string TStrings::CommaText() const {
  TStrings tmp;
  // Parsing uses a fresh list with default settings, so this list's Delimiter, QuoteChar and
  // StrictDelimiter do not apply.
  tmp.FItems = FItems;
  return tmp.DelimitedText();  // "," and '"' without strict delimiting
}

void TStrings::SetCommaText(const std::string& text) {
  // The text is parsed into a default-settings list before this one is cleared, then only the
  // strings are added, one at a time.
  TStrings tmp;
  tmp.SetDelimitedText(text);
  Clear();
  for (const Item& it : tmp.FItems) Add(it.Str);
}

std::vector<std::string> TStrings::ToVector() const {
  std::vector<std::string> v;
  v.reserve(FItems.size());
  for (const Item& it : FItems) v.push_back(it.Str);
  return v;
}

void TStrings::LoadFromStream(TStream& stream) {
  // Reads from the current position to the end; a negative remainder counts as nothing. The bytes
  // go through DecodeTextBytes before they are split into lines.
  int64_t n = stream.Size() - stream.Position();
  std::string bytes(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) stream.ReadBuffer(bytes.data(), n);
  SetText(DecodeTextBytes(bytes));
}

void TStrings::LoadFromFile(const std::string& path) {
  TFileStream fs(path, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(fs);
}

void TStrings::SaveToStream(TStream& stream) const {
  std::string t = Text();
  stream.WriteBuffer(t.data(), static_cast<int64_t>(t.size()));
}

void TStrings::SaveToFile(const std::string& path) const {
  TFileStream fs(path, fmCreate);
  SaveToStream(fs);
}

// ---- TStringList ----

bool TStringList::Find(const std::string& s, int& index) const {
  // A binary search that holds only on a list sorted by CompareStrings. When nothing matches,
  // index is the insertion point: in "a","c","e", Find("d") ends with lo=2 and returns False.
  int lo = 0, hi = Count() - 1;
  bool found = false;
  while (lo <= hi) {
    int mid = lo + (hi - lo) / 2;
    int c = CompareStrings(FItems[static_cast<size_t>(mid)].Str, s);
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (c == 0) {
        found = true;
        // Setting lo=mid ends the loop at the first match found. With dupAccept the search keeps
        // going left and ends on the first line of the equal run.
        if (Duplicates != dupAccept) lo = mid;
      }
    }
  }
  index = lo;
  return found;
}

int TStringList::Add(const std::string& s) {
  // In a sorted list, dupIgnore returns the existing index, dupError throws, and dupAccept inserts
  // before the equal lines. InsertItem is used because Insert refuses sorted lists.
  if (!FSorted) return TStrings::Add(s);
  int i;
  if (Find(s, i)) {
    if (Duplicates == dupIgnore) return i;
    if (Duplicates == dupError) ListError("String list does not allow duplicates", -1);
  }
  InsertItem(i, s, nullptr);
  return i;
}

void TStringList::Insert(int index, const std::string& s) {
  // Positional insertion and replacement would break the order, so both throw on a sorted list.
  if (FSorted) ListError("Operation not allowed on sorted list", -1);
  TStrings::Insert(index, s);
}

void TStringList::Put(int index, const std::string& s) {
  if (FSorted) ListError("Operation not allowed on sorted list", -1);
  TStrings::Put(index, s);
}

int TStringList::IndexOf(const std::string& s) const {
  if (!FSorted) return TStrings::IndexOf(s);
  int i;
  return Find(s, i) ? i : -1;
}

void TStringList::Sort() {
  // A stable sort keeps lines that compare equal in their old order, and objects move with their
  // strings.
  std::stable_sort(FItems.begin(), FItems.end(),
                   [this](const Item& a, const Item& b) { return CompareStrings(a.Str, b.Str) < 0; });
  Changed();
}

void TStringList::CustomSort(const std::function<int(const TStringList&, int, int)>& compare) {
  // Sort an index permutation so the comparer sees the list as it stands.
  std::vector<int> order(FItems.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return compare(*this, a, b) < 0; });
  // The list is rebuilt only after sorting, so the comparer never sees a half-permuted list.
  std::vector<Item> sorted;
  sorted.reserve(FItems.size());
  for (int i : order) sorted.push_back(FItems[static_cast<size_t>(i)]);
  FItems.swap(sorted);
  Changed();
}

void TStringList::SetSorted(bool value) {
  // Switching sorting off keeps the current order; switching it on sorts first.
  if (value && !FSorted) Sort();
  FSorted = value;
}

void TStringList::SetCaseSensitive(bool value) {
  if (value == FCaseSensitive) return;
  FCaseSensitive = value;
  // Find relies on the order under the current comparison, so a sorted list must sort again after
  // a case change.
  if (FSorted) Sort();
}

void TStringList::Assign(const TStrings& other) {
  if (&other == this) return;
  if (const auto* sl = dynamic_cast<const TStringList*>(&other)) {
    *this = *sl;
    return;
  }
  // Lines from a plain list go in through Add, so a sorted list stays sorted.
  TStrings::Assign(other);
}

// ---- TStream ----

int64_t TStream::Size() {
  // Seeks to the end for the size, then back to the saved position; this needs a seekable stream.
  int64_t pos = Seek(0, soCurrent);
  int64_t size = Seek(0, soEnd);
  Seek(pos, soBeginning);
  return size;
}

void TStream::ReadBuffer(void* buffer, int64_t count) {
  // A short read throws, and a count of zero or less is a no-op; WriteBuffer below works the same
  // way.
  if (count > 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
  if (count > 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  // A count of 0 means the whole source from its start, so the source is rewound first.
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  const int64_t chunk = 1 << 16;
  // The buffer holds min(count, 64 KiB) bytes and at least one, so a negative count copies nothing
  // and returns 0.
  std::vector<uint8_t> buf(static_cast<size_t>(std::min(count, chunk) > 0 ? std::min(count, chunk) : 1));
  int64_t done = 0;
  while (done < count) {
    int64_t n = std::min(chunk, count - done);
    source.ReadBuffer(buf.data(), n);
    WriteBuffer(buf.data(), n);
    done += n;
  }
  return done;
}

// ---- TMemoryStream ----

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
  int64_t avail = Size() - FPosition;
  // A position at or past the end reads nothing; otherwise the count is clipped to the bytes left.
  if (count <= 0 || avail <= 0) return 0;
  int64_t n = std::min(count, avail);
  std::memcpy(buffer, FData.data() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  int64_t end = FPosition + count;
  if (end > Size()) {
    // Capacity at least doubles to keep appends cheap. A gap left by seeking past the end is
    // filled with zero bytes by resize.
    if (static_cast<size_t>(end) > FData.capacity()) FData.reserve(std::max(static_cast<size_t>(end), FData.capacity() * 2));
    FData.resize(static_cast<size_t>(end));
  }
  std::memcpy(FData.data() + FPosition, buffer, static_cast<size_t>(count));
  FPosition = end;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = origin == soBeginning ? 0 : (origin == soCurrent ? FPosition : Size());
  int64_t p = base + offset;
  // Negative positions clamp to 0, while positions past the end are kept.
  FPosition = p < 0 ? 0 : p;
  return FPosition;
}

void TMemoryStream::SetSize(int64_t newSize) {
  if (newSize < 0) newSize = 0;
  FData.resize(static_cast<size_t>(newSize));
  // Shrinking pulls the position back to the new end.
  if (FPosition > newSize) FPosition = newSize;
}

void TMemoryStream::SetCapacity(int64_t newCapacity) {
  // Capacity only grows; a smaller request is ignored.
  if (newCapacity > 0 && static_cast<uint64_t>(newCapacity) > FData.capacity()) FData.reserve(static_cast<size_t>(newCapacity));
}

void TMemoryStream::Clear() {
  FData.clear();
  FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& stream) {
  stream.SetPosition(0);
  int64_t n = stream.Size();
  SetSize(n);
  if (n > 0) stream.ReadBuffer(FData.data(), n);
  // The stream's position is back at 0 after loading, whatever it was before.
  FPosition = 0;
}

void TMemoryStream::SaveToStream(TStream& stream) {
  // Writes the whole buffer, whatever FPosition is.
  if (!FData.empty()) stream.WriteBuffer(FData.data(), Size());
}

void TMemoryStream::LoadFromFile(const std::string& path) {
  TFileStream fs(path, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(fs);
}

void TMemoryStream::SaveToFile(const std::string& path) {
  TFileStream fs(path, fmCreate);
  SaveToStream(fs);
}

TBytesStream::TBytesStream(const std::vector<uint8_t>& bytes) { FData = bytes; }

TStringStream::TStringStream(const std::string& s) { FData.assign(s.begin(), s.end()); }

std::string TStringStream::ReadString(int64_t count) {
  // Returns up to count bytes from the position, fewer near the end, and "" at or past it.
  int64_t n = std::min(count, Size() - FPosition);
  if (n <= 0) return std::string();
  std::string r(reinterpret_cast<const char*>(FData.data() + FPosition), static_cast<size_t>(n));
  FPosition += n;
  return r;
}

// ---- TFileStream ----

TFileStream::TFileStream(const std::string& fileName, unsigned mode, unsigned rights) : FFileName(fileName) {
  // Without every bit of fmCreate set, the low two bits choose the access. EInOutError from the
  // open is rethrown as EFOpenError with the same message.
  if ((mode & fmCreate) != fmCreate) {
    const int access = (mode & 3) == fmOpenWrite ? O_WRONLY : (mode & 3) == fmOpenReadWrite ? O_RDWR : O_RDONLY;
    try {
      FHandle = OpenRegularFile(fileName, access);
    } catch (const EInOutError& e) {
      throw EFOpenError(e.Message);
    }
    return;
  }
  int fd;
  do {
    // Creating truncates an existing file and retries when interrupted; O_CLOEXEC keeps the
    // descriptor out of programs started by exec.
    fd = ::open(fileName.c_str(), O_CLOEXEC | O_RDWR | O_CREAT | O_TRUNC, static_cast<mode_t>(rights));
  } while (fd < 0 && errno == EINTR);
  int err = fd < 0 ? errno : 0;
  if (fd >= 0) {
    struct stat st{};
    // A directory at the path is closed and reported as EISDIR, so the stream never holds one.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd);
      fd = -1;
      err = EISDIR;
    }
  }
  if (fd < 0) throw EFCreateError("Cannot create file \"" + fileName + "\". " + SysErrorMessage(err));
  FHandle = fd;
}

TFileStream::~TFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
  int64_t done = 0;
  auto* p = static_cast<char*>(buffer);
  // Loops until count bytes are read or read returns 0 or fails; the partial count comes back,
  // which ReadBuffer treats as an error.
  while (done < count) {
    ssize_t n = ::read(FHandle, p + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
  int64_t done = 0;
  const auto* p = static_cast<const char*>(buffer);
  while (done < count) {
    ssize_t n = ::write(FHandle, p + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  int whence = origin == soBeginning ? SEEK_SET : (origin == soCurrent ? SEEK_CUR : SEEK_END);
  // lseek's result is returned as is, -1 on failure, without throwing.
  off_t r = ::lseek(FHandle, static_cast<off_t>(offset), whence);
  return static_cast<int64_t>(r);
}

void TFileStream::SetSize(int64_t newSize) {
  // ftruncate cuts the file or extends it with zero bytes, and a position past the new size is
  // pulled back.
  if (::ftruncate(FHandle, static_cast<off_t>(newSize)) != 0)
    throw EWriteError("Stream write error");
  if (Position() > newSize) SetPosition(newSize);
}
