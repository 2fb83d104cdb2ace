#pragma once

// Joins stage k to stage k + 1 of a chain. When the chain moves forward into
// stage k + 1, a single-shooting mapping writes the final values of the
// mapped variables of stage k into the initial values of stage k + 1 and
// rebuilds the sensitivities of stage k + 1's states with respect to the
// parameters of all earlier stages. Both mappings translate equation indices
// between the stages; the reverse sweeps (first and second order) carry
// adjoints along the states the variable map hands over instead, and the
// optimizer metadata asks only whether a mapping has an equation map. In
// multiple shooting the stages are coupled by constraints instead, and the
// mapping does nothing.

#include <map>
#include <memory>
#include <vector>

#include "core/TevoObject.hpp"

class InitialValueParameter;
class IntegratorSingleStageMetaData;

class Mapping : public TevoObject {
 public:
  ~Mapping() override;
  // previous: the stage just integrated; next: the stage about to start.
  // multiStageSensitivities: in, the sensitivities of previous's states with
  // respect to the parameters of the stages before it (one column of
  // previous's equation count per parameter); out, those of next's states
  // with respect to the parameters of all stages up to previous.
  virtual void doMapping(std::shared_ptr<IntegratorSingleStageMetaData> previous,
                         std::shared_ptr<IntegratorSingleStageMetaData> next,
                         std::vector<double>& multiStageSensitivities) = 0;
  virtual void setIndexMaps(std::map<unsigned, unsigned> variableIndexMap,
                            std::map<unsigned, unsigned> equationIndexMap) = 0;
  // For each entry (k -> v), v an equation of the earlier stage: (k -> the
  // later stage's equation of v); entries without a counterpart are dropped.
  virtual std::map<unsigned, unsigned> mapEquationIndicesForward(
      const std::map<unsigned, unsigned>& indices) = 0;
  // For each entry (k -> v), v an equation of the later stage: (v -> the
  // first earlier-stage equation mapped onto v). Keyed by the values of the
  // argument, so one step applied to an identity map gives the inverse map.
  virtual std::map<unsigned, unsigned> mapEquationIndicesBackward(
      const std::map<unsigned, unsigned>& indices) = 0;
  virtual bool isEquationIndexMapEmpty();
};

class SingleShootingMapping : public Mapping {
 public:
  void doMapping(std::shared_ptr<IntegratorSingleStageMetaData> previous,
                 std::shared_ptr<IntegratorSingleStageMetaData> next,
                 std::vector<double>& multiStageSensitivities) override;
  void setIndexMaps(std::map<unsigned, unsigned> variables,
                    std::map<unsigned, unsigned> equations) override;
  std::map<unsigned, unsigned> mapEquationIndicesForward(
      const std::map<unsigned, unsigned>& indices) override;
  std::map<unsigned, unsigned> mapEquationIndicesBackward(
      const std::map<unsigned, unsigned>& indices) override;
  bool isEquationIndexMapEmpty() override;

  // Model variable of the earlier stage -> model variable of the later one.
  // Loses the entries whose target has an initial value given by the user
  // at the first transfer of sensitivities.
  const std::map<unsigned, unsigned>& getVariableIndexMap() const { return variableIndexMap; }
  // Whether the later stage starts its model variable `target` from an
  // INITIAL parameter of its own (`initialValues`: that stage's list). The
  // user's value then holds: the mapping hands neither the value nor any
  // derivative onto that start, so no adjoint of it goes back either.
  static bool startGivenByStage(
      const std::vector<std::shared_ptr<InitialValueParameter>>& initialValues, int target);
  const std::map<unsigned, unsigned>& getEquationIndexMap() const { return equationIndexMap; }

 private:
  void transferValues(IntegratorSingleStageMetaData& previous, IntegratorSingleStageMetaData& next);
  void transferSensitivities(IntegratorSingleStageMetaData& previous,
                             IntegratorSingleStageMetaData& next,
                             std::vector<double>& multiStageSensitivities);

  std::map<unsigned, unsigned> variableIndexMap;
  std::map<unsigned, unsigned> equationIndexMap;
};

class MultipleShootingMapping : public Mapping {
 public:
  void doMapping(std::shared_ptr<IntegratorSingleStageMetaData> previous,
                 std::shared_ptr<IntegratorSingleStageMetaData> next,
                 std::vector<double>& multiStageSensitivities) override;
  void setIndexMaps(std::map<unsigned, unsigned> variableIndexMap,
                    std::map<unsigned, unsigned> equationIndexMap) override;
  std::map<unsigned, unsigned> mapEquationIndicesForward(
      const std::map<unsigned, unsigned>& indices) override;
  std::map<unsigned, unsigned> mapEquationIndicesBackward(
      const std::map<unsigned, unsigned>& indices) override;
};

// The map from the equations of stage `from` to those of stage `to`: the
// identity over `count` equations passed through mappings[from .. to - 1]
// forwards, or through mappings[from - 1 .. to] backwards. Every entry keeps
// its key (an equation of stage `from`) through all steps.
std::map<unsigned, unsigned> composeEquationIndexMaps(
    unsigned count, std::vector<std::shared_ptr<Mapping>> mappings, unsigned from, unsigned to);
