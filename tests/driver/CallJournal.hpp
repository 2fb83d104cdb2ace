#pragma once

// A logger for tests of whole calls: every channel a call writes to (0, 4,
// 5, 7, 9 and 10) is registered, and every message is kept in one journal in
// the order it arrived, with the id of its channel. Verbosity 2, as a host's
// channels have by default.
//
// The channel ids are spelled here as a host registers them, apart from the
// library's own constants, so that a test notices when the library writes to
// another id.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tevo/Logger.hpp"

namespace call_test {

// The channels of a call.
constexpr int kMainLog = 0;
constexpr int kResultText = 4;
constexpr int kInputDocument = 5;
constexpr int kResultDocument = 7;
constexpr int kColumnList = 9;
constexpr int kTrajectoryTable = 10;

struct Journal {
  std::vector<std::pair<int, std::string>> entries;

  // All text of one channel.
  std::string text(int channel) const {
    std::string joined;
    for (const auto& entry : entries)
      if (entry.first == channel) joined += entry.second;
    return joined;
  }
  // Position of the first message of `channel` that contains `part`;
  // entries.size() when there is none.
  std::size_t find(int channel, const std::string& part) const {
    for (std::size_t i = 0; i < entries.size(); ++i)
      if (entries[i].first == channel && entries[i].second.find(part) != std::string::npos)
        return i;
    return entries.size();
  }
  // How many messages of `channel` contain `part`.
  int count(int channel, const std::string& part) const {
    int n = 0;
    for (const auto& entry : entries)
      if (entry.first == channel && entry.second.find(part) != std::string::npos) ++n;
    return n;
  }
};

class JournalChannel : public OutputChannel {
 public:
  JournalChannel(int id, std::shared_ptr<Journal> journal) : id(id), journal(std::move(journal)) {}
  void write(const std::string& message) override { journal->entries.emplace_back(id, message); }
  void flush() override {}

 private:
  int id;
  std::shared_ptr<Journal> journal;
};

class JournalLogger : public Logger {
 public:
  static constexpr int kChannels[] = {kMainLog,        kResultText,   kInputDocument,
                                      kResultDocument, kColumnList, kTrajectoryTable};

  JournalLogger() : journal(std::make_shared<Journal>()) {
    for (int id : kChannels) setChannel(id, std::make_shared<JournalChannel>(id, journal));
  }

  std::shared_ptr<Journal> journal;
};

}  // namespace call_test
