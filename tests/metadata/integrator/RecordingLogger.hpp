#pragma once

#include <string>
#include <vector>

#include "tevo/Logger.hpp"

// Keeps every print, whatever the channel or level.
class RecordingLogger : public Logger {
 public:
  struct Entry {
    int channel;
    int level;
    std::string message;
  };
  void print(int channel, int level, const std::string& message) override {
    entries.push_back({channel, level, message});
  }
  std::vector<Entry> entries;
};
