// Loading into a host that lacks some of its services, then calls while the host gains
// them back one by one. Each input loads a fresh copy of the plug-in.
//
// Input: one byte of resolver names the host does not know (bit i for kResolverNames[i]),
// one byte of global methods it cannot load (bit i for kMethodDeclarations[i]), then
// steps to the end: a step byte whose value mod 8 is an operation (0-5, in
// kOperations' order; its call options, a length byte and that many data bytes
// follow) or lifts one fault (6-7; a byte follows, mod 10 picking the name or
// declaration the host now knows).

#include <set>
#include <string>

#include "fuzz/FuzzHost.h"

namespace {

constexpr const char* kResolverNames[] = {
    "ZOKABuildString",       "ZOKALockString",       "ZOKAUnlockString", "ZOKALoadGlobalMethod",
    "ZOKASetStringEncoding", "PluginRegisterMethod", "StringGetCString", "RegisterPluginVersion",
};
constexpr const char* kMethodDeclarations[] = {testhost::kLenBDeclaration, testhost::kDefineEncodingDeclaration};
constexpr std::size_t kFaultCount = std::size(kResolverNames) + std::size(kMethodDeclarations);

const fuzz::Operation* const kOperations[] = {
    &fuzz::kEncodeBase64,          &fuzz::kDecodeBase64,       &fuzz::kEncodeQuotedPrintable,
    &fuzz::kDecodeQuotedPrintable, &fuzz::kEncodeURLComponent, &fuzz::kDecodeURLComponent,
};

// A host without ZOKAUnlockString cannot take a reference back, so it must not hand
// one out (no lock, no DefineEncoding copy) nor leave a built string to be dropped
// (the bytes of every string are there).
bool CanTakeReferencesBack(const testhost::Faults& faults) { return !fuzz::Unknown(faults, "ZOKAUnlockString"); }

void KeepReferencesBalanced(testhost::Faults& faults) {
  if (CanTakeReferencesBack(faults)) return;
  faults.unknownNames.insert("ZOKALockString");
  faults.unloadableMethods.insert(testhost::kDefineEncodingDeclaration);
  faults.unknownNames.erase("StringGetCString");
}

testhost::Faults ReadMissingServices(fuzz::InputReader& in) {
  testhost::Faults faults;
  const std::uint8_t names = in.Byte();
  const std::uint8_t methods = in.Byte();
  for (std::size_t i = 0; i < std::size(kResolverNames); ++i) {
    if ((names >> i & 1) != 0) faults.unknownNames.insert(kResolverNames[i]);
  }
  for (std::size_t i = 0; i < std::size(kMethodDeclarations); ++i) {
    if ((methods >> i & 1) != 0) faults.unloadableMethods.insert(kMethodDeclarations[i]);
  }
  KeepReferencesBalanced(faults);
  return faults;
}

// Faults are only ever lifted: a service the plug-in has bound stays bound, so a
// name that was known once must not turn unknown again.
void LiftFault(testhost::Faults& faults, std::uint8_t pick) {
  const std::size_t index = pick % kFaultCount;
  if (index < std::size(kResolverNames)) {
    faults.unknownNames.erase(kResolverNames[index]);
  } else {
    faults.unloadableMethods.erase(kMethodDeclarations[index - std::size(kResolverNames)]);
  }
  const bool handsOutReferences = !fuzz::Unknown(faults, "ZOKALockString") ||
                                  faults.unloadableMethods.count(testhost::kDefineEncodingDeclaration) == 0;
  if (handsOutReferences) faults.unknownNames.erase("ZOKAUnlockString");
}

// A service is looked up until the host knows it, and never again after that.
class LookupRecord {
 public:
  void RequireEachBoundOnce(const testhost::Faults& faults) {
    for (const std::string& name : testhost::ResolverRequests()) {
      fuzz::Require(bound_.insert(name).second, "the plug-in asked again for a name the host had given it");
      if (fuzz::Unknown(faults, name.c_str())) bound_.erase(name);
    }
    for (const testhost::HostCall& call : testhost::CallLog()) {
      if (call.function != "ZOKALoadGlobalMethod" || call.pointer == nullptr) continue;
      const std::string declaration = static_cast<const char*>(call.pointer);
      fuzz::Require(bound_.insert(declaration).second, "the plug-in loaded a global method again");
      if (fuzz::Unloadable(faults, declaration.c_str())) bound_.erase(declaration);
    }
  }

 private:
  std::set<std::string> bound_;
};

void RequireRegistration(const testhost::Faults& faults) {
  const std::vector<std::int32_t> wantedVersions =
      fuzz::Unknown(faults, "RegisterPluginVersion") ? std::vector<std::int32_t>{} : std::vector<std::int32_t>{13};
  fuzz::Require(testhost::ReportedVersions() == wantedVersions, "wrong interface versions reported");
  const std::vector<testhost::RegisteredMethod> methods = testhost::RegisteredMethods();
  if (fuzz::Unknown(faults, "PluginRegisterMethod")) {
    fuzz::Require(methods.empty(), "methods registered without PluginRegisterMethod");
    return;
  }
  fuzz::Require(methods.size() == std::size(kOperations), "not every operation was registered");
  for (std::size_t i = 0; i < methods.size(); ++i) {
    const std::string name = kOperations[i]->name;
    fuzz::Require(methods[i].declaration.compare(0, name.size() + 1, name + "(") == 0,
                  "operations registered out of order");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::size_t liveBefore = testhost::LiveStrings();
  fuzz::InputReader in(data, size);
  testhost::Faults faults = ReadMissingServices(in);
  if (!testhost::LoadPlugin(fuzz::kPluginPath, faults)) fuzz::Fail("cannot load " + fuzz::kPluginPath);
  LookupRecord lookups;
  lookups.RequireEachBoundOnce(faults);
  RequireRegistration(faults);
  const testhost::Encoding handle = testhost::NewEncoding(testhost::kUSASCII);
  const bool callable = !fuzz::Unknown(faults, "PluginRegisterMethod");
  while (callable && !in.Empty()) {
    const unsigned step = in.Byte() % 8;
    if (step >= std::size(kOperations)) {
      LiftFault(faults, in.Byte());
      testhost::SetFaults(faults);
      continue;
    }
    const fuzz::Operation& op = *kOperations[step];
    fuzz::CallOptions options = fuzz::ReadCallOptions(in, op);
    if (!CanTakeReferencesBack(faults))
      options.faults.inputBytesUnavailable = options.faults.builtBytesUnavailable = false;
    const std::string_view bytes = in.Take(in.Byte());
    fuzz::CheckedCall(op, bytes, options, faults, handle);
    lookups.RequireEachBoundOnce(faults);
  }
  fuzz::RequireCleanHost(liveBefore);
  testhost::UnloadPlugin();
  return 0;
}
