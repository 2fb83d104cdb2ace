#pragma once

// A logger that keeps, in order, every print and every newline that reaches
// it, with channel and level: for tests of output whose shape (which text
// was printed, where the line breaks were asked for) is the product.

#include <string>
#include <vector>

#include "tevo/Logger.hpp"

class EventLogger : public Logger {
 public:
  struct Event {
    int channel;
    int level;
    bool newline;
    std::string text;  // empty for a newline
    bool operator==(const Event& other) const {
      return channel == other.channel && level == other.level && newline == other.newline &&
             text == other.text;
    }
  };
  static Event printed(int channel, int level, std::string text) {
    return {channel, level, false, std::move(text)};
  }
  static Event newlined(int channel, int level) { return {channel, level, true, ""}; }

  void print(int channel, int level, const std::string& message) override {
    events.push_back(printed(channel, level, message));
  }
  void newline(int channel, int level) override { events.push_back(newlined(channel, level)); }

  // The events on one channel.
  std::vector<Event> on(int channel) const {
    std::vector<Event> selected;
    for (const Event& event : events)
      if (event.channel == channel)
        selected.push_back(event);
    return selected;
  }

  std::vector<Event> events;
};

inline void PrintTo(const EventLogger::Event& event, std::ostream* out) {
  *out << "{" << event.channel << ", " << event.level << ", "
       << (event.newline ? std::string("newline") : "\"" + event.text + "\"") << "}";
}
