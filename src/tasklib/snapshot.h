// A value that several threads read while another one replaces it: readers take an immutable
// snapshot (a shared pointer to a whole value) and keep it as long as they like; writers build a
// new value and publish it in one step, so no reader ever sees a half-written value.
#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace vqx {

template <class T>
class tSnapshot {
public:
  // Constant-initialised, so a global snapshot is usable before any dynamic initialiser runs.
  constexpr tSnapshot() = default;
  tSnapshot(const tSnapshot &) = delete;
  tSnapshot &operator=(const tSnapshot &) = delete;

  // The value as it stands now; never null. It does not change while the caller holds it.
  std::shared_ptr<const T> Get() const {
    {
      std::lock_guard<std::mutex> g(mPointer_);
      if (pValue_) return pValue_;
    }
    return Default();
  }

  // A copy of the value as it stands now.
  T Copy() const { return *Get(); }

  // Publishes a new value whole.
  void Set(T Value) {
    auto p = std::make_shared<const T>(std::move(Value));
    std::lock_guard<std::mutex> w(mWriter_);
    Publish(std::move(p));
  }

  // Changes the value in one step: fn edits a copy of the current value, which is then published
  // whole. Writers are serialised, so two updates never lose each other's changes; readers are
  // never blocked while fn runs.
  void Update(const std::function<void(T &)> &fn) {
    std::lock_guard<std::mutex> w(mWriter_);
    T value = *Get();
    fn(value);
    Publish(std::make_shared<const T>(std::move(value)));
  }

  // Back to a default-constructed value.
  void Reset() { Set(T{}); }

private:
  static const std::shared_ptr<const T> &Default() {
    static const std::shared_ptr<const T> p = std::make_shared<const T>();
    return p;
  }

  void Publish(std::shared_ptr<const T> p) {
    std::shared_ptr<const T> old;
    {
      std::lock_guard<std::mutex> g(mPointer_);
      old = std::exchange(pValue_, std::move(p));
    }
    // The old value is released outside the lock (or later by its last reader).
  }

  mutable std::mutex mPointer_;
  std::mutex mWriter_;
  std::shared_ptr<const T> pValue_;
};

}  // namespace vqx
