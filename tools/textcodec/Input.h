// The bytes to work on, from FILE or standard input: a regular file is mapped, so its
// length is known before a byte is read; anything else is read in large blocks into
// memory that grows by remapping, never by copying.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <span>
#include <string>

namespace textcodec {

class Input {
 public:
  Input() = default;
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  ~Input();

  // Opens `path`, "-" for standard input. Empty when it worked, else why not.
  std::string Open(const std::string& path);
  // The length from the current offset to the end, for a regular file; streams have none.
  std::optional<std::size_t> KnownLength() const { return knownLength_; }
  // Maps the file, or reads the stream to its end or until more than `enough` bytes are in.
  std::string Load(std::size_t enough);
  std::span<const unsigned char> Bytes() const { return {bytes_, length_}; }
  // How messages name it.
  const std::string& Name() const { return name_; }

 private:
  std::string MapFile();
  std::string ReadStream(std::size_t enough);
  std::string Failure(const char* what, int error) const;

  std::string name_;
  int fd_ = -1;
  bool ownsFd_ = false;
  off_t offset_ = 0;
  std::optional<std::size_t> knownLength_;
  // Never null, even for no bytes: a host string over null bytes gives the plug-in none.
  static constexpr unsigned char kNoBytes[1] = {0};
  const unsigned char* bytes_ = kNoBytes;
  std::size_t length_ = 0;
  void* mapping_ = nullptr;
  std::size_t mappingSize_ = 0;
};

}  // namespace textcodec
