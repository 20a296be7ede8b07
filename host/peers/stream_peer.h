// Outside programs on COM1/COM2: a pseudo-terminal or a TCP socket on the loopback
// interface, both served without blocking from the simulation thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct pollfd;

namespace host::serial {

// Output waiting for a peer that reads slower than the instrument sends: bounded, the
// oldest bytes go first, with one warning on standard error per overflow.
class OutputBuffer {
public:
    OutputBuffer(std::size_t capacity, std::string label) : capacity_(capacity), label_(std::move(label)) {}
    void push(std::uint8_t byte);
    const char* data() const { return buf_.data() + head_; }
    std::size_t size() const { return buf_.size() - head_; }
    void consume(std::size_t n);
    void clear();
    std::uint64_t dropped() const { return dropped_; }

private:
    std::size_t capacity_;
    std::string label_;
    std::string buf_;
    std::size_t head_ = 0;
    std::uint64_t dropped_ = 0;
    bool warned_ = false;
};

class StreamPeer {
public:
    virtual ~StreamPeer();
    // A byte the instrument sent: buffered for the client, or dropped when none is
    // attached (an unplugged cable).
    void transmit(std::uint8_t byte);
    // Notices clients coming and going, writes pending output and reads at most `max`
    // bytes of input into `input`. Never blocks.
    void poll(std::string& input, std::size_t max);
    bool connected() const { return client_ >= 0 || pty_attached_; }
    // True once after a new client took the port: input queued from an earlier one is stale.
    bool take_new_session() {
        bool n = new_session_;
        new_session_ = false;
        return n;
    }
    // The descriptors whose events need the peer served: a client or program that comes or
    // goes, input (only when `want_input`: the port has room for it), room for pending
    // output. A terminal nobody has open is looked at on the I/O bursts only (its master
    // reports a hang-up all the while).
    void wait_fds(std::vector<pollfd>& fds, bool want_input) const;
    // Where outside programs connect: a device path or "127.0.0.1:PORT".
    const std::string& where() const { return where_; }
    std::size_t pending_output() const { return out_.size(); }

protected:
    explicit StreamPeer(const std::string& label);
    virtual void update_connection() = 0;
    bool anything_waiting(bool want_input) const;
    void flush();
    void disconnected();
    void input_ended();
    void adopt_client(int socket);

    int fd_ = -1;       // pty master or listening socket
    int client_ = -1;   // accepted socket (TCP)
    bool pty_attached_ = false;
    bool is_pty_ = false;
    // The TCP client has shut down its sending side (it may have left, or only half-closed
    // as `nc -N` does): it still gets output until a write fails, and the next client that
    // connects takes the port over.
    bool input_ended_ = false;
    bool new_session_ = false;
    std::string where_;
    OutputBuffer out_;
};

// The largest amount of output kept for a peer that does not read.
constexpr std::size_t kPeerOutputLimit = 1 << 20;
// A TCP client's socket receive buffer (the kernel doubles it for its bookkeeping).
constexpr int kClientReceiveBuffer = 256 << 10;

// A pseudo-terminal in raw mode; outside programs open the device at where().
std::unique_ptr<StreamPeer> open_pty_peer(const std::string& label, std::string& error);
// A TCP listener on 127.0.0.1 (port 0: any free port), one client at a time.
std::unique_ptr<StreamPeer> open_tcp_peer(const std::string& label, int port, std::string& error);

}  // namespace host::serial
