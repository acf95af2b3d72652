/*
 * Relays TCP between a loopback port and a target so that tests can cut or freeze a connection
 * partway through. The constructor binds a free loopback port and starts an accept thread. Each
 * client gets a new connection to the target and one relay thread per direction. Client data is
 * checked for a go-down text, which shuts every socket, and a stall text, after which relays hold
 * any data they read until the proxy goes down. All of this shares one mutex, and Stop, also run
 * by the destructor, joins the threads before closing descriptors.
 */
#include "TcpProxy.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string_view>

namespace testsupport {

namespace {

// Tries each resolved address in turn until one connects. A failed lookup or no successful connect
// gives -1.
int ConnectTo(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  return fd;
}

}  // namespace

TcpProxy::TcpProxy(const std::string& host, int port) : host_(host), targetPort_(port) {
  // Port 0 lets the system pick a free port, and getsockname reads it back into port_.
  listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 16) != 0 ||
      ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    // On failure the socket is closed before the throw, and no thread has started yet.
    if (listen_ >= 0) ::close(listen_);
    throw std::runtime_error("the proxy cannot listen on loopback");
  }
  port_ = ntohs(a.sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

TcpProxy::~TcpProxy() { Stop(); }

void TcpProxy::AcceptLoop() {
  for (;;) {
    // Only EINTR retries. Once GoDown shuts the listening socket, accept fails and the loop ends.
    int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR) continue;
      return;  // the port was shut by Stop
    }
    // The target connect runs outside the lock. down_ is checked under it, so no relay starts
    // after GoDown and a failed target just drops the client.
    int server = ConnectTo(host_, targetPort_);
    std::lock_guard<std::mutex> lock(m_);
    if (down_ || server < 0) {
      ::close(client);
      if (server >= 0) ::close(server);
      continue;
    }
    // The descriptors are listed so that GoDown can shut them and Stop can close them.
    sockets_.push_back(client);
    sockets_.push_back(server);
    relays_.emplace_back([this, client, server] { Relay(client, server, true); });
    relays_.emplace_back([this, client, server] { Relay(server, client, false); });
  }
}

void TcpProxy::Relay(int from, int to, bool fromClient) {
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(from, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const std::string_view got(buf, static_cast<size_t>(n));
    bool hit = false, hold = false;
    {
      std::lock_guard<std::mutex> lock(m_);
      if (fromClient) {
        // Each read chunk is checked on its own, so a trigger text split across two reads is never
        // seen. Only client-to-server data is checked.
        hit = !trigger_.empty() && got.find(trigger_) != std::string_view::npos;
        if (!stallTrigger_.empty() && got.find(stallTrigger_) != std::string_view::npos) stalled_ = true;
      }
      // stalled_ is shared and stays set, so after a stall both directions of every connection
      // hold their data.
      hold = stalled_;
    }
    if (hit) {
      // GoDown locks m_ itself, so it is called after the lock here is released.
      GoDown();
      break;
    }
    if (hold) {
      std::unique_lock<std::mutex> lock(m_);
      // The held chunk is discarded once the proxy goes down.
      cv_.wait(lock, [this] { return down_; });
      break;
    }
    for (ssize_t done = 0; done < n;) {
      // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE. Partial sends repeat
      // until the whole chunk is sent.
      ssize_t w = ::send(to, buf + done, static_cast<size_t>(n - done), MSG_NOSIGNAL);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        // A failed send sets n to -1, which makes the outer loop stop too.
        n = -1;
        break;
      }
      done += w;
    }
    if (n < 0) break;
  }
  // One side ended: the whole relayed connection ends, in both directions.
  ::shutdown(from, SHUT_RDWR);
  ::shutdown(to, SHUT_RDWR);
}

// An empty text turns the trigger off.
void TcpProxy::GoDownOn(const std::string& text) {
  std::lock_guard<std::mutex> lock(m_);
  trigger_ = text;
}

void TcpProxy::StallOn(const std::string& text) {
  std::lock_guard<std::mutex> lock(m_);
  stallTrigger_ = text;
}

// Lets a test wait until the stall text has been seen.
bool TcpProxy::Stalled() {
  std::lock_guard<std::mutex> lock(m_);
  return stalled_;
}

// The sockets are only shut down, so threads still using them keep valid descriptors, and Stop
// closes them after the joins. The notify wakes relays waiting in a stall.
void TcpProxy::GoDown() {
  {
    std::lock_guard<std::mutex> lock(m_);
    if (down_) return;
    down_ = true;
    ::shutdown(listen_, SHUT_RDWR);
    for (int fd : sockets_) ::shutdown(fd, SHUT_RDWR);
  }
  cv_.notify_all();
}

// GoDown comes first so that accept and every read return. stopped_ makes a second Stop, such as
// the destructor's after an explicit call, return at once.
void TcpProxy::Stop() {
  GoDown();
  {
    std::lock_guard<std::mutex> lock(m_);
    if (stopped_) return;
    stopped_ = true;
  }
  // The acceptor is joined before the relays, so relays_ no longer grows while it is walked.
  if (acceptor_.joinable()) acceptor_.join();
  for (std::thread& t : relays_) t.join();
  for (int fd : sockets_) ::close(fd);
  ::close(listen_);
  sockets_.clear();
  relays_.clear();
}

}  // namespace testsupport
