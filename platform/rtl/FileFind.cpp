/*
 * Lists folder entries matching a mask and turns each into a TSearchRec through fstatat. A mask
 * without wildcards skips the directory read and stats the one path directly. Otherwise each
 * readdir entry is filtered by MatchesMask, skipped for "*" and "*.*". Each kept entry is stat'ed
 * relative to the open directory, and the result is sorted by name.
 */
#include "FileFind.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "Clock.h"
#include "Masks.h"
#include "SysUtils.h"

namespace {

bool StatEntry(int dfd, const char* name, TSearchRec& r) {
  struct stat st{};
  // Following the link is tried first; when that fails, as for a dangling link, the link itself is
  // stat'ed so the entry is still listed.
  if (::fstatat(dfd, name, &st, 0) != 0 && ::fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  r.Name = name;
  r.Directory = S_ISDIR(st.st_mode);
  r.Size = r.Directory ? 0 : static_cast<std::int64_t>(st.st_size);
  r.WriteTime = st.st_mtim;
  r.Time = UnixToLocalDateTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  return true;
}

}  // namespace

std::vector<TSearchRec> FindFiles(const std::string& folder, const std::string& mask) {
  std::vector<TSearchRec> out;
  if (!HasWildcards(mask)) {
    TSearchRec r;
    const std::string path = (folder.empty() ? std::string("./") : IncludeTrailingPathDelimiter(folder)) + mask;
    // A mask holding '/' names no single entry of folder and gives nothing; Name is then reset to
    // the mask as given.
    if (!mask.empty() && mask.find('/') == std::string::npos && StatEntry(AT_FDCWD, path.c_str(), r)) {
      r.Name = mask;
      out.push_back(std::move(r));
    }
    return out;
  }
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return out;
  const bool all = mask == "*" || mask == "*.*";
  // Stat'ing through the directory descriptor means the name needs no folder prefix.
  const int dfd = ::dirfd(dir);
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (!all && !MatchesMask(name, mask)) continue;
    TSearchRec r;
    if (StatEntry(dfd, e->d_name, r)) out.push_back(std::move(r));  // else gone since it was listed
  }
  ::closedir(dir);
  // readdir gives no set order; sorting by byte value makes the result repeatable.
  std::sort(out.begin(), out.end(), [](const TSearchRec& a, const TSearchRec& b) { return a.Name < b.Name; });
  return out;
}

void SplitPathMask(const std::string& pathWithMask, std::string& folder, std::string& mask) {
  const std::size_t p = pathWithMask.rfind('/');
  if (p == std::string::npos) {
    folder = "./";
    mask = pathWithMask;
  } else {
    folder = pathWithMask.substr(0, p + 1);
    mask = pathWithMask.substr(p + 1);
  }
}

bool HasWildcards(const std::string& mask) { return mask.find_first_of("*?[") != std::string::npos; }
