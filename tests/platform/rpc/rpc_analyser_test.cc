// What this run-time sends, checked by a protocol analyser: a real exchange between our client and
// our server goes through a relay that records it, the record becomes a capture file, and
// Wireshark's DCE/RPC dissector must decode every PDU without an error or a warning.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/rpc/ndr.h"
#include "platform/rpc/rpc.h"
#include "tests/support/test_support.h"

namespace platform::rpc {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The one operation of the test interface. It decodes the string and encodes it again, so both the
// request and the response carry a body as long as the caller chooses.
void Echo(void*, NdrReader& in, NdrWriter& out) {
  out.WriteConformantVaryingString(in.ReadConformantVaryingString().c_str());
}
// Only operation 0 exists, and the interface below gives the count as 1. A call to operation 7
// therefore has to come back as a fault.
const win::RPC_DISPATCH_FUNCTION kTable[] = {Echo};
const win::RPC_INTERFACE_DEFINITION kInterface = {
    {{0xa9505aa0, 0xdc59, 0x11d0, {0x8d, 0xfb, 0x00, 0x80, 0xc8, 0x2d, 0xf3, 0x21}}, {1, 0}},
    win::NdrTransferSyntax, kTable, 1};
// Never registered with the server, so its context must be rejected in the bind_ack. It serves
// only on the client side and needs no dispatch table.
const win::RPC_INTERFACE_DEFINITION kUnknown = {
    {{0x01234567, 0x89ab, 0xcdef, {1, 2, 3, 4, 5, 6, 7, 8}}, {1, 0}}, win::NdrTransferSyntax,
    nullptr, 0};

// The API takes pointers to non-const unsigned characters. The result points into the given string
// and is valid only as long as that string lives.
win::RPC_CSTR Cstr(const std::string& text) {
  return reinterpret_cast<win::RPC_CSTR>(const_cast<char*>(text.c_str()));
}

// What one read delivered, in one direction of one connection. Its borders are those of the TCP
// stream, so a chunk may hold part of a PDU or several.
struct Chunk {
  int connection;
  bool from_client;
  Bytes bytes;
};

// The port is left at 0 in the address, so the kernel picks a free one on bind, and getsockname
// then tells which. Returns the listening socket, or -1 when a step fails.
int ListenLoopback(std::uint16_t* port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd, 4) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return -1;
  }
  *port = ntohs(address.sin_port);
  return fd;
}

int ConnectLoopback(std::uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? fd : -1;
}

// Forwards `connections` connections one after the other and records what passes.
void Relay(int listener, std::uint16_t server_port, int connections, std::vector<Chunk>* record) {
  // Connections are served strictly one after another: the next accept comes only when both
  // sockets of the current one are done with. The client must close its first binding before it
  // uses the second.
  for (int n = 0; n < connections; ++n) {
    int client = accept(listener, nullptr, nullptr);
    int server = ConnectLoopback(server_port);
    pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    for (bool open = true; open;) {
      // Waits without a time limit for either side to send or close.
      if (poll(fds, 2, -1) <= 0) break;
      for (int side = 0; side < 2; ++side) {
        // Any event counts, not only POLLIN. A hangup thus also leads to the read below, where it
        // shows as the end of the stream.
        if (fds[side].revents == 0) continue;
        std::uint8_t buffer[65536];
        ssize_t got = read(fds[side].fd, buffer, sizeof buffer);
        // The end of either side ends the connection for both.
        if (got <= 0) {
          open = false;
          break;
        }
        // One thread reads both sides, so the record keeps the order in which the chunks passed
        // through, with a request ahead of the answer to it.
        record->push_back({n, side == 0, Bytes(buffer, buffer + got)});
        // 1 - side is the opposite socket: what comes from the client at 0 goes to the server at
        // 1, and the other way round.
        if (write(fds[1 - side].fd, buffer, static_cast<std::size_t>(got)) != got) open = false;
      }
    }
    close(client);
    close(server);
  }
}

// A pcap file of TCP segments between 10.0.0.1:50000+n (client) and 10.0.0.2:135 (server).
class Capture {
 public:
  // Writes the pcap file header: magic number, format version 2.4, two zero fields, the largest
  // packet length and the link type. The numbers go out in the machine's own byte order, which
  // readers recognise from the magic number.
  explicit Capture(const std::string& path) : out_(path, std::ios::binary) {
    U32(0xa1b2c3d4);
    U16(2);
    U16(4);
    U32(0);
    U32(0);
    U32(65535);
    U32(1);  // Ethernet
  }
  // Wraps the payload in Ethernet, IPv4 and TCP headers and appends it as one packet. The analyser
  // needs consistent sequence numbers to join the segments into a stream, so each call advances
  // the sender's counter.
  void Segment(int connection, bool from_client, std::uint8_t flags, const Bytes& payload) {
    // A reference, so the addition further down moves the stored counter. The acknowledgement is
    // the number the other side will use next.
    std::uint32_t& seq = from_client ? client_seq_[connection] : server_seq_[connection];
    std::uint32_t ack = from_client ? server_seq_[connection] : client_seq_[connection];
    // Two made-up hardware addresses, then 0x0800 for IPv4.
    Bytes frame = {0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 6, 0x08, 0x00};
    std::size_t ip_length = 20 + 20 + payload.size();
    // A 20-byte IPv4 header: don't-fragment flag, time to live 64, protocol 6 for TCP. The two
    // checksum bytes have to be zero while the sum is taken.
    Bytes ip = {0x45, 0, static_cast<std::uint8_t>(ip_length >> 8),
                static_cast<std::uint8_t>(ip_length), 0, 0, 0x40, 0, 64, 6, 0, 0,
                10, 0, 0, static_cast<std::uint8_t>(from_client ? 1 : 2),
                10, 0, 0, static_cast<std::uint8_t>(from_client ? 2 : 1)};
    std::uint32_t sum = 0;
    // The IP checksum adds the header as big-endian 16-bit words, folds the carries back in and
    // stores the complement.
    for (std::size_t i = 0; i < ip.size(); i += 2) sum += ip[i] << 8 | ip[i + 1];
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    ip[10] = static_cast<std::uint8_t>(~sum >> 8);
    ip[11] = static_cast<std::uint8_t>(~sum);
    std::uint16_t client_port = static_cast<std::uint16_t>(50000 + connection);
    std::uint16_t source = from_client ? client_port : 135;
    std::uint16_t destination = from_client ? 135 : client_port;
    // A 20-byte TCP header: 0x50 gives its length as five 32-bit words, followed by the flags and
    // the largest window. The checksum and the urgent pointer are zero.
    Bytes tcp = {static_cast<std::uint8_t>(source >> 8), static_cast<std::uint8_t>(source),
                 static_cast<std::uint8_t>(destination >> 8),
                 static_cast<std::uint8_t>(destination),
                 static_cast<std::uint8_t>(seq >> 24), static_cast<std::uint8_t>(seq >> 16),
                 static_cast<std::uint8_t>(seq >> 8), static_cast<std::uint8_t>(seq),
                 static_cast<std::uint8_t>(ack >> 24), static_cast<std::uint8_t>(ack >> 16),
                 static_cast<std::uint8_t>(ack >> 8), static_cast<std::uint8_t>(ack),
                 0x50, flags, 0xFF, 0xFF, 0, 0, 0, 0};
    frame.insert(frame.end(), ip.begin(), ip.end());
    frame.insert(frame.end(), tcp.begin(), tcp.end());
    frame.insert(frame.end(), payload.begin(), payload.end());
    // SYN and FIN, covered by the mask 0x03, each use up a sequence number although they carry no
    // data. A bare ACK moves nothing.
    seq += static_cast<std::uint32_t>(payload.size()) + ((flags & 0x03) != 0 ? 1 : 0);
    // Each packet is dated one second after the one before, so the times follow the order of the
    // calls.
    ++time_;
    U32(time_);
    U32(0);
    U32(static_cast<std::uint32_t>(frame.size()));
    U32(static_cast<std::uint32_t>(frame.size()));
    out_.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
  }
  // Has to come before a connection's data, since it sets both counters. The client's SYN moves it
  // from 1000 to 1001, the server's answer moves it from 5000 to 5001, and the first data starts
  // from there.
  void Open(int connection) {
    client_seq_[connection] = 1000;
    server_seq_[connection] = 5000;
    Segment(connection, true, 0x02, {});   // SYN
    Segment(connection, false, 0x12, {});  // SYN, ACK
    Segment(connection, true, 0x10, {});   // ACK
  }
  // Flushes the file to disk; the analyser may read it only after this.
  void Close() { out_.close(); }

 private:
  void U16(std::uint16_t v) { out_.write(reinterpret_cast<const char*>(&v), 2); }
  void U32(std::uint32_t v) { out_.write(reinterpret_cast<const char*>(&v), 4); }
  std::ofstream out_;
  // The next sequence number of each side, indexed by connection, which must therefore be below 8.
  std::uint32_t client_seq_[8] = {};
  std::uint32_t server_seq_[8] = {};
  std::uint32_t time_ = 0;
};

// Collects everything the shell command prints on its standard output. The result is also empty
// when the shell cannot be started.
std::string Output(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  pclose(pipe);
  return output;
}

TEST(RpcAnalyserTest, WiresharkDecodesEveryPduWithoutComplaint) {
  if (std::system("command -v tshark > /dev/null 2>&1") != 0) GTEST_SKIP() << "tshark missing";
  std::uint16_t server_port = 0;
  int probe = ListenLoopback(&server_port);
  ASSERT_GE(probe, 0);
  close(probe);  // a port the kernel just handed out, free for the server
  std::string endpoint = std::to_string(server_port);
  ASSERT_EQ(win::RpcServerUseProtseqEpA(Cstr("ncacn_ip_tcp"), 1, Cstr(endpoint), nullptr),
            win::RPC_S_OK);
  ASSERT_EQ(win::RpcServerRegisterIf(&kInterface, nullptr, nullptr), win::RPC_S_OK);
  // The last argument asks the call not to wait, so it returns while the server goes on serving in
  // the background.
  ASSERT_EQ(win::RpcServerListen(1, 4, 1), win::RPC_S_OK);

  std::uint16_t relay_port = 0;
  int listener = ListenLoopback(&relay_port);
  ASSERT_GE(listener, 0);
  std::vector<Chunk> record;
  // The count must match the number of bindings that connect below: with more, the join would wait
  // for a connection that never comes.
  std::thread relay(Relay, listener, server_port, 2, &record);

  // The client is given the relay's port instead of the server's, so all its traffic passes
  // through the record.
  std::string text = "ncacn_ip_tcp:127.0.0.1[" + std::to_string(relay_port) + "]";
  for (int connection = 0; connection < 2; ++connection) {
    win::RPC_BINDING_HANDLE handle = nullptr;
    ASSERT_EQ(win::RpcBindingFromStringBindingA(Cstr(text), &handle), win::RPC_S_OK);
    if (connection == 0) {
      // bind, request and response of the management interface; then alter_context, requests
      // and responses in many fragments, and a fault.
      EXPECT_EQ(win::RpcMgmtIsServerListening(handle), win::RPC_S_OK);
      NdrWriter request;
      request.WriteConformantVaryingString(std::string(12000, 'q').c_str());
      // The echoed body has three 4-byte counts, 12000 characters and the terminating zero: 12 +
      // 12001 = 12013.
      EXPECT_EQ(ClientCall(handle, &kInterface, 0, request.Bytes()).bytes.size(), 12013u);
      EXPECT_THROW(ClientCall(handle, &kInterface, 7, {}), win::RpcException);
    } else {
      // bind_ack with the context rejected
      EXPECT_THROW(ClientCall(handle, &kUnknown, 0, {}), win::RpcException);
    }
    win::RpcBindingFree(&handle);  // closes the connection, which ends the relay's turn
  }
  // The relay thread fills the record without a lock, so it may be read only after the join.
  relay.join();
  close(listener);

  std::string path = lvtest::ScratchDir() + "/exchange.pcap";
  Capture capture(path);
  // The relay sees only payload, so the handshakes are made up here, ahead of the recorded data.
  capture.Open(0);
  capture.Open(1);
  for (const Chunk& chunk : record) {
    // 0x18 is PSH and ACK, the flags of an ordinary data segment.
    capture.Segment(chunk.connection, chunk.from_client, 0x18, chunk.bytes);
  }
  capture.Close();

  std::string types = Output("tshark -r " + path + " -Y dcerpc -T fields -e dcerpc.pkt_type 2>/dev/null");
  std::set<std::string> seen;
  // Each line stands for one frame. A frame that holds several PDUs lists their types with commas,
  // so a line such as "2,2" is split once more.
  for (std::size_t start = 0, end; start < types.size(); start = end + 1) {
    end = types.find('\n', start);
    if (end == std::string::npos) end = types.size();
    std::string line = types.substr(start, end - start);
    for (std::size_t comma = 0, next; comma <= line.size(); comma = next + 1) {
      next = line.find(',', comma);
      if (next == std::string::npos) next = line.size();
      if (next > comma) seen.insert(line.substr(comma, next - comma));
    }
  }
  // In order: request, response, fault, bind, bind_ack, alter_context and its response. This check
  // keeps the two below from passing merely because nothing was decoded.
  for (const char* type : {"0", "2", "3", "11", "12", "14", "15"}) {
    EXPECT_TRUE(seen.count(type)) << "no PDU of type " << type << " decoded; saw:\n" << types;
  }
  // Every expert entry of warning level or above.
  std::string complaints =
      Output("tshark -r " + path + " -q -z expert,warn 2>/dev/null | grep -E '^ +[0-9]+ '");
  // The grep keeps only rows that begin with blanks and a count, so the report's headings do not
  // make the string non-empty.
  EXPECT_EQ(complaints, "") << "tshark -r " << path;
  EXPECT_EQ(Output("tshark -r " + path + " 2>/dev/null | grep -i malformed"), "");
}

}  // namespace
}  // namespace platform::rpc
