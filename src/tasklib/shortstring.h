// A fixed-size text stored inside its record: at most N bytes, a longer value is cut to its first
// N bytes on assignment. The unit and member records keep their short texts in this form.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>

namespace vqx {

template <std::size_t N>
class ShortString {
  static_assert(N > 0 && N < 256, "a short string holds 1 to 255 bytes");

public:
  static constexpr std::size_t MaxLength = N;

  ShortString() = default;
  ShortString(std::string_view s) { Assign(s); }               // NOLINT: cuts like an assignment
  ShortString(const char *s) { Assign(std::string_view(s)); }  // NOLINT
  ShortString(const std::string &s) { Assign(s); }             // NOLINT

  ShortString &operator=(std::string_view s) {
    Assign(s);
    return *this;
  }
  ShortString &operator=(const char *s) { return *this = std::string_view(s); }
  ShortString &operator=(const std::string &s) { return *this = std::string_view(s); }

  std::string_view view() const { return std::string_view(cData_, iLength_); }
  std::string str() const { return std::string(cData_, iLength_); }
  operator std::string() const { return str(); }  // NOLINT: reads like the text it holds
  std::size_t size() const { return iLength_; }
  bool empty() const { return iLength_ == 0; }
  void clear() { iLength_ = 0; }

  friend bool operator==(const ShortString &a, const ShortString &b) {
    return a.view() == b.view();
  }
  friend bool operator==(const ShortString &a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const ShortString &a, const std::string &b) { return a.view() == b; }
  friend bool operator==(const ShortString &a, const char *b) { return a.view() == b; }
  friend std::ostream &operator<<(std::ostream &os, const ShortString &s) { return os << s.view(); }

private:
  void Assign(std::string_view s) {
    iLength_ = static_cast<uint8_t>(s.size() < N ? s.size() : N);
    if (iLength_ > 0) std::memcpy(cData_, s.data(), iLength_);
  }

  uint8_t iLength_ = 0;
  char cData_[N] = {};
};

template <std::size_t N>
std::string operator+(const std::string &a, const ShortString<N> &b) {
  return a + b.str();
}
template <std::size_t N>
std::string operator+(const ShortString<N> &a, const std::string &b) {
  return a.str() + b;
}
template <std::size_t N>
std::string operator+(const char *a, const ShortString<N> &b) {
  return std::string(a) + b.str();
}
template <std::size_t N>
std::string operator+(const ShortString<N> &a, const char *b) {
  return a.str() + b;
}

}  // namespace vqx
