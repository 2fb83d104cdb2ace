#include "model/fmi/FmiLoader.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <unordered_map>

#include "core/StringUtils.hpp"
#include "model/ModelLimits.hpp"
#include "model/fmi/Fmi2ModeDriver.hpp"
#include "model/fmi/Fmi2Unit.hpp"
#include "model/fmi/FmuExtraction.hpp"
#include "model/fmi/LastingFmiLoadError.hpp"

namespace fs = std::filesystem;
using Description = Fmi2ModelDescription;

namespace {

const std::string prefix = "Tevo FMI Loader: ";

// [A-Za-z_][A-Za-z0-9_]*
bool isCIdentifier(const std::string& text) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (text.empty() || !letter(text[0])) return false;
  for (char c : text) {
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

// A refusal of the unit that may pass when the unit is loaded again (the
// model loading tries such a load again after a pause), or one that stays.
[[noreturn]] void refuse(const std::string& message, bool mayPass) {
  if (mayPass) {
    throw std::runtime_error(message);
  }
  throw LastingFmiLoadError(message);
}

// A time in a message, to the last digit.
std::string timeText(double t) {
  std::ostringstream text;
  text.precision(17);
  text << t;
  return text.str();
}

// A failure's text without the loader's prefix, to follow another message.
std::string withoutPrefix(const std::string& failure) {
  return failure.compare(0, prefix.size(), prefix) == 0 ? failure.substr(prefix.size()) : failure;
}

// True when nothing stands at `path` (or a folder on the way is missing).
bool isMissing(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

// "'h' (variable 1)": a variable of the description by its 0-based index.
std::string variableText(const std::vector<Description::ScalarVariable>& variables, std::size_t v) {
  const std::string index = "variable " + std::to_string(v + 1);
  return variables[v].name.empty() ? index : "'" + variables[v].name + "' (" + index + ")";
}

// The unit counts its continuous states in its own code, and FMI 2.0 lists
// the derivative of each of them once under ModelStructure/Derivatives: a
// derivative listed twice, or a state whose derivative is left out, gives
// the unit a count of states other than its own, which it refuses at its
// first fmi2GetDerivatives with an error that names nothing. Refused here,
// naming the derivative and its state. `states[k]` is the state of the k-th
// listed derivative `derivatives[k]` (0-based variable indices). A variable
// with a `derivative` attribute counts as a state's derivative where both
// are continuous Reals and the variable it derives is a local or an output
// (a derivative of an input or a parameter is no state's).
void requireEachStateListedOnce(const std::vector<Description::ScalarVariable>& variables,
                                const std::vector<std::size_t>& derivatives,
                                const std::vector<std::size_t>& states, const std::string& unit) {
  const std::string remedy =
      " FMI 2.0 lists the derivative of every continuous state there exactly once: Tevo counts "
      "the unit's states from that list, and the unit refuses any other count "
      "(fmi2GetDerivatives).";
  std::unordered_map<std::size_t, std::size_t> listedAt;  // state -> its first derivative's place
  for (std::size_t k = 0; k < states.size(); ++k) {
    const auto listed = listedAt.emplace(states[k], k);
    if (listed.second)
      continue;
    const std::size_t first = derivatives[listed.first->second];
    const std::string what =
        first == derivatives[k]
            ? "the derivative " + variableText(variables, first) + " of the state " +
                  variableText(variables, states[k]) + " twice"
            : "two derivatives of the state " + variableText(variables, states[k]) + ", " +
                  variableText(variables, first) + " and " +
                  variableText(variables, derivatives[k]) + ",";
    throw std::runtime_error(prefix + "The FMU '" + unit + "' lists " + what +
                             " under ModelStructure/Derivatives." + remedy +
                             " Remove the repeated Unknown from that list in the unit's model "
                             "description and export the unit again.");
  }
  std::unordered_map<fmi2::ValueReference, std::size_t> listedReferences;
  for (std::size_t state : states)
    listedReferences.emplace(variables[state].valueReference, state);
  auto continuousReal = [](const Description::ScalarVariable& variable) {
    return variable.type == Description::BaseType::Real &&
           variable.variability == Description::Variability::Continuous;
  };
  for (std::size_t v = 0; v < variables.size(); ++v) {
    const Description::ScalarVariable& derivative = variables[v];
    if (derivative.derivativeOf < 1 ||
        static_cast<std::size_t>(derivative.derivativeOf) > variables.size() ||
        !continuousReal(derivative))
      continue;
    const std::size_t state = static_cast<std::size_t>(derivative.derivativeOf - 1);
    const Description::ScalarVariable& derived = variables[state];
    if (!continuousReal(derived) || (derived.causality != Description::Causality::Local &&
                                     derived.causality != Description::Causality::Output))
      continue;
    // An alias of a listed state (its value reference) is that state.
    if (listedAt.count(state) > 0 || listedReferences.count(derived.valueReference) > 0)
      continue;
    throw std::runtime_error(prefix + "The FMU '" + unit + "' does not list the derivative " +
                             variableText(variables, v) + " of the continuous state " +
                             variableText(variables, state) + " under ModelStructure/Derivatives." +
                             remedy + " Add <Unknown index=\"" + std::to_string(v + 1) +
                             "\"/> to that list in the unit's model description and export the "
                             "unit again.");
  }
}

// A file of the unit that exists must be a regular file (after symbolic
// links): opening a FIFO would block until someone writes to it.
void requireRegularFileIfPresent(const std::string& path, const char* what) {
  struct stat info;
  if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    throw std::runtime_error(prefix + "The " + what + " '" + path + "' is not a regular file.");
  }
}
}  // namespace

FmiLoader::FmiLoader(std::string path, double relativeTolerance,
                     const DeclaredStructureCheck& check)
    : relativeTolerance(relativeTolerance) {
  bool isArchive = false;
  resolvePath(path, isArchive);
  fmuFilePath = resolvedPath;
  extractionDirectory = resolvedPath;
  if (isArchive) {
    prepareExtractionDirectory();
  }
  importUnit();
  collectVariables();
  collectDependencies();
  // What the unit declares is counted before anything is built from it: a
  // unit that leaves its dependencies open is dense, and building its
  // structure costs memory and time quadratic in its states.
  if (check)
    check(declared);
  classifyStarts();
  checkOutputs();
  collectNames();
  readStartValues();
}

FmiLoader::~FmiLoader() = default;  // `unit` ends the instance as its life cycle allows

// One fmi2GetFMUstate of a unit, freed by the unit when it goes; with what
// the loader knew of the unit then.
class KeptUnitState {
 public:
  KeptUnitState(std::weak_ptr<Fmi2Unit> unit, Fmi2Unit::Mode mode,
                Fmi2ModeDriver::Standing standing, long timeEvents, double lastTimeEvent)
      : unit(std::move(unit)),
        mode(mode),
        standing(std::move(standing)),
        timeEvents(timeEvents),
        lastTimeEvent(lastTimeEvent) {}
  ~KeptUnitState() {
    // A unit that went first freed its instance, and its states with it.
    const std::shared_ptr<Fmi2Unit> owner = unit.lock();
    if (owner && state != nullptr) {
      try {
        owner->freeFMUstate(state);
      } catch (const std::exception&) {
        // a unit that answered fmi2Fatal takes no call, this one included
      }
    }
  }
  KeptUnitState(const KeptUnitState&) = delete;
  KeptUnitState& operator=(const KeptUnitState&) = delete;

  std::weak_ptr<Fmi2Unit> unit;
  fmi2::FMUstate state = nullptr;
  Fmi2Unit::Mode mode;
  Fmi2ModeDriver::Standing standing;
  long timeEvents;
  double lastTimeEvent;
};

std::shared_ptr<const KeptUnitState> FmiLoader::keepUnitState() {
  if (!keepsStates)
    throw std::logic_error("Tevo FMI Loader: the unit keeps no states");
  // A unit in its error state takes nothing but fmi2Reset: it is restarted
  // by its next evaluation, and hands out no state before.
  if (unit->erred())
    return nullptr;
  auto kept = std::make_shared<KeptUnitState>(unit, unit->mode(), driver->standing(),
                                              timeEventsOfStage, lastTimeEventTime);
  try {
    check(unit->getFMUstate(kept->state), "fmi2GetFMUstate");
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(prefix + "The FMU '" + resolvedPath +
                             "' did not hand out its state at time " + timeText(time) + ": " +
                             withoutPrefix(e.what()));
  }
  return kept;
}

void FmiLoader::returnToUnitState(const KeptUnitState& kept) {
  try {
    // FMI 2.0 takes nothing but fmi2Reset from a unit in its error state.
    if (unit->erred())
      restart();
    check(unit->setFMUstate(kept.state, kept.mode), "fmi2SetFMUstate");
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(prefix + "The FMU '" + resolvedPath +
                             "' did not take back the state it handed out: " +
                             withoutPrefix(e.what()));
  }
  driver->standAt(kept.standing);
  timeEventsOfStage = kept.timeEvents;
  lastTimeEventTime = kept.lastTimeEvent;
}

// ---------------------------------------------------------------------------
// Construction

void FmiLoader::resolvePath(const std::string& path, bool& isArchive) {
  // The system would open the path only up to a NUL in it; every later
  // message names the path, which then holds none.
  if (path.find('\0') != std::string::npos) {
    throw std::runtime_error(prefix + "FMU path holds a NUL character (shown here as \\0): '" +
                             visibleText(path) + "'.");
  }
  std::error_code ec;
  fs::path absolute = fs::absolute(fs::path(path), ec);
  if (ec) {
    throw std::runtime_error(prefix + "Error resolving FMU path '" + path + "': " + ec.message());
  }
  resolvedPath = absolute.lexically_normal().string();

  bool exists = fs::exists(resolvedPath, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    throw std::runtime_error(prefix + "Error checking FMU path '" + resolvedPath +
                             "': " + ec.message());
  }
  if (!exists) {
    throw std::runtime_error(prefix + "FMU path does not exist: '" + resolvedPath + "'.");
  }
  std::error_code ecFile, ecDirectory;
  bool regular = fs::is_regular_file(resolvedPath, ecFile);
  bool directory = fs::is_directory(resolvedPath, ecDirectory);
  if (ecFile || ecDirectory) {
    throw std::runtime_error(prefix + "Error determining FMU path type for '" + resolvedPath +
                             "': " + (ecFile ? ecFile : ecDirectory).message());
  }
  if (!regular && !directory) {
    throw std::runtime_error(prefix + "FMU path is neither a regular file nor a directory: '" +
                             resolvedPath + "'.");
  }
  isArchive = regular;
}

// See FmuExtraction for how the directory is shared and when it is trusted.
void FmiLoader::prepareExtractionDirectory() {
  if (resolvedPath.size() < 4 || resolvedPath.compare(resolvedPath.size() - 4, 4, ".fmu") != 0) {
    throw std::runtime_error(prefix +
                             "FMU path points to a regular file, but it does not end with "
                             "'.fmu': '" +
                             resolvedPath + "'.");
  }
  extractionDirectory = FmuExtraction::prepare(resolvedPath, hashFmuFile(resolvedPath));
}

void FmiLoader::importUnit() {
  std::string error;
  Description::ReadFailure failure = Description::ReadFailure::Lasting;
  const std::string file = extractionDirectory + "/modelDescription.xml";
  requireRegularFileIfPresent(file, "model description");
  bool parsed = description.parse(file, error, failure);
  if (parsed && description.getFmiVersion().compare(0, 2, "2.") != 0) {
    parsed = false;
    failure = Description::ReadFailure::Lasting;
    error = "fmiVersion is '" + description.getFmiVersion() + "', not 2.0";
  }
  if (!parsed && description.hasOverlongList()) {
    // Well-formed, but a list of its model structure repeats itself: the
    // unit's own description is wrong, at every attempt.
    refuse(prefix + "The FMU '" + resolvedPath + "' is refused: " + error +
               ". Correct that list in the unit's model description and export the unit again.",
           false);
  }
  if (!parsed) {
    // The first line is the loader's start-up failure; the second tells the
    // user what is wrong with the file.
    refuse(prefix + "Error parsing XML, exiting!\n'" + file + "': " + error + ".",
           failure == Description::ReadFailure::Passing);
  }
  if (!description.hasModelExchange()) {
    throw std::runtime_error(prefix + "Only ME 2.0 is supported by this code!");
  }
  // The identifier becomes a file name below the unit's folder; anything but
  // a C identifier (as FMI 2.0 demands) could name a library elsewhere.
  const std::string& identifier = description.getModelIdentifier();
  if (!isCIdentifier(identifier)) {
    throw std::runtime_error(prefix + "The modelIdentifier '" + identifier +
                             "' is not a C identifier; refusing to load a library by it.");
  }
  if (!description.providesDirectionalDerivative()) {
    throw std::runtime_error(
        prefix +
        "FMU does not provide directional derivatives. Please check the FMU export settings.");
  }
  const std::string library = Fmi2Unit::libraryPath(extractionDirectory, identifier);
  requireRegularFileIfPresent(library, "unit's library");
  const std::string noLoadingMechanism =
      prefix + "Could not create the DLL loading mechanism (C-API test)!";
  if (isMissing(library)) {
    throw LastingFmiLoadError(noLoadingMechanism +
                              "\nThe unit holds no library for 64-bit Linux: '" + library +
                              "' does not exist.");
  }
  try {
    unit = std::make_shared<Fmi2Unit>(extractionDirectory, identifier);
  } catch (const Fmi2Unit::LoadError& e) {
    // A library that is there but does not load may be one that is still
    // being written, or the process may lack memory or file descriptors for
    // the moment; a library that lacks a function stays so.
    refuse(noLoadingMechanism + "\n" + e.what(), !e.isLasting());
  }
  if (!unit->instantiate("ModelInstance", description.getGuid(),
                         Fmi2Unit::fileUri(extractionDirectory + "/resources"))) {
    // What the unit logged says why (a GUID that does not match its own,
    // most often).
    throw std::runtime_error(prefix + "Could not instantiate the FMU model. The FMU '" +
                             resolvedPath +
                             "' returned no instance from fmi2Instantiate with the GUID of its "
                             "model description, '" +
                             description.getGuid() + "'." + unit->takeUnitMessages());
  }
}

void FmiLoader::collectVariables() {
  const std::vector<Description::ScalarVariable>& variables = description.getVariables();
  auto variableAt = [&](int oneBasedIndex, const char* list) -> std::size_t {
    if (oneBasedIndex < 1 || static_cast<std::size_t>(oneBasedIndex) > variables.size()) {
      throw std::runtime_error(prefix + "The model structure lists variable index " +
                               std::to_string(oneBasedIndex) + " among the " + list +
                               ", but the unit has " + std::to_string(variables.size()) +
                               " variables.");
    }
    return static_cast<std::size_t>(oneBasedIndex - 1);
  };
  auto requireReal = [&](std::size_t v, const char* role) {
    if (variables[v].type != Description::BaseType::Real) {
      throw std::runtime_error(prefix + "The " + role + " '" + variables[v].name +
                               "' is not of type Real; Tevo handles Real " + role + "s only.");
    }
  };

  for (const Description::Unknown& output : description.getOutputs()) {
    outputVariables.push_back(variableAt(output.index, "outputs"));
  }
  numOutputs = outputVariables.size();
  outputValues.assign(numOutputs, 0.0);
  outputAnsweredAt.assign(numOutputs, kNeverAnswered);
  if (numOutputs == 0) {
    throw std::runtime_error(prefix +
                             "No output variable was found in model! m_numberOutputVariables=0! "
                             "\n Please define variable with causality=output \n E.g. y=x \n");
  }
  for (std::size_t v : outputVariables) {
    requireReal(v, "output");
    outputsVr.push_back(variables[v].valueReference);
  }

  for (std::size_t v = 0; v < variables.size(); ++v) {
    if (variables[v].causality == Description::Causality::Input) {
      inputVariables.push_back(v);
    }
  }
  numInputs = inputVariables.size();
  if (numInputs == 0) {
    throw std::runtime_error(
        "No variable has causality=input in the FMU's model description xml! Tevo needs at "
        "least one input: the inputs are the model's parameters, which the PROFILE and "
        "TIME_INVARIANT parameters of a stage set. Declare each quantity to be optimised or set "
        "(a control u, say) as a variable of type Real with causality=\"input\", and export the "
        "unit again.");
  }
  for (std::size_t v : inputVariables) {
    requireReal(v, "input");
    inputsVr.push_back(variables[v].valueReference);
  }

  for (const Description::Unknown& derivative : description.getDerivatives()) {
    std::size_t v = variableAt(derivative.index, "derivatives");
    requireReal(v, "derivative");
    if (variables[v].derivativeOf == 0) {
      throw std::runtime_error(prefix + "The derivative '" + variables[v].name +
                               "' does not name the state it is the derivative of.");
    }
    std::size_t state = variableAt(variables[v].derivativeOf, "states");
    requireReal(state, "state");
    derivativeVariables.push_back(v);
    stateVariables.push_back(state);
    derivativesVr.push_back(variables[v].valueReference);
    statesVr.push_back(variables[state].valueReference);
  }
  requireEachStateListedOnce(variables, derivativeVariables, stateVariables, resolvedPath);
  numDerivatives = derivativeVariables.size();
  numStates = stateVariables.size();
  if (numStates == 0) {
    throw std::runtime_error(prefix +
                             "The unit has no state derivatives; Tevo needs at least one "
                             "continuous state.");
  }
  numStatesAndOutputs = numStates + numOutputs;

  statesAndInputsVr = statesVr;
  statesAndInputsVr.insert(statesAndInputsVr.end(), inputsVr.begin(), inputsVr.end());
  derivativesAndOutputsVr = derivativesVr;
  derivativesAndOutputsVr.insert(derivativesAndOutputsVr.end(), outputsVr.begin(), outputsVr.end());
  statesAndOutputsVr = statesVr;
  statesAndOutputsVr.insert(statesAndOutputsVr.end(), outputsVr.begin(), outputsVr.end());
  directionalDerivatives.assign(numStates + numOutputs, 0.0);
  seed.assign(numStates + numInputs, 0.0);
  derivativeValues.assign(numStates, 0.0);
  derivativeAnsweredAt.assign(numStates, kNeverAnswered);
  const long long eventIndicators = description.getNumberOfEventIndicators();
  if (!isModelCountInRange(eventIndicators)) {
    throw std::runtime_error(prefix + "The model description gives numberOfEventIndicators=" +
                             std::to_string(eventIndicators) + "; " + modelCountRange() + ".");
  }
  numEventIndicators = static_cast<std::uint64_t>(eventIndicators);

  // A dependency must name a variable; FMI 2.0 has no "0 = everything" entry
  // in these lists that this system could use.
  for (const std::vector<Description::Unknown>* unknowns :
       {&description.getDerivatives(), &description.getOutputs()}) {
    for (const Description::Unknown& unknown : *unknowns) {
      for (int d : unknown.dependencies) {
        variableAt(d, "dependencies");
      }
    }
  }
}

// FMI 2.0 reads a derivative or an output without a "dependencies" attribute
// as depending on every known, and many exporting tools leave it out. Such an
// unknown gets every state and every input, so that its row of the Jacobian
// is complete; taken as depending on nothing, its row would lose every entry
// but its own and the Jacobian would be wrong. An empty attribute
// (dependencies="") says that it depends on none. A dependency names a state
// or an input by its value reference (the first one that has it; an alias
// of a state names that state), or the independent variable; any other
// variable (a local, a parameter, another output) is dropped.
void FmiLoader::collectDependencies() {
  const std::vector<Description::ScalarVariable>& variables = description.getVariables();
  const std::size_t columns = numStatesAndOutputs + numInputs;
  constexpr int kNoKnown = -1;
  constexpr int kTime = -2;
  // 1. The combined column of every variable that can be a known, in one
  // pass over the variables.
  std::unordered_map<fmi2::ValueReference, int> stateColumn, inputColumn;
  for (std::size_t j = 0; j < numStates; ++j)
    stateColumn.emplace(statesVr[j], static_cast<int>(j));
  for (std::size_t u = 0; u < numInputs; ++u)
    inputColumn.emplace(inputsVr[u], static_cast<int>(numStatesAndOutputs + u));
  std::vector<int> column(variables.size(), kNoKnown);
  for (std::size_t v = 0; v < variables.size(); ++v) {
    const Description::ScalarVariable& variable = variables[v];
    if (variable.causality == Description::Causality::Independent) {
      column[v] = kTime;
      continue;
    }
    const auto& known =
        variable.causality == Description::Causality::Input ? inputColumn : stateColumn;
    const auto found = known.find(variable.valueReference);
    if (found != known.end())
      column[v] = found->second;
  }

  // 2. The rows, derivatives first.
  std::size_t openDerivatives = 0, openOutputs = 0;
  rowStart.assign(1, 0);
  auto addRow = [&](const Description::Unknown& unknown) {
    rowOpen.push_back(unknown.hasDependencies ? 0 : 1);
    // The time is no column: every unit gets it (setPoint).
    if (unknown.hasDependencies) {
      for (int d : unknown.dependencies) {
        const int c = column[static_cast<std::size_t>(d - 1)];
        if (c >= 0)
          rowColumns.push_back(c);
      }
    }
    rowStart.push_back(rowColumns.size());
    return unknown.hasDependencies ? 0 : 1;
  };
  for (const Description::Unknown& derivative : description.getDerivatives())
    openDerivatives += addRow(derivative);
  for (const Description::Unknown& output : description.getOutputs())
    openOutputs += addRow(output);

  // 3. What the unit declares: the nonzeros of dF/d(x, p), a row's columns
  // counted once each (stamped with the row), an output row's own column
  // beside its dependencies.
  declared.model = "the FMU '" + resolvedPath + "'";
  declared.states = static_cast<long long>(numStatesAndOutputs);
  declared.parameters = static_cast<long long>(numInputs);
  std::vector<std::size_t> stamp(columns, static_cast<std::size_t>(-1));
  for (std::size_t i = 0; i + 1 < rowStart.size(); ++i) {
    const unsigned long long own = i < numStates ? 0 : 1;
    unsigned long long count = own;
    if (rowOpen[i]) {
      count += numStates + numInputs;
    } else {
      for (std::size_t e = rowStart[i]; e < rowStart[i + 1]; ++e) {
        std::size_t& mark = stamp[static_cast<std::size_t>(rowColumns[e])];
        if (mark != i) {
          mark = i;
          ++count;
        }
      }
    }
    declared.nonZeros += count;
    declared.widestRow = std::max(declared.widestRow, static_cast<long long>(count));
  }
  if (openDerivatives + openOutputs > 0) {
    declared.dense = std::to_string(openDerivatives) + " of its " + std::to_string(numStates) +
                     " derivatives and " + std::to_string(openOutputs) + " of its " +
                     std::to_string(numOutputs) +
                     " outputs carry no \"dependencies\" attribute, which FMI 2.0 reads as "
                     "depending on every one of its " +
                     std::to_string(numStates) + " states and " + std::to_string(numInputs) +
                     " inputs";
    declared.remedy =
        "List what each derivative and output depends on in the unit's model description "
        "(the \"dependencies\" attribute of each Unknown under ModelStructure); most exporting "
        "tools write it when asked to.";
  }
}

// An output that depends on nothing (dependencies="") is an algebraic
// state whose row holds its own column alone: y_k - (the unit's value) = 0.
// FMI 2.0 gives that to a discrete output, which changes at events only (a
// price schedule, a counter of the unit's events): it is accepted, and
// takes the unit's value after every event. A continuous output described
// so, or a constant one, is refused: such a description most often leaves
// out what the output depends on, and the Jacobian would lack it.
void FmiLoader::checkOutputs() const {
  const std::vector<Description::ScalarVariable>& variables = description.getVariables();
  for (std::size_t k = 0; k < numOutputs; ++k) {
    const Description::ScalarVariable& output = variables[outputVariables[k]];
    const Description::Unknown& listed = description.getOutputs()[k];
    const bool discrete = output.variability == Description::Variability::Discrete;
    const bool noDependencies = listed.hasDependencies && listed.dependencies.empty() && !discrete;
    bool constant = output.variability == Description::Variability::Constant;
    if (noDependencies || constant) {
      throw std::runtime_error(
          prefix + "output '" + (output.name.empty() ? std::string("<unnamed>") : output.name) +
          "' is structurally unsuitable for block initialization. " + "The FMU marks it as " +
          (constant ? "constant" : "an output with no structural dependencies") +
          ", so Tevo cannot build a non-empty algebraic Jacobian block from it. " +
          (constant ? std::string("Either remove the 'output' classification, make the variable "
                                  "structurally dependent, or exclude it from the algebraic "
                                  "initialization set.")
                    : missingDependenciesRemedy(k)));
    }
  }
}

// What the unit must declare for output k, whose "dependencies" attribute is
// empty. An output that is a continuous state (the state itself or an alias
// of it: the same value reference) depends on that state; FMI 2.0 counts the
// states among the knowns an output depends on.
std::string FmiLoader::missingDependenciesRemedy(std::size_t k) const {
  const std::vector<Description::ScalarVariable>& variables = description.getVariables();
  const fmi2::ValueReference reference = outputsVr[k];
  for (std::size_t j = 0; j < numStates; ++j) {
    if (statesVr[j] == reference) {
      const std::string index = std::to_string(stateVariables[j] + 1);
      return "It is the continuous state '" + variables[stateVariables[j]].name + "' (variable " +
             index + "), so the unit must declare dependencies=\"" + index +
             "\" for it under ModelStructure/Outputs: a state output depends on its state.";
    }
  }
  return "The unit must list in its \"dependencies\" attribute under ModelStructure/Outputs the "
         "states and inputs it depends on (and the independent variable, where it follows the "
         "time), or leave the attribute out, which FMI 2.0 reads as depending on all of them; "
         "an output that changes at events only is declared with variability=\"discrete\", "
         "and then depends on nothing.";
}

void FmiLoader::collectNames() {
  const std::vector<Description::ScalarVariable>& variables = description.getVariables();
  for (std::size_t v : stateVariables) {
    stateAndOutputNames.push_back(variables[v].name);
  }
  for (std::size_t v : outputVariables) {
    const std::string& name = variables[v].name;
    if (name == "CPUtime" || name == "EventCounter") {
      throw std::invalid_argument("Please do not use '" + name +
                                  "' as variable name. Please change the name. \n");
    }
    stateAndOutputNames.push_back(name);
  }
  for (std::size_t v : inputVariables) {
    inputNames.push_back(variables[v].name);
  }
}

// FMI 2.0 lets an importer set a state before the initialization only where
// its `initial` is "exact" (a known of initialization mode) or "approx" (a
// guess, before initialization mode only, which the unit's initialization
// may move). A state with initial="calculated" is the unit's own, as is one
// that gives neither `initial` nor a start value, which FMI 2.0 reads as
// calculated. One that gives a start value and no `initial` is taken as
// given, as units of older tools describe states they take from the
// importer: such a unit has always been run so.
void FmiLoader::classifyStarts() {
  const std::vector<Description::ScalarVariable>& variables = description.getVariables();
  for (std::size_t j = 0; j < numStates; ++j) {
    const Description::ScalarVariable& state = variables[stateVariables[j]];
    const bool calculated = state.initial == Description::Initial::Calculated ||
                            (state.initial == Description::Initial::Unspecified && !state.hasStart);
    if (calculated || state.initial == Description::Initial::Approx) {
      calculatedStates.push_back(j);
      calculatedStatesVr.push_back(statesVr[j]);
      if (!calculated) {
        approxStates.push_back(j);
        approxStatesVr.push_back(statesVr[j]);
      }
      continue;
    }
    knownStates.push_back(j);
    initialKnownsVr.push_back(statesVr[j]);
  }
  initialKnownsVr.insert(initialKnownsVr.end(), inputsVr.begin(), inputsVr.end());
  // The knowns to seed: those that an initial unknown the unit calculates
  // depends on; all of them where one of those leaves its dependencies open
  // (or the unit lists no initial unknowns).
  knownSeeded.assign(initialKnownsVr.size(), 0);
  for (std::size_t j : calculatedStates) {
    const std::size_t variable = stateVariables[j] + 1;  // 1-based
    const Description::Unknown* listed = nullptr;
    for (const Description::Unknown& unknown : description.getInitialUnknowns()) {
      if (unknown.index > 0 && static_cast<std::size_t>(unknown.index) == variable) {
        listed = &unknown;
        break;
      }
    }
    if (listed == nullptr || !listed->hasDependencies) {
      std::fill(knownSeeded.begin(), knownSeeded.end(), 1);
      break;
    }
    for (int dependency : listed->dependencies) {
      if (dependency < 1 || static_cast<std::size_t>(dependency) > variables.size())
        continue;
      const fmi2::ValueReference reference =
          variables[static_cast<std::size_t>(dependency - 1)].valueReference;
      for (std::size_t k = 0; k < initialKnownsVr.size(); ++k)
        if (initialKnownsVr[k] == reference)
          knownSeeded[k] = 1;
    }
  }
  initialDerivatives.assign(calculatedStates.size() * initialKnownsVr.size(), 0.0);
  startGiven.assign(calculatedStates.size(), 0);
  knownValues.resize(knownStates.size());
  calculatedValues.resize(calculatedStates.size());
  knownSeed.assign(initialKnownsVr.size(), 0.0);
}

bool FmiLoader::calculatesStartOf(int j) const {
  return j >= 0 && std::find(calculatedStates.begin(), calculatedStates.end(),
                             static_cast<std::size_t>(j)) != calculatedStates.end();
}

bool FmiLoader::takesStartOf(int j) const {
  return !calculatesStartOf(j) || unit->setsContinuousStates() ||
         std::find(approxStates.begin(), approxStates.end(), static_cast<std::size_t>(j)) !=
             approxStates.end();
}

void FmiLoader::takeInitialDerivatives() {
  const std::size_t rows = calculatedStates.size();
  const std::size_t knowns = initialKnownsVr.size();
  std::fill(initialDerivatives.begin(), initialDerivatives.end(), 0.0);
  // One directional derivative per known that a calculated state depends
  // on: column k of d(calculated)/d(knowns).
  for (std::size_t k = 0; k < knowns; ++k) {
    if (!knownSeeded[k])
      continue;
    knownSeed[k] = 1.0;
    const int status = unit->getDirectionalDerivative(
        calculatedStatesVr.data(), rows, initialKnownsVr.data(), knowns,
        knownSeed.data(), calculatedValues.data());
    knownSeed[k] = 0.0;
    check(status, "fmi2_import_get_directional_derivative");
    for (std::size_t i = 0; i < rows; ++i)
      initialDerivatives[i * knowns + k] = calculatedValues[i];
  }
}

void FmiLoader::takeGuessDerivatives() {
  guessDerivativesDue = false;
  const std::size_t rows = calculatedStates.size();
  const std::size_t guesses = approxStates.size();
  guessDerivatives.assign(rows * guesses, 0.0);
  movedGuess = lastStart;
  guessUp.resize(rows);
  // The step balances the truncation of the central difference, h^2 |g'''|
  // / 6, against what the unit's answers hold of its own tolerance where
  // its initialization iterates, tol |g| / h: h = tol^(1/3) of the guess's
  // scale (eps where the unit is given a tighter tolerance).
  const double tolerance = std::max(relativeTolerance, std::numeric_limits<double>::epsilon());
  for (std::size_t a = 0; a < guesses; ++a) {
    const std::size_t j = approxStates[a];
    if (!lastGiven[j])
      continue;
    const double guess = lastStart[j];
    const double step = std::cbrt(tolerance) * std::max(1.0, std::abs(guess));
    const double up = guess + step;
    const double down = guess - step;
    try {
      // Up first, into guessUp; then down, into calculatedValues, where
      // each initialization leaves what the unit calculated.
      for (int side = 0; side < 2; ++side) {
        movedGuess[j] = side == 0 ? up : down;
        initializeUnit(movedGuess.data(), lastInputs.data(), lastGiven.data(), false,
                       lastStartTime);
        if (side == 0)
          std::copy(calculatedValues.begin(), calculatedValues.end(), guessUp.begin());
      }
    } catch (const std::runtime_error& e) {
      std::ostringstream value;
      value.precision(17);
      value << movedGuess[j];
      movedGuess[j] = guess;
      const std::string failure = withoutPrefix(e.what());
      // The failure said is the unit's in that initialization; a unit that
      // fails to start again is restarted by its next evaluation, which
      // then says so.
      try {
        restart();
      } catch (const std::exception&) {
      }
      throw std::runtime_error(prefix + "The FMU '" + resolvedPath +
                               "' failed in the initialization Tevo runs again, from the guess " +
                               value.str() + " of its approx state '" + stateAndOutputNames[j] +
                               "', to differentiate the states it calculates with respect to "
                               "that guess: " +
                               failure);
    }
    movedGuess[j] = guess;
    for (std::size_t i = 0; i < rows; ++i)
      guessDerivatives[i * guesses + a] = (guessUp[i] - calculatedValues[i]) / (up - down);
  }
  // The unit back where the stage starts: the next evaluation sends it its
  // whole point again.
  restart();
}

bool FmiLoader::deriveCalculatedStarts(int columns, double* stateDirections, int nX,
                                       const double* inputDirections) {
  if (guessDerivativesDue)
    takeGuessDerivatives();
  bool finite = true;
  const std::size_t knowns = initialKnownsVr.size();
  const std::size_t guesses = approxStates.size();
  const bool throughGuesses = !guessDerivatives.empty();
  const std::size_t stride = static_cast<std::size_t>(nX);
  for (int c = 0; c < columns; ++c) {
    double* column = stateDirections + stride * static_cast<std::size_t>(c);
    const double* inputs = inputDirections + numInputs * static_cast<std::size_t>(c);
    for (std::size_t i = 0; i < calculatedStates.size(); ++i) {
      if (startGiven[i])
        continue;
      const double* derivatives = initialDerivatives.data() + i * knowns;
      double sum = 0.0;
      for (std::size_t k = 0; k < knownStates.size(); ++k)
        sum += derivatives[k] * column[knownStates[k]];
      for (std::size_t u = 0; u < numInputs; ++u)
        sum += derivatives[knownStates.size() + u] * inputs[u];
      if (throughGuesses) {
        const double* throughGuess = guessDerivatives.data() + i * guesses;
        for (std::size_t a = 0; a < guesses; ++a)
          if (lastGiven[approxStates[a]])
            sum += throughGuess[a] * column[approxStates[a]];
      }
      column[calculatedStates[i]] = sum;
      finite = finite && std::isfinite(sum);
    }
  }
  return finite;
}

void FmiLoader::readStartValues() {
  startValues.assign(numStates + numOutputs, 0.0);
  inputStartValues.assign(numInputs, 0.0);
  startInitialization();
  check(unit->getReal(statesAndOutputsVr.data(), statesAndOutputsVr.size(), startValues.data()),
        "get initial states");
  check(unit->getReal(inputsVr.data(), inputsVr.size(), inputStartValues.data()),
        "get initial parameters");
  check(unit->exitInitializationMode(), "exit initialization mode");

  // The unit holds its own start in event mode; nothing else is called
  // until an evaluation or a restart needs it.
  const std::vector<Description::ScalarVariable>& variables = description.getVariables();
  std::vector<char> continuousInputs;
  for (std::size_t v : inputVariables)
    continuousInputs.push_back(
        variables[v].variability == Description::Variability::Continuous ? 1 : 0);
  driver = std::make_unique<Fmi2ModeDriver>(*unit, statesVr, inputsVr, continuousInputs);
  keepsStates = description.keepsFmuStates() && unit->exportsStateCalls();
  if (keepsStates)
    unit->allowEarlierStates();
  driver->holds(startValues.data(), inputStartValues.data(), 0.0);
  lastStart.assign(startValues.begin(), startValues.begin() + static_cast<std::ptrdiff_t>(numStates));
  lastInputs = inputStartValues;
  lastGiven.assign(numStates, 0);
  heldStart.resize(numStates);
}

// ---------------------------------------------------------------------------
// Queries

void FmiLoader::getStartValues(double* x, double* p, int& nX, int& nP, int& nC) const {
  std::copy(startValues.begin(), startValues.end(), x);
  std::copy(inputStartValues.begin(), inputStartValues.end(), p);
  nX = getNumStatesAndOutputs();
  nP = getNumInputs();
  nC = getNumEventIndicators();
}

void FmiLoader::getStateAndOutputNames(std::vector<std::string>& names) const {
  names.clear();
  names.insert(names.end(), stateAndOutputNames.begin(), stateAndOutputNames.end());
}

void FmiLoader::getInputNames(std::vector<std::string>& names) const {
  names.clear();
  names.insert(names.end(), inputNames.begin(), inputNames.end());
}

void FmiLoader::getAllVariableNames(std::vector<std::string>& names) const {
  getStateAndOutputNames(names);
  names.insert(names.end(), inputNames.begin(), inputNames.end());
}

void FmiLoader::getDependencyRows(std::vector<std::vector<int>>& rows) const {
  const int numX = static_cast<int>(numStatesAndOutputs);
  const int numP = static_cast<int>(numInputs);
  rows.assign(numStatesAndOutputs, std::vector<int>());
  for (std::size_t i = 0; i < numStatesAndOutputs; ++i) {
    std::vector<int>& row = rows[i];
    const bool state = i < numStates;
    // An output row's own column; a state row's is its derivative's, the
    // last column of all.
    const int own = state ? numX + numP + static_cast<int>(i) : static_cast<int>(i);
    if (rowOpen[i]) {
      row.reserve(numStates + numInputs + 1);
      for (int j = 0; j < static_cast<int>(numStates); ++j)
        row.push_back(j);
      if (!state)
        row.push_back(own);
      for (int u = 0; u < numP; ++u)
        row.push_back(numX + u);
    } else {
      row.assign(rowColumns.begin() + static_cast<std::ptrdiff_t>(rowStart[i]),
                 rowColumns.begin() + static_cast<std::ptrdiff_t>(rowStart[i + 1]));
      if (!state)
        row.push_back(own);
      std::sort(row.begin(), row.end());
      row.erase(std::unique(row.begin(), row.end()), row.end());
    }
    if (state)
      row.push_back(own);
  }
}

// ---------------------------------------------------------------------------
// Evaluations

void FmiLoader::check(int status, const char* step) {
  lastStatus = status;
  unit->check(status, step);
}

void FmiLoader::checkFmiStatus(int status, const std::string& step) {
  const std::string failure = Fmi2Unit::failureText(status, step);
  if (!failure.empty())
    throw std::runtime_error(failure);
}

void FmiLoader::setPoint(const double* x, const double* p) {
  try {
    // A unit that refused fmi2SetContinuousStates is not called again where
    // its states must move: nothing FMI 2.0 allows would move them.
    if (!driver->statesRefusal().empty() && driver->statesDiffer(x))
      throw std::runtime_error(driver->statesRefusal());
    if (driver->setsStatesInEventMode() && !toldStatesInEventMode && driver->statesDiffer(x)) {
      toldStatesInEventMode = true;
      tell(prefix + "The FMU '" + resolvedPath + "' does not export " +
           unit->missingContinuousTimeCalls() +
           ", which FMI 2.0 gives to set a continuous state after the initialization: Tevo sets "
           "its states by fmi2SetReal in event mode, which a unit that keeps to FMI 2.0 "
           "refuses.");
    }
    if (unit->erred())
      restart();
    // A refusal changes for good how the unit is driven (its inputs in
    // event mode), so the point is sent at most twice.
    for (int attempt = 0; driver->send(x, p, time, true) != Fmi2ModeDriver::Outcome::Sent;
         ++attempt) {
      if (attempt == 1)
        throw std::logic_error("Tevo FMI Loader: the unit refused its inputs in event mode too");
      if (!toldInputRefusal) {
        toldInputRefusal = true;
        tell(inputRefusalNotice());
      }
      restart();
    }
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(pointNotTakenMessage(x, p, e.what()));
  }
  if (!unit->setsTime() && !toldTimeNotSet && time != lastStartTime) {
    toldTimeNotSet = true;
    tell(prefix + "The FMU '" + resolvedPath +
         "' does not export fmi2SetTime, and its outputs or derivatives may depend on the "
         "time: it is evaluated at the start time of its stage whatever the time of the "
         "evaluation.");
  }
}

void FmiLoader::tell(const std::string& text) const {
  if (noticeSink)
    noticeSink(text);
}

// "Tevo FMI Loader: The FMU '<path>' refused its continuous input 'mu' in
// continuous-time mode, where FMI 2.0 lets it be set (FMI status 'error' in
// function: fmi2_import_set_real\nThe unit logged: ...)\nTevo sets the
// unit's inputs in event mode from now on, entering event mode wherever one
// changes."
std::string FmiLoader::inputRefusalNotice() const {
  std::string names;
  for (std::size_t u : driver->refusedInputs())
    names += (names.empty() ? "'" : ", '") + inputNames[u] + "'";
  const std::string& refusal = driver->refusal();
  const std::string reason =
      refusal.compare(0, prefix.size(), prefix) == 0 ? refusal.substr(prefix.size()) : refusal;
  return prefix + "The FMU '" + resolvedPath + "' refused its continuous input" +
         (driver->refusedInputs().size() == 1 ? " " : "s ") + names +
         " in continuous-time mode, where FMI 2.0 lets it be set (" + reason +
         ")\nTevo sets the unit's inputs in event mode from now on, entering event mode "
         "wherever one changes.";
}

bool FmiLoader::declaresDiscreteStates() const {
  for (const Description::ScalarVariable& variable : description.getVariables())
    if (variable.variability == Description::Variability::Discrete &&
        (variable.causality == Description::Causality::Local ||
         variable.causality == Description::Causality::Output))
      return true;
  return false;
}

bool FmiLoader::needsCompletedIntegratorSteps() const {
  return unit->completesIntegratorSteps() && !description.completedIntegratorStepIsNotNeeded() &&
         !driver->setsStatesInEventMode();
}

bool FmiLoader::completeIntegratorStep(const double* x, const double* p) {
  setPoint(x, p);
  try {
    return driver->completeStep();
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(prefix + "The FMU '" + resolvedPath +
                             "' did not complete the integrator step at time " +
                             timeText(time) + ": " + withoutPrefix(e.what()));
  }
}

bool FmiLoader::runEvent(double* x, const double* p) {
  // An event at or past the time the unit announced is its time event: the
  // integration stopped there for the unit alone.
  const double announced = driver->nextEventTime();
  if (time >= announced) {
    if (timeEventsOfStage >= kMaxTimeEventsPerStage)
      throw std::runtime_error(endlessTimeEventsMessage(announced));
    ++timeEventsOfStage;
    lastTimeEventTime = time;
  }
  setPoint(x, p);
  try {
    return driver->runEvent(x);
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(prefix + "The FMU '" + resolvedPath + "' did not run its event at time " +
                             timeText(time) + ": " + withoutPrefix(e.what()));
  }
}

// "Tevo FMI Loader: The FMU '<path>' did not run its time event at time
// 2.0000000000000001e-10, announced for 2.0000000000000001e-10: it would be
// its time event 100001 since its stage started at time 0, 1.0000000000000001e-11
// after the one before (at time 1.9e-10). ..."
std::string FmiLoader::endlessTimeEventsMessage(double announced) const {
  return prefix + "The FMU '" + resolvedPath + "' did not run its time event at time " +
         timeText(time) + ", announced for " + timeText(announced) +
         ": it would be its time event " + std::to_string(timeEventsOfStage + 1) +
         " since its stage started at time " + timeText(lastStartTime) + ", " +
         timeText(announced - lastTimeEventTime) + " after the one before (at time " +
         timeText(lastTimeEventTime) + "). Tevo runs at most " +
         std::to_string(kMaxTimeEventsPerStage) +
         " time events in a stage and takes a unit that announces more for one whose events do "
         "not end, each announced a hair ahead of the last. Check the next event time the unit "
         "announces in fmi2NewDiscreteStates (nextEventTime); a unit whose events are this many "
         "runs in shorter stages, each of which restarts it.";
}

double FmiLoader::nextTimeEvent() const {
  return driver->nextEventTime();
}

void FmiLoader::evaluateResidualTimeDerivatives(double* out, const double* xdot, const double* x,
                                                const double* p) {
  // FMI 2.0 gives no derivative with respect to the time, so it is a
  // difference quotient of the unit's own answers, over times between the
  // stage's start and the next time event the unit announced (past it the
  // unit's answers belong to another mode): central where both sides have
  // room, one-sided where one has too little.
  //
  // The step h balances the quotient's truncation error, h^2 |F'''| / 6
  // (central) or h |F''| / 2 (one-sided), against the round-off of the
  // unit's answers, eps |F| / h: h = eps^(1/3) s or eps^(1/2) s, s the time
  // over which the unit's answers change by their own size. Nothing tells s,
  // and the absolute time is no measure of it: a unit at t = 20,000 changes
  // no faster than one at t = 2, and steps that grow with t cost the
  // duration sensitivities of a unit that reads the time digits that grow
  // as t^2. So s is one unit of time, or the stage's duration where that is
  // shorter (a stage is posed for what happens within it), and the step
  // shrinks where the stage's start or the next event leaves less room;
  // below eps^(1/2) s a central quotient's round-off outweighs a one-sided
  // one's truncation. The quotient divides by the exact difference of the
  // two times it evaluates at, so that the rounding of t +- h to the time's
  // own precision costs no digits however large t is.
  const double t = time;
  const double scale = std::min(1.0, stageDuration);
  const double central = std::cbrt(std::numeric_limits<double>::epsilon()) * scale;
  const double oneSided = std::sqrt(std::numeric_limits<double>::epsilon()) * scale;
  const double roomBefore = std::max(0.0, t - lastStartTime);
  // Half the distance to the event: the later time stays clear of it.
  const double roomAfter = std::max(0.0, 0.5 * (driver->nextEventTime() - t));
  double before = std::min({central, roomBefore, roomAfter});
  double after = before;
  if (before < oneSided) {
    // One side, the one with more room.
    const bool backward = roomBefore > roomAfter;
    before = backward ? std::min(oneSided, roomBefore) : 0.0;
    after = backward ? 0.0 : std::min(oneSided, roomAfter);
  }
  const double low = std::max(t - before, lastStartTime);
  const double high = t + after;
  const std::size_t n = numStatesAndOutputs;
  timeDifference.resize(2 * n);
  double* atLow = timeDifference.data();
  double* atHigh = atLow + n;
  try {
    time = low;
    evaluateResiduals(atLow, xdot, x, p);
    time = high;
    evaluateResiduals(atHigh, xdot, x, p);
  } catch (...) {
    time = t;
    throw;
  }
  time = t;
  const double width = high - low;
  for (std::size_t i = 0; i < n; ++i)
    out[i] = width > 0.0 ? (atHigh[i] - atLow[i]) / width : 0.0;
}

// "Tevo FMI Loader: The FMU '<path>' did not take the point of an
// evaluation (states x0 = 1.5, x1 = 0; inputs mu = 1): " + the failure
// without its prefix.
std::string FmiLoader::pointNotTakenMessage(const double* x, const double* p,
                                            const std::string& failure) const {
  std::ostringstream point;
  point.precision(17);
  point << "states ";
  for (std::size_t j = 0; j < numStates; ++j)
    point << (j > 0 ? ", " : "") << stateAndOutputNames[j] << " = " << x[j];
  point << "; inputs ";
  for (std::size_t u = 0; u < numInputs; ++u)
    point << (u > 0 ? ", " : "") << inputNames[u] << " = " << p[u];
  const std::string reason =
      failure.compare(0, prefix.size(), prefix) == 0 ? failure.substr(prefix.size()) : failure;
  return prefix + "The FMU '" + resolvedPath + "' did not take the point of an evaluation (" +
         point.str() + "): " + reason;
}

namespace {

// Whether every value was answered at `now`.
bool allAnsweredAt(const std::vector<std::uint64_t>& answeredAt, std::uint64_t now) {
  for (std::uint64_t at : answeredAt)
    if (at != now)
      return false;
  return true;
}

}  // namespace

void FmiLoader::readDerivatives() {
  const std::uint64_t now = driver->unitChanges();
  if (derivativesAnswered == now)
    return;
  if (allAnsweredAt(derivativeAnsweredAt, now)) {
    derivativesAnswered = now;
    return;
  }
  // A read that fails may leave any value overwritten.
  derivativesAnswered = kNeverAnswered;
  std::fill(derivativeAnsweredAt.begin(), derivativeAnsweredAt.end(), kNeverAnswered);
  check(unit->getDerivatives(derivativeValues.data(), numStates),
        "fmi2_import_get_derivatives");
  derivativesAnswered = driver->unitChanges();
}

void FmiLoader::readOutputs() {
  const std::uint64_t now = driver->unitChanges();
  if (outputsAnswered == now)
    return;
  if (allAnsweredAt(outputAnsweredAt, now)) {
    outputsAnswered = now;
    return;
  }
  outputsAnswered = kNeverAnswered;
  std::fill(outputAnsweredAt.begin(), outputAnsweredAt.end(), kNeverAnswered);
  check(unit->getReal(outputsVr.data(), numOutputs, outputValues.data()),
        "fmi2_import_get_real");
  outputsAnswered = driver->unitChanges();
}

void FmiLoader::evaluateResiduals(double* res, const double* xdot, const double* x,
                                  const double* p) {
  setPoint(x, p);
  readDerivatives();
  readOutputs();
  for (std::size_t j = 0; j < numStates; ++j) {
    res[j] = xdot[j] - derivativeValues[j];
  }
  for (std::size_t k = 0; k < numOutputs; ++k) {
    res[numStates + k] = x[numStates + k] - outputValues[k];
  }
}

void FmiLoader::evaluateDifferentialResiduals(double* res, const double* xdot, const double* x,
                                              const double* p) {
  setPoint(x, p);
  readDerivatives();
  for (std::size_t j = 0; j < numStates; ++j) {
    res[j] = xdot[j] - derivativeValues[j];
  }
}

void FmiLoader::evaluateAlgebraicResiduals(double* res, const double* x, const double* p) {
  setPoint(x, p);
  readOutputs();
  for (std::size_t k = 0; k < numOutputs; ++k) {
    res[k] = x[numStates + k] - outputValues[k];
  }
}

void FmiLoader::evaluateListedResiduals(double* res, const double* xdot, const double* x,
                                        const double* p, int n, const int* equations) {
  setPoint(x, p);
  for (int i = 0; i < n; ++i) {
    std::size_t e = static_cast<std::size_t>(equations[i]);
    // One value read on its own, unless the unit answered it since it
    // last changed.
    const std::uint64_t now = driver->unitChanges();
    if (e < numStates) {
      if (derivativesAnswered != now && derivativeAnsweredAt[e] != now) {
        check(unit->getReal(&derivativesVr[e], 1, &derivativeValues[e]), "fmi2_import_get_real");
        derivativeAnsweredAt[e] = now;
      }
      res[i] = xdot[e] - derivativeValues[e];
    } else {
      const std::size_t k = e - numStates;
      if (outputsAnswered != now && outputAnsweredAt[k] != now) {
        check(unit->getReal(&outputsVr[k], 1, &outputValues[k]), "fmi2_import_get_real");
        outputAnsweredAt[k] = now;
      }
      res[i] = x[e] - outputValues[k];
    }
  }
}

void FmiLoader::evaluateOutputValues(double* out, const double* x, const double* p) {
  setPoint(x, p);
  readOutputs();
  std::copy(outputValues.begin(), outputValues.end(), out);
}

void FmiLoader::evaluateDerivativeValues(double* out, const double* x, const double* p) {
  setPoint(x, p);
  readDerivatives();
  std::copy(derivativeValues.begin(), derivativeValues.end(), out);
}

void FmiLoader::directionalDerivative(const fmi2::ValueReference* unknowns, std::size_t count,
                                      const double* t1_x, const double* t1_p, double* out) {
  std::copy(t1_x, t1_x + numStates, seed.begin());
  std::copy(t1_p, t1_p + numInputs, seed.begin() + static_cast<std::ptrdiff_t>(numStates));
  check(unit->getDirectionalDerivative(unknowns, count, statesAndInputsVr.data(),
                                       statesAndInputsVr.size(), seed.data(), out),
        "fmi2_import_get_directional_derivative");
}

void FmiLoader::evaluateTangent(double* res, double* t1_res, const double* xdot,
                                const double* t1_xdot, const double* x, const double* t1_x,
                                const double* p, const double* t1_p) {
  evaluateResiduals(res, xdot, x, p);
  directionalDerivative(derivativesAndOutputsVr.data(), derivativesAndOutputsVr.size(), t1_x, t1_p,
                        directionalDerivatives.data());
  for (std::size_t i = 0; i < numStates + numOutputs; ++i) {
    t1_res[i] = -directionalDerivatives[i];
  }
  for (std::size_t j = 0; j < numStates; ++j) {
    t1_res[j] += t1_xdot[j];
  }
  for (std::size_t k = 0; k < numOutputs; ++k) {
    t1_res[numStates + k] += t1_x[numStates + k];
  }
}

void FmiLoader::evaluateRowTangents(double* res, double* t1_res, const double* xdot,
                                    const double* t1_xdot, const double* x, const double* t1_x,
                                    const double* p, const double* t1_p, int n, const int* rows) {
  evaluateListedResiduals(res, xdot, x, p, n, rows);
  rowUnknowns.clear();
  for (int i = 0; i < n; ++i) {
    std::size_t r = static_cast<std::size_t>(rows[i]);
    rowUnknowns.push_back(r < numStates ? derivativesVr[r] : outputsVr[r - numStates]);
  }
  // The directional derivatives land in t1_res and are completed in place.
  directionalDerivative(rowUnknowns.data(), rowUnknowns.size(), t1_x, t1_p, t1_res);
  for (int i = 0; i < n; ++i) {
    std::size_t r = static_cast<std::size_t>(rows[i]);
    t1_res[i] = -t1_res[i] + (r < numStates ? t1_xdot[r] : t1_x[r]);
  }
}

void FmiLoader::evaluateSwitchingFunctions(double* values) const {
  for (std::size_t i = 0; i < numEventIndicators; ++i) {
    values[i] = 0.0;
  }
}

void FmiLoader::setUpExperiment(double startTime) {
  check(unit->setupExperiment(fmi2::False, relativeTolerance, startTime, fmi2::False, 0.0),
        "setup experiment");
}

void FmiLoader::startInitialization() {
  check(unit->reset(), "reset");
  setUpExperiment(0.0);
  check(unit->enterInitializationMode(), "enter initialization mode");
}

void FmiLoader::initializeUnit(const double* x, const double* p, const char* given, bool derive,
                               double startTime) {
  // 1. A given approx state is the unit's guess, before initialization mode.
  check(unit->reset(), "reset");
  setUpExperiment(startTime);
  for (std::size_t a = 0; a < approxStates.size(); ++a) {
    const std::size_t j = approxStates[a];
    if (given != nullptr && given[j])
      check(unit->setReal(&approxStatesVr[a], 1, &x[j]), "set integration start guesses");
  }
  // 2. The knowns in initialization mode, and the derivatives of what the
  // unit starts itself with respect to them.
  check(unit->enterInitializationMode(), "enter initialization mode");
  check(unit->setReal(inputsVr.data(), numInputs, p), "set integration parameters");
  if (!knownStates.empty()) {
    for (std::size_t k = 0; k < knownStates.size(); ++k)
      knownValues[k] = x[knownStates[k]];
    check(unit->setReal(initialKnownsVr.data(), knownStates.size(), knownValues.data()),
          "set integration initial states");
  }
  if (derive && !calculatedStates.empty())
    takeInitialDerivatives();
  check(unit->exitInitializationMode(), "exit initialization mode");
  // 3. The states the unit calculated, as its initialization left them: the
  // event iteration that follows may set new ones (an event due at its start
  // time), which are then told apart from these (takeInitialEventStates).
  if (!calculatedStates.empty())
    check(unit->getReal(calculatedStatesVr.data(), calculatedStatesVr.size(),
                        calculatedValues.data()),
          "get calculated initial states");
  // The unit leaves its initialization in event mode; its event iteration
  // announces its first time event.
  initialEventChangedStates = driver->settleInitialization();
}

void FmiLoader::restart() {
  driver->forget();
  initializeUnit(lastStart.data(), lastInputs.data(), lastGiven.data(), false, lastStartTime);
}

void FmiLoader::reinitialize(double* x, const double* p, const char* given, double startTime) {
  derivedStarts = false;
  startEventStates = false;
  bool guessGiven = false;
  bool calculatedLeft = false;
  for (std::size_t i = 0; i < calculatedStates.size(); ++i) {
    startGiven[i] = given != nullptr && given[calculatedStates[i]] ? 1 : 0;
    calculatedLeft = calculatedLeft || !startGiven[i];
  }
  for (std::size_t j : approxStates)
    guessGiven = guessGiven || (given != nullptr && given[j]);
  guessDerivativesDue = guessGiven && calculatedLeft;
  guessDerivatives.clear();
  lastStart.assign(x, x + numStates);
  lastInputs.assign(p, p + numInputs);
  for (std::size_t j = 0; j < numStates; ++j)
    lastGiven[j] = given != nullptr && given[j] ? 1 : 0;
  lastStartTime = startTime;
  timeEventsOfStage = 0;
  lastTimeEventTime = startTime;
  driver->forget();

  // 1., 2. The initialization, and the states the unit set at an event at
  // its start time.
  initializeUnit(x, p, given, true, startTime);
  if (calculatedStates.empty()) {
    driver->holds(x, p, startTime);
    startEventStates = takeInitialEventStates(x);
    return;
  }

  // 3. The unit's own starts, where none is given, as its initialization
  // calculated them (initializeUnit read them before the event iteration).
  // A given value that differs from the unit's replaces it, with every state
  // handed over at once as FMI 2.0 has it.
  std::copy(x, x + numStates, heldStart.begin());
  bool replaced = false;
  bool calculatedReplaced = false;
  for (std::size_t i = 0; i < calculatedStates.size(); ++i) {
    const std::size_t j = calculatedStates[i];
    heldStart[j] = calculatedValues[i];
    if (!startGiven[i]) {
      x[j] = calculatedValues[i];
      derivedStarts = true;
    } else if (calculatedValues[i] != x[j]) {
      replaced = true;
      if (std::find(approxStates.begin(), approxStates.end(), j) == approxStates.end())
        calculatedReplaced = true;
    }
  }
  driver->holds(heldStart.data(), p, startTime);
  startEventStates = takeInitialEventStates(heldStart.data());
  if (startEventStates) {
    // The event came after the unit's own starts, which a given start
    // would replace: the stage would start from neither.
    if (replaced)
      throw std::runtime_error(
          prefix + "The FMU '" + resolvedPath +
          "' changed its continuous states in the event iteration that follows its "
          "initialization at time " + timeText(lastStartTime) +
          ", after it calculated start values that the stage replaces with values of its own. "
          "Give the states the unit calculates no start value (no INITIAL parameter or "
          "mapping onto them), or start the stage at another time.");
    std::copy(heldStart.begin(), heldStart.end(), x);
    return;
  }
  if (!replaced)
    return;
  if (!unit->setsContinuousStates()) {
    // Such a unit takes its states in event mode (Fmi2ModeDriver): the
    // first evaluation sets the given guesses there. A calculated state is
    // refused at conversion, before anything runs.
    if (calculatedReplaced)
      throw std::runtime_error(refusedStartsMessage(x, -1));
    return;
  }
  const int status = driver->setStates(x);
  if (status != fmi2::OK && status != fmi2::Warning)
    throw std::runtime_error(refusedStartsMessage(x, status));
  check(status, "fmi2_import_set_continuous_states");
}

bool FmiLoader::takeInitialEventStates(double* start) {
  return initialEventChangedStates && driver->takeChangedStates(start);
}

// "Tevo FMI Loader: The FMU '<path>' did not take the start value 1.5 of its
// state 'x0' (it calculated 2 itself) through fmi2SetContinuousStates: FMI
// status 'error' in function: fmi2_import_set_continuous_states", with the
// unit's messages; status -1: the unit does not export the call.
std::string FmiLoader::refusedStartsMessage(const double* x, int status) {
  std::string states;
  for (std::size_t i = 0; i < calculatedStates.size(); ++i) {
    const std::size_t j = calculatedStates[i];
    if (!startGiven[i] || calculatedValues[i] == x[j])
      continue;
    std::ostringstream value;
    value.precision(17);
    value << x[j] << " of its state '" << stateAndOutputNames[j] << "' (it calculated "
          << calculatedValues[i] << " itself)";
    states += (states.empty() ? "" : ", and ") + value.str();
  }
  const std::string message = prefix + "The FMU '" + resolvedPath +
                              "' did not take the start value " + states +
                              " through fmi2SetContinuousStates: ";
  if (status < 0)
    return message + "the unit does not export the call.";
  const std::string failure =
      Fmi2Unit::failureText(status, "fmi2_import_set_continuous_states").substr(prefix.size());
  return message + failure + unit->takeUnitMessages();
}

// FNV-1a, 64 bit: h := (h xor byte) * 0x100000001b3 from 0xcbf29ce484222325.
std::string FmiLoader::hashFmuFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    throw std::runtime_error(prefix + "Could not open FMU for hashing: '" + path + "'.");
  }
  const std::uintmax_t size = fs::file_size(path);  // raises filesystem_error "file_size"
  if (size > static_cast<std::uintmax_t>(std::numeric_limits<std::int64_t>::max())) {
    throw std::runtime_error(prefix + "FMU is too large to hash: '" + path + "'.");
  }
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  std::uintmax_t bytesRead = 0;
  std::vector<char> chunk(1 << 20);
  while (file.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || file.gcount() > 0) {
    std::size_t n = static_cast<std::size_t>(file.gcount());
    for (std::size_t i = 0; i < n; ++i) {
      hash ^= static_cast<unsigned char>(chunk[i]);
      hash *= 0x100000001b3ULL;
    }
    bytesRead += n;
    if (!file) {
      break;
    }
  }
  if (!file.eof() || bytesRead != size) {
    throw std::runtime_error(prefix + "Error while hashing FMU: '" + path + "'.");
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return std::string(hex) + "_" + std::to_string(size);
}
