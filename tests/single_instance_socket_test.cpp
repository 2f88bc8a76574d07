#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/identity.h"
#include "single_instance/message.h"
#include "single_instance/socket.h"

namespace quillon::single_instance {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

constexpr uid_t kNobody = 65534;

// Collects what the listener hands to the second-launch handler, from the listener's thread.
class Recorder {
 public:
  SecondLaunchHandler handler() {
    return [this](std::vector<std::string> args, std::string cwd) {
      std::lock_guard lock(mutex_);
      calls_.push_back(Handover{std::move(cwd), std::move(args)});
      changed_.notify_all();
    };
  }

  // The bound only turns a fault into a failure instead of a hung test; nothing here is timed.
  std::vector<Handover> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return calls_.size() >= count; });
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Handover> calls_;
};

sockaddr_un address_of(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  return address;
}

// A socket file with nobody listening, as a killed instance leaves it.
void leave_dead_socket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  const auto address = address_of(path);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  ::close(fd);
}

void die_after_binding(const std::string& path) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const auto address = address_of(path);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(fd, 1) != 0) {
      ::_exit(1);
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Writes raw bytes as a second launch would, without the client's checks.
void send_raw(const std::string& path, const std::string& bytes, bool close_after = true,
              int* kept_fd = nullptr) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  const auto address = address_of(path);
  ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(bytes.size()));
  if (close_after) {
    ::close(fd);
  } else {
    *kept_fd = fd;
  }
}

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Short on purpose: a socket path must fit in sockaddr_un.
    char pattern[] = "/tmp/qdl-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    path_ = root_ + "/" + socket_file_name(kIdentifier);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  static std::string launch_message(const std::string& link) {
    return encode_handover("/home/ana/my project", {"/usr/bin/quillon", "--verbose", link});
  }
  static Handover launch(const std::string& link) {
    return {"/home/ana/my project", {"/usr/bin/quillon", "--verbose", link}};
  }

  std::unique_ptr<Listener> start_first(ListenerOptions options = {}) {
    auto startup = start_single_instance(path_, encode_handover("/", {"quillon"}),
                                         recorder_.handler(), options);
    EXPECT_EQ(startup.role, Role::kFirstInstance);
    return std::move(startup.listener);
  }

  Recorder recorder_;
  std::string root_;
  std::string path_;
};

TEST_F(SingleInstanceTest, SocketIsNamedAfterTheIdentifier) {
  EXPECT_EQ(socket_file_name("dev.quillon.desktop"), "dev_quillon_desktop_si.sock");
  EXPECT_EQ(socket_file_name("a-b.c"), "a_b_c_si.sock");

  const std::string runtime = root_ + "/runtime";
  ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  const std::optional<std::string> restore =
      saved ? std::optional<std::string>(saved) : std::nullopt;
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  EXPECT_EQ(default_socket_path(), runtime + "/dev_quillon_desktop_si.sock");
  if (restore) {
    ::setenv("XDG_RUNTIME_DIR", restore->c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
}

struct FolderCase {
  const char* name;
  // Prepares the folders under `root`; returns the runtime folder to offer (or "" for none).
  std::function<std::string(const std::string& root)> prepare;
  // Expected result relative to `root` ("" means: none is usable).
  std::string expected;
};

TEST_F(SingleInstanceTest, SocketFolderMustBePrivateToUs) {
  const uid_t me = ::geteuid();
  const std::string fallback = "/quillon-" + std::to_string(me);
  auto make_dir = [](const std::string& path, mode_t mode) {
    EXPECT_EQ(::mkdir(path.c_str(), 0700), 0);
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
  };
  const FolderCase cases[] = {
      {"private runtime folder is used",
       [&](const std::string& root) {
         make_dir(root + "/run", 0700);
         return root + "/run";
       },
       "/run"},
      {"no runtime folder: fallback created", [](const std::string&) { return std::string(); },
       fallback},
      {"relative runtime folder ignored",
       [&](const std::string& root) {
         make_dir(root + "/run", 0700);
         return std::string("run");
       },
       fallback},
      {"runtime folder open to others ignored",
       [&](const std::string& root) {
         make_dir(root + "/run", 0755);
         return root + "/run";
       },
       fallback},
      {"missing runtime folder ignored", [](const std::string& root) { return root + "/absent"; },
       fallback},
      {"runtime path that is a file ignored",
       [](const std::string& root) {
         std::ofstream(root + "/file") << "x";
         return root + "/file";
       },
       fallback},
      {"existing private fallback reused",
       [&](const std::string& root) {
         make_dir(root + fallback, 0700);
         return std::string();
       },
       fallback},
      {"fallback open to others refused",
       [&](const std::string& root) {
         make_dir(root + fallback, 0755);
         return std::string();
       },
       ""},
      {"fallback that is a symbolic link refused",
       [&](const std::string& root) {
         make_dir(root + "/elsewhere", 0700);
         EXPECT_EQ(::symlink((root + "/elsewhere").c_str(), (root + fallback).c_str()), 0);
         return std::string();
       },
       ""},
      {"fallback that is a file refused",
       [&](const std::string& root) {
         std::ofstream(root + fallback) << "x";
         return std::string();
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string root = root_ + "/case";
    ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
    const std::string runtime = c.prepare(root);
    const auto folder = socket_directory(runtime.empty() ? nullptr : runtime.c_str(), root, me);
    if (c.expected.empty()) {
      EXPECT_EQ(folder, std::nullopt);
    } else {
      EXPECT_EQ(folder, root + c.expected);
      struct stat status {};
      ASSERT_EQ(::lstat((root + c.expected).c_str(), &status), 0);
      EXPECT_TRUE(S_ISDIR(status.st_mode));
      EXPECT_EQ(status.st_mode & 07777, 0700u);
    }
    fs::remove_all(root);
  }
}

TEST_F(SingleInstanceTest, FallbackFolderOwnedBySomeoneElseIsRefused) {
  // The folder is created by us, so for any other uid it is someone else's.
  const uid_t other = ::geteuid() == kNobody ? kNobody - 1 : kNobody;
  EXPECT_EQ(socket_directory(nullptr, root_, other), std::nullopt);
  EXPECT_EQ(socket_directory(nullptr, root_ + "/absent/parent", ::geteuid()), std::nullopt);
}

TEST_F(SingleInstanceTest, SecondLaunchHandsOverArgumentsAndWorkingDirectory) {
  auto listener = start_first();
  ASSERT_NE(listener, nullptr);
  struct stat status {};
  ASSERT_EQ(::lstat(path_.c_str(), &status), 0);
  EXPECT_TRUE(S_ISSOCK(status.st_mode));
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  Recorder unused;
  const std::string link = "quillon://auth/callback?code=abc";
  auto second = start_single_instance(path_, launch_message(link), unused.handler());
  EXPECT_EQ(second.role, Role::kHandedOver);
  EXPECT_EQ(second.listener, nullptr);
  // The listener takes launches one after another for the whole run.
  EXPECT_EQ(hand_over(path_, launch_message("quillon://second")), HandOver::kDelivered);
  EXPECT_EQ(hand_over(path_, encode_handover("", {"/usr/bin/quillon"})), HandOver::kDelivered);

  const auto calls = recorder_.wait_for(3);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], launch(link));
  EXPECT_EQ(calls[1], launch("quillon://second"));
  EXPECT_EQ(calls[2], (Handover{"", {"/usr/bin/quillon"}}));
}

TEST_F(SingleInstanceTest, SocketLeftByAKilledInstanceIsTakenOver) {
  const std::pair<const char*, std::function<void(const std::string&)>> cases[] = {
      {"closed without unlinking", leave_dead_socket},
      {"process ended after binding", die_after_binding},
  };
  std::size_t launches = 0;
  for (const auto& [name, leave] : cases) {
    SCOPED_TRACE(name);
    leave(path_);
    ASSERT_TRUE(fs::is_socket(path_));
    EXPECT_EQ(hand_over(path_, "x"), HandOver::kBecomeFirst);
    auto listener = start_first();
    ASSERT_NE(listener, nullptr);
    EXPECT_EQ(hand_over(path_, launch_message("quillon://a")), HandOver::kDelivered);
    EXPECT_EQ(recorder_.wait_for(++launches).size(), launches);
    listener.reset();
    EXPECT_FALSE(fs::exists(fs::symlink_status(path_)));
  }
}

TEST_F(SingleInstanceTest, FileInTheWayIsLeftAloneAndWeStartWithoutListening) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> place;
    bool needs_root;
  };
  const Case cases[] = {
      {"regular file", [](const std::string& p) { std::ofstream(p) << "keep me"; }, false},
      {"fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, false},
      {"dangling symbolic link",
       [](const std::string& p) { ASSERT_EQ(::symlink("/nonexistent/target", p.c_str()), 0); },
       false},
      {"socket owned by another user",
       [](const std::string& p) {
         leave_dead_socket(p);
         ASSERT_EQ(::lchown(p.c_str(), kNobody, kNobody), 0);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && ::geteuid() != 0) {
      std::cout << "[ SKIPPED ] " << c.name << ": giving a file to another user needs root\n";
      continue;
    }
    c.place(path_);
    struct stat before {};
    ASSERT_EQ(::lstat(path_.c_str(), &before), 0);

    auto startup = start_single_instance(path_, launch_message("quillon://a"), recorder_.handler());
    EXPECT_EQ(startup.role, Role::kStandalone);
    EXPECT_EQ(startup.listener, nullptr);

    struct stat after {};
    ASSERT_EQ(::lstat(path_.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_mode, before.st_mode);
    ASSERT_EQ(::unlink(path_.c_str()), 0);
  }
  std::ofstream(path_) << "keep me";
  EXPECT_EQ(Listener::start(path_, recorder_.handler()).ok(), false);
  std::ifstream in(path_);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
}

TEST_F(SingleInstanceTest, ClientOutcomesWithoutAServer) {
  EXPECT_EQ(hand_over(path_, "x"), HandOver::kBecomeFirst);
  EXPECT_EQ(hand_over(root_ + "/absent/" + socket_file_name(kIdentifier), "x"),
            HandOver::kBecomeFirst);
  EXPECT_EQ(hand_over(root_ + "/" + std::string(200, 'x'), "x"), HandOver::kStartWithoutListening);
  EXPECT_EQ(start_single_instance(std::nullopt, "x", recorder_.handler()).role, Role::kStandalone);
}

TEST_F(SingleInstanceTest, NothingIsWrittenToASocketServedByAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "serving a socket as another user needs root";
  // The other user needs a folder it can bind in.
  const std::string open_folder = root_ + "/open";
  ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(open_folder.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(open_folder.c_str(), 0777), 0);
  const std::string path = open_folder + "/s.sock";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Exit status: 0 when the connection brought no byte at all.
    if (::setresgid(kNobody, kNobody, kNobody) != 0 || ::setresuid(kNobody, kNobody, kNobody) != 0)
      ::_exit(10);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const auto address = address_of(path);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::chmod(path.c_str(), 0666) != 0 || ::listen(fd, 1) != 0) {
      ::_exit(11);
    }
    const char byte = 1;
    if (::write(ready[1], &byte, 1) != 1) ::_exit(12);
    ::alarm(30);  // never left waiting if the parent does not connect
    const int connection = ::accept(fd, nullptr, nullptr);
    if (connection < 0) ::_exit(13);
    char buffer[256];
    ssize_t total = 0;
    for (;;) {
      const ssize_t got = ::read(connection, buffer, sizeof(buffer));
      if (got <= 0) break;
      total += got;
    }
    ::_exit(total == 0 ? 0 : 1);
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);

  EXPECT_EQ(hand_over(path, launch_message("quillon://auth/callback?code=secret")),
            HandOver::kStartWithoutListening);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(SingleInstanceTest, ListenerIgnoresPeersOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "connecting as another user needs root";
  ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
  auto listener = start_first();
  ASSERT_NE(listener, nullptr);
  // Even with the file opened up to everyone, the uid check keeps other users out.
  ASSERT_EQ(::chmod(path_.c_str(), 0666), 0);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setresgid(kNobody, kNobody, kNobody) != 0 || ::setresuid(kNobody, kNobody, kNobody) != 0)
      ::_exit(10);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const auto address = address_of(path_);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
      ::_exit(11);
    // The listener may already have hung up on us, so the send's outcome proves nothing.
    const std::string message = launch_message("quillon://auth/callback?code=forged");
    [[maybe_unused]] const auto sent = ::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the other user's connection never reached the listener";

  // Connections are served in order, so once ours arrives the other one has been dealt with.
  EXPECT_EQ(hand_over(path_, launch_message("quillon://mine")), HandOver::kDelivered);
  const auto calls = recorder_.wait_for(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], launch("quillon://mine"));
}

TEST_F(SingleInstanceTest, BadConnectionsAreSkippedAndListeningGoesOn) {
  constexpr std::size_t kCap = std::size_t{1} << 20;
  auto listener =
      start_first({.max_message_bytes = kCap, .read_timeout = std::chrono::milliseconds(300)});
  ASSERT_NE(listener, nullptr);

  // A message of exactly `size` bytes carrying one link.
  auto message_of_size = [](std::size_t size) {
    std::string message = encode_handover("/w", {"p", "quillon://x?pad="});
    message.append(size - message.size(), 'a');
    return message;
  };
  const std::string at_cap = message_of_size(kCap);
  const std::string over_cap = message_of_size(kCap + 1);

  // Too long: the listener drops it (the writer may or may not see that).
  hand_over(path_, over_cap);
  // Not UTF-8.
  send_raw(path_, "/w\0\0p\0quillon://\xff"s);
  EXPECT_EQ(hand_over(path_, at_cap), HandOver::kDelivered);
  // Silent: connects, sends part of a message and never finishes. The launch after it is
  // small enough to sit in the socket buffer until the listener gives up on the silent one.
  int silent = -1;
  send_raw(path_, "/w\0\0p\0quillon://silent"s, false, &silent);
  EXPECT_EQ(hand_over(path_, launch_message("quillon://after")), HandOver::kDelivered);

  const auto calls = recorder_.wait_for(2);
  ::close(silent);
  ASSERT_EQ(calls.size(), 2u);
  ASSERT_EQ(calls[0].args.size(), 2u);
  EXPECT_EQ(calls[0].args[1].size(), at_cap.size() - "/w\0\0p\0"s.size());
  EXPECT_EQ(calls[1], launch("quillon://after"));
}

// True when the listener has closed its end of `fd` (the client reads end of file).
bool closed_by_listener(int fd, int wait_ms) {
  pollfd entry{fd, POLLIN, 0};
  if (::poll(&entry, 1, wait_ms) <= 0) return false;
  char byte = 0;
  return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

TEST_F(SingleInstanceTest, SilentClientsHoldUpNoOtherLaunch) {
  // A deadline far beyond the test's own bound: a launch that had to wait for the silent
  // clients to time out would never arrive in time.
  auto listener = start_first({.read_timeout = std::chrono::hours(1)});
  ASSERT_NE(listener, nullptr);

  std::vector<int> silent(3, -1);
  send_raw(path_, "", false, &silent[0]);                          // connects, sends nothing
  send_raw(path_, "/w\0\0p\0quillon://half"s, false, &silent[1]);  // stops mid-message
  EXPECT_EQ(hand_over(path_, launch_message("quillon://first")), HandOver::kDelivered);
  send_raw(path_, "", false, &silent[2]);
  EXPECT_EQ(hand_over(path_, launch_message("quillon://second")), HandOver::kDelivered);

  const auto calls = recorder_.wait_for(2);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], launch("quillon://first"));
  EXPECT_EQ(calls[1], launch("quillon://second"));
  // They were served while every silent client was still connected and waited on.
  for (int fd : silent) EXPECT_FALSE(closed_by_listener(fd, 0));
  for (int fd : silent) ::close(fd);
}

TEST_F(SingleInstanceTest, PastTheConnectionLimitTheOldestSilentClientIsDropped) {
  auto listener = start_first({.read_timeout = std::chrono::hours(1), .max_connections = 2});
  ASSERT_NE(listener, nullptr);
  std::vector<int> silent(3, -1);
  for (int& fd : silent) send_raw(path_, "", false, &fd);
  // The bound only turns a fault into a failure instead of a hung test.
  EXPECT_TRUE(closed_by_listener(silent[0], 30'000));
  EXPECT_EQ(hand_over(path_, launch_message("quillon://after")), HandOver::kDelivered);
  const auto calls = recorder_.wait_for(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], launch("quillon://after"));
  for (int fd : silent) ::close(fd);
}

TEST_F(SingleInstanceTest, ExitRemovesTheSocketOnlyWhileItIsStillOurs) {
  {
    auto listener = start_first();
    ASSERT_NE(listener, nullptr);
    ASSERT_TRUE(fs::is_socket(path_));
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(path_)));

  auto listener = start_first();
  ASSERT_NE(listener, nullptr);
  // Another instance took the path over (after finding ours stale); its socket stays.
  ASSERT_EQ(::unlink(path_.c_str()), 0);
  leave_dead_socket(path_);
  struct stat replacement {};
  ASSERT_EQ(::lstat(path_.c_str(), &replacement), 0);
  listener->stop();
  listener->stop();
  struct stat after {};
  ASSERT_EQ(::lstat(path_.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, replacement.st_ino);
}

}  // namespace
}  // namespace quillon::single_instance
