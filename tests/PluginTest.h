// Every test runs against the shipped plug-in file, freshly loaded into the stand-in
// host, and fails if the host saw the plug-in misbehave or leave strings alive.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "testhost/StandInHost.h"

// TEXTCODECS_PLUGIN, when set, names another build of the plug-in: the scalar one.
inline const std::string kPluginPath =
    std::getenv("TEXTCODECS_PLUGIN") != nullptr ? std::getenv("TEXTCODECS_PLUGIN") : TEXTCODECS_PLUGIN_PATH;

class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testhost::ClearViolations();
    ASSERT_TRUE(testhost::LoadPlugin(kPluginPath, LoadFaults()));
  }

  void TearDown() override {
    EXPECT_EQ(testhost::LiveStrings(), 0u) << "strings left alive";
    EXPECT_EQ(testhost::Violations(), std::vector<std::string>{});
    testhost::UnloadPlugin();
  }

  // Faults in force while the plug-in loads.
  virtual testhost::Faults LoadFaults() { return {}; }
};

// Byte strings with embedded zeros and high bytes read better written this way.
inline std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int v : values) bytes.push_back(static_cast<char>(v));
  return bytes;
}

// One row of a table of inputs and the results they must give.
struct Case {
  std::string in;
  std::string out;
};
