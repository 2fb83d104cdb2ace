/*
 * Each object allocates its own StandardLogger, whose ids 0 to 2 write to standard output.
 */
#include "core/TevoObject.hpp"

TevoObject::TevoObject() : logger(std::make_shared<StandardLogger>()) {}

void TevoObject::setLogger(const std::shared_ptr<Logger>& newLogger) {
  if (newLogger) {
    logger = newLogger;
  }
}
