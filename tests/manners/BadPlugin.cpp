// A plug-in entry point with at most one bad manner, chosen when it is compiled, for
// showing that check_shared_object.sh turns each of them down.

#include <cstdlib>
#include <exception>

namespace {
volatile int gTouched = 0;
}  // namespace

#if defined(BAD_ALLOCATES)
void* gKept = nullptr;
#endif

#if defined(BAD_CONSTRUCTOR)
// Runs when the object is loaded, before the host has called anything.
struct RunsAtLoad {
  RunsAtLoad() { gTouched = 1; }
};
RunsAtLoad gRunsAtLoad;
#endif

#if defined(BAD_EXTRA_EXPORT)
extern "C" __attribute__((visibility("default"))) int ZOKAPluginExtra() { return gTouched; }
#endif

extern "C" __attribute__((visibility("default"))) void ZOKAPluginMain(void* (*resolver)(const char*)) {
  gTouched = resolver != nullptr ? 1 : 0;
#if defined(BAD_ALLOCATES)
  gKept = std::malloc(16);
#endif
#if defined(BAD_NEEDS_CXX_RUNTIME)
  if (resolver == nullptr) std::terminate();
#endif
}
