// A stand-in for the host runtime, for tests, benchmarks and tools. It loads a plug-in
// file, answers its resolver, implements the host's string, encoding and registration
// services, calls registered operations by their records as the host does, and
// checks the plug-in's manners as it goes. One host per process; its functions are
// safe to call from several threads.
//
// The one header of the library; its parts live in testhost/: Loading (the plug-in
// image), StringStore, StringFacts and GuardedMemory (strings, what the host tells of
// them, their pages), HostServices (what the resolver hands out), FaultSwitches,
// Declarations and Calls (calling by record), Checks (what the host verifies around a
// call and the violations) and CallLog.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace testhost {

// Opaque handles, the same values the plug-in sees.
using String = struct HostStringObject*;
using Encoding = struct TextEncodingObject*;

inline constexpr std::uint32_t kUTF8 = 0x08000100;
inline constexpr std::uint32_t kUSASCII = 0x0600;

inline constexpr const char* kLenBDeclaration = "LenB( s as string ) as integer";
inline constexpr const char* kDefineEncodingDeclaration =
    "DefineEncoding( s as String, enc as TextEncoding ) as String";

// Ways the host can let the plug-in down. Set them before the call they are for.
struct Faults {
  std::set<std::string> unknownNames;       // the resolver answers null for these
  std::set<std::string> unloadableMethods;  // declarations LoadGlobalMethod answers null for
  bool buildStringFails = false;            // ZOKABuildString returns null
  bool inputBytesUnavailable = false;       // StringGetCString returns null for strings the test made
  bool builtBytesUnavailable = false;       // StringGetCString returns null for strings the plug-in built
  std::optional<std::int64_t> lenBReports;  // LenB answers this for every string
  bool defineEncodingFails = false;         // DefineEncoding returns null
  // Each input's bytes end at a page boundary before an inaccessible page and are
  // read-only, so a read past the end or a write into the input faults at once.
  // Always on in hostile mode.
  bool guardPages = false;
  // ZOKABuildString rewrites every byte of the input of the call in progress before it
  // builds, that is between the plug-in's measuring pass and its filling pass: kLonger
  // with a byte that makes that operation's result longer, kShorter with one that makes
  // it shorter. Only strings made by NewString change, in checked calls (not lean ones).
  enum class InputRewrite { kNone, kLonger, kShorter };
  InputRewrite rewriteInputWhileBuilding = InputRewrite::kNone;
};

// Hostile mode is on for the whole process when the environment sets
// TEXTCODECS_HOSTILE_HOST=1, so the whole suite can run in it and no SetFaults call
// turns it off: every input is guarded as by Faults::guardPages, and every built
// string's canary ends where an inaccessible page begins.
inline constexpr const char* kHostileModeVariable = "TEXTCODECS_HOSTILE_HOST";
bool HostileMode();

// One host-function call the plug-in made.
struct HostCall {
  std::string function;  // the host's name, or "LenB" / "DefineEncoding"
  String string = nullptr;
  std::int64_t value = 0;         // the length, encoding code or version passed
  const void* pointer = nullptr;  // the contents pointer, encoding handle or record passed
  std::string builtBytes;         // for unlocks: the latest built string's bytes at that moment
};

// A registered record as the host received it, read at the host's offsets.
struct RegisteredMethod {
  std::vector<unsigned char> recordBytes;  // all 48 bytes, as they were at registration
  const void* function = nullptr;
  std::uint64_t wordAt8 = 0;
  std::string declaration;
  std::uint32_t flags = 0;
  std::uint32_t wordAt28 = 0;
  std::uint64_t wordAt32 = 0;
  std::uint64_t wordAt40 = 0;
};

// Loads a fresh copy of the plug-in (its process-wide state starts empty, as in a new
// process), calls its entry point with this host's resolver and records what it
// registers. Faults set before loading apply to the load. False if it can't load.
// Nothing is written to the file system: the image is copied into an anonymous memory
// file, so no copy can be left behind, whatever way the process ends.
bool LoadPlugin(const std::string& path, const Faults& faults = {});
void UnloadPlugin();
void SetFaults(const Faults& faults);

// What the plug-in did at load and since.
std::vector<std::int32_t> ReportedVersions();
std::vector<RegisteredMethod> RegisteredMethods();
std::vector<std::string> ResolverRequests();  // every name asked, in order
std::vector<HostCall> CallLog();
void ClearLogs();
// Logging, and the per-call checks that cost more than a call, are on after each load;
// benchmarks turn them off to time the plug-in, not the host.
void SetCallLogging(bool on);
// Lean mode, for benchmarks and the command-line tool: the host adds no work of its
// own to a call beyond its services (no log, no scans, no checks, no copies, no
// canaries). Strings made in lean mode are counted, not entered in the table the
// checks look handles up in, so they are for lean mode only. Off after each load.
void SetLeanMode(bool on);

// The resolver the plug-in's entry point was given, for a test that plays a plug-in
// calling the host's functions as they are handed out.
using Resolver = void* (*)(const char* name);
Resolver HostResolver();

// Strings the test owns, with one reference each. The bytes are copied.
String NewString(std::string_view bytes);
// A string of `length` zero bytes backed by untouched pages: huge inputs cost nothing
// until they are read.
String NewZeroString(std::size_t length);
// A string of `length` bytes that repeat `pattern` from its first byte on. The same
// few pages are mapped over and over, so gigabytes of input take a megabyte of memory.
// Read-only and guarded like NewZeroString's.
String NewRepeatedString(std::string_view pattern, std::size_t length);
// A string over the caller's `length` bytes, not copied: a memory-mapped file, say.
// The host never writes them; they must stay valid until the string is released.
String NewStringOver(const void* bytes, std::size_t length);
void Release(String s);
Encoding NewEncoding(std::uint32_t code);

// What the host knows of a string. Outside lean mode a handle that names no live
// string is reported as a violation and gives an empty answer.
std::string Bytes(String s);
// Where the host keeps the bytes: for looking at a sample of a huge string in place.
const unsigned char* BytesAddress(String s);
std::size_t Length(String s);
int References(String s);
std::optional<std::uint32_t> EncodingCode(String s);  // set by ZOKASetStringEncoding
bool WasDefined(String s);                            // made by DefineEncoding
Encoding DefinedEncoding(String s);
bool BuiltByPlugin(String s);
int ByteAfterEnd(String s);  // the extra byte after a built string's bytes, -1 for inputs
std::size_t LiveStrings();

// Calls a registered operation the way the host does: found by the name its
// declaration begins with, called with the declared parameters, and the declared
// default for any argument left out. Around the call the host checks that the input
// got back its references and its bytes unchanged, that the result has one
// reference, that nothing else was left alive, and that no built string was written
// past its extra byte; in lean mode it only finds the operation and calls it.
String Call(std::string_view name, String data);
String Call(std::string_view name, String data, std::int32_t lineWrap);
String Call(std::string_view name, String data, Encoding encoding);

// The kind of an operation's second declared parameter.
enum class ParameterKind : std::uint8_t { kNone, kInteger, kTextEncoding };

// A registered operation found once by name, for callers that make many calls: a
// benchmark or the command-line tool. Calls through it are checked as those by name;
// in lean mode they go straight through the registered address with the kinds parsed
// here, unchecked (an operation from an earlier load must not be used then). An
// argument whose kind the declaration does not allow is a violation, and no call.
struct Operation {
  std::string name;
  std::string declaration;
  const void* function = nullptr;
  ParameterKind second = ParameterKind::kNone;
  std::int32_t integerDefault = 0;  // the declared default of an Integer parameter
  std::uint64_t load = 0;           // the load it was found in
};
std::optional<Operation> FindOperation(std::string_view name);
String Call(const Operation& operation, String data);
String Call(const Operation& operation, String data, std::int32_t lineWrap);
String Call(const Operation& operation, String data, Encoding encoding);

// Everything the host saw go wrong, in order. A clean plug-in leaves this empty.
std::vector<std::string> Violations();
void ClearViolations();

// Convenience: calls an operation on `input`, checks nothing extra, returns the
// result's bytes and releases everything. Null results give std::nullopt.
std::optional<std::string> Run(std::string_view name, std::string_view input);
std::optional<std::string> Run(std::string_view name, std::string_view input, std::int32_t lineWrap);

}  // namespace testhost
