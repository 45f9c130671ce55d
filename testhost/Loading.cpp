// Loading the plug-in: a fresh image every time, from an anonymous memory file, so
// that no copy lands in the file system on any path (a failed load, a process that
// never unloads, or one that crashes).

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "testhost/CallLog.h"
#include "testhost/FaultSwitches.h"
#include "testhost/HostServices.h"
#include "testhost/HostState.h"

namespace testhost {
namespace internal {
namespace {

struct LoadedImage {
  void* library = nullptr;
  int descriptor = -1;
};

std::mutex gImageMutex;
LoadedImage gImage;

std::string DescriptorPath(int descriptor) { return "/proc/self/fd/" + std::to_string(descriptor); }

// The plug-in file's bytes in a memory file of their own. The loader opens it by its
// /proc/self/fd name: a new file each time, so it maps a fresh image whose
// process-wide state starts empty, as in a new process.
int CopyIntoMemory(const std::string& path) {
  const int source = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (source < 0) return -1;
  const int image = memfd_create("TextCodecs-image", MFD_CLOEXEC);
  bool copied = image >= 0;
  std::size_t total = 0;
  char buffer[1 << 16];
  while (copied) {
    const ssize_t got = read(source, buffer, sizeof buffer);
    if (got <= 0) {
      copied = got == 0 && total > 0;
      break;
    }
    copied = write(image, buffer, static_cast<std::size_t>(got)) == got;
    total += static_cast<std::size_t>(got);
  }
  close(source);
  if (!copied && image >= 0) close(image);
  return copied ? image : -1;
}

// Closes a loaded image. Should the loader keep it mapped all the same, its descriptor
// stays open, so no later image gets the same /proc/self/fd name, which the loader
// would take for the image it already has.
void CloseImage(void* library, int descriptor) {
  dlclose(library);
  if (void* kept = dlopen(DescriptorPath(descriptor).c_str(), RTLD_NOW | RTLD_NOLOAD)) {
    dlclose(kept);
    return;
  }
  close(descriptor);
}

}  // namespace

Registrations& TheRegistrations() {
  static Registrations registrations;
  return registrations;
}

}  // namespace internal

bool LoadPlugin(const std::string& path, const Faults& faults) {
  UnloadPlugin();
  SetCallLogging(true);
  SetLeanMode(false);
  internal::ForgetHandOuts();
  const int image = internal::CopyIntoMemory(path);
  if (image < 0) {
    std::fprintf(stderr, "stand-in host: cannot read %s\n", path.c_str());
    return false;
  }
  void* library = dlopen(internal::DescriptorPath(image).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "stand-in host: cannot load %s: %s\n", path.c_str(), dlerror());
    close(image);
    return false;
  }
  auto* entry = reinterpret_cast<void (*)(void* (*)(const char*))>(dlsym(library, "ZOKAPluginMain"));
  if (entry == nullptr) {
    std::fprintf(stderr, "stand-in host: %s has no ZOKAPluginMain\n", path.c_str());
    internal::CloseImage(library, image);
    return false;
  }
  {
    std::lock_guard lock(internal::gImageMutex);
    internal::gImage = {library, image};
  }
  internal::TheRegistrations().load.fetch_add(1);
  internal::ReplaceFaults(faults);
  entry(&internal::Resolve);
  return true;
}

void UnloadPlugin() {
  internal::LoadedImage image;
  {
    std::lock_guard lock(internal::gImageMutex);
    image = internal::gImage;
    internal::gImage = {};
  }
  internal::ReplaceFaults({});
  internal::ClearCallLog();
  internal::Registrations& registrations = internal::TheRegistrations();
  {
    std::lock_guard lock(registrations.mutex);
    registrations.versions.clear();
    registrations.methods.clear();
    for (internal::EncodingObject* encoding : registrations.encodings) delete encoding;
    registrations.encodings.clear();
  }
  if (image.library != nullptr) internal::CloseImage(image.library, image.descriptor);
}

Resolver HostResolver() { return &internal::Resolve; }

std::vector<std::int32_t> ReportedVersions() {
  std::lock_guard lock(internal::TheRegistrations().mutex);
  return internal::TheRegistrations().versions;
}

std::vector<RegisteredMethod> RegisteredMethods() {
  std::lock_guard lock(internal::TheRegistrations().mutex);
  return internal::TheRegistrations().methods;
}

}  // namespace testhost
