// The byte streams under the RPC run-time: Unix stream sockets in the runtime directory for
// "ncalrpc" and "ncacn_np", TCP for "ncacn_ip_tcp". Internal to platform/rpc.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/rpc/rpc.h"

namespace platform::rpc {

enum class Protseq { kLocal, kNamedPipe, kTcp };

// RPC_S_OK, RPC_S_INVALID_RPC_PROTSEQ for an empty or malformed name, RPC_S_PROTSEQ_NOT_SUPPORTED
// for a well-formed one this run-time lacks.
win::RPC_STATUS ProtseqFromName(const std::string& name, Protseq* protseq);

struct TransportAddress {
  Protseq protseq = Protseq::kLocal;
  // Unix sockets: the socket `socket_name` in the runtime subdirectory `directory` ("rpc/ncalrpc"),
  // which bind and connect reach through that subdirectory's checked descriptor; `socket_path`
  // names the socket as text.
  std::string directory;
  std::string socket_name;
  std::string socket_path;
  std::string host;        // TCP
  std::uint16_t port = 0;  // TCP
};

// Where an endpoint lives. `for_server` pins TCP to loopback; a Unix socket's directory is made
// and checked for client and server alike.
win::RPC_STATUS ResolveAddress(Protseq protseq, const std::string& network_address,
                               const std::string& endpoint, bool for_server,
                               TransportAddress* address);

using Deadline = std::chrono::steady_clock::time_point;
constexpr Deadline kNoDeadline = Deadline::max();

class Connection {
 public:
  explicit Connection(int fd) : fd_(fd) {}
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool Send(std::span<const std::uint8_t> bytes);
  // Reads exactly `count` bytes; false on end of stream, error or once `deadline` has passed
  // (TimedOut() then tells). Reads ahead into a buffer, so that a whole PDU usually costs one
  // system call.
  bool Receive(std::uint8_t* out, std::size_t count, Deadline deadline = kNoDeadline);
  bool TimedOut() const { return timed_out_; }
  // Bounds every blocking read to `limit` (zero: unbounded). A Receive with a deadline then waits
  // in the read itself while that cannot overrun the deadline by more than an eighth of the
  // limit, and with poll otherwise, so that the usual read costs no extra system call.
  void SetReadLimit(std::chrono::milliseconds limit);
  // On a connection with no exchange in progress: whether the peer has gone (or sent something
  // nobody asked for), so that the connection is no use for another call.
  bool PeerHasGone();
  // The process at the other end of a Unix socket; false for TCP.
  bool PeerProcess(win::DWORD* process_id) const;
  // Ends reading: a blocked or later Receive returns false, while Send still works.
  void ShutdownReceive();

 private:
  int fd_;
  std::chrono::milliseconds read_limit_{0};
  bool timed_out_ = false;
  std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(8192);
  std::size_t buffered_begin_ = 0;
  std::size_t buffered_end_ = 0;
};

enum class ReadResult { kPdu, kClosed, kMalformed, kTimedOut };

// Reads one whole fragment by `deadline`. A header that is not DCE/RPC 5.0, or a fragment longer
// than `max_fragment`, is malformed: the caller drops the connection, since the stream cannot be
// resynchronised.
ReadResult ReadFragment(Connection& connection, std::size_t max_fragment,
                        std::vector<std::uint8_t>* fragment, Deadline deadline = kNoDeadline);

// RPC_S_OK or RPC_S_SERVER_UNAVAILABLE.
win::RPC_STATUS Connect(const TransportAddress& address, std::unique_ptr<Connection>* connection);

class Listener {
 public:
  // Owns `fd` and `directory_fd` (-1 for TCP), in which it removes its socket `socket_name` when it
  // goes.
  Listener(int fd, int directory_fd, std::string socket_name, bool check_peer_user)
      : fd_(fd),
        directory_fd_(directory_fd),
        socket_name_(std::move(socket_name)),
        check_peer_user_(check_peer_user) {}
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  int Descriptor() const { return fd_; }
  // Accepts one connection; null when the peer is another user (refused and closed at once) or
  // the accept failed.
  std::unique_ptr<Connection> Accept();

 private:
  int fd_;
  int directory_fd_;
  std::string socket_name_;
  bool check_peer_user_;
};

// What a server puts up with from its peers. A connection that sends no complete PDU within
// `pdu_time` of the server's starting to wait for one is closed. Each protocol sequence keeps at
// most `connections_per_protseq` connections: a new one beyond them closes the connection of that
// protocol sequence that has been idle longest (one in the middle of a call is never chosen), so
// that idle or stalled peers cannot keep a new client out.
struct ServerLimits {
  std::chrono::milliseconds pdu_time{60000};
  int connections_per_protseq = 256;
};
// The limits in force; they apply to connections accepted after the change (tests shorten them).
ServerLimits GetServerLimits();
void SetServerLimits(const ServerLimits& limits);

// RPC_S_OK, RPC_S_DUPLICATE_ENDPOINT when the endpoint is in use, RPC_S_CANT_CREATE_ENDPOINT.
win::RPC_STATUS Listen(const TransportAddress& address, std::unique_ptr<Listener>* listener);

// Waits until one of `listeners` has a connection waiting or `wake_fd` becomes readable.
// Returns the index of the ready listener, -1 when woken, -2 on error.
int WaitForConnection(const std::vector<Listener*>& listeners, int wake_fd);

// A pipe that wakes WaitForConnection.
class WakePipe {
 public:
  WakePipe();
  ~WakePipe();
  WakePipe(const WakePipe&) = delete;
  WakePipe& operator=(const WakePipe&) = delete;
  int ReadDescriptor() const { return fds_[0]; }
  void Wake();
  void Drain();

 private:
  int fds_[2] = {-1, -1};
};

}  // namespace platform::rpc
