// Calling a registered operation the way the host does: found by the name its
// declaration begins with, called with the declared parameters, checked around.

#include <mutex>
#include <string>

#include "testhost/Checks.h"
#include "testhost/Declarations.h"
#include "testhost/FaultSwitches.h"
#include "testhost/HostState.h"

namespace testhost {
namespace {

using internal::Lean;
using internal::Violation;

// The second argument as the caller gave it. The kind, not the value, says whether one was given.
// The encoding is passed on even when the kind is kNone, so it has to stay null there.
struct Argument {
  ParameterKind kind = ParameterKind::kNone;
  std::int32_t integer = 0;
  Encoding encoding = nullptr;
};

template <typename Signature>
Signature* As(const Operation& operation) {
  // Nothing checks the cast: Signature has to match the parameters parsed from the declaration, or
  // the call is undefined behaviour.
  return reinterpret_cast<Signature*>(const_cast<void*>(operation.function));
}

// The call itself: the declared default for an argument left out (nil for an encoding).
[[gnu::always_inline]] inline String Invoke(const Operation& operation, String data, const Argument& second) {
  if (operation.second == ParameterKind::kNone) [[likely]]
    return As<String(String)>(operation)(data);
  switch (operation.second) {
    case ParameterKind::kNone:
      return As<String(String)>(operation)(data);
    case ParameterKind::kInteger:
      // The kind decides, not the value: with a declared default of 76, an argument left out
      // passes 76, while an explicit 0 passes 0.
      return As<String(String, std::int32_t)>(operation)(
          data, second.kind == ParameterKind::kInteger ? second.integer : operation.integerDefault);
    case ParameterKind::kTextEncoding:
      return As<String(String, Encoding)>(operation)(data, second.encoding);
  }
  return nullptr;
}

// An argument left out fits every operation; one that was given fits only an operation declaring
// that same kind.
bool KindFits(const Operation& operation, const Argument& second) {
  return second.kind == ParameterKind::kNone || second.kind == operation.second;
}

[[gnu::noinline]] String RefuseKind(const Operation& operation, Argument second) {
  Violation(std::string(internal::KindName(second.kind)) + " argument was passed for the second parameter of " +
            operation.declaration + ", which takes " + internal::KindName(operation.second));
  return nullptr;
}

[[gnu::noinline]] String CallChecked(const Operation& operation, String data, Argument second) {
  // The function pointer belongs to the load in which FindOperation stamped it, so an operation
  // kept across a reload is turned away before its address is used.
  if (operation.load != internal::TheRegistrations().load.load()) {
    Violation("an operation found in an earlier load was called (" + operation.name + ")");
    return nullptr;
  }
  if (!KindFits(operation, second)) return RefuseKind(operation, second);
  // Taken before the call because CheckAfterCall compares against this reference count and first
  // serial.
  const internal::BeforeCall before = internal::CheckBeforeCall(operation.name, data);
  if (!before.inputLive) return nullptr;
  // Names the operation and input for RewriteInputIfAsked on this thread. Only a view of the name
  // is kept, so the operation must outlive the matching EndCall.
  internal::BeginCall(operation.name, data);
  String result = Invoke(operation, data, second);
  internal::EndCall();
  internal::CheckAfterCall(operation.name, data, before, result);
  return result;
}

// In lean mode straight through the registered address, kinds as parsed at FindOperation.
// Inlined into each Call, where the argument's kind is known.
[[gnu::always_inline]] inline String CallOperation(const Operation& operation, String data, const Argument& second) {
  if (!Lean()) return CallChecked(operation, data, second);
  // Kept even in lean mode: without it Invoke would drop an argument the operation does not take,
  // or replace one of the wrong kind by the default.
  if (!KindFits(operation, second)) [[unlikely]]
    return RefuseKind(operation, second);
  return Invoke(operation, data, second);
}

String CallByName(std::string_view name, String data, const Argument& second) {
  // The operation comes back by value, so the registrations' lock is already released when the
  // plug-in's function runs.
  const std::optional<Operation> operation = FindOperation(name);
  if (!operation) {
    Violation("no registered method is called " + std::string(name));
    return nullptr;
  }
  return CallOperation(*operation, data, second);
}

// Gives up the caller's reference to both strings. No value means the call returned null, which
// stays distinct from an empty result.
std::optional<std::string> TakeResult(String input, String result) {
  Release(input);
  if (result == nullptr) return std::nullopt;
  // The bytes are copied out before the reference that keeps them alive is dropped.
  std::string bytes = Bytes(result);
  Release(result);
  return bytes;
}

}  // namespace

std::optional<Operation> FindOperation(std::string_view name) {
  internal::Registrations& registrations = internal::TheRegistrations();
  std::lock_guard lock(registrations.mutex);
  for (const RegisteredMethod& method : registrations.methods) {
    const std::string& declaration = method.declaration;
    // The parenthesis must follow the name at once, so "Encode" does not find "EncodeBase64(". The
    // size test comes first to keep that index inside the text. The first match in registration
    // order wins.
    if (declaration.size() > name.size() && declaration.compare(0, name.size(), name) == 0 &&
        declaration[name.size()] == '(') {
      std::optional<Operation> operation = internal::ParseDeclaration(declaration, method.function);
      if (!operation) {
        // Violation takes its own lock while the registrations' lock is held, so code holding the
        // violations' lock must not call FindOperation.
        Violation("unexpected declaration " + declaration);
        return std::nullopt;
      }
      operation->load = registrations.load.load();
      return operation;
    }
  }
  return std::nullopt;
}

String Call(std::string_view name, String data) { return CallByName(name, data, {}); }
String Call(std::string_view name, String data, std::int32_t lineWrap) {
  return CallByName(name, data, {ParameterKind::kInteger, lineWrap, nullptr});
}
String Call(std::string_view name, String data, Encoding encoding) {
  return CallByName(name, data, {ParameterKind::kTextEncoding, 0, encoding});
}

// Skips the lookup by name, so one found operation can be called repeatedly within its load.
String Call(const Operation& operation, String data) { return CallOperation(operation, data, {}); }
String Call(const Operation& operation, String data, std::int32_t lineWrap) {
  return CallOperation(operation, data, {ParameterKind::kInteger, lineWrap, nullptr});
}
String Call(const Operation& operation, String data, Encoding encoding) {
  return CallOperation(operation, data, {ParameterKind::kTextEncoding, 0, encoding});
}

std::optional<std::string> Run(std::string_view name, std::string_view input) {
  String data = NewString(input);
  // Call is evaluated before TakeResult starts, so the input stays referenced throughout the call.
  return TakeResult(data, Call(name, data));
}

std::optional<std::string> Run(std::string_view name, std::string_view input, std::int32_t lineWrap) {
  String data = NewString(input);
  return TakeResult(data, Call(name, data, lineWrap));
}

}  // namespace testhost
