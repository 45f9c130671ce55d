/*
 * Turns a service's slot number into a host address and keeps what it finds. Plain names go to the
 * resolver; declarations go to the host's loader, which is itself bound by name through the same
 * path. SetHostResolver must run first: until then each lookup gives null and no slot is filled.
 */
#include "host/HostBinding.h"

namespace host_binding {

constinit std::atomic<void*> gSlots[kHostFunctionCount] = {};

namespace {

// Looked up through the resolver by name, or (the last two) through the host's
// global-method loader by declaration.
constexpr const char* kLookupKeys[kHostFunctionCount] = {
    "ZOKABuildString",
    "ZOKALockString",
    "ZOKAUnlockString",
    "ZOKALoadGlobalMethod",
    "ZOKASetStringEncoding",
    "PluginRegisterMethod",
    "StringGetCString",
    "LenB( s as string ) as integer",
    "DefineEncoding( s as String, enc as TextEncoding ) as String",
};

constinit std::atomic<HostResolver> gResolver{nullptr};
static_assert(std::atomic<HostResolver>::is_always_lock_free);

// Must stay false for kLoadGlobalMethod: LoadGlobalMethod binds that slot itself, so it would
// recurse without end.
bool IsGlobalMethod(HostFunction function) { return function == kLenB || function == kDefineEncoding; }

}  // namespace

void* BindSlot(HostFunction function) {
  // The keys must keep the enum's order: kGetCString is 6 and picks "StringGetCString".
  const char* key = kLookupKeys[function];
  void* address = IsGlobalMethod(function) ? LoadGlobalMethod(key) : ResolveHostFunction(key);
  if (address != nullptr) gSlots[function].store(address, std::memory_order_release);
  return address;
}

}  // namespace host_binding

void SetHostResolver(HostResolver resolver) { host_binding::gResolver.store(resolver, std::memory_order_release); }

void* ResolveHostFunction(const char* name) {
  HostResolver resolver = host_binding::gResolver.load(std::memory_order_acquire);
  return resolver != nullptr ? resolver(name) : nullptr;
}
