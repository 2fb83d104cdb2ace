#pragma once

#include <cstddef>
#include <memory>

/// Where a model stands in the course of its events: the restart that began
/// the course (GenericEso::reinitialize) and how many events the model ran
/// on it since. Opaque to everyone but the model that handed it out
/// (GenericEso::markEvents); empty for a model without events of its own.
struct EventMark {
  std::shared_ptr<const void> course;
  std::size_t events = 0;
};
