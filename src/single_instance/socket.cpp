#include "single_instance/socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/identity.h"
#include "common/os_error.h"
#include "common/unique_fd.h"
#include "single_instance/message.h"

namespace quillon::single_instance {
namespace {

using quillon::UniqueFd;

// What failed and why, from errno as the failing call left it.
Error failure(std::string_view what) { return make_error(os_failure_text(what, errno)); }

// sockaddr_un holds a fixed-size path; a longer one cannot be used at all.
std::optional<sockaddr_un> unix_address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof(address.sun_path)) return std::nullopt;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

std::optional<uid_t> peer_uid(int fd) {
  ucred credentials{};
  socklen_t length = sizeof(credentials);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return std::nullopt;
  return credentials.uid;
}

bool is_private_directory(const struct stat& status, uid_t uid) {
  return S_ISDIR(status.st_mode) && status.st_uid == uid && (status.st_mode & 077) == 0;
}

}  // namespace

std::string socket_file_name(std::string_view identifier) {
  std::string name(identifier);
  std::replace(name.begin(), name.end(), '-', '_');
  std::replace(name.begin(), name.end(), '.', '_');
  return name + "_si.sock";
}

std::optional<std::string> socket_directory(const char* runtime_dir,
                                            const std::string& fallback_parent, uid_t uid) {
  // A socket in a world-writable folder could be bound first by another local user, who would
  // then receive the sign-in codes that later launches hand over. Only a folder that no one else
  // can enter is used.
  if (runtime_dir != nullptr && runtime_dir[0] == '/') {
    struct stat status {};
    if (::stat(runtime_dir, &status) == 0 && is_private_directory(status, uid)) {
      return std::string(runtime_dir);
    }
  }
  const std::string folder = fallback_parent + "/quillon-" + std::to_string(uid);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  // lstat, so that a symbolic link planted under that name by someone else is never followed.
  struct stat status {};
  if (::lstat(folder.c_str(), &status) != 0 || !is_private_directory(status, uid)) {
    return std::nullopt;
  }
  return folder;
}

std::optional<std::string> default_socket_path() {
  auto folder = socket_directory(std::getenv("XDG_RUNTIME_DIR"), "/tmp", ::geteuid());
  if (!folder) return std::nullopt;
  if (folder->back() != '/') folder->push_back('/');
  return *folder + socket_file_name(kIdentifier);
}

HandOver hand_over(const std::string& socket_path, std::string_view message) {
  const auto address = unix_address(socket_path);
  if (!address) return HandOver::kStartWithoutListening;
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return HandOver::kStartWithoutListening;
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0) {
    return errno == ENOENT || errno == ECONNREFUSED ? HandOver::kBecomeFirst
                                                    : HandOver::kStartWithoutListening;
  }
  // The message may carry a sign-in code: it goes only to a process of our own user.
  if (peer_uid(fd.get()) != ::geteuid()) return HandOver::kStartWithoutListening;
  while (!message.empty()) {
    const ssize_t sent = ::send(fd.get(), message.data(), message.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return HandOver::kStartWithoutListening;
    }
    message.remove_prefix(static_cast<std::size_t>(sent));
  }
  ::shutdown(fd.get(), SHUT_WR);
  return HandOver::kDelivered;
}

// Connections are served side by side from one poll loop: each has its own buffer and deadline,
// so a peer that connects and then stays silent only ever holds up itself.
struct Listener::State {
  struct Connection {
    UniqueFd fd;
    std::string bytes;
    std::chrono::steady_clock::time_point deadline;
  };

  std::string path;
  SecondLaunchHandler handler;
  ListenerOptions options;
  UniqueFd listen_fd;
  // Writing a byte to wake_write wakes every wait of the thread; nothing ever reads it back.
  UniqueFd wake_read;
  UniqueFd wake_write;
  dev_t device = 0;
  ino_t inode = 0;
  std::thread thread;
  bool stopped = false;
  std::vector<Connection> connections;  // oldest first
  // After a failed accept (out of descriptors or memory) the pending connection stays queued;
  // accepting pauses until then instead of spinning.
  std::chrono::steady_clock::time_point accept_paused_until{};

  void run();
  void accept_pending();
  // Reads what the peer has sent so far; false when the connection is finished (served or
  // dropped) and can be closed.
  bool read_from(Connection& connection);
  void hand_to_handler(const std::string& bytes);
  void remove_socket_file();
};

void Listener::State::run() {
  using Clock = std::chrono::steady_clock;
  std::vector<pollfd> fds;
  for (;;) {
    const auto now = Clock::now();
    const bool accepting = now >= accept_paused_until;
    auto wake_at = accepting ? Clock::time_point::max() : accept_paused_until;
    fds.clear();
    fds.push_back({wake_read.get(), POLLIN, 0});
    fds.push_back({accepting ? listen_fd.get() : -1, POLLIN, 0});
    for (const Connection& connection : connections) {
      fds.push_back({connection.fd.get(), POLLIN, 0});
      wake_at = std::min(wake_at, connection.deadline);
    }
    int timeout_ms = -1;
    if (wake_at != Clock::time_point::max()) {
      // Rounded up, so that a wake-up never comes just before a deadline and spins.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(wake_at - now);
      timeout_ms = static_cast<int>(std::clamp<long long>(left.count(), 0, 60'000));
    }
    if (::poll(fds.data(), fds.size(), timeout_ms) < 0 && errno != EINTR) return;
    if (fds[0].revents != 0) return;

    // Connections first (their poll entries line up with the vector), then new ones.
    const auto after_poll = Clock::now();
    std::size_t kept = 0;
    for (std::size_t i = 0; i < connections.size(); ++i) {
      Connection& connection = connections[i];
      bool open = true;
      if (fds[i + 2].revents != 0) open = read_from(connection);
      // A connection that has not reached its end by its deadline is dropped unread.
      if (open && after_poll >= connection.deadline) open = false;
      if (open) {
        if (kept != i) connections[kept] = std::move(connection);
        ++kept;
      }
    }
    connections.resize(kept);
    if (fds[1].revents != 0) accept_pending();
  }
}

void Listener::State::accept_pending() {
  for (;;) {
    UniqueFd fd(::accept4(listen_fd.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!fd.valid()) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        accept_paused_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
      }
      return;
    }
    if (peer_uid(fd.get()) != ::geteuid()) continue;
    // Each open connection may hold up to the message cap; past the limit the oldest goes.
    if (connections.size() >= options.max_connections) connections.erase(connections.begin());
    connections.push_back(
        Connection{std::move(fd), {}, std::chrono::steady_clock::now() + options.read_timeout});
  }
}

bool Listener::State::read_from(Connection& connection) {
  char buffer[64 * 1024];
  for (;;) {
    // Never read more than one byte past the cap: that byte is enough to know it is too long.
    const std::size_t room = options.max_message_bytes + 1 - connection.bytes.size();
    const ssize_t got = ::read(connection.fd.get(), buffer, std::min(sizeof(buffer), room));
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    if (got == 0) {
      hand_to_handler(connection.bytes);
      return false;
    }
    connection.bytes.append(buffer, static_cast<std::size_t>(got));
    if (connection.bytes.size() > options.max_message_bytes) return false;
  }
}

void Listener::State::hand_to_handler(const std::string& bytes) {
  auto handover = decode_handover(bytes);
  if (!handover) return;
  try {
    handler(std::move(handover->args), std::move(handover->cwd));
  } catch (...) {
    // A failing handler loses this one launch; later launches must still get through.
  }
}

void Listener::State::remove_socket_file() {
  // Another instance may have replaced the file since (after removing ours as stale); its
  // socket is not ours to remove.
  struct stat status {};
  if (::lstat(path.c_str(), &status) == 0 && status.st_dev == device && status.st_ino == inode) {
    ::unlink(path.c_str());
  }
}

Result<std::unique_ptr<Listener>> Listener::start(std::string socket_path,
                                                  SecondLaunchHandler handler,
                                                  ListenerOptions options) {
  const auto address = unix_address(socket_path);
  if (!address) return make_error("single-instance socket path is empty or too long");

  // A file at the path that is not our own socket is never used or removed: the caller then
  // starts without single-instance handling rather than touching someone else's file.
  struct stat existing {};
  if (::lstat(socket_path.c_str(), &existing) == 0) {
    if (!S_ISSOCK(existing.st_mode) || existing.st_uid != ::geteuid()) {
      return make_error("single-instance socket path holds a file that is not our socket");
    }
    if (::unlink(socket_path.c_str()) != 0 && errno != ENOENT) {
      return failure("cannot remove the stale single-instance socket");
    }
  } else if (errno != ENOENT) {
    return failure("cannot inspect the single-instance socket path");
  }

  auto state = std::make_unique<State>();
  state->path = std::move(socket_path);
  state->handler = std::move(handler);
  state->options = options;
  state->listen_fd.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!state->listen_fd.valid()) return failure("cannot create a socket");
  if (::bind(state->listen_fd.get(), reinterpret_cast<const sockaddr*>(&*address),
             sizeof(*address)) != 0) {
    return failure("cannot bind the single-instance socket");
  }
  struct stat bound {};
  if (::lstat(state->path.c_str(), &bound) != 0) {
    return failure("cannot inspect the bound single-instance socket");
  }
  state->device = bound.st_dev;
  state->inode = bound.st_ino;

  // From here on a failure must take the socket file away with it.
  struct Cleanup {
    State* state;
    ~Cleanup() {
      if (state != nullptr) state->remove_socket_file();
    }
  } cleanup{state.get()};

  if (::chmod(state->path.c_str(), 0600) != 0) {
    return failure("cannot restrict the single-instance socket");
  }
  if (::listen(state->listen_fd.get(), SOMAXCONN) != 0) {
    return failure("cannot listen on the single-instance socket");
  }
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return failure("cannot create a pipe");
  state->wake_read.reset(pipe_fds[0]);
  state->wake_write.reset(pipe_fds[1]);
  try {
    state->thread = std::thread([raw = state.get()] { raw->run(); });
  } catch (const std::system_error& error) {
    return make_error(std::string("cannot start the single-instance thread: ") + error.what());
  }
  cleanup.state = nullptr;
  return std::unique_ptr<Listener>(new Listener(std::move(state)));
}

Listener::Listener(std::unique_ptr<State> state) : state_(std::move(state)) {}

Listener::~Listener() { stop(); }

void Listener::stop() {
  if (state_->stopped) return;
  state_->stopped = true;
  const char byte = 1;
  while (::write(state_->wake_write.get(), &byte, 1) < 0 && errno == EINTR) {
  }
  if (state_->thread.joinable()) state_->thread.join();
  state_->listen_fd.reset();
  state_->remove_socket_file();
}

const std::string& Listener::socket_path() const { return state_->path; }

Startup start_single_instance(const std::optional<std::string>& socket_path,
                              std::string_view message, SecondLaunchHandler handler,
                              ListenerOptions options) {
  Startup startup;
  if (!socket_path) return startup;
  switch (hand_over(*socket_path, message)) {
    case HandOver::kDelivered:
      startup.role = Role::kHandedOver;
      return startup;
    case HandOver::kStartWithoutListening:
      return startup;
    case HandOver::kBecomeFirst:
      break;
  }
  auto listener = Listener::start(*socket_path, std::move(handler), options);
  if (!listener) return startup;
  startup.role = Role::kFirstInstance;
  startup.listener = std::move(*listener);
  return startup;
}

}  // namespace quillon::single_instance
