#pragma once

// Shared pieces of the IDAS adapter tests: models from the kit, the stand-in
// stage, integrators with tight tolerances and a logger that keeps what
// reaches channel 0.

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "KitLibraries.hpp"
#include "fixtures/stand_in_metadata/StandInStageMetaData.hpp"
#include "integrators/ForwardIntegratorIdas.hpp"
#include "integrators/ForwardIntegratorLumo.hpp"
#include "model/MavoGenericEso.hpp"
#include "model/initialization/DaeInitialization.hpp"
#include "tevo/Logger.hpp"

namespace idas_test {

struct Message {
  int level;
  std::string text;
};

// Keeps every message of channel 0 with its level.
class RecordingChannel : public OutputChannel {
 public:
  void print(const std::string& message, int level) override { messages.push_back({level, message}); }
  void write(const std::string& message) override { messages.push_back({-1, message}); }
  void flush() override {}
  std::string text() const {
    std::string all;
    for (const Message& m : messages) all += m.text;
    return all;
  }
  std::vector<Message> messages;
};

struct RecordingLogger {
  std::shared_ptr<Logger> logger = std::make_shared<Logger>();
  std::shared_ptr<RecordingChannel> channel = std::make_shared<RecordingChannel>();
  RecordingLogger() { logger->setChannel(0, channel); }
};

// The stand-in stage of one interval over a model, with sensitivities with
// respect to the model parameters and initial values at the given positions.
inline std::shared_ptr<StandInStageMetaData> stage(std::shared_ptr<GenericEso> model,
                                                   double duration,
                                                   std::vector<double> grid = {0.0, 1.0},
                                                   const std::vector<int>& parameters = {},
                                                   const std::vector<int>& initialValues = {}) {
  std::vector<StandInStageMetaData::SensitivityParameter> columns;
  for (int p : parameters)
    columns.push_back(StandInStageMetaData::parameter(p));
  for (int x : initialValues)
    columns.push_back(StandInStageMetaData::initialValue(x));
  return std::make_shared<StandInStageMetaData>(std::move(model), duration, 1, std::move(grid),
                                                columns);
}

inline std::shared_ptr<DaeInitialization> blockInitialization() {
  return std::shared_ptr<DaeInitialization>(
      DaeInitializationFactory().createDaeInitialization(FactoryInput::DaeInitializationInput{}));
}

// How the adapter carries the sensitivities: in IDAS's error test (the
// default; they are states of one IDAS system there and the corrector
// option has no effect), or out of it in IDAS's sensitivity module with one
// of its two correctors.
struct SensitivityPath {
  const char* name;
  bool errorTest;
  int sensMethod;
};
constexpr SensitivityPath kInErrorTest{"InErrorTest", true, IdasOptions::STAGGERED};
constexpr SensitivityPath kSimultaneousOutOfErrorTest{"SimultaneousOutOfErrorTest", false,
                                                      IdasOptions::SIMULTANEOUS};
constexpr SensitivityPath kStaggeredOutOfErrorTest{"StaggeredOutOfErrorTest", false,
                                                   IdasOptions::STAGGERED};
constexpr SensitivityPath kSensitivityPaths[] = {kInErrorTest, kSimultaneousOutOfErrorTest,
                                                 kStaggeredOutOfErrorTest};

inline void PrintTo(const SensitivityPath& path, std::ostream* out) { *out << path.name; }

// Both tolerances `tolerance`; the sensitivities as `path` says (by default
// in the error test).
inline IdasOptions idasOptions(double tolerance, const SensitivityPath& path = kInErrorTest) {
  IdasOptions options;
  options.relativeTolerance = tolerance;
  options.absoluteTolerance = tolerance;
  options.sensErrCon = path.errorTest;
  options.sensMethod = path.sensMethod;
  return options;
}

inline LumoOptions lumoOptions(double tolerance) {
  LumoOptions options;
  options.relativeTolerance = tolerance;
  options.absoluteTolerance = tolerance;
  options.integrationOrder = 1;
  return options;
}

}  // namespace idas_test
