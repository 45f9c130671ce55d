// The host's way in: ZOKAPluginMain keeps the resolver, reports the interface version
// and registers the operations, in this table's order.

#include <cstdint>

#include "host/HostBinding.h"
#include "plugin/Operations.h"

namespace {

constexpr std::int32_t kInterfaceVersion = 13;
constexpr std::uint32_t kGlobalMethodFlags = 4;

constexpr MethodRecord Row(MethodAddress function, const char* declaration) {
  return {function, 0, declaration, kGlobalMethodFlags, 0, 0, 0};
}

// The host may keep these pointers for as long as the plug-in is loaded.
constinit const MethodRecord kMethods[] = {
    Row({.withLineWrap = EncodeBase64}, "EncodeBase64(data As String, lineWrap As Integer = 76) As String"),
    Row({.withEncoding = DecodeBase64}, "DecodeBase64(data As String, encoding as TextEncoding = nil) As String"),
    Row({.dataOnly = EncodeQuotedPrintable}, "EncodeQuotedPrintable(data As String) As String"),
    Row({.withEncoding = DecodeQuotedPrintable},
        "DecodeQuotedPrintable(data As String, encoding as TextEncoding = nil) As String"),
    Row({.dataOnly = EncodeURLComponent}, "EncodeURLComponent(data As String) As String"),
    Row({.withEncoding = DecodeURLComponent},
        "DecodeURLComponent(data As String, encoding as TextEncoding = nil) As String"),
};

}  // namespace

extern "C" __attribute__((visibility("default"))) void ZOKAPluginMain(HostResolver resolver) {
  SetHostResolver(resolver);
  if (auto* registerVersion = reinterpret_cast<void (*)(std::int32_t)>(ResolveHostFunction("RegisterPluginVersion"))) {
    registerVersion(kInterfaceVersion);
  }
  for (const MethodRecord& method : kMethods) RegisterMethod(&method);
}
