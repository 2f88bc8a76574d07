// Keeps Quillon to one running instance per user. A later launch connects to a local socket,
// hands over its working directory and arguments, and exits; the first instance listens on that
// socket for the rest of the run. Trouble with the socket never stops the application: it only
// means starting without single-instance handling.
//
// The socket lives in a folder only this user can enter, and both sides check the peer's uid,
// so another local user can neither stand in for the running instance (and read the sign-in
// code a second launch carries) nor push links into it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace quillon::single_instance {

// The identifier with every "-" and "." turned into "_", then "_si.sock".
std::string socket_file_name(std::string_view identifier);

// The folder for the socket: `runtime_dir` when it is an absolute path to an existing directory
// owned by `uid` that group and others cannot access; else `fallback_parent`/quillon-<uid>,
// created 0700 when missing and taken only when it is a real directory (not a symbolic link)
// owned by `uid` with no group or other permission bits. Nothing when neither qualifies.
std::optional<std::string> socket_directory(const char* runtime_dir,
                                            const std::string& fallback_parent, uid_t uid);

// The socket path for this process: $XDG_RUNTIME_DIR, else /tmp/quillon-<euid>, holding
// socket_file_name(kIdentifier).
std::optional<std::string> default_socket_path();

// How handing over a launch's message went.
enum class HandOver {
  kDelivered,              // the running instance has the message
  kBecomeFirst,            // nobody is there: listen on the path
  kStartWithoutListening,  // something else is wrong: start normally, without listening
};

// Connects to `socket_path` and, when the peer runs as our own uid, writes `message` whole.
HandOver hand_over(const std::string& socket_path, std::string_view message);

// Called on the listener's thread with a second launch's arguments (program path first) and
// working directory; it must post anything that touches the window to the main loop.
using SecondLaunchHandler = std::function<void(std::vector<std::string> args, std::string cwd)>;

// The cap and the deadline bound what one connection can cost: a hand-over is a few hundred
// bytes, and a peer of our own uid that never finishes must not hold memory or time for long.
struct ListenerOptions {
  // A connection that sends more than this is dropped unread.
  std::size_t max_message_bytes = std::size_t{1} << 20;
  // A connection that has not reached its end within this time is dropped.
  std::chrono::milliseconds read_timeout{5000};
  // Connections being read at once; one more drops the oldest.
  std::size_t max_connections = 64;
};

// The first instance's end of the socket: serves connections side by side on its own thread
// (a silent peer delays nobody else) until it is stopped or destroyed, then removes the socket
// file if it is still ours.
class Listener {
 public:
  // A file already at the path is replaced only when it is a socket owned by our uid (left by
  // an instance that did not exit normally); anything else there makes this fail.
  static Result<std::unique_ptr<Listener>> start(std::string socket_path,
                                                 SecondLaunchHandler handler,
                                                 ListenerOptions options = {});

  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Stops accepting, waits for the thread and removes the socket file. Idempotent. Must not be
  // called from inside the handler.
  void stop();

  const std::string& socket_path() const;

 private:
  struct State;
  explicit Listener(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// What this process is to be, once the hand-over was tried.
enum class Role {
  kHandedOver,     // the running instance has the message: exit with status 0 at once
  kFirstInstance,  // `listener` is set
  kStandalone,     // start normally; later launches will not find this instance
};

struct Startup {
  Role role = Role::kStandalone;
  std::unique_ptr<Listener> listener;
};

// The whole start-up of single-instance handling. `socket_path` empty (no private folder)
// means kStandalone.
Startup start_single_instance(const std::optional<std::string>& socket_path,
                              std::string_view message, SecondLaunchHandler handler,
                              ListenerOptions options = {});

}  // namespace quillon::single_instance
