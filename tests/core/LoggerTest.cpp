/*
 * Checks the logging layer through what it observably does. It tests which pairs of channel id and
 * level reach standard output or a recording channel, how flushes are counted, and how
 * registering, replacing and removing a channel affects ownership and routing. It also checks that
 * an object's call counters live in a logger that copies of the object share. Standard output is
 * read through captureStdout, and recording channels are read through their text and flushes
 * fields.
 */
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <sstream>
#include <vector>

#include "core/StdoutCapture.hpp"
#include "core/TevoObject.hpp"
#include "fixtures/log_channels/TextChannel.hpp"
#include "tevo/Logger.hpp"
#include "tevo/OutputFormatter.hpp"

namespace {

// Records what reaches it and how often it is flushed.
using RecordingChannel = TextChannel;

// Counts each format call, so a test can tell whether a formatter was rendered at all, apart from
// whether its text reached a channel.
class CountingFormatter : public OutputFormatter {
 public:
  void format() override {
    ++renders;
    stream << "formatted";
  }
  int renders = 0;
};

// Returns what std::cout received between start and stop; getText drops a trailing run of line
// ends, so expected texts here carry none.
std::string captureStdout(const std::function<void()>& action) {
  StdoutCapture capture;
  capture.start();
  action();
  capture.stop();
  return capture.getText();
}

// Default verbosities: ids 0 and 1 print level 2, id 2 prints level 3, and level 1 is hidden. Ids
// 3 and -1 are unregistered, so every level is dropped, leaving "abc".
TEST(StandardLogger, PrintsLevelTwoOnItsThreeChannelsAndNothingElse) {
  auto logger = std::make_shared<StandardLogger>();
  const std::string text = captureStdout([&] {
    logger->print(0, 2, "a");
    logger->print(1, 2, "b");
    logger->print(2, 3, "c");
    logger->print(0, 1, "hidden");
    for (int level = 0; level < 5; ++level) logger->print(3, level, "dropped");
    logger->print(-1, 3, "dropped");
  });
  EXPECT_EQ(text, "abc");
}

// A single setVerbosity(3) raises the threshold of ids 0, 1 and 2 together, so only the level-3
// message survives.
TEST(StandardLogger, VerbosityIsSharedByTheThreeIds) {
  auto logger = std::make_shared<StandardLogger>();
  logger->setVerbosity(3);
  const std::string text = captureStdout([&] {
    logger->print(0, 2, "x");
    logger->print(1, 2, "y");
    logger->print(2, 2, "z");
    logger->print(2, 3, "error");
  });
  EXPECT_EQ(text, "error");
}

TEST(OutputChannel, PrintsLevelsAtOrAboveItsVerbosity) {
  // Verbosity 2 filters level 1 and records levels 2 and 3, giving "23".
  RecordingChannel channel(2);
  channel.print("1", 1);
  channel.print("2", 2);
  channel.print("3", 3);
  EXPECT_EQ(channel.text, "23");
}

TEST(OutputChannel, StandardErrPrintsErrorsOnly) {
  StandardErr channel;
  std::stringstream captured;
  // std::cerr's buffer is swapped back before the assertion, so a failure report goes to the real
  // standard error.
  std::streambuf* saved = std::cerr.rdbuf(captured.rdbuf());
  channel.print("progress", 2);
  channel.print("error", 3);
  std::cerr.rdbuf(saved);
  EXPECT_EQ(captured.str(), "error");
}

TEST(Logger, NewlineAndFlushFlushesEvenWhenTheNewlineIsHidden) {
  auto logger = std::make_shared<Logger>();
  auto channel = std::make_shared<RecordingChannel>();
  logger->setChannel(0, channel);
  // Level 1 hides the newline, yet the flush still counts; at level 2 both happen.
  logger->newlineAndFlush(0, 1);
  EXPECT_EQ(channel->text, "");
  EXPECT_EQ(channel->flushes, 1);
  logger->newlineAndFlush(0, 2);
  EXPECT_EQ(channel->text, "\n");
  EXPECT_EQ(channel->flushes, 2);
  logger->newlineAndFlush(7, 3);  // unregistered: nothing happens
  EXPECT_EQ(channel->flushes, 2);
}

TEST(Logger, FlushAllFlushesOncePerRegisteredId) {
  auto logger = std::make_shared<Logger>();
  auto shared = std::make_shared<RecordingChannel>();
  auto single = std::make_shared<RecordingChannel>();
  // flushAll works per registered id, not per distinct channel, so a channel under three ids is
  // flushed three times.
  for (int id : {0, 1, 2}) logger->setChannel(id, shared);
  logger->setChannel(9, single);
  logger->flushAll();
  EXPECT_EQ(shared->flushes, 3);
  EXPECT_EQ(single->flushes, 1);
}

TEST(Logger, SetChannelReplacesAndReleasesTheOldChannel) {
  auto logger = std::make_shared<Logger>();
  auto first = std::make_shared<RecordingChannel>();
  std::weak_ptr<RecordingChannel> firstWatch = first;
  logger->setChannel(4, first);
  // The logger's registration is now the only owner, so firstWatch staying alive shows that the
  // logger holds a strong reference.
  first.reset();
  ASSERT_FALSE(firstWatch.expired());
  auto second = std::make_shared<RecordingChannel>();
  logger->setChannel(4, second);
  EXPECT_TRUE(firstWatch.expired());
  logger->print(4, 2, "to second");
  EXPECT_EQ(second->text, "to second");
  logger->setChannel(4, nullptr);  // removes the id
  logger->print(4, 2, "gone");
  // Unchanged text shows that id 4 no longer routes anywhere after the null registration.
  EXPECT_EQ(second->text, "to second");
}

TEST(Logger, FormatterIsRenderedOnlyForRegisteredIds) {
  auto logger = std::make_shared<Logger>();
  auto channel = std::make_shared<RecordingChannel>(3);
  logger->setChannel(0, channel);
  CountingFormatter unregistered;
  logger->printFormatter(5, 3, unregistered);
  EXPECT_EQ(unregistered.renders, 0);
  // Registered: rendered even though the level is below the verbosity.
  CountingFormatter hidden;
  // The formatter is rendered because id 0 is registered, even though level 2 is below the
  // channel's verbosity of 3, and nothing is written.
  logger->printFormatter(0, 2, hidden);
  EXPECT_EQ(hidden.renders, 1);
  EXPECT_EQ(channel->text, "");
}

TEST(Logger, NewlineReachesAnOverriddenPrintFormatter) {
  struct Overriding : Logger {
    void printFormatter(int channel, int level, OutputFormatter& formatter) override {
      seen.push_back({channel, level});
      text += formatter.toString();
    }
    std::vector<std::pair<int, int>> seen;
    std::string text;
  };
  auto logger = std::make_shared<Overriding>();
  // newline goes through the virtual printFormatter with the same id and level, even for
  // unregistered id 6, and renders "\n".
  logger->newline(6, 1);
  ASSERT_EQ(logger->seen.size(), 1u);
  EXPECT_EQ(logger->seen[0], std::make_pair(6, 1));
  EXPECT_EQ(logger->text, "\n");
}

TEST(Logger, CountersStartAtZeroAndAreSharedByCopiesOfAnObject) {
  struct Component : TevoObject {
    Logger& log() { return *logger; }
  };
  Component original;
  EXPECT_EQ(original.log().getRhsCalls(), 0);
  EXPECT_EQ(original.log().getJacCalls(), 0);
  EXPECT_EQ(original.log().getJacFupCalls(), 0);
  EXPECT_EQ(original.log().getJacFupReducedCalls(), 0);

  // The copy shares the original's logger, so its increments show up through original.
  Component copy = original;
  copy.log().incrementRhsCalls();
  copy.log().incrementRhsCalls();
  copy.log().incrementJacCalls();
  copy.log().incrementJacFupCalls();
  copy.log().incrementJacFupReducedCalls();
  copy.log().incrementJacFupReducedCalls();
  copy.log().incrementJacFupReducedCalls();
  EXPECT_EQ(original.log().getRhsCalls(), 2);
  EXPECT_EQ(original.log().getJacCalls(), 1);
  EXPECT_EQ(original.log().getJacFupCalls(), 1);
  EXPECT_EQ(original.log().getJacFupReducedCalls(), 3);

  // A fresh object has a logger of its own; setLogger shares one.
  Component other;
  EXPECT_EQ(other.log().getRhsCalls(), 0);
  auto shared = std::make_shared<Logger>();
  // setLogger makes shared the object's logger, and the later null call leaves it in place.
  other.setLogger(shared);
  other.setLogger(nullptr);  // ignored: an object always has a logger
  other.log().incrementRhsCalls();
  EXPECT_EQ(shared->getRhsCalls(), 1);
}

}  // namespace
