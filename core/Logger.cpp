/*
 * Routes text to output channels kept in a map keyed by integer id. Each channel writes a message
 * only when its level reaches the channel's verbosity threshold. A formatter is turned into text
 * only when its channel exists. setChannel with an empty pointer removes the id. StandardLogger
 * shares one standard-output channel among ids 0, 1 and 2, so setVerbosity reaches that one object
 * three times and leaves it at the last value.
 */
#include "tevo/Logger.hpp"

#include <iostream>

#include "tevo/OutputFormatter.hpp"

void OutputChannel::print(const std::string& message, int level) {
  // The test is inclusive: a message at level 2 passes a threshold of 2, and a message at level 1
  // does not.
  if (level >= verbosity) {
    write(message);
  }
}

void OutputChannel::setVerbosity(int newVerbosity) { verbosity = newVerbosity; }

void StandardOut::write(const std::string& message) { std::cout << message; }
void StandardOut::flush() { std::cout.flush(); }

void StandardErr::write(const std::string& message) { std::cerr << message; }
void StandardErr::flush() { std::cerr.flush(); }

void StandardLog::write(const std::string& message) { std::clog << message; }
void StandardLog::flush() { std::clog.flush(); }

void Logger::printFormatter(int channel, int level, OutputFormatter& formatter) {
  // An id without a channel drops the output silently; the formatter is then never asked for its
  // text.
  auto found = channels.find(channel);
  if (found != channels.end()) {
    found->second->print(formatter.toString(), level);
  }
}

void Logger::print(int channel, int level, const std::string& message) {
  auto found = channels.find(channel);
  if (found != channels.end()) {
    found->second->print(message, level);
  }
}

void Logger::newline(int channel, int level) {
  Newline formatter(1);
  printFormatter(channel, level, formatter);
}

void Logger::newlineAndFlush(int channel, int level) {
  auto found = channels.find(channel);
  if (found == channels.end()) {
    return;
  }
  // Keep the channel alive even if a derived newline() re-registers the id.
  std::shared_ptr<OutputChannel> outputChannel = found->second;
  newline(channel, level);
  outputChannel->flush();
}

// A channel registered under several ids is flushed once per id.
void Logger::flushAll() {
  for (auto& entry : channels) {
    entry.second->flush();
  }
}

void Logger::setChannel(int channel, const std::shared_ptr<OutputChannel>& outputChannel) {
  // An empty pointer unregisters the id instead of storing null, so every entry in the map can be
  // dereferenced.
  if (outputChannel) {
    channels[channel] = outputChannel;
  } else {
    channels.erase(channel);
  }
}

void Logger::setVerbosity(int verbosity) {
  for (auto& entry : channels) {
    entry.second->setVerbosity(verbosity);
  }
}

StandardLogger::StandardLogger() {
  auto standardOut = std::make_shared<StandardOut>();
  // The ids share one object, so replacing one id with setChannel leaves the other two on standard
  // output.
  for (int channel : {0, 1, 2}) {
    channels[channel] = standardOut;
  }
}
