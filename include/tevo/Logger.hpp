// The logger: the single path for all diagnostic and result text, and the
// home of the four model-evaluation counters.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "tevo/Export.hpp"

class OutputFormatter;

// Writes a message when its level reaches the channel's verbosity.
class TEVO_API OutputChannel {
 public:
  OutputChannel() = default;
  OutputChannel(const OutputChannel&) = delete;
  OutputChannel& operator=(const OutputChannel&) = delete;
  virtual ~OutputChannel() = default;

  virtual void print(const std::string& message, int level);
  // Writes the message unchanged, without adding a newline.
  virtual void write(const std::string& message) = 0;
  virtual void setVerbosity(int verbosity);
  virtual void flush() = 0;

 protected:
  int verbosity = 2;
};

class TEVO_API StandardOut : public OutputChannel {
 public:
  void write(const std::string& message) override;
  void flush() override;
};

class TEVO_API StandardErr : public OutputChannel {
 public:
  StandardErr() { verbosity = 3; }
  void write(const std::string& message) override;
  void flush() override;
};

class TEVO_API StandardLog : public OutputChannel {
 public:
  void write(const std::string& message) override;
  void flush() override;
};

// Channel ids used by Tevo: 0 main log, 2 optimizer messages, 3 captured
// standard output of model checks, 4 the result as text, 5 the input as JSON,
// 7 the result as JSON, 9 the column list and 10 the trajectory table.
// Levels: 0 detail, 1 minor warnings, 2 progress and most warnings, 3 errors.
//
// Progress dots: every integration of the stages writes, on channel 0 at
// level 2, one "." per step from one grid point of a stage to the next (and
// per backward step of an adjoint sweep), "|" between two stages and a line
// end after the last; an optimization writes such a line at every point it
// integrates. Each is a message of its own, so a channel can drop them:
//
//   // Channel 0 without the progress dots.
//   class WithoutDots : public StandardOut {
//    public:
//     void write(const std::string& message) override {
//       if (message == "." || message == "|") { inDots = true; return; }
//       const bool lineEndOfDots = inDots && message == "\n";
//       inDots = false;
//       if (!lineEndOfDots) StandardOut::write(message);
//     }
//    private:
//     bool inDots = false;
//   };
//   logger->setChannel(0, std::make_shared<WithoutDots>());
//
// A verbosity of 3 on channel 0 hides them too, with the rest of the
// progress (see setVerbosity).
//
// A print on an id without a channel does nothing. No locks: a logger and the
// objects that share it belong to one call chain at a time.
class TEVO_API Logger {
 public:
  Logger() = default;
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;
  virtual ~Logger() = default;

  // Renders the formatter only when `channel` is registered.
  virtual void printFormatter(int channel, int level, OutputFormatter& formatter);
  virtual void print(int channel, int level, const std::string& message);
  virtual void newline(int channel, int level);
  // Writes a newline (subject to the level) and always flushes the channel.
  virtual void newlineAndFlush(int channel, int level);
  // Flushes every registered id in ascending order (a channel registered
  // under several ids is flushed once per id).
  virtual void flushAll();
  // Registers `outputChannel` under `channel`, replacing what was there. An
  // empty pointer removes the id.
  virtual void setChannel(int channel, const std::shared_ptr<OutputChannel>& outputChannel);
  // Sets the verbosity of every registered channel, the host's own included.
  // The result text, the documents, the column list and the trajectory table
  // (channels 4, 5, 7, 9 and 10) are written at level 2, so a verbosity of 3
  // leaves the files on those channels empty. To quiet the console alone,
  // give the console's ids a channel of their own instead:
  //
  //   auto console = std::make_shared<StandardOut>();
  //   console->setVerbosity(3);  // errors only
  //   for (int id : {0, 1, 2}) logger->setChannel(id, console);
  virtual void setVerbosity(int verbosity);

  virtual void incrementRhsCalls() { ++rhsCalls; }
  virtual int getRhsCalls() { return rhsCalls; }
  virtual void incrementJacCalls() { ++jacCalls; }
  virtual int getJacCalls() { return jacCalls; }
  virtual void incrementJacFupCalls() { ++jacFupCalls; }
  virtual int getJacFupCalls() { return jacFupCalls; }
  virtual void incrementJacFupReducedCalls() { ++jacFupReducedCalls; }
  virtual int getJacFupReducedCalls() { return jacFupReducedCalls; }

 protected:
  int rhsCalls = 0;
  int jacCalls = 0;
  int jacFupCalls = 0;
  int jacFupReducedCalls = 0;
  std::map<int, std::shared_ptr<OutputChannel>> channels;
};

// The default logger: one standard-output channel registered under the ids
// 0, 1 and 2. Other ids reach nothing unless the host registers a channel.
class TEVO_API StandardLogger : public Logger {
 public:
  StandardLogger();
};
