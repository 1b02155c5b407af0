/*
 * Opens the library on the first lookup only; if that fails, every lookup returns null.
 */
#include "platform/lazylib.h"

#include <dlfcn.h>

namespace vqx::platform {

void *tLazyLibrary::Symbol(const char *sName) {
  std::call_once(Once_, [this] { pHandle_ = dlopen(sSoName_, RTLD_NOW | RTLD_LOCAL); });
  return pHandle_ ? dlsym(pHandle_, sName) : nullptr;
}

}  // namespace vqx::platform
