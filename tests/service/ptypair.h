// A pair of linked pseudo-terminals made by socat: the reader under test opens one end as its
// serial device, the test writes the decoder's bytes into the other.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

class tPtyPair {
public:
  explicit tPtyPair(std::string sFolder)
      : sDevice_(sFolder + "decoder-line"), sWriter_(sFolder + "decoder-out") {}
  ~tPtyPair() { Stop(); }
  const std::string &Device() const { return sDevice_; }

  // Starts socat and opens the writing end; false when socat cannot make the pair.
  bool Start() {
    unlink(sDevice_.c_str());
    unlink(sWriter_.c_str());
    pid_ = fork();
    if (pid_ == 0) {
      const std::string a = "pty,raw,echo=0,link=" + sDevice_;
      const std::string b = "pty,raw,echo=0,link=" + sWriter_;
      execlp("socat", "socat", a.c_str(), b.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 300; ++i) {
      struct stat st {};
      if (stat(sDevice_.c_str(), &st) == 0 && stat(sWriter_.c_str(), &st) == 0) {
        fdWriter_ = open(sWriter_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        return fdWriter_ >= 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  bool Write(const std::string &s) {
    size_t done = 0;
    while (done < s.size()) {
      const ssize_t n = write(fdWriter_, s.data() + done, s.size() - done);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  // Ends socat (the reader's end of the line goes away) and closes the writing end.
  void Stop() {
    if (fdWriter_ >= 0) close(fdWriter_);
    fdWriter_ = -1;
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }

private:
  std::string sDevice_, sWriter_;
  pid_t pid_ = -1;
  int fdWriter_ = -1;
};
