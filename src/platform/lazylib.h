// A shared library opened on its first use rather than at program start, so a program that
// never needs it (Pelvane on a page never prints or fetches over HTTP) does not pay for loading
// it and the dozens of libraries behind it each time it starts.
#pragma once
#include <mutex>

namespace vqx::platform {

class tLazyLibrary {
public:
  // sSoName: the library's run-time name ("libcurl.so.4").
  explicit constexpr tLazyLibrary(const char *sSoName) : sSoName_(sSoName) {}
  // The address of the function sName, or null when the library or the function is missing.
  template <class F>
  F *Function(const char *sName) {
    return reinterpret_cast<F *>(Symbol(sName));
  }

private:
  void *Symbol(const char *sName);
  const char *sSoName_;
  std::once_flag Once_;
  void *pHandle_ = nullptr;
};

}  // namespace vqx::platform
