// The plug-in's only way to the host: one wrapper per host service, each of which
// looks its host function up on first use, keeps it, and calls through it. A service
// the host cannot provide gives the wrapper's neutral result (null, 0, or nothing).
#pragma once

#include <cstdint>

#include "host/HostTypes.h"

// Kept by the entry point before anything else runs.
void SetHostResolver(HostResolver resolver);
void* ResolveHostFunction(const char* name);

// True when the host took the reference; only then is there one to give back.
bool LockString(HostString s);
void UnlockString(HostString s);
HostString BuildString(const void* contents, std::int32_t length);
// For a string the plug-in built, the bytes are writable and one extra byte follows them.
unsigned char* StringBytes(HostString s);
void SetStringEncoding(HostString s, std::uint32_t code);
void* LoadGlobalMethod(const char* declaration);
void RegisterMethod(const MethodRecord* record);
std::int64_t StringByteLength(HostString s);

// A decoder's last step: the host's tagged copy of `result` replaces it. Without
// the host's DefineEncoding, `result` itself is returned untouched.
HostString ApplyEncoding(HostString result, TextEncoding encoding);
