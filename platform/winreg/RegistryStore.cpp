/*
 * Keeps the registry as in-memory RegNode trees, one per root key, each backed by "<ROOT>.dat" in
 * the store's folder, plus hives loaded from other files under HKEY_LOCAL_MACHINE or HKEY_USERS.
 * Read calls take the store's mutex and go through Lookup, which reloads a root's tree whenever
 * its file changed on disk. Changing calls use Changing, which also takes an exclusive flock on
 * registry.lock so other processes take turns; the change is applied in memory, then Commit
 * rewrites the whole file that holds the key and undoes the change if writing fails. Opened keys
 * are numbers mapped to Handle records carrying the node, granted rights and 32- or 64-bit view,
 * and Resolve walks paths, redirecting HKEY_LOCAL_MACHINE\SOFTWARE to WOW6432Node in the 32-bit
 * view.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "RegistryTree.h"
#include "SysUtils.h"
#include "TextFile.h"
#include "WinReg.h"

using namespace winreg;

namespace {

struct RootInfo {
  HKEY key;
  const char* name;
};
// The five predefined roots; each name also names the root's file.
constexpr RootInfo kRoots[] = {
    {HKEY_CLASSES_ROOT, "HKEY_CLASSES_ROOT"}, {HKEY_CURRENT_USER, "HKEY_CURRENT_USER"},
    {HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE"}, {HKEY_USERS, "HKEY_USERS"},
    {HKEY_CURRENT_CONFIG, "HKEY_CURRENT_CONFIG"},
};

// nullptr means key is not a predefined root, so it must be an opened handle.
const char* RootName(HKEY key) {
  for (const RootInfo& r : kRoots)
    if (r.key == key) return r.name;
  return nullptr;
}

// Handle values are never reused, so a stale handle is always refused.
std::atomic<HKEY> gNextHandle{0x1000};

REGSAM GrantedAccess(REGSAM desired) {
  // The view flags choose a view, not a right, so they are never stored as granted.
  REGSAM a = desired & ~(KEY_WOW64_32KEY | KEY_WOW64_64KEY);
  // Generic bits stay set and the matching specific rights are added on top.
  if (a & (MAXIMUM_ALLOWED | GENERIC_ALL)) a |= KEY_ALL_ACCESS;
  if (a & GENERIC_READ) a |= KEY_READ;
  if (a & GENERIC_WRITE) a |= KEY_WRITE;
  if (a & GENERIC_EXECUTE) a |= KEY_EXECUTE;
  return a;
}

// Splits a key path on "\"; one trailing "\" is allowed.
LONG SplitPath(const std::string& path, std::vector<std::string>& parts) {
  parts.clear();
  // An empty path names the key itself: no parts.
  if (path.empty()) return ERROR_SUCCESS;
  // "\Foo" and a lone "\" are refused before anything else.
  if (path[0] == '\\') return ERROR_BAD_PATHNAME;
  // Only one trailing "\" is dropped: "A\B\" gives {"A", "B"}, while "A\B\\" and "A\\B" leave an
  // empty part and fail.
  std::string p = path.back() == '\\' ? path.substr(0, path.size() - 1) : path;
  size_t start = 0;
  while (true) {
    size_t cut = p.find('\\', start);
    std::string part = p.substr(start, cut == std::string::npos ? std::string::npos : cut - start);
    if (part.empty()) return ERROR_BAD_PATHNAME;
    // The limit counts characters as Utf8Length gives them, not bytes.
    if (Utf8Length(part) > kRegMaxKeyNameChars) return ERROR_INVALID_PARAMETER;
    parts.push_back(std::move(part));
    if (cut == std::string::npos) break;
    start = cut + 1;
  }
  return ERROR_SUCCESS;
}

bool PathExists(const std::string& path) {
  struct stat st;
  // stat follows symbolic links, so a link to an existing file counts as present.
  return ::stat(path.c_str(), &st) == 0;
}

std::string Canonical(const std::string& path) {
  char buf[PATH_MAX];
  // When realpath fails, for instance for a file not there yet, the text is returned as given and
  // compared as such.
  if (::realpath(path.c_str(), buf) != nullptr) return buf;
  return path;
}

// Creates each prefix ending before a "/": "/a/b" makes "/a", then "/a/b"; the empty prefix before
// a leading "/" is skipped, and new folders get mode 0700.
bool MakeFolders(const std::string& folder) {
  std::string sofar;
  size_t start = 0;
  while (start <= folder.size()) {
    size_t cut = folder.find('/', start);
    if (cut == std::string::npos) cut = folder.size();
    sofar = folder.substr(0, cut);
    if (!sofar.empty() && ::mkdir(sofar.c_str(), 0700) != 0 && errno != EEXIST) return false;
    start = cut + 1;
  }
  struct stat st;
  // EEXIST also comes from a plain file of that name, so the end result must be checked to be a
  // folder.
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsLocalMachine(const std::string& machine) {
  std::string m = machine;
  // Strips a leading "\\" as in "\\host".
  if (m.rfind("\\\\", 0) == 0) m = m.substr(2);
  if (m.empty() || SameText(m, "localhost") || m == "127.0.0.1" || m == "::1" || m == ".") return true;
  char host[256] = {};
  // One byte is held back so the name always ends in a zero; if the host name is unreadable, only
  // the fixed names above count as local.
  if (::gethostname(host, sizeof host - 1) != 0) return false;
  std::string h = host;
  // Matches the full host name or its part before the first dot, in any case: for host
  // "alpha.beta", both "ALPHA" and "alpha.beta" are local.
  return SameText(m, h) || SameText(m, h.substr(0, h.find('.')));
}

// Every name length this file limits or reports uses this count.
int NameChars(const std::string& name) { return Utf8Length(name); }

}  // namespace

// One open key: the shared node keeps the key's tree alive while the handle exists, even after the
// key is deleted.
struct Handle {
  std::shared_ptr<RegNode> node;
  // The predefined root this key was reached from; RootOfFile uses it to reload that root's file
  // first.
  HKEY root = 0;
  REGSAM granted = 0;
  bool view32 = false;
  bool software = false;  // the key is HKEY_LOCAL_MACHINE\SOFTWARE in its view
};

struct RootState {
  std::shared_ptr<RegNode> node;
  // ERROR_FILE_NOT_FOUND here means never loaded; LoadRoot treats ERROR_SUCCESS and
  // ERROR_REGISTRY_CORRUPT as loaded.
  LONG status = ERROR_FILE_NOT_FOUND;  // ERROR_SUCCESS once loaded
  bool fromFile = false;               // node holds the file of this identity
  TFileIdentity identity;
};

// Every process that uses the folder changes its files under an exclusive
// flock of this file, which lies beside them.
constexpr const char* kLockName = "registry.lock";

// mu guards roots, handles, hives and every tree; lockFd is the cross-process lock, and hives
// holds the loaded hives so their replacements can finish at unload or at store end.
struct RegistryStore::Impl {
  std::string folder;
  std::mutex mu;
  TUniqueFd lockFd;
  pid_t lockPid = 0;  // the process that opened lockFd
  std::unordered_map<HKEY, RootState> roots;
  std::unordered_map<HKEY, Handle> handles;
  std::vector<std::shared_ptr<RegNode>> hives;

  // ---- roots and handles ----

  // The root key's tree as its file holds it now: read again whenever the
  // file's identity differs from the one last read or written here.
  LONG LoadRoot(HKEY key, RootState*& out) {
    const char* name = RootName(key);
    if (name == nullptr) return ERROR_INVALID_HANDLE;
    // The RootState and its node are made once and kept, so a reload merges into the same node
    // instead of swapping it.
    RootState& st = roots[key];
    out = &st;
    if (!st.node) {
      st.node = std::make_shared<RegNode>();
      st.node->name = name;
      // Root files always sit directly in folder; Persist recognises a root by its file and
      // missing parent.
      st.node->file = folder + "/" + name + ".dat";
    }
    TFileIdentity id;
    const bool exists = GetFileIdentity(st.node->file, id);
    const bool loaded = st.status == ERROR_SUCCESS || st.status == ERROR_REGISTRY_CORRUPT;
    // Reread only when the file appeared, vanished or changed identity since the last read or
    // write here. For example, if another process deletes the file after a load, exists is false
    // while fromFile is true, and the root is reloaded as empty.
    if (loaded && exists == st.fromFile && (!exists || id == st.identity)) return st.status;
    RegNode fresh;
    if (exists) {
      std::string bytes;
      try {
        bytes = ReadFileBytes(st.node->file, id);
      } catch (const Exception&) {
        // status, fromFile and identity stay as they were, so the next call finds the identity
        // still different and reads again.
        return ERROR_REGISTRY_IO_FAILED;  // try again on the next call
      }
      st.fromFile = true;
      // The identity is recorded even when decoding then fails, so an unchanged corrupt file is
      // not read again, while a newly written one is.
      st.identity = id;
      if (!DecodeTree(bytes, fresh)) {
        st.status = ERROR_REGISTRY_CORRUPT;  // never written over
        return st.status;
      }
    } else {
      st.fromFile = false;  // no file (any more): an empty root
    }
    // MergeTree runs only after a full decode, so a corrupt file never alters the tree.
    MergeTree(*st.node, fresh);
    st.status = ERROR_SUCCESS;
    return st.status;
  }

  // After a write of a root key's file: its content is the tree here.
  void Written(const RegNode* top) {
    for (auto& [key, st] : roots)
      if (st.node.get() == top) st.fromFile = GetFileIdentity(top->file, st.identity);
  }

  // The root whose file holds a handle's key; 0 for a key of a loaded hive.
  static HKEY RootOfFile(const Handle& h) {
    const RegNode* top = FileTop(h.node.get());
    // A root's top has a file and no parent; a hive's top has both. Returning 0 keeps Lookup from
    // reloading a root for keys that live in a hive file.
    return !top->file.empty() && top->parent != nullptr ? 0 : h.root;
  }

  // ---- the lock shared with other processes ----

  bool OpenLock() {
    // The pid check tells an inherited descriptor from one this process opened.
    if (lockFd && lockPid == ::getpid()) return true;
    // One inherited through fork shares the parent's lock: this process
    // closes its copy (the parent's lock stays) and opens its own.
    lockFd.Close();
    // The lock file lives in the folder, so the folder must exist first.
    if (!MakeFolders(folder)) return false;
    const std::string path = folder + "/" + kLockName;
    // O_NOFOLLOW refuses a symbolic link at the lock name, O_NONBLOCK keeps open from waiting on a
    // FIFO, and the regular-file check below then rejects anything but a plain file.
    const int flags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    int fd;
    do {
      fd = ::open(path.c_str(), O_RDWR | O_CREAT | flags, 0600);
    } while (fd < 0 && errno == EINTR);
    // A folder this process may only read still locks through the file that is there.
    if (fd < 0 && (errno == EACCES || errno == EROFS)) {
      do {
        fd = ::open(path.c_str(), O_RDONLY | flags);
      } while (fd < 0 && errno == EINTR);
    }
    TUniqueFd opened(fd);
    struct stat st;
    // On failure lockFd stays closed, so the next Lock tries the whole open again.
    if (!opened || ::fstat(opened.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    lockFd = std::move(opened);
    lockPid = ::getpid();
    return true;
  }

  // Waits for the exclusive lock. It counts only while its file is the one
  // of that name: when the file was removed or replaced meanwhile, the new
  // one is locked.
  LONG Lock() {
    // Up to 100 tries: each one blocks in flock and then compares the locked file with the current
    // name.
    for (int attempt = 0; attempt < 100; ++attempt) {
      if (!OpenLock()) return ERROR_REGISTRY_IO_FAILED;
      int rc;
      do {
        rc = ::flock(lockFd.Get(), LOCK_EX);
      } while (rc != 0 && errno == EINTR);
      if (rc != 0) return ERROR_REGISTRY_IO_FAILED;
      struct stat held, named;
      if (::fstat(lockFd.Get(), &held) == 0 && ::stat((folder + "/" + kLockName).c_str(), &named) == 0 &&
          held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
        RemoveDeadWritersFiles();
        return ERROR_SUCCESS;
      }
      // The locked file was removed or replaced meanwhile, so the lock protects nothing; the next
      // try opens the new file.
      lockFd.Close();
    }
    return ERROR_REGISTRY_IO_FAILED;
  }

  // Only the flock is released; the descriptor stays open for the next Lock.
  void Unlock() { ::flock(lockFd.Get(), LOCK_UN); }

  // A root key's file is written only under the lock, through a temporary
  // file beside it. Found while the lock is held, such a file belongs to a
  // writer that died before its rename: removed, so they never pile up.
  void RemoveDeadWritersFiles() {
    // Built once per process from kRoots: the five root file names; only these are passed to
    // RemoveStaleTempFiles.
    static const std::vector<std::string> files = [] {
      std::vector<std::string> f;
      for (const RootInfo& r : kRoots) f.push_back(std::string(r.name) + ".dat");
      return f;
    }();
    RemoveStaleTempFiles(folder, files);
  }

  // One call that changes the store: holds the store's mutex and, taken at
  // once or later by Take, the lock shared with other processes. Under the
  // lock the change reads the files again when they changed, applies itself,
  // writes, and lets go.
  struct Changing {
    // guard is declared first, so the mutex is always taken before the flock. The destructor body
    // releases the flock before the mutex goes.
    std::lock_guard<std::mutex> guard;
    Impl& impl;
    LONG status = ERROR_SUCCESS;
    bool held = false;
    // With lockNow false, as in CreateKeyEx, the flock waits until Take, so opening a key that
    // exists needs no cross-process lock.
    explicit Changing(Impl& i, bool lockNow = true) : guard(i.mu), impl(i) {
      if (lockNow) Take();
    }
    ~Changing() {
      if (held) impl.Unlock();
    }
    Changing(const Changing&) = delete;
    Changing& operator=(const Changing&) = delete;
    // Takes the lock (once); the status of taking it.
    LONG Take() {
      // held keeps a second Take from locking twice; after a failure held stays false, and a later
      // Take tries again.
      if (!held) {
        status = impl.Lock();
        held = status == ERROR_SUCCESS;
      }
      return status;
    }
    bool Failed() const { return status != ERROR_SUCCESS; }
  };

  // deletedOk: closing a handle of a deleted key still works.
  LONG Lookup(HKEY key, Handle& out, bool deletedOk = false) {
    // Predefined roots are answered without a handle entry, with every right and the 64-bit view,
    // after their file is reloaded if it changed.
    if (RootName(key) != nullptr) {
      RootState* st = nullptr;
      LONG rc = LoadRoot(key, st);
      if (rc != ERROR_SUCCESS) return rc;
      out = Handle{st->node, key, GrantedAccess(MAXIMUM_ALLOWED), false, false};
      return ERROR_SUCCESS;
    }
    auto it = handles.find(key);
    if (it == handles.end()) return ERROR_INVALID_HANDLE;
    // For a key inside a root's file, that file is reloaded first, so the node reflects what other
    // processes wrote.
    if (HKEY root = RootOfFile(it->second)) {
      RootState* st = nullptr;
      LONG rc = LoadRoot(root, st);
      if (rc != ERROR_SUCCESS) return rc;
    }
    if (it->second.node->deleted && !deletedOk) return ERROR_KEY_DELETED;
    out = it->second;
    return ERROR_SUCCESS;
  }

  // A handle that holds the access a call needs.
  LONG Granted(HKEY key, REGSAM need, Handle& h) {
    LONG rc = Lookup(key, h);
    // Every bit of need must be granted, not just one.
    if (rc == ERROR_SUCCESS && (h.granted & need) != need) rc = ERROR_ACCESS_DENIED;
    return rc;
  }

  HKEY NewHandle(Handle h) {
    // fetch_add makes ids unique across threads and stores even before mu is taken.
    HKEY id = gNextHandle.fetch_add(4);
    handles.emplace(id, std::move(h));
    return id;
  }

  static LONG ViewOf(REGSAM desired, const Handle& base, bool& view32) {
    // Both flags together are refused; neither keeps the base handle's view. For example, a key
    // opened with KEY_WOW64_32KEY gives 32-bit children when opened with 0.
    bool want32 = desired & KEY_WOW64_32KEY, want64 = desired & KEY_WOW64_64KEY;
    if (want32 && want64) return ERROR_INVALID_PARAMETER;
    view32 = want32 ? true : want64 ? false : base.view32;
    return ERROR_SUCCESS;
  }

  bool IsHklmRoot(const RegNode* node) {
    auto it = roots.find(HKEY_LOCAL_MACHINE);
    // False until HKEY_LOCAL_MACHINE has been loaded into roots.
    return it != roots.end() && it->second.node.get() == node;
  }

  static int Depth(const RegNode* node) {
    // Counts ancestors, so a root is at depth 0; a hive's parent is its root, so depth runs on
    // across hive boundaries.
    int d = 0;
    for (; node->parent != nullptr; node = node->parent) ++d;
    return d;
  }

  // The handle, path parts and view of a call, and (with find) the key they name.
  struct Target {
    Handle base;
    std::vector<std::string> parts;
    bool view32 = false;
  };
  LONG Prepare(HKEY key, const std::string& subKey, REGSAM desired, Target& t) {
    // t.base is filled only when Lookup succeeds; CreateKeyEx tests t.base.node to tell a missing
    // path from a bad handle.
    LONG rc = Lookup(key, t.base);
    if (rc == ERROR_SUCCESS) rc = SplitPath(subKey, t.parts);
    if (rc == ERROR_SUCCESS) rc = ViewOf(desired, t.base, t.view32);
    return rc;
  }

  // A hive's place: one key name right below a root key.
  LONG HiveSlot(HKEY root, const std::string& subKey, Target& t) {
    // Desired 0 leaves the view to the root, which is always 64-bit.
    LONG rc = Prepare(root, subKey, 0, t);
    // A hive sits exactly one name below a predefined root: "Foo" works, "Foo\Bar" does not.
    if (rc == ERROR_SUCCESS && (t.parts.size() != 1 || RootName(root) == nullptr)) rc = ERROR_INVALID_PARAMETER;
    return rc;
  }

  // ---- walking paths ----

  struct Walk {
    std::shared_ptr<RegNode> node;
    bool software = false;
    // createdTop and createdUnder are enough for UndoCreate: erasing createdTop removes every key
    // this walk created below it.
    RegNode* createdTop = nullptr;  // the first key this walk made, to undo it
    RegNode* createdUnder = nullptr;
    uint64_t parentWasWritten = 0;
  };

  // One step down; creates the key when create is set.
  static LONG Step(Walk& w, const std::string& name, bool create, int depth) {
    // Keys are found by their folded name, so the case of the path doesn't matter; an existing key
    // passes whatever the depth.
    auto it = w.node->keys.find(FoldName(name));
    if (it != w.node->keys.end()) {
      w.node = it->second;
      return ERROR_SUCCESS;
    }
    if (!create) return ERROR_FILE_NOT_FOUND;
    // depth is the parent's depth, so a new key would sit at depth + 1.
    if (depth >= kRegMaxDepth) return ERROR_INVALID_PARAMETER;
    auto child = std::make_shared<RegNode>();
    child->name = name;
    child->parent = w.node.get();
    child->lastWrite = FileTimeNow();
    if (w.createdTop == nullptr) {
      w.createdTop = child.get();
      w.createdUnder = w.node.get();
      // Only the first creation saves its parent's time; deeper parents were created by this walk
      // and vanish on undo.
      w.parentWasWritten = w.node->lastWrite;
    }
    // Creating a key counts as a write to its parent, with the same time.
    w.node->lastWrite = child->lastWrite;
    w.node->keys.emplace(FoldName(name), child);
    w.node = child;
    return ERROR_SUCCESS;
  }

  // Resolves parts below base in the given view. HKEY_LOCAL_MACHINE\SOFTWARE of
  // the 32-bit view is SOFTWARE\WOW6432Node; "WOW6432Node" right below it in
  // that view names the same key again.
  LONG Resolve(const Handle& base, const std::vector<std::string>& parts, bool view32, bool create, Walk& w) {
    w = Walk{};
    w.node = base.node;
    w.software = base.software;
    int depth = Depth(base.node.get());
    // base is SOFTWARE in one view while the call asks for the other: going to 32-bit steps into
    // WOW6432Node, creating it only when create is set; going to 64-bit climbs back with
    // FindNative.
    if (base.software && base.view32 != view32) {
      if (view32) {
        LONG rc = Step(w, "WOW6432Node", create, depth);
        if (rc != ERROR_SUCCESS) return rc;
      } else {
        w.node = FindNative(w.node);
      }
    }
    // Only the first part can be a direct child of HKEY_LOCAL_MACHINE.
    bool atHklm = IsHklmRoot(w.node.get());
    for (const std::string& part : parts) {
      std::string folded = FoldName(part);
      // Already inside WOW6432Node: with the 32-bit view, HKEY_LOCAL_MACHINE and {"SOFTWARE",
      // "WOW6432Node", "Foo"} reaches the same key as {"SOFTWARE", "Foo"}.
      if (w.software && view32 && folded == "wow6432node") continue;
      LONG rc = Step(w, part, create, Depth(w.node.get()));
      if (rc != ERROR_SUCCESS) return rc;
      bool enteredSoftware = atHklm && folded == "software";
      atHklm = false;
      // software is true only right after the SOFTWARE step, and the next part clears it, so only
      // that key of the path gets the handle's software mark.
      w.software = enteredSoftware;
      if (enteredSoftware && view32) {
        rc = Step(w, "WOW6432Node", create, Depth(w.node.get()));
        if (rc != ERROR_SUCCESS) return rc;
      }
    }
    return ERROR_SUCCESS;
  }

  // The native SOFTWARE key for a handle that sits on the 32-bit one.
  static std::shared_ptr<RegNode> FindNative(const std::shared_ptr<RegNode>& wowNode) {
    // wowNode's parent is SOFTWARE and its grandparent HKEY_LOCAL_MACHINE; SOFTWARE is then looked
    // up again there by its folded name.
    RegNode* software = wowNode->parent;
    if (software == nullptr || software->parent == nullptr) return wowNode;
    return software->parent->keys.at(FoldName(software->name));
  }

  LONG Find(HKEY key, const std::string& subKey, REGSAM desired, Target& t, Walk& w) {
    LONG rc = Prepare(key, subKey, desired, t);
    // create is false: Find never makes a key.
    if (rc == ERROR_SUCCESS) rc = Resolve(t.base, t.parts, t.view32, false, w);
    return rc;
  }

  void UndoCreate(const Walk& w) {
    if (w.createdTop == nullptr) return;
    w.createdUnder->keys.erase(FoldName(w.createdTop->name));
    // The parent's lastWrite goes back to its value before the walk.
    w.createdUnder->lastWrite = w.parentWasWritten;
  }

  // ---- writing through ----

  static RegNode* FileTop(RegNode* node) {
    while (node->file.empty() && node->parent != nullptr) node = node->parent;
    return node;
  }

  bool Persist(RegNode* node) {
    RegNode* top = FileTop(node);
    if (top->file.empty()) return false;
    try {
      // Only a root's file needs the store's folder; a hive's file lives where it was loaded from.
      if (top->parent == nullptr && !MakeFolders(folder)) return false;
      // The whole tree under top is encoded and written, so changing one value rewrites the entire
      // root or hive file.
      AtomicWriteFile(top->file, EncodeTree(*top, true), 0600);
      Written(top);
      return true;
    } catch (const Exception&) {
      return false;
    }
  }

  // Runs change; when the write-through fails, runs undo and reports it.
  template <class Change, class Undo>
  LONG Commit(RegNode* node, Change change, Undo undo) {
    // The change comes before the write so the encoded tree includes it; undo must restore the
    // exact state, or memory and file disagree.
    change();
    if (Persist(node)) return ERROR_SUCCESS;
    undo();
    return ERROR_REGISTRY_IO_FAILED;
  }

  // ---- pieces shared by the value calls ----

  static LONG CopyData(const RegValue& v, DWORD* type, BYTE* data, DWORD* size) {
    // The type is reported whenever asked, even when the copy then fails.
    if (type != nullptr) *type = v.type;
    if (data != nullptr && size == nullptr) return ERROR_INVALID_PARAMETER;
    // With no size there is nothing to copy, even if data is null.
    if (size == nullptr) return ERROR_SUCCESS;
    DWORD need = static_cast<DWORD>(v.data.size());
    // A buffer that is too small gets nothing and learns the size: a 10-byte value with *size 4
    // sets *size to 10 and returns ERROR_MORE_DATA.
    if (data != nullptr && *size < need) {
      *size = need;
      return ERROR_MORE_DATA;
    }
    if (data != nullptr && need > 0) std::memcpy(data, v.data.data(), need);
    *size = need;
    return ERROR_SUCCESS;
  }

  static LONG CopyName(const std::string& from, std::string* name, DWORD* nameChars) {
    if (name == nullptr || nameChars == nullptr) return ERROR_INVALID_PARAMETER;
    DWORD len = static_cast<DWORD>(NameChars(from));
    // Room for a terminator is required: "Run" has 3 characters and needs *nameChars of at least
    // 4; with 3, *nameChars stays 3 and ERROR_MORE_DATA is returned.
    if (len + 1 > *nameChars) {
      *nameChars = len;
      return ERROR_MORE_DATA;
    }
    *name = from;
    *nameChars = len;
    return ERROR_SUCCESS;
  }

  LONG ReadHive(const std::string& file, RegNode& into) {
    // Missing, unreadable and undecodable files give three different codes.
    if (!PathExists(file)) return ERROR_FILE_NOT_FOUND;
    std::string bytes;
    try {
      bytes = ReadFileBytes(file);
    } catch (const Exception&) {
      return ERROR_REGISTRY_IO_FAILED;
    }
    return DecodeTree(bytes, into) ? ERROR_SUCCESS : ERROR_REGISTRY_CORRUPT;
  }

  static bool HoldsHive(const RegNode& node) {
    // Any descendant with its own file is a hive mounted below node.
    for (const auto& kv : node.keys)
      if (!kv.second->file.empty() || HoldsHive(*kv.second)) return true;
    return false;
  }

  bool FileInUse(const std::string& file) {
    // Canonical paths catch the same file reached through another spelling or a link.
    std::string c = Canonical(file);
    for (const auto& h : hives)
      if (Canonical(h->file) == c) return true;
    for (const RootInfo& r : kRoots)
      if (Canonical(folder + "/" + r.name + ".dat") == c) return true;
    return false;
  }

  static void FinishHive(RegNode& hive) {
    // Set only by ReplaceKey; clearing it below makes the renames run once.
    if (hive.replaceNew.empty()) return;
    // The hive's own file becomes the backup, the new file takes its place.
    if (std::rename(hive.file.c_str(), hive.replaceOld.c_str()) == 0)
      std::rename(hive.replaceNew.c_str(), hive.file.c_str());
    hive.replaceNew.clear();
  }
};

RegistryStore::RegistryStore(std::string folder) : impl_(std::make_unique<Impl>()) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  impl_->folder = std::move(folder);
}

RegistryStore::~RegistryStore() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  // Hives still loaded when the store ends get their scheduled replacement now.
  for (auto& h : impl_->hives) Impl::FinishHive(*h);
}

const std::string& RegistryStore::Folder() const { return impl_->folder; }

LONG RegistryStore::OpenKeyEx(HKEY key, const std::string& subKey, REGSAM desired, HKEY* result) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = 0;
  // Opening changes no file, so only the mutex is held, not the flock.
  std::lock_guard<std::mutex> lock(impl_->mu);
  Impl::Target t;
  Impl::Walk w;
  LONG rc = impl_->Find(key, subKey, desired, t, w);
  if (rc != ERROR_SUCCESS) return rc;
  *result = impl_->NewHandle(Handle{w.node, t.base.root, GrantedAccess(desired), t.view32, w.software});
  return ERROR_SUCCESS;
}

LONG RegistryStore::CreateKeyEx(HKEY key, const std::string& subKey, REGSAM desired, HKEY* result,
                                DWORD* disposition) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = 0;
  Impl::Changing change(*impl_, false);
  Impl::Target t;
  Impl::Walk w;
  LONG rc = impl_->Find(key, subKey, desired, t, w);
  bool created = false;
  // Only a missing path leads to creation; a bad handle or path fails right away.
  if (rc == ERROR_FILE_NOT_FOUND && t.base.node) {
    // Another process may make it meanwhile: look again under the lock.
    if (change.Take() != ERROR_SUCCESS) return change.status;
    rc = impl_->Find(key, subKey, desired, t, w);
  }
  if (rc == ERROR_FILE_NOT_FOUND && t.base.node) {
    // KEY_CREATE_SUB_KEY is checked on the base handle, not on desired.
    if (!(t.base.granted & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
    rc = impl_->Resolve(t.base, t.parts, t.view32, true, w);
    if (rc != ERROR_SUCCESS) {
      // Resolve may fail partway, for example at the depth limit, after making some keys; they are
      // removed again.
      impl_->UndoCreate(w);
      return rc;
    }
    // Resolve has already made the keys, so the change step is empty and Commit only writes them
    // through.
    rc = impl_->Commit(w.node.get(), [] {}, [&] { impl_->UndoCreate(w); });
    created = true;
  }
  if (rc != ERROR_SUCCESS) return rc;
  if (disposition != nullptr) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *result = impl_->NewHandle(Handle{w.node, t.base.root, GrantedAccess(desired), t.view32, w.software});
  return ERROR_SUCCESS;
}

LONG RegistryStore::CloseKey(HKEY key) {
  // Predefined roots have no handle entry; closing them does nothing and needs no lock.
  if (RootName(key) != nullptr) return ERROR_SUCCESS;
  std::lock_guard<std::mutex> lock(impl_->mu);
  // No Lookup here, so a handle of a deleted key or of a corrupt root still closes.
  return impl_->handles.erase(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG RegistryStore::FlushKey(HKEY key) {
  // Every change is already on disk when its call returns.
  std::lock_guard<std::mutex> lock(impl_->mu);
  Handle h;
  // Besides checking the handle, this reloads the root's file when it changed.
  return impl_->Lookup(key, h);
}

LONG RegistryStore::DeleteKeyEx(HKEY key, const std::string& subKey, REGSAM desired) {
  // The flock is taken before the lookup, so the key is found in the file's current state.
  Impl::Changing change(*impl_);
  if (change.Failed()) return change.status;
  Impl::Target t;
  Impl::Walk w;
  LONG rc = impl_->Find(key, subKey, desired, t, w);
  if (rc != ERROR_SUCCESS) return rc;
  RegNode* node = w.node.get();
  RegNode* parent = node->parent;
  // Root keys and loaded hives are not deleted; neither is a key with subkeys.
  if (parent == nullptr || !node->file.empty() || !node->keys.empty()) return ERROR_ACCESS_DENIED;
  std::string folded = FoldName(node->name);
  // keep holds the node alive so the undo can put the same node back.
  std::shared_ptr<RegNode> keep = w.node;
  uint64_t was = parent->lastWrite;
  rc = impl_->Commit(
      parent,
      [&] {
        parent->keys.erase(folded);
        parent->lastWrite = FileTimeNow();
      },
      [&] {
        parent->keys.emplace(folded, keep);
        parent->lastWrite = was;
      });
  // Marked only after the write succeeded, so a failed delete leaves the key fully usable.
  if (rc == ERROR_SUCCESS) MarkDeleted(*node);
  return rc;
}

LONG RegistryStore::QueryValueEx(HKEY key, const std::string& name, DWORD* type, BYTE* data, DWORD* size) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  Handle h;
  LONG rc = impl_->Granted(key, KEY_QUERY_VALUE, h);
  if (rc != ERROR_SUCCESS) return rc;
  const RegValue* v = FindValue(*h.node, name);
  if (v == nullptr) return ERROR_FILE_NOT_FOUND;
  return Impl::CopyData(*v, type, data, size);
}

LONG RegistryStore::SetValueEx(HKEY key, const std::string& name, DWORD type, const BYTE* data, DWORD size) {
  // A null data pointer is allowed only with size 0, which stores an empty value.
  if (data == nullptr && size > 0) return ERROR_INVALID_PARAMETER;
  if (NameChars(name) > kRegMaxValueNameChars) return ERROR_INVALID_PARAMETER;
  Impl::Changing change(*impl_);
  if (change.Failed()) return change.status;
  Handle h;
  LONG rc = impl_->Granted(key, KEY_SET_VALUE, h);
  if (rc != ERROR_SUCCESS) return rc;
  RegNode* node = h.node.get();
  // The bytes are copied before Commit, so the caller's buffer is not read after this line.
  std::string bytes(reinterpret_cast<const char*>(data), data == nullptr ? 0 : size);
  uint64_t was = node->lastWrite;
  if (RegValue* v = FindValue(*node, name)) {
    RegValue old = *v;
    // The position is saved so the undo writes the old value back into the same slot.
    size_t index = static_cast<size_t>(v - node->values.data());
    return impl_->Commit(
        node,
        [&] {
          v->type = type;
          v->data = std::move(bytes);
          node->lastWrite = FileTimeNow();
        },
        [&] {
          node->values[index] = std::move(old);
          node->lastWrite = was;
        });
  }
  return impl_->Commit(
      node,
      [&] {
        // A new value goes to the end, which the undo's pop_back relies on; the held mutex keeps
        // anything else from appending in between.
        node->values.push_back(RegValue{name, type, std::move(bytes)});
        node->lastWrite = FileTimeNow();
      },
      [&] {
        node->values.pop_back();
        node->lastWrite = was;
      });
}

LONG RegistryStore::DeleteValue(HKEY key, const std::string& name) {
  Impl::Changing change(*impl_);
  if (change.Failed()) return change.status;
  Handle h;
  LONG rc = impl_->Granted(key, KEY_SET_VALUE, h);
  if (rc != ERROR_SUCCESS) return rc;
  RegNode* node = h.node.get();
  RegValue* v = FindValue(*node, name);
  if (v == nullptr) return ERROR_FILE_NOT_FOUND;
  // The undo reinserts at this index, keeping the order in which EnumValue lists the values.
  auto index = v - node->values.data();
  RegValue old = *v;
  uint64_t was = node->lastWrite;
  return impl_->Commit(
      node,
      [&] {
        node->values.erase(node->values.begin() + index);
        node->lastWrite = FileTimeNow();
      },
      [&] {
        node->values.insert(node->values.begin() + index, old);
        node->lastWrite = was;
      });
}

LONG RegistryStore::EnumKeyEx(HKEY key, DWORD index, std::string* name, DWORD* nameChars) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  Handle h;
  LONG rc = impl_->Granted(key, KEY_ENUMERATE_SUB_KEYS, h);
  if (rc != ERROR_SUCCESS) return rc;
  // index counts from the map's first entry; std::advance walks index steps to reach it.
  if (index >= h.node->keys.size()) return ERROR_NO_MORE_ITEMS;
  auto it = h.node->keys.begin();
  std::advance(it, index);
  return Impl::CopyName(it->second->name, name, nameChars);
}

LONG RegistryStore::EnumValue(HKEY key, DWORD index, std::string* name, DWORD* nameChars, DWORD* type, BYTE* data,
                              DWORD* size) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  Handle h;
  LONG rc = impl_->Granted(key, KEY_QUERY_VALUE, h);
  if (rc != ERROR_SUCCESS) return rc;
  if (index >= h.node->values.size()) return ERROR_NO_MORE_ITEMS;
  const RegValue& v = h.node->values[index];
  // The name is copied first: if its buffer is too small, the data is not copied.
  rc = Impl::CopyName(v.name, name, nameChars);
  if (rc != ERROR_SUCCESS) return rc;
  return Impl::CopyData(v, type, data, size);
}

LONG RegistryStore::QueryInfoKey(HKEY key, DWORD* subKeys, DWORD* maxSubKeyLen, DWORD* values,
                                 DWORD* maxValueNameLen, DWORD* maxValueLen, FILETIME* lastWriteTime) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  Handle h;
  // The same right as reading values is required.
  LONG rc = impl_->Granted(key, KEY_QUERY_VALUE, h);
  if (rc != ERROR_SUCCESS) return rc;
  const RegNode& n = *h.node;
  DWORD longestKey = 0, longestName = 0, largest = 0;
  // Name lengths are in characters, as in CopyName; data lengths are in bytes.
  for (const auto& kv : n.keys) longestKey = std::max<DWORD>(longestKey, NameChars(kv.second->name));
  for (const RegValue& v : n.values) {
    longestName = std::max<DWORD>(longestName, NameChars(v.name));
    largest = std::max<DWORD>(largest, static_cast<DWORD>(v.data.size()));
  }
  if (subKeys) *subKeys = static_cast<DWORD>(n.keys.size());
  if (maxSubKeyLen) *maxSubKeyLen = longestKey;
  if (values) *values = static_cast<DWORD>(n.values.size());
  if (maxValueNameLen) *maxValueNameLen = longestName;
  if (maxValueLen) *maxValueLen = largest;
  if (lastWriteTime) {
    // The 64-bit time is split into halves: 0x0000000100000002 gives low 2 and high 1.
    lastWriteTime->dwLowDateTime = static_cast<DWORD>(n.lastWrite);
    lastWriteTime->dwHighDateTime = static_cast<DWORD>(n.lastWrite >> 32);
  }
  return ERROR_SUCCESS;
}

LONG RegistryStore::ConnectRegistry(const std::string& machine, HKEY root, HKEY* result) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = 0;
  if (RootName(root) == nullptr) return ERROR_INVALID_HANDLE;
  // Only this computer can be reached; any other name gives ERROR_BAD_NETPATH.
  if (!IsLocalMachine(machine)) return ERROR_BAD_NETPATH;
  *result = root;  // this computer: the root key itself (closing it does nothing)
  return ERROR_SUCCESS;
}

LONG RegistryStore::SaveKey(HKEY key, const std::string& file) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  Handle h;
  LONG rc = impl_->Lookup(key, h);
  if (rc != ERROR_SUCCESS) return rc;
  // An existing target is never overwritten.
  if (PathExists(file)) return ERROR_ALREADY_EXISTS;
  try {
    // Saving reads only the tree in memory, so it needs the mutex but not the flock.
    AtomicWriteFile(file, EncodeTree(*h.node, false), 0600);
  } catch (const Exception&) {
    return ERROR_REGISTRY_IO_FAILED;
  }
  return ERROR_SUCCESS;
}

LONG RegistryStore::RestoreKey(HKEY key, const std::string& file, DWORD /*flags*/) {
  Impl::Changing change(*impl_);
  if (change.Failed()) return change.status;
  Handle h;
  LONG rc = impl_->Lookup(key, h);
  if (rc != ERROR_SUCCESS) return rc;
  RegNode* node = h.node.get();
  // A hive below node would be swapped out with the old keys and marked deleted while still listed
  // in hives.
  if (Impl::HoldsHive(*node)) return ERROR_ACCESS_DENIED;
  RegNode loaded;
  rc = impl_->ReadHive(file, loaded);
  if (rc != ERROR_SUCCESS) return rc;
  // The restored tree hangs below node, so their depths add up.
  if (Impl::Depth(node) + TreeDepth(loaded) > kRegMaxDepth) return ERROR_INVALID_PARAMETER;
  auto reparent = [node] {
    // The swapped-in children still point at the local loaded node, which dies when this call
    // returns; reparenting fixes that.
    for (auto& kv : node->keys) kv.second->parent = node;
  };
  auto swapIn = [&] {
    std::swap(node->keys, loaded.keys);
    std::swap(node->values, loaded.values);
    node->lastWrite = FileTimeNow();
    reparent();
  };
  uint64_t was = node->lastWrite;
  // Swapping again restores the old keys and values; only lastWrite, which swapIn set to now,
  // needs its old value back.
  rc = impl_->Commit(node, swapIn, [&] {
    swapIn();
    node->lastWrite = was;
  });
  if (rc == ERROR_SUCCESS)
    for (auto& kv : loaded.keys) MarkDeleted(*kv.second);
  return rc;
}

LONG RegistryStore::LoadKey(HKEY root, const std::string& subKey, const std::string& file) {
  // Hives mount only under HKEY_LOCAL_MACHINE or HKEY_USERS.
  if (root != HKEY_LOCAL_MACHINE && root != HKEY_USERS) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(impl_->mu);
  Impl::Target t;
  LONG rc = impl_->HiveSlot(root, subKey, t);
  if (rc != ERROR_SUCCESS) return rc;
  const Handle& base = t.base;
  const std::vector<std::string>& parts = t.parts;
  // The slot must be free: a key of that name already below the root is refused.
  if (base.node->keys.count(FoldName(parts[0]))) return ERROR_ALREADY_EXISTS;
  if (impl_->FileInUse(file)) return ERROR_ALREADY_EXISTS;  // two keys writing one file would lose data
  auto hive = std::make_shared<RegNode>();
  rc = impl_->ReadHive(file, *hive);
  if (rc != ERROR_SUCCESS) return rc;
  // The hive sits at depth 1, so its own depth plus 1 must fit.
  if (1 + TreeDepth(*hive) > kRegMaxDepth) return ERROR_INVALID_PARAMETER;
  hive->name = parts[0];
  // The canonical path is what FileInUse compares later.
  hive->file = Canonical(file);
  // With parent set, FileTop stops at this node because it has a file, so writes below it go to
  // the hive's file, not the root's.
  hive->parent = base.node.get();
  base.node->keys.emplace(FoldName(parts[0]), hive);
  // Listed so the replacement can finish when the store ends while the hive is still loaded.
  impl_->hives.push_back(hive);
  return ERROR_SUCCESS;
}

LONG RegistryStore::UnLoadKey(HKEY root, const std::string& subKey) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  Impl::Target t;
  LONG rc = impl_->HiveSlot(root, subKey, t);
  if (rc != ERROR_SUCCESS) return rc;
  const Handle& base = t.base;
  auto it = base.node->keys.find(FoldName(t.parts[0]));
  if (it == base.node->keys.end()) return ERROR_FILE_NOT_FOUND;
  std::shared_ptr<RegNode> hive = it->second;
  // Only a key with its own file, a hive, can be unloaded; an ordinary key gives
  // ERROR_INVALID_PARAMETER.
  if (hive->file.empty()) return ERROR_INVALID_PARAMETER;
  base.node->keys.erase(it);
  // The file's key that the hive covered is seen again.
  if (std::shared_ptr<RegNode> shadowed = std::move(hive->shadowed)) {
    shadowed->parent = base.node.get();
    base.node->keys.emplace(FoldName(shadowed->name), shadowed);
  }
  std::erase(impl_->hives, hive);
  // A pending ReplaceKey happens now, after the hive has left the tree.
  Impl::FinishHive(*hive);
  MarkDeleted(*hive);
  return ERROR_SUCCESS;
}

LONG RegistryStore::ReplaceKey(HKEY key, const std::string& subKey, const std::string& newFile,
                               const std::string& oldFile) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  Impl::Target t;
  Impl::Walk w;
  LONG rc = impl_->Find(key, subKey, 0, t, w);
  if (rc != ERROR_SUCCESS) return rc;
  // The key must be a loaded hive: it has its own file and a parent, which a root key lacks.
  if (w.node->file.empty() || w.node->parent == nullptr) return ERROR_INVALID_PARAMETER;  // loaded hives only
  RegNode check;
  // The new file must decode now; the rename later does not check it again.
  rc = impl_->ReadHive(newFile, check);
  if (rc != ERROR_SUCCESS) return rc;
  // The backup name must be free; the hive's current file is renamed to it.
  if (PathExists(oldFile)) return ERROR_ALREADY_EXISTS;
  // Nothing moves yet: the hive keeps serving and writing its current file until UnLoadKey or the
  // store's end runs FinishHive, so later writes end up in the backup.
  w.node->replaceNew = newFile;
  w.node->replaceOld = oldFile;
  return ERROR_SUCCESS;
}
