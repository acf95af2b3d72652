#pragma once
// The one owner of a file descriptor: closes it when the owner goes, so no
// path out of a function (an exception included) leaks it. Move-only.
#include <fcntl.h>
#include <unistd.h>

#include <utility>

class TUniqueFd {
public:
  TUniqueFd() = default;
  explicit TUniqueFd(int fd) : fd_(fd) {}
  ~TUniqueFd() { Reset(); }
  TUniqueFd(TUniqueFd&& o) noexcept : fd_(o.Release()) {}
  TUniqueFd& operator=(TUniqueFd&& o) noexcept {
    if (this != &o) Reset(o.Release());
    return *this;
  }
  TUniqueFd(const TUniqueFd&) = delete;
  TUniqueFd& operator=(const TUniqueFd&) = delete;

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  explicit operator bool() const { return Valid(); }
  // Gives the descriptor up without closing it.
  int Release() { return std::exchange(fd_, -1); }
  // Closes the held descriptor (if any) and holds fd instead.
  void Reset(int fd = -1) {
    if (fd_ >= 0 && fd_ != fd) ::close(fd_);
    fd_ = fd;
  }
  // Closes the descriptor now; the result of close(2), 0 when none was held.
  // The descriptor is gone either way (Linux never keeps it after EINTR).
  int Close() { return fd_ >= 0 ? ::close(std::exchange(fd_, -1)) : 0; }

private:
  int fd_ = -1;
};

// pipe2(2) into two owners: read end, write end. False with errno set on failure.
inline bool MakePipe(TUniqueFd& readEnd, TUniqueFd& writeEnd, int flags) {
  int fds[2];
  if (::pipe2(fds, flags) != 0) return false;
  readEnd.Reset(fds[0]);
  writeEnd.Reset(fds[1]);
  return true;
}
