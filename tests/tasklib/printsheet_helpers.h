// Real components for the sheet's tests: a private print server with a queue that keeps each
// job's document, and a small map server on 127.0.0.1; plus made-up JPEG pictures.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sheettest {

// A JPEG of w x h pixels; fn(x, y) gives each pixel's grey level (default: a colour pattern).
std::string Jpeg(int w, int h, const std::function<int(int, int)> &fn = nullptr);

// An HTTP answer with a body.
std::string Answer(const std::string &status, const std::string &body, const std::string &type = "image/jpeg",
                   const std::string &extra = "");

// Answers every connection with Reply(request head); an empty reply holds the line silent.
class TMapServer {
public:
  explicit TMapServer(std::function<std::string(const std::string &)> reply);
  ~TMapServer();
  std::string Url() const;
  std::vector<std::string> Requests();

private:
  void Serve();
  std::function<std::string(const std::string &)> reply_;
  int fd_ = -1, port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::vector<std::string> requests_;
  std::thread worker_;
};

// cupsd of the test: configuration, spool and logs in a fresh folder, listening on 127.0.0.1 on
// a free port, browsing and web interface off; a queue on the copying backend of tests/cups made
// the default; CUPS_SERVER points at it. Stopped by its pid when the object goes.
class TPrivateCupsd {
public:
  static constexpr const char *kQueue = "sheettest";
  TPrivateCupsd();
  ~TPrivateCupsd();
  // Empty when the server runs with its queue; else what went wrong.
  const std::string &Error() const { return error_; }
  std::string Server() const;
  bool RemoveQueue();
  // Another queue keeping its documents with the first one's; the default printer when bDefault.
  bool AddQueue(const std::string &sName, bool bDefault);
  // Stops the server and starts it again on the same port with the same queues.
  bool Restart();
  // The server's process (a test may freeze it).
  pid_t Pid() const { return pid_; }
  struct tJob {
    std::string Title;
    std::string Pdf;  // path of the kept document
  };
  // The jobs the queue has kept, in job order, after waiting (bounded) until there are at least iCount.
  std::vector<tJob> Jobs(size_t iCount, int iWaitMs = 10000);

private:
  bool Spawn();
  void Stop();
  bool Admin(const std::vector<std::string> &args);
  std::string dir_;
  int port_ = 0;
  pid_t pid_ = -1;
  std::string error_;
};

// Points the print client of this process at sServer ("host:port").
void UsePrintServer(const std::string &sServer);

// Runs a program (argument vector, no shell) and gives its exit code and standard output.
int RunTool(const std::vector<std::string> &args, std::string *pOutput = nullptr);

}  // namespace sheettest
