/*
 * Runs one private database server per test process through scripts/fbserver and gives tests its
 * port. A random account is created on first use and put into the environment, which the spawned
 * script inherits. The server's standard input is a pipe this process holds open while the server
 * should run, and the first line the server writes on its standard output gives the port.
 * DatabaseServerPort starts the server on first use and again after a failed start, and Stop
 * closes the input pipe and waits up to about 20 s before killing the server.
 */
#include "fbserver.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support.h"

namespace testsupport {

namespace {

// 12 bytes from /dev/urandom become 24 hex digits, with a leading "t".
std::string RandomPassword() {
  unsigned char raw[12] = {};
  const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    [[maybe_unused]] auto n = read(fd, raw, sizeof raw);
    close(fd);
  }
  std::string hex;
  for (unsigned char c : raw) {
    hex += "0123456789abcdef"[c >> 4];
    hex += "0123456789abcdef"[c & 15];
  }
  return "t" + hex;
}

struct tAccount {
  std::string user = "SYSDBA";
  std::string password = RandomPassword();
  // The constructor sets both variables, so they are in the environment from the first call of
  // Account.
  tAccount() {
    setenv("VQX_DB_USER", user.c_str(), 1);
    setenv("VQX_DB_PASSWORD", password.c_str(), 1);
  }
};

const tAccount &Account() {
  // A function-local static: one account per process, created on first use.
  static const tAccount account;
  return account;
}

// The running "scripts/fbserver serve" and the write end of its standard input: closing it, or
// this process ending, stops the server.
struct tServer {
  pid_t pid = -1;
  int input = -1;
  int port = 0;

  ~tServer() { Stop(); }

  void Start() {
    int toChild[2], fromChild[2];
    // O_CLOEXEC keeps the pipe ends out of the child; the copies dup2 places on descriptors 0 and
    // 1 do not carry the flag, so only those reach the script.
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe failed";
      return;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&fa, fromChild[1], 1);
    const std::string script = std::string(VQX_SOURCE_DIR) + "/scripts/fbserver";
    const std::string folder = ProgramFolder() + "fbserver";
    Account();  // in the environment the script gets
    const char *argv[] = {"/bin/bash", script.c_str(), "serve", folder.c_str(), nullptr};
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, const_cast<char **>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(toChild[0]);
    close(fromChild[1]);
    // The write end is kept open, because closing it stops the server.
    input = toChild[1];
    if (rc != 0) {
      pid = -1;
      close(fromChild[0]);
      ADD_FAILURE() << "cannot run " << script;
      return;
    }
    // "port N" once it accepts connections (the script gives up after about 10 s itself).
    std::string said;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Reads until the first newline, checking every 100 ms, for up to 30 s; end of file or a read
    // error stops the loop early.
    while (said.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fromChild[0], POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[64];
      const ssize_t n = read(fromChild[0], buf, sizeof buf);
      if (n <= 0) break;
      said.append(buf, static_cast<size_t>(n));
    }
    close(fromChild[0]);
    // For "port 3050\n", atoi stops at the newline and returns 3050; any other first line leaves
    // the port at 0.
    if (said.rfind("port ", 0) == 0) port = std::atoi(said.c_str() + 5);
    if (port <= 0) {
      Stop();
      ADD_FAILURE() << "the database server did not start: \"" << said << "\"";
    }
  }

  void Stop() {
    if (input >= 0) close(input);
    input = -1;
    port = 0;
    if (pid <= 0) return;
    int status = 0;
    // 2000 checks 10 ms apart come to about 20 s before the kill.
    for (int i = 0; i < 2000; ++i) {  // at most 20 s
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);  // the server dies with it
    waitpid(pid, &status, 0);
    pid = -1;
  }
};

tServer &Server() {
  static tServer server;  // made after the program folder, so stopped before it is removed
  return server;
}

}  // namespace

const std::string &DatabaseUser() { return Account().user; }
const std::string &DatabasePassword() { return Account().password; }

int DatabaseServerPort() {
  tServer &s = Server();
  // A port of 0 means the server was never started or failed to start; Stop first cleans up
  // whatever is left of an earlier attempt.
  if (s.port == 0) {
    s.Stop();
    s.Start();
  }
  return s.port;
}

std::string DatabaseServerPath(const std::string &sFile) {
  return "127.0.0.1/" + std::to_string(DatabaseServerPort()) + ":" + sFile;
}

void StopDatabaseServer() { Server().Stop(); }

}  // namespace testsupport
