// Types shared with the host runtime, byte for byte.
#pragma once

#include <cstdint>

struct HostStringObject;
struct TextEncodingObject;

// A reference-counted host string; null may arrive as an operation's data argument.
using HostString = HostStringObject*;
// A host text-encoding object; null stands for nil.
using TextEncoding = TextEncodingObject*;

// Given the zero-terminated name of a host function, returns its address or null.
using HostResolver = void* (*)(const char* name);

// The address of a registered operation. The host reads it as 8 bytes and calls it
// with the declared parameters; the union keeps each operation's own type, so the
// registration table is built by the compiler with nothing to run at load.
union MethodAddress {
  HostString (*withLineWrap)(HostString, std::int32_t);
  HostString (*withEncoding)(HostString, TextEncoding);
  HostString (*dataOnly)(HostString);
};

// One global method registered with the host. The layout is the host's: 48 bytes,
// addresses 8 bytes wide.
struct MethodRecord {
  MethodAddress function;
  std::uint64_t reserved0;
  const char* declaration;
  std::uint32_t flags;
  std::uint32_t reserved1;
  std::uint64_t reserved2;
  std::uint64_t reserved3;
};
static_assert(sizeof(MethodRecord) == 48, "MethodRecord is shared with the host");
static_assert(sizeof(void*) == 8, "the host interface is 64-bit only");

// Text-encoding codes in the host's numbering.
inline constexpr std::uint32_t kEncodingUTF8 = 0x08000100;
inline constexpr std::uint32_t kEncodingUSASCII = 0x0600;

// Results (and the lengths handed to the host's string builder) are 32-bit signed.
inline constexpr std::int64_t kMaxResultLength = 0x7FFFFFFF;
