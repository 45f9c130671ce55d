// Runs one of the plug-in's operations on standard input through the stand-in host and
// writes the result to standard output, e.g.
//   textcodec build/x86_64/TextCodecs.so EncodeBase64 76 < attachment.pdf
// An optional third argument is the line width for EncodeBase64.

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>

#include "testhost/StandInHost.h"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: %s PLUGIN OPERATION [LINE_WIDTH] < input > output\n", argv[0]);
    return 2;
  }
  if (!testhost::LoadPlugin(argv[1])) return 1;
  const std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  testhost::String data = testhost::NewString(input);
  testhost::String result = argc == 4 ? testhost::Call(argv[2], data, static_cast<std::int32_t>(std::atoi(argv[3])))
                                      : testhost::Call(argv[2], data);
  int status = 0;
  if (result == nullptr) {
    std::fprintf(stderr, "%s gave no result\n", argv[2]);
    status = 1;
  } else {
    const std::string bytes = testhost::Bytes(result);
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    testhost::Release(result);
  }
  testhost::Release(data);
  for (const std::string& violation : testhost::Violations()) {
    std::fprintf(stderr, "host: %s\n", violation.c_str());
    status = 1;
  }
  testhost::UnloadPlugin();
  return status;
}
