#include "core/StdoutCapture.hpp"

#include <iostream>

StdoutCapture::~StdoutCapture() {
  if (active) {
    stop();
  }
}

bool StdoutCapture::start() {
  if (active) {
    stop();
  }
  std::cout.flush();
  savedBuffer = std::cout.rdbuf(buffer.rdbuf());
  active = savedBuffer != nullptr;
  if (!active) {
    // Nothing to restore later: leave std::cout as it was rather than
    // pointing at a buffer that dies with this object.
    std::cout.rdbuf(nullptr);
  }
  return active;
}

bool StdoutCapture::stop() {
  if (!active) {
    return false;
  }
  text += buffer.str();
  // Each cycle appends only what it captured itself.
  buffer.str(std::string());
  buffer.clear();
  std::cout.rdbuf(savedBuffer);
  active = false;
  return true;
}

std::string StdoutCapture::getText() const {
  const std::size_t last = text.find_last_not_of("\r\n");
  if (last == std::string::npos) {
    return text;
  }
  return text.substr(0, last + 1);
}
