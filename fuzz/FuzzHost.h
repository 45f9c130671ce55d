// What the fuzz targets share: call options read from the first bytes of an input, and
// one checked call through the stand-in host that holds the plug-in to the reference
// codecs and to the host's bookkeeping. A broken invariant aborts, so libFuzzer (or the
// replay runner) stops on it with the input that broke it.
//
// The options an operation's call reads from its input, in order:
//   byte 0   bits 0-1  second argument: 0 left out; for EncodeBase64 1-3 a lineWrap
//                      follows, for the decoders 1 an explicit nil, 2-3 an encoding
//            bit 2     the input lies right before an inaccessible page
//            bit 3     LenB lies: a byte follows, 0xF8-0xFF a negative length,
//                      otherwise how many bytes short of the real length it reports
//            bits 4-7  12 a null data argument, 13 ZOKABuildString fails,
//                      14 the input's bytes are unavailable, 15 the result's are;
//                      anything else, no fault
//   lineWrap one byte: below 0x80 it is lineWrap + 8 (-8 to 119); from 0x80 on, the
//            next four bytes, little-endian, are the whole 32-bit value
// Everything after the options is the operation's data.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testhost/StandInHost.h"
#include "tests/Printable.h"
#include "tests/ReferenceCodecs.h"

namespace fuzz {

// TEXTCODECS_PLUGIN, when set, names another build of the plug-in: the scalar one.
inline const std::string kPluginPath =
    std::getenv("TEXTCODECS_PLUGIN") != nullptr ? std::getenv("TEXTCODECS_PLUGIN") : TEXTCODECS_PLUGIN_PATH;

using testprint::Printable;

[[noreturn]] inline void Fail(const std::string& what) {
  std::fprintf(stderr, "\n*** broken invariant: %s\n", what.c_str());
  for (const std::string& violation : testhost::Violations())
    std::fprintf(stderr, "*** host saw: %s\n", violation.c_str());
  std::fflush(stderr);
  std::abort();
}

inline void Require(bool holds, const char* what) {
  if (!holds) Fail(what);
}

// Hands out the input's bytes front to back; reading past the end gives zeros.
class InputReader {
 public:
  InputReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool Empty() const { return position_ >= size_; }
  std::uint8_t Byte() { return Empty() ? 0 : data_[position_++]; }
  std::string_view Take(std::size_t n) {
    const std::size_t taken = n < size_ - position_ ? n : size_ - position_;
    std::string_view bytes(reinterpret_cast<const char*>(data_ + position_), taken);
    position_ += taken;
    return bytes;
  }
  std::string_view Rest() { return Take(size_ - position_); }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
};

enum class SecondParameter { kNone, kLineWrap, kEncoding };

struct Operation {
  const char* name;
  SecondParameter second;
  const char* inverse;        // the decoder that undoes an encoder; null for decoders
  std::uint32_t encodingTag;  // what an encoder tags its result with
  std::string (*reference)(const std::string& in, std::int32_t lineWrap);
};

inline const Operation kEncodeBase64{
    "EncodeBase64", SecondParameter::kLineWrap, "DecodeBase64", testhost::kUTF8,
    [](const std::string& in, std::int32_t lineWrap) { return reference::EncodeBase64(in, lineWrap); }};
inline const Operation kDecodeBase64{"DecodeBase64", SecondParameter::kEncoding, nullptr, 0,
                                     [](const std::string& in, std::int32_t) { return reference::DecodeBase64(in); }};
inline const Operation kEncodeQuotedPrintable{
    "EncodeQuotedPrintable", SecondParameter::kNone, "DecodeQuotedPrintable", testhost::kUSASCII,
    [](const std::string& in, std::int32_t) { return reference::EncodeQuotedPrintable(in); }};
inline const Operation kDecodeQuotedPrintable{
    "DecodeQuotedPrintable", SecondParameter::kEncoding, nullptr, 0,
    [](const std::string& in, std::int32_t) { return reference::DecodeQuotedPrintable(in); }};
inline const Operation kEncodeURLComponent{
    "EncodeURLComponent", SecondParameter::kNone, "DecodeURLComponent", testhost::kUSASCII,
    [](const std::string& in, std::int32_t) { return reference::EncodeURLComponent(in); }};
inline const Operation kDecodeURLComponent{
    "DecodeURLComponent", SecondParameter::kEncoding, nullptr, 0,
    [](const std::string& in, std::int32_t) { return reference::DecodeURLComponent(in); }};

enum class Argument { kLeftOut, kGiven, kEncodingHandle };

struct CallOptions {
  bool nullData = false;
  Argument second = Argument::kLeftOut;
  std::int32_t lineWrap = 76;
  std::optional<std::uint8_t> lenBLie;
  testhost::Faults faults;  // the switches that act on every call: build and bytes failures, guard pages
};

inline CallOptions ReadCallOptions(InputReader& in, const Operation& op) {
  CallOptions options;
  const std::uint8_t flags = in.Byte();
  const unsigned argument = flags & 3;
  if (op.second == SecondParameter::kLineWrap && argument != 0) options.second = Argument::kGiven;
  if (op.second == SecondParameter::kEncoding && argument != 0) {
    options.second = argument == 1 ? Argument::kGiven : Argument::kEncodingHandle;
  }
  options.faults.guardPages = (flags & 4) != 0;
  if ((flags & 8) != 0) options.lenBLie = in.Byte();
  switch (flags >> 4) {
    case 12:
      options.nullData = true;
      break;
    case 13:
      options.faults.buildStringFails = true;
      break;
    case 14:
      options.faults.inputBytesUnavailable = true;
      break;
    case 15:
      options.faults.builtBytesUnavailable = true;
      break;
    default:
      break;
  }
  if (options.second == Argument::kGiven && op.second == SecondParameter::kLineWrap) {
    const std::uint8_t wrap = in.Byte();
    if (wrap < 0x80) {
      options.lineWrap = wrap - 8;
    } else {
      std::uint32_t bits = 0;
      for (int shift = 0; shift < 32; shift += 8) bits |= std::uint32_t{in.Byte()} << shift;
      options.lineWrap = static_cast<std::int32_t>(bits);
    }
  }
  return options;
}

inline std::int64_t LenBReport(std::uint8_t lie, std::size_t realLength) {
  if (lie == 0xFF) return std::numeric_limits<std::int64_t>::min();
  if (lie >= 0xF8) return -(lie - 0xF7);
  return static_cast<std::int64_t>(realLength - (lie < realLength ? lie : realLength));
}

inline bool Unknown(const testhost::Faults& faults, const char* name) { return faults.unknownNames.count(name) != 0; }

// A global method is out of reach when the host refuses it or has no way to load one.
inline bool Unloadable(const testhost::Faults& faults, const char* declaration) {
  return Unknown(faults, "ZOKALoadGlobalMethod") || faults.unloadableMethods.count(declaration) != 0;
}

// What a call should give under `faults`, from what the host can still do. Names are
// taken to be unknown for the whole call: a caller lifts faults between calls only.
struct Expectation {
  bool nullResult;
  std::int64_t inputLength;  // how much of the input the plug-in gets to see
  bool tagged;               // an encoder's result carries its encoding
  bool defined;              // a decoder's result is the host's DefineEncoding copy
};

inline Expectation Expect(std::size_t dataLength, const CallOptions& options, const testhost::Faults& faults) {
  Expectation expected{};
  if (Unloadable(faults, testhost::kLenBDeclaration)) {
    expected.inputLength = 0;  // without LenB every input reads as empty
  } else {
    expected.inputLength = faults.lenBReports ? *faults.lenBReports : static_cast<std::int64_t>(dataLength);
  }
  const bool canBuild = !Unknown(faults, "ZOKABuildString") && !faults.buildStringFails;
  const bool bytesAvailable =
      !Unknown(faults, "StringGetCString") && !faults.inputBytesUnavailable && !faults.builtBytesUnavailable;
  expected.nullResult = options.nullData || !canBuild || !bytesAvailable || expected.inputLength < 0;
  expected.tagged = !Unknown(faults, "ZOKASetStringEncoding");
  expected.defined = !Unloadable(faults, testhost::kDefineEncodingDeclaration);
  return expected;
}

struct CallOutcome {
  std::string input;                  // the bytes the plug-in was meant to see
  std::optional<std::string> result;  // the result's bytes, or nothing for null
};

inline testhost::String CallWithArguments(const Operation& op, testhost::String data, const CallOptions& options,
                                          testhost::Encoding handle) {
  switch (options.second) {
    case Argument::kLeftOut:
      return testhost::Call(op.name, data);
    case Argument::kGiven:
      return op.second == SecondParameter::kLineWrap ? testhost::Call(op.name, data, options.lineWrap)
                                                     : testhost::Call(op.name, data, testhost::Encoding{nullptr});
    case Argument::kEncodingHandle:
      return testhost::Call(op.name, data, handle);
  }
  return nullptr;
}

// Calls `op` on `data` with `options`, the host missing whatever `hostFaults` names,
// and checks the result against the reference codec and the host's expectations.
inline CallOutcome CheckedCall(const Operation& op, std::string_view data, const CallOptions& options,
                               const testhost::Faults& hostFaults, testhost::Encoding handle) {
  testhost::Faults faults = hostFaults;
  faults.buildStringFails = options.faults.buildStringFails;
  faults.inputBytesUnavailable = options.faults.inputBytesUnavailable;
  faults.builtBytesUnavailable = options.faults.builtBytesUnavailable;
  faults.guardPages = options.faults.guardPages;
  if (options.lenBLie) faults.lenBReports = LenBReport(*options.lenBLie, data.size());
  const Expectation expected = Expect(data.size(), options, faults);

  testhost::SetFaults(faults);
  testhost::String input = options.nullData ? nullptr : testhost::NewString(data);
  testhost::ClearLogs();
  testhost::String result = CallWithArguments(op, input, options, handle);
  testhost::SetFaults(hostFaults);

  CallOutcome outcome;
  if (expected.inputLength > 0)
    outcome.input = std::string(data.substr(0, static_cast<std::size_t>(expected.inputLength)));
  // Names the call in a report; only built when there is one to make.
  const auto where = [&] { return std::string(op.name) + " of \"" + Printable(outcome.input) + "\""; };
  if (options.nullData) Require(testhost::CallLog().empty(), "a null data argument called the host");
  if (expected.nullResult != (result == nullptr)) {
    Fail(where() + (result == nullptr ? ": null, expected a result" : ": a result, expected null"));
  }
  if (result != nullptr) {
    outcome.result = testhost::Bytes(result);
    const std::string wanted = op.reference(outcome.input, options.lineWrap);
    if (*outcome.result != wanted) {
      const std::string wrap =
          op.second == SecondParameter::kLineWrap ? " with lineWrap " + std::to_string(options.lineWrap) : "";
      Fail(where() + wrap + "\n    gave   \"" + Printable(*outcome.result) + "\"\n    wanted \"" + Printable(wanted) +
           "\"");
    }
    if (op.inverse != nullptr) {
      const std::optional<std::uint32_t> tag = testhost::EncodingCode(result);
      if (expected.tagged ? tag != op.encodingTag : tag.has_value()) Fail(where() + ": wrong encoding tag");
    } else {
      const testhost::Encoding wantedEncoding = options.second == Argument::kEncodingHandle ? handle : nullptr;
      if (testhost::WasDefined(result) != expected.defined) Fail(where() + ": DefineEncoding step wrong");
      if (expected.defined && testhost::DefinedEncoding(result) != wantedEncoding) {
        Fail(where() + ": DefineEncoding got the wrong encoding");
      }
    }
    testhost::Release(result);
  }
  testhost::Release(input);
  return outcome;
}

// An encoder's result decodes back to exactly the bytes it was made from.
inline void RequireRoundTrip(const Operation& encoder, const CallOutcome& encoded) {
  if (!encoded.result) return;
  const std::optional<std::string> decoded = testhost::Run(encoder.inverse, *encoded.result);
  if (decoded != encoded.input) {
    Fail(std::string(encoder.name) + " then " + encoder.inverse + " of \"" + Printable(encoded.input) + "\" gave \"" +
         Printable(decoded.value_or("(null)")) + "\"");
  }
}

// Loads the plug-in the first time it is called; operation targets share one load.
inline testhost::Encoding LoadPluginOnce() {
  static const testhost::Encoding handle = [] {
    if (!testhost::LoadPlugin(kPluginPath)) Fail("cannot load " + kPluginPath);
    return testhost::NewEncoding(testhost::kUTF8);
  }();
  return handle;
}

// The end of every input: the host saw nothing wrong and every string made for the
// input is gone again.
inline void RequireCleanHost(std::size_t liveStringsBefore) {
  if (!testhost::Violations().empty()) Fail("the host saw the plug-in misbehave");
  Require(testhost::LiveStrings() == liveStringsBefore, "strings were left alive");
  testhost::ClearLogs();
}

// One checked call of `op` on the input, options first, then `moreChecks` on what
// it gave, all before the host is checked for leftovers.
inline void FuzzOneCall(const Operation& op, const std::uint8_t* data, std::size_t size,
                        void (*moreChecks)(const Operation& op, const CallOutcome& outcome) = nullptr) {
  const testhost::Encoding handle = LoadPluginOnce();
  const std::size_t liveBefore = testhost::LiveStrings();
  InputReader in(data, size);
  const CallOptions options = ReadCallOptions(in, op);
  const CallOutcome outcome = CheckedCall(op, in.Rest(), options, {}, handle);
  if (moreChecks != nullptr) moreChecks(op, outcome);
  RequireCleanHost(liveBefore);
}

}  // namespace fuzz
