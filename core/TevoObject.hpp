// Root class of nearly every Tevo component.
#pragma once

#include <memory>

#include "tevo/Logger.hpp"

// Holds the component's logger. Every object starts with a fresh
// StandardLogger of its own; the factories replace it with theirs. Copies
// share the logger of the original.
class TevoObject {
 public:
  TevoObject();
  TevoObject(const TevoObject&) = default;
  TevoObject& operator=(const TevoObject&) = default;
  virtual ~TevoObject() = default;

  // Replaces the logger; an empty pointer is ignored so that `logger` is
  // never empty.
  virtual void setLogger(const std::shared_ptr<Logger>& newLogger);

 protected:
  std::shared_ptr<Logger> logger;
};
