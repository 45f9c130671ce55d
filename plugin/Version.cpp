// The release this file is, for `strings` and `readelf -n` to find: an ELF note of
// constant bytes. Nothing refers to it, nothing runs for it, and it exports nothing.

#include <cstddef>
#include <cstdint>

namespace {

constexpr char kOwner[] = "TextCodecs";
constexpr char kRelease[] = "TextCodecs " TEXTCODECS_VERSION;
constexpr std::uint32_t kReleaseNoteType = 1;

constexpr std::size_t Padded(std::size_t size) { return (size + 3) / 4 * 4; }

// A note's name and description each end on a 4-byte boundary, zeros after the text.
template <std::size_t kSize>
struct NoteText {
  char bytes[Padded(kSize)];
};

template <std::size_t kSize>
constexpr NoteText<kSize> ToNoteText(const char (&text)[kSize]) {
  NoteText<kSize> padded{};
  for (std::size_t i = 0; i < kSize; ++i) padded.bytes[i] = text[i];
  return padded;
}

// Read by readelf and strings, never by code.
struct ReleaseNote {
  std::uint32_t ownerSize;
  std::uint32_t releaseSize;
  std::uint32_t type;
  // cppcheck-suppress unusedStructMember
  NoteText<sizeof kOwner> owner;
  // cppcheck-suppress unusedStructMember
  NoteText<sizeof kRelease> release;
};

[[gnu::section(".note.textcodecs.release"), gnu::used, gnu::aligned(4)]] constexpr ReleaseNote kReleaseNote = {
    sizeof kOwner, sizeof kRelease, kReleaseNoteType, ToNoteText(kOwner), ToNoteText(kRelease)};

}  // namespace
