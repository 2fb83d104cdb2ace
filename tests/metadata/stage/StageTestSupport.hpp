#pragma once

// Shared helpers of the single-stage metadata tests: kit models, stages built
// from input records the way the metadata factory builds them, and a logger
// channel that keeps what it is given.

#include <memory>
#include <string>
#include <vector>

#include "KitLibraries.hpp"
#include "StageRecords.hpp"
#include "metadata/integrator/ControlFactory.hpp"
#include "metadata/integrator/FactoryInputParameter.hpp"
#include "metadata/integrator/IntegratorMetaDataFactory.hpp"
#include "metadata/integrator/IntegratorSingleStageMetaData.hpp"
#include "metadata/integrator/ParameterFactory.hpp"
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

struct StageRecord {
  std::shared_ptr<GenericEso> eso;
  std::vector<FactoryInput::ParameterInput> controls;
  std::vector<FactoryInput::ParameterInput> initialValues;
  FactoryInput::ParameterInput duration;
  std::vector<double> userGrid;
};

// The stage as the metadata factory builds it: controls and parameters from
// their factories, the stage grid from the controls and the user grid.
inline std::shared_ptr<IntegratorSingleStageMetaData> buildStage(
    const StageRecord& r, std::shared_ptr<Logger> logger = nullptr) {
  ControlFactory controlFactory;
  const std::vector<Control> controls = controlFactory.createControls(r.controls);
  ParameterFactory parameterFactory;
  std::shared_ptr<DurationParameter> duration =
      parameterFactory.createDurationParameter(r.duration);
  duration->setIsActive(true);
  const auto initialValues = parameterFactory.createInitialValueParameters(r.initialValues, r.eso);
  IntegratorMetaDataFactory metaDataFactory;
  metaDataFactory.calculateStageGridPoints(controls, duration->getValue(), r.userGrid);
  auto stage = std::make_shared<IntegratorSingleStageMetaData>(
      r.eso, controls, initialValues, duration, metaDataFactory.getStageGrids().front());
  if (logger)
    stage->setLogger(logger);
  stage->setPlotGrid(1, {});
  return stage;
}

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
