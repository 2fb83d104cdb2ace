#pragma once

// Shared helpers of the single-stage metadata tests: kit models, stages built
// from input records the way the metadata factory builds them (the shared
// stage records), and a logger channel that keeps what it is given.

#include <memory>
#include <string>
#include <vector>

#include "KitLibraries.hpp"
#include "StageRecords.hpp"
#include "metadata/integrator/IntegratorSingleStageMetaData.hpp"
#include "model/MavoGenericEso.hpp"
#include "tevo/Logger.hpp"

namespace stage_test {

using kit_test::callCount;
using kit_test::libraryPath;
using kit_test::loadModel;

using stage_records::controlRecord;
using stage_records::durationRecord;
using stage_records::gridRecord;
using stage_records::initialValueRecord;

// A stage's records: model, controls, initial values, duration, user grid.
using StageRecord = FactoryInput::IntegratorMetaDataInput;
using stage_records::buildStage;

// Keeps every message written to it (verbosity 0: all levels).
class RecordingChannel : public OutputChannel {
 public:
  RecordingChannel() { verbosity = 0; }
  void write(const std::string& message) override { messages.push_back(message); }
  void flush() override {}
  std::vector<std::string> messages;
};

inline utils::Array<double> array(const std::vector<double>& values) {
  utils::Array<double> a(static_cast<unsigned>(values.size()));
  for (std::size_t i = 0; i < values.size(); ++i)
    a[static_cast<unsigned>(i)] = values[i];
  return a;
}

}  // namespace stage_test
