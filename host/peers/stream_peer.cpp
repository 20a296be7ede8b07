// Pseudo-terminal and TCP peers of the serial ports, with bounded output buffering.
#include "peers/stream_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace host::serial {

// ---- output buffer ----

void OutputBuffer::push(std::uint8_t byte) {
    if (size() >= capacity_) {
        if (!warned_) {
            std::fprintf(stderr, "zrksim: %s: the peer does not read; the oldest output is being dropped\n",
                         label_.c_str());
            warned_ = true;
        }
        ++head_;
        ++dropped_;
    }
    buf_.push_back(static_cast<char>(byte));
    if (head_ > 4096 && head_ * 2 > buf_.size()) {
        buf_.erase(0, head_);
        head_ = 0;
    }
}

void OutputBuffer::consume(std::size_t n) {
    head_ += std::min(n, size());
    if (head_ == buf_.size()) {
        buf_.clear();
        head_ = 0;
        warned_ = false;  // a later overflow is a new one
    }
}

void OutputBuffer::clear() { consume(size()); }

// ---- common ----

StreamPeer::StreamPeer(const std::string& label) : out_(kPeerOutputLimit, label) {}

StreamPeer::~StreamPeer() {
    if (client_ >= 0) ::close(client_);
    if (fd_ >= 0) ::close(fd_);
}

void StreamPeer::transmit(std::uint8_t byte) {
    if (!connected()) update_connection();
    if (!connected()) return;
    // A non-empty buffer means the peer was slow at the last try: the next poll retries.
    bool idle = out_.size() == 0;
    out_.push(byte);
    if (idle) flush();
}

void StreamPeer::flush() {
    int fd = is_pty_ ? fd_ : client_;
    while (connected() && out_.size() > 0) {
        ssize_t n = is_pty_ ? ::write(fd, out_.data(), out_.size())
                            : ::send(fd, out_.data(), out_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            out_.consume(static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;  // the peer is slow: keep the rest for later
        } else {
            disconnected();
            return;
        }
    }
}

void StreamPeer::disconnected() {
    out_.clear();
    if (is_pty_) {
        // What the last client did not read is not handed to the next one.
        ::tcflush(fd_, TCIOFLUSH);
        pty_attached_ = false;
    } else if (client_ >= 0) {
        ::close(client_);
        client_ = -1;
        input_ended_ = false;
    }
}

// The client sent its last byte. What it sent beyond what the port has taken so far is
// dropped: it is not read at the baud rate long after the client is gone.
void StreamPeer::input_ended() {
    input_ended_ = true;
    char buf[4096];
    while (::recv(client_, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
}

void StreamPeer::adopt_client(int socket) {
    if (client_ >= 0) disconnected();
    int one = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A fixed receive buffer (no autotuning): with the client's send buffer, it bounds what
    // a client can have in flight below the port's read-ahead, so its end is always seen.
    int rcvbuf = kClientReceiveBuffer;
    ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    client_ = socket;
    input_ended_ = false;
    new_session_ = true;
}

void StreamPeer::wait_fds(std::vector<pollfd>& fds, bool want_input) const {
    const short out = out_.size() > 0 ? POLLOUT : 0;
    if (is_pty_) {
        if (pty_attached_) fds.push_back({fd_, static_cast<short>((want_input ? POLLIN : 0) | out), 0});
        return;
    }
    fds.push_back({fd_, POLLIN, 0});  // a client connecting
    if (client_ >= 0) {
        // Hang-ups and errors always wake; a client whose input ended has nothing to read.
        const short in = want_input && !input_ended_ ? POLLIN | POLLRDHUP : 0;
        fds.push_back({client_, static_cast<short>(in | out), 0});
    }
}

// One look at the descriptors: whether anything waits (a client coming, input, a hang-up, a
// program opening or closing the terminal).
bool StreamPeer::anything_waiting(bool want_input) const {
    std::vector<pollfd> fds;
    if (is_pty_) {
        fds.push_back({fd_, POLLIN, 0});
    } else {
        wait_fds(fds, want_input);
    }
    const int ready = ::poll(fds.data(), fds.size(), 0);
    if (!is_pty_) return ready > 0;
    if (ready < 0) return false;
    const bool attached = (fds[0].revents & POLLHUP) == 0;  // no events at all: attached and idle
    return attached != pty_attached_ || (attached && want_input && (fds[0].revents & POLLIN));
}

void StreamPeer::poll(std::string& input, std::size_t max) {
    // An idle peer costs one system call.
    if (out_.size() == 0 && !anything_waiting(max > 0)) return;
    update_connection();
    flush();
    int fd = is_pty_ ? fd_ : client_;
    char buf[4096];
    while (connected() && !input_ended_ && max > 0) {
        ssize_t n = ::read(fd, buf, std::min(max, sizeof buf));
        if (n > 0) {
            input.append(buf, static_cast<std::size_t>(n));
            max -= static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        } else if (n == 0 && !is_pty_) {
            input_ended();  // a half-close, or a client that left: output may still go to it
            break;
        } else {
            disconnected();  // a reset connection, or a closed terminal (EIO)
            return;
        }
    }
    if (is_pty_ || client_ < 0) return;
    // The end of a client's input shows at once, even while bytes it sent are still unread.
    pollfd p{client_, POLLRDHUP, 0};
    if (::poll(&p, 1, 0) <= 0) return;
    if (p.revents & (POLLHUP | POLLERR)) {
        disconnected();  // both directions are gone
    } else if ((p.revents & POLLRDHUP) && !input_ended_) {
        input_ended();
    }
}

namespace {

// ---- pseudo-terminal ----

class PtyPeer : public StreamPeer {
public:
    explicit PtyPeer(const std::string& label) : StreamPeer(label) { is_pty_ = true; }

    bool open(std::string& error) {
        fd_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (fd_ < 0 || ::grantpt(fd_) != 0 || ::unlockpt(fd_) != 0) {
            error = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
            return false;
        }
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
        ::fcntl(fd_, F_SETFD, FD_CLOEXEC);
        char name[128];
        if (::ptsname_r(fd_, name, sizeof name) != 0) {
            error = "cannot name the pseudo-terminal";
            return false;
        }
        where_ = name;
        // Raw mode on the terminal side: no echo, no line editing, no translation, so
        // that every byte passes unchanged in both directions.
        int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave < 0) {
            error = "cannot open " + where_ + ": " + std::strerror(errno);
            return false;
        }
        termios t{};
        ::tcgetattr(slave, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(slave, TCSANOW, &t);
        ::close(slave);
        return true;
    }

protected:
    // The master reports a hang-up while no program has the terminal open.
    void update_connection() override {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 0) < 0) return;
        bool attached = (p.revents & POLLHUP) == 0;
        if (pty_attached_ && !attached) disconnected();
        pty_attached_ = attached;
    }
};

// ---- TCP on the loopback interface ----

class TcpPeer : public StreamPeer {
public:
    explicit TcpPeer(const std::string& label) : StreamPeer(label) {}

    bool open(int port, std::string& error) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd_ < 0) {
            error = std::string("cannot create a socket: ") + std::strerror(errno);
            return false;
        }
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never another interface
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, SOMAXCONN) != 0) {
            error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
            return false;
        }
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        where_ = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
        return true;
    }

protected:
    void update_connection() override {
        for (;;) {
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (c < 0) return;
            if (client_ >= 0 && !input_ended_) {
                ::close(c);  // one client at a time: the port is taken
                continue;
            }
            adopt_client(c);  // a client whose input has ended gives the port up
        }
    }
};

}  // namespace

std::unique_ptr<StreamPeer> open_pty_peer(const std::string& label, std::string& error) {
    auto p = std::make_unique<PtyPeer>(label);
    if (!p->open(error)) return nullptr;
    return p;
}

std::unique_ptr<StreamPeer> open_tcp_peer(const std::string& label, int port, std::string& error) {
    auto p = std::make_unique<TcpPeer>(label);
    if (!p->open(port, error)) return nullptr;
    return p;
}

}  // namespace host::serial
