// A value that several threads read while another one replaces it: readers take an immutable
// snapshot (a shared pointer to a whole value) and keep it as long as they like; writers build a
// new value and publish it in one step, so no reader ever sees a half-written value. A snapshot
// may carry an index built from each value as it is published, so the value and its index are
// always seen together.
#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace vqx {

// The index of a snapshot that keeps none.
struct tNoIndex {
  tNoIndex() = default;
  template <class T>
  explicit tNoIndex(const T &) {}
};

template <class T, class TIndex = tNoIndex>
class tSnapshot {
public:
  // A published value with the index built from it (TIndex(const T &); it may refer into Value,
  // which never moves or changes once published).
  struct tIndexed {
    explicit tIndexed(T v) : Value(std::move(v)), Index(Value) {}
    tIndexed(const tIndexed &) = delete;
    tIndexed &operator=(const tIndexed &) = delete;
    const T Value;
    const TIndex Index;
  };

  // Constant-initialised, so a global snapshot is usable before any dynamic initialiser runs.
  constexpr tSnapshot() = default;
  tSnapshot(const tSnapshot &) = delete;
  tSnapshot &operator=(const tSnapshot &) = delete;

  // The value as it stands now; never null. It does not change while the caller holds it.
  std::shared_ptr<const T> Get() const {
    std::shared_ptr<const tIndexed> p = Indexed();
    const T *value = &p->Value;
    return std::shared_ptr<const T>(std::move(p), value);
  }

  // The value as it stands now with its index; never null.
  std::shared_ptr<const tIndexed> Indexed() const {
    {
      std::lock_guard<std::mutex> g(mPointer_);
      if (pValue_) return pValue_;
    }
    return Default();
  }

  // A copy of the value as it stands now.
  T Copy() const { return *Get(); }

  // Publishes a new value whole (its index is built first, outside the readers' lock).
  void Set(T Value) {
    auto p = std::make_shared<const tIndexed>(std::move(Value));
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
    Publish(std::make_shared<const tIndexed>(std::move(value)));
  }

  // Back to a default-constructed value.
  void Reset() { Set(T{}); }

private:
  static const std::shared_ptr<const tIndexed> &Default() {
    static const std::shared_ptr<const tIndexed> p = std::make_shared<const tIndexed>(T{});
    return p;
  }

  void Publish(std::shared_ptr<const tIndexed> p) {
    std::shared_ptr<const tIndexed> old;
    {
      std::lock_guard<std::mutex> g(mPointer_);
      old = std::exchange(pValue_, std::move(p));
    }
    // The old value is released outside the lock (or later by its last reader).
  }

  mutable std::mutex mPointer_;
  std::mutex mWriter_;
  std::shared_ptr<const tIndexed> pValue_;
};

}  // namespace vqx
