#pragma once
// A TCP relay on loopback in front of a test server, which a test can take
// away: Stop closes the listening port and every relayed connection, as a
// server that goes down would, so sessions end and new connects are refused.
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class TcpProxy {
public:
  // Listens on a free port of 127.0.0.1 and relays to host:port.
  TcpProxy(const std::string& host, int port);
  ~TcpProxy();
  TcpProxy(const TcpProxy&) = delete;
  TcpProxy& operator=(const TcpProxy&) = delete;

  int port() const { return port_; }
  // Closes the port and every relayed connection; waits for the relays to end.
  void Stop();
  // From now on, the first bytes from a client that hold text take the proxy
  // down as Stop does, there and then, and never reach the server.
  void GoDownOn(const std::string& text);
  // From now on, the first bytes from a client that hold text are held, and
  // from then on nothing more is relayed on any connection, either way, while
  // every connection stays open: a server that stopped answering. New
  // connections are still taken. Stop ends it.
  void StallOn(const std::string& text);
  // Whether a stall began.
  bool Stalled();

private:
  void AcceptLoop();
  void Relay(int from, int to, bool fromClient);
  void GoDown();

  std::string host_;
  int targetPort_;
  int listen_ = -1;
  int port_ = 0;
  std::mutex m_;
  bool down_ = false;
  bool stopped_ = false;
  std::string trigger_;
  std::string stallTrigger_;
  bool stalled_ = false;
  std::condition_variable cv_;
  std::vector<int> sockets_;
  std::vector<std::thread> relays_;
  std::thread acceptor_;
};

}  // namespace testsupport
