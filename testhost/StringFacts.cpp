// What the host tells a caller about a string, and the encodings it hands out. Outside
// lean mode every answer comes through the live table.

#include <mutex>

#include "testhost/HostState.h"
#include "testhost/StringStore.h"

namespace testhost {

using internal::StringObject;
using internal::VisitLive;

// Each call makes a distinct handle, even for a code seen before. The object goes into the shared
// registrations list under its mutex, as several threads may create encodings.
Encoding NewEncoding(std::uint32_t code) {
  auto* encoding = new internal::EncodingObject{code};
  internal::Registrations& registrations = internal::TheRegistrations();
  std::lock_guard lock(registrations.mutex);
  registrations.encodings.push_back(encoding);
  return reinterpret_cast<Encoding>(encoding);
}

std::string Bytes(String s) {
  std::string bytes;
  // Outside lean mode the visitor runs under the table's lock, so the string can't be released
  // during the copy; it must not call back into a function that takes that lock.
  VisitLive(s, "Bytes",
            [&bytes](StringObject* o) { bytes.assign(reinterpret_cast<const char*>(o->bytes), o->length); });
  return bytes;
}

// The lock is gone once this returns, so the caller must hold a reference for as long as it uses
// the address.
const unsigned char* BytesAddress(String s) {
  const unsigned char* address = nullptr;
  VisitLive(s, "BytesAddress", [&address](StringObject* o) { address = o->bytes; });
  return address;
}

std::size_t Length(String s) {
  std::size_t length = 0;
  VisitLive(s, "Length", [&length](StringObject* o) { length = o->length; });
  return length;
}

int References(String s) {
  int references = 0;
  VisitLive(s, "References", [&references](StringObject* o) { references = o->references.load(); });
  return references;
}

std::optional<std::uint32_t> EncodingCode(String s) {
  // -1 stands both for a dead handle and for a string with no code set; 64 bits keep it apart from
  // every 32-bit code, 0 included.
  std::int64_t code = -1;
  VisitLive(s, "EncodingCode", [&code](StringObject* o) { code = o->encodingCode.load(); });
  if (code < 0) return std::nullopt;
  return static_cast<std::uint32_t>(code);
}

bool WasDefined(String s) {
  bool defined = false;
  VisitLive(s, "WasDefined", [&defined](StringObject* o) { defined = o->defined; });
  return defined;
}

Encoding DefinedEncoding(String s) {
  Encoding encoding = nullptr;
  VisitLive(s, "DefinedEncoding", [&encoding](StringObject* o) { encoding = o->definedEncoding; });
  return encoding;
}

bool BuiltByPlugin(String s) {
  bool built = false;
  VisitLive(s, "BuiltByPlugin", [&built](StringObject* o) { built = o->builtByPlugin; });
  return built;
}

int ByteAfterEnd(String s) {
  int after = -1;
  VisitLive(s, "ByteAfterEnd", [&after](StringObject* o) {
    // Only these strings have a byte past their end: for a length of 3 it is bytes[3]. A guarded
    // input may end right at an inaccessible page, where this read would fault.
    if (o->builtByPlugin || o->defined) after = o->bytes[o->length];
  });
  return after;
}

}  // namespace testhost
