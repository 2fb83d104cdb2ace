#pragma once

#include <string>
#include <vector>

#include "model/fmi/Fmi2Abi.hpp"

/// The parts of an FMI 2.0 "modelDescription.xml" that the FMU loader reads:
/// the root attributes, the Model Exchange and Co-Simulation capabilities, the
/// scalar variables and the output, derivative and initial-unknown lists of
/// the model structure with their dependencies. Everything else is skipped.
class Fmi2ModelDescription {
 public:
  enum class Causality { Parameter, CalculatedParameter, Input, Output, Local, Independent };
  enum class Variability { Constant, Fixed, Tunable, Discrete, Continuous };
  enum class BaseType { Unknown, Real, Integer, Boolean, String, Enumeration };
  /// The `initial` attribute; Unspecified where the unit gives none.
  enum class Initial { Unspecified, Exact, Approx, Calculated };

  struct ScalarVariable {
    std::string name;  // empty when the unit gives none
    fmi2::ValueReference valueReference = 0;
    Causality causality = Causality::Local;
    Variability variability = Variability::Continuous;
    BaseType type = BaseType::Unknown;
    Initial initial = Initial::Unspecified;
    int derivativeOf = 0;  // 1-based index of the state, 0 when not a derivative
    bool hasStart = false;
    double start = 0.0;
  };

  /// One element of ModelStructure/Outputs, /Derivatives or /InitialUnknowns.
  struct Unknown {
    int index = 0;  // 1-based variable index
    bool hasDependencies = false;
    std::vector<int> dependencies;  // 1-based variable indices
  };

  /// Dependencies of a list of unknowns in compressed form: the entries of
  /// unknown k are dependency[startIndex[k]] .. dependency[startIndex[k + 1] - 1].
  struct DependencyArrays {
    std::vector<std::size_t> startIndex;
    std::vector<int> dependency;
  };

  /// Whether reading a file that failed may succeed when it is read again:
  /// `Passing` when it could not be opened or read for a reason outside the
  /// file (no file descriptor or memory left, an interrupted or failed
  /// read); `Lasting` when it is missing, not a regular file, not readable
  /// by this user, or not a model description, which stays so until
  /// someone changes it.
  enum class ReadFailure { Lasting, Passing };

  /// Reads the file whole, in time linear in its length; returns false and
  /// fills `error` with the reason and `failure` with its kind when it
  /// cannot be read or is not well-formed XML with an fmiModelDescription
  /// root that gives an fmiVersion. The reason does not name the file ("not
  /// well-formed XML at line 3, column 2 (mismatched tag)").
  ///
  /// A list of the model structure (of Unknown elements, or the entries of
  /// a "dependencies" attribute) longer than the variables declared before
  /// it is counted, not read, and refused (Lasting): each names a variable
  /// at most once. hasOverlongList() then tells that this was the reason.
  bool parse(const std::string& fileName, std::string& error, ReadFailure& failure);

  /// Whether the last parse refused a list of the model structure for its
  /// length (the reason says which one).
  bool hasOverlongList() const { return overlongList; }

  /// Only the root's fmiVersion attribute, the file read as `parse` reads
  /// it and parsed up to the root's start tag; empty, with the reason in
  /// `error` and its kind in `failure` as for `parse`, when the file cannot
  /// be read or gives no such attribute.
  static std::string readFmiVersion(const std::string& fileName, std::string& error,
                                    ReadFailure& failure);

  const std::string& getFmiVersion() const { return fmiVersion; }
  const std::string& getModelName() const { return modelName; }
  const std::string& getGuid() const { return guid; }
  long long getNumberOfEventIndicators() const { return numberOfEventIndicators; }
  bool hasModelExchange() const { return modelExchange; }
  bool hasCoSimulation() const { return coSimulation; }
  const std::string& getModelIdentifier() const { return modelIdentifier; }
  bool providesDirectionalDerivative() const { return directionalDerivative; }
  /// The Model Exchange capability completedIntegratorStepNotNeeded (false
  /// where the unit does not give it, as FMI 2.0 has it).
  bool completedIntegratorStepIsNotNeeded() const { return completedIntegratorStepNotNeeded; }
  /// The Model Exchange capability canGetAndSetFMUstate (false where the
  /// unit does not give it).
  bool keepsFmuStates() const { return canGetAndSetFMUstate; }
  const std::vector<ScalarVariable>& getVariables() const { return variables; }
  const std::vector<Unknown>& getOutputs() const { return outputs; }
  const std::vector<Unknown>& getDerivatives() const { return derivatives; }
  /// The unknowns of initialization mode, with their dependencies on its
  /// knowns (inputs, variables with initial="exact"); empty when the unit
  /// lists none.
  const std::vector<Unknown>& getInitialUnknowns() const { return initialUnknowns; }

 private:
  friend struct Fmi2ModelDescriptionParser;

  std::string fmiVersion;
  std::string modelName;
  std::string guid;
  long long numberOfEventIndicators = 0;
  bool modelExchange = false;
  bool coSimulation = false;
  std::string modelIdentifier;
  bool directionalDerivative = false;
  bool completedIntegratorStepNotNeeded = false;
  bool canGetAndSetFMUstate = false;
  std::vector<ScalarVariable> variables;
  std::vector<Unknown> outputs;
  std::vector<Unknown> derivatives;
  std::vector<Unknown> initialUnknowns;
  bool overlongList = false;
};
