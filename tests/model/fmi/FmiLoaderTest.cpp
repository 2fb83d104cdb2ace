// Loading of FMI 2.0 units: path handling, every refusal with its exact
// message, warnings of the unit, and what the loader reads from a valid unit.

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "FmuTestSupport.hpp"
#include "model/fmi/FmiLoader.hpp"
#include "model/fmi/LastingFmiLoadError.hpp"

namespace {

using fmutest::FmuDirectoryTest;
namespace fs = std::filesystem;

const std::string structuralMessage =
    "' is structurally unsuitable for block initialization. The FMU marks it as ";
const std::string structuralReason =
    ", so Tevo cannot build a non-empty algebraic Jacobian block from it. ";
const std::string constantAdvice =
    "Either remove the 'output' classification, make the variable structurally dependent, or "
    "exclude it from the algebraic initialization set.";
// dependencies="" on an output: what the unit must declare instead.
const std::string dependenciesAdvice =
    "The unit must list in its \"dependencies\" attribute under ModelStructure/Outputs the "
    "states and inputs it depends on (and the independent variable, where it follows the time), "
    "or leave the attribute out, which FMI 2.0 reads as depending on all of them; an output that "
    "changes at events only is declared with variability=\"discrete\", and then depends on "
    "nothing.";
const std::string stateOutputAdvice =
    "It is the continuous state 'h' (variable 1), so the unit must declare dependencies=\"1\" "
    "for it under ModelStructure/Outputs: a state output depends on its state.";
// Why a unit must list the derivative of each of its states once.
const std::string eachStateOnce =
    " FMI 2.0 lists the derivative of every continuous state there exactly once: Tevo counts the "
    "unit's states from that list, and the unit refuses any other count (fmi2GetDerivatives).";
const std::string versionMessage =
    "Tevo FMI Loader : Only fmi version 2.0 is supported by this code. FMU path may be wrong.\n";

struct RefusalCase {
  const char* label;
  const char* fixture;
  const char* fileName;  // name of the copy in the test directory
  bool invalidArgument;  // std::invalid_argument instead of std::runtime_error
  // The expected message, given the absolute path of the copy.
  std::function<std::string(const std::string&)> message;
};

std::string fixed(const char* text) {
  return text;
}

// The folder an archive is unpacked into: <stem>_unzip_<key> beside it.
std::string unpackedFolder(const std::string& archive) {
  const fs::path path(archive);
  return (path.parent_path() / (path.stem().string() + "_unzip_" + FmiLoader::hashFmuFile(archive)))
      .string();
}

const RefusalCase refusalCases[] = {
    {"CoSimulationOnly", "cosimulation_only", "cosimulation_only.fmu", false,
     [](const std::string&) {
       return fixed("Tevo FMI Loader: Only ME 2.0 is supported by this code!");
     }},
    {"NoDirectionalDerivatives", "no_directional_derivatives", "no_directional_derivatives.fmu",
     false,
     [](const std::string&) {
       return fixed(
           "Tevo FMI Loader: FMU does not provide directional derivatives. Please check the FMU "
           "export settings.");
     }},
    {"NoOutputs", "no_outputs", "no_outputs.fmu", false,
     [](const std::string&) {
       return fixed(
           "Tevo FMI Loader: No output variable was found in model! m_numberOutputVariables=0! "
           "\n Please define variable with causality=output \n E.g. y=x \n");
     }},
    {"NoInputs", "no_inputs", "no_inputs.fmu", false,
     [](const std::string&) {
       return fixed(
           "No variable has causality=input in the FMU's model description xml! Tevo needs at "
           "least one input: the inputs are the model's parameters, which the PROFILE and "
           "TIME_INVARIANT parameters of a stage set. Declare each quantity to be optimised or "
           "set (a control u, say) as a variable of type Real with causality=\"input\", and "
           "export the unit again.");
     }},
    {"OutputWithoutDependencies", "output_without_dependencies", "output_without_dependencies.fmu",
     false,
     [](const std::string&) {
       return "Tevo FMI Loader: output 'y" + structuralMessage +
              "an output with no structural dependencies" + structuralReason + dependenciesAdvice;
     }},
    {"StateAliasOutputWithoutDependencies", "state_output_without_dependencies",
     "state_output_without_dependencies.fmu", false,
     [](const std::string&) {
       return "Tevo FMI Loader: output 'y" + structuralMessage +
              "an output with no structural dependencies" + structuralReason + stateOutputAdvice;
     }},
    {"StateItselfOutputWithoutDependencies", "state_itself_output_without_dependencies",
     "state_itself_output_without_dependencies.fmu", false,
     [](const std::string&) {
       return "Tevo FMI Loader: output 'h" + structuralMessage +
              "an output with no structural dependencies" + structuralReason + stateOutputAdvice;
     }},
    // The unit counts its own states; the list must name each once.
    {"DerivativeListedTwice", "derivative_listed_twice", "derivative_listed_twice.fmu", false,
     [](const std::string& path) {
       return "Tevo FMI Loader: The FMU '" + path +
              "' lists the derivative 'der(h)' (variable 2) of the state 'h' (variable 1) twice "
              "under ModelStructure/Derivatives." +
              eachStateOnce +
              " Remove the repeated Unknown from that list in the unit's model description and "
              "export the unit again.";
     }},
    {"TwoDerivativesOfOneState", "cascade_two_derivatives_of_h1",
     "cascade_two_derivatives_of_h1.fmu", false,
     [](const std::string& path) {
       return "Tevo FMI Loader: The FMU '" + path +
              "' lists two derivatives of the state 'h1' (variable 4), 'der(h1)' (variable 5) "
              "and 'der(h2)' (variable 3), under ModelStructure/Derivatives." +
              eachStateOnce +
              " Remove the repeated Unknown from that list in the unit's model description and "
              "export the unit again.";
     }},
    {"OnlyDerivativeNotListed", "derivative_not_listed", "derivative_not_listed.fmu", false,
     [](const std::string& path) {
       return "Tevo FMI Loader: The FMU '" + path +
              "' does not list the derivative 'der(h)' (variable 2) of the continuous state 'h' "
              "(variable 1) under ModelStructure/Derivatives." +
              eachStateOnce +
              " Add <Unknown index=\"2\"/> to that list in the unit's model description and "
              "export the unit again.";
     }},
    {"OneOfTwoDerivativesNotListed", "cascade_derivative_not_listed",
     "cascade_derivative_not_listed.fmu", false,
     [](const std::string& path) {
       return "Tevo FMI Loader: The FMU '" + path +
              "' does not list the derivative 'der(h2)' (variable 3) of the continuous state "
              "'h2' (variable 2) under ModelStructure/Derivatives." +
              eachStateOnce +
              " Add <Unknown index=\"3\"/> to that list in the unit's model description and "
              "export the unit again.";
     }},
    {"ConstantOutput", "constant_output", "constant_output.fmu", false,
     [](const std::string&) {
       return "Tevo FMI Loader: output 'y" + structuralMessage + "constant" + structuralReason +
              constantAdvice;
     }},
    {"ReservedOutputName", "reserved_output_name", "reserved_output_name.fmu", true,
     [](const std::string&) {
       return fixed("Please do not use 'CPUtime' as variable name. Please change the name. \n");
     }},
    {"FmiVersion1", "fmi_version_1", "fmi_version_1.fmu", false,
     [](const std::string& path) {
       return versionMessage + "modelDescription.xml in '" + path + "': fmiVersion is '1.0'.";
     }},
    {"FmiVersion3", "fmi_version_3", "fmi_version_3.fmu", false,
     [](const std::string& path) {
       return versionMessage + "modelDescription.xml in '" + path + "': fmiVersion is '3.0'.";
     }},
    {"MissingModelDescription", "missing_description", "missing_description.fmu", false,
     [](const std::string& path) {
       return versionMessage + "modelDescription.xml in '" + path +
              "': cannot be opened (No such file or directory).";
     }},
    {"MissingLibrary", "missing_library", "missing_library.fmu", false,
     [](const std::string& path) {
       return "Tevo FMI Loader: Could not create the DLL loading mechanism (C-API test)!\nThe "
              "unit holds no library for 64-bit Linux: '" +
              unpackedFolder(path) + "/binaries/linux64/absent.so' does not exist.";
     }},
    {"GuidNotAccepted", "wrong_guid", "wrong_guid.fmu", false,
     [](const std::string& path) {
       return "Tevo FMI Loader: Could not instantiate the FMU model. The FMU '" + path +
              "' returned no instance from fmi2Instantiate with the GUID of its model "
              "description, '{00000000-not-the-tank}'.\nThe unit logged: GUID "
              "'{00000000-not-the-tank}' does not match the unit's GUID "
              "'{7f3c0f5e-tevo-tank-0001}'.";
     }},
    {"IdentifierThatIsNoCIdentifier", "identifier_outside", "identifier_outside.fmu", false,
     [](const std::string&) {
       return fixed(
           "Tevo FMI Loader: The modelIdentifier '../../../outside/tank' is not a C identifier; "
           "refusing to load a library by it.");
     }},
    {"NegativeEventIndicators", "event_indicators_negative", "event_indicators_negative.fmu", false,
     [](const std::string&) {
       return fixed(
           "Tevo FMI Loader: The model description gives numberOfEventIndicators=-1; a count "
           "must lie between 0 and 67108864.");
     }},
    {"HugeEventIndicators", "event_indicators_huge", "event_indicators_huge.fmu", false,
     [](const std::string&) {
       return fixed(
           "Tevo FMI Loader: The model description gives numberOfEventIndicators=2147483647; a "
           "count must lie between 0 and 67108864.");
     }},
    {"DeclaredUnpackedSizeAboveTheLimit", "oversized", "oversized.fmu", false,
     [](const std::string& path) {
       return "Tevo FMI Loader: FMU archive '" + path +
              "' unpacks to more than 8589934592 bytes; refusing to unpack it.";
     }},
    {"MoreEntriesThanTheLimit", "many_entries", "many_entries.fmu", false,
     [](const std::string& path) {
       return "Tevo FMI Loader: FMU archive '" + path +
              "' holds more than 32768 entries; refusing to unpack it.";
     }},
    {"WrongFileEnding", "tank", "tank.FMU", false,
     [](const std::string& path) {
       return "Tevo FMI Loader: FMU path points to a regular file, but it does not end with "
              "'.fmu': '" +
              path + "'.";
     }},
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
  *os << c.label;
}

class FmiRefusalTest : public FmuDirectoryTest,
                       public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(FmiRefusalTest, GivesItsExactMessage) {
  const RefusalCase& c = GetParam();
  const std::string archive = copyFixture(c.fixture, c.fileName);
  ::testing::internal::CaptureStderr();  // the loader explains some refusals there
  try {
    FmiLoader loader(archive, 1e-6);
    ::testing::internal::GetCapturedStderr();
    FAIL() << "expected a refusal";
  } catch (const std::invalid_argument& e) {
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(c.invalidArgument);
    EXPECT_EQ(std::string(e.what()), c.message(archive));
  } catch (const std::runtime_error& e) {
    ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(c.invalidArgument);
    EXPECT_EQ(std::string(e.what()), c.message(archive));
  }
}

INSTANTIATE_TEST_SUITE_P(Units, FmiRefusalTest, ::testing::ValuesIn(refusalCases),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) {
                           return std::string(info.param.label);
                         });

class FmiLoaderTest : public FmuDirectoryTest {
 protected:
  /// A copy of the tank unit, unpacked, as a folder of its own in the test
  /// directory.
  fs::path unpackedTank() {
    const fs::path unit = directory / "unit";
    FmiLoader loader(copyFixture("tank"), 1e-6);
    fs::copy(loader.getExtractionDirectory(), unit, fs::copy_options::recursive);
    return unit;
  }
};

// The library an identifier that climbs out of the unit would name is never
// opened: the load is refused before any library is.
TEST_F(FmiLoaderTest, IdentifierOutsideTheUnitOpensNoLibrary) {
  const std::string archive = copyFixture("identifier_outside");
  const fs::path planted = directory / "outside" / "tank.so";
  fs::create_directories(planted.parent_path());
  {
    FmiLoader tank(copyFixture("tank"), 1e-6);
    fs::copy_file(fs::path(tank.getExtractionDirectory()) / "binaries/linux64/tank.so", planted);
  }
  ASSERT_EQ(fmutest::tankCalls((directory / "outside").string()), -1);
  const fs::path resolved = directory / ("identifier_outside_unzip_" +
                                         FmiLoader::hashFmuFile(archive)) /
                            "binaries/linux64/../../../outside/tank.so";
  ASSERT_EQ(resolved.lexically_normal(), planted);

  EXPECT_THROW(FmiLoader(archive, 1e-6), std::runtime_error);
  void* handle = dlopen(planted.c_str(), RTLD_NOW | RTLD_NOLOAD);
  EXPECT_EQ(handle, nullptr) << "the planted library was loaded";
  if (handle != nullptr) dlclose(handle);
}

// Releases a load that blocks on opening a FIFO after a grace period, so
// that such a load fails its test instead of hanging it.
class FifoWatchdog {
 public:
  explicit FifoWatchdog(const fs::path& fifo)
      : thread([this, fifo] {
          std::unique_lock<std::mutex> lock(mutex);
          if (!done.wait_for(lock, std::chrono::seconds(5), [this] { return finished; })) {
            fired = true;
            const int descriptor = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (descriptor >= 0) ::close(descriptor);
          }
        }) {}
  ~FifoWatchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      finished = true;
    }
    done.notify_all();
    thread.join();
  }
  bool fired = false;

 private:
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  std::thread thread;
};

class FmiFifoTest : public FmiLoaderTest,
                    public ::testing::WithParamInterface<std::pair<const char*, const char*>> {};

// A folder given as the FMU whose description or library is a FIFO.
TEST_P(FmiFifoTest, IsRefusedWithoutOpeningIt) {
  const fs::path unit = unpackedTank();
  const fs::path fifo = unit / GetParam().first;
  fs::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  std::string message = "no refusal";
  bool fired = false;
  ::testing::internal::CaptureStderr();
  {
    FifoWatchdog watchdog(fifo);
    try {
      FmiLoader loader(unit.string(), 1e-6);
    } catch (const std::runtime_error& e) {
      message = e.what();
    }
    fired = watchdog.fired;
  }
  ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(fired) << "the load blocked on the FIFO";
  EXPECT_EQ(message, std::string("Tevo FMI Loader: The ") + GetParam().second + " '" +
                         fifo.string() + "' is not a regular file.");
}

INSTANTIATE_TEST_SUITE_P(
    Files, FmiFifoTest,
    ::testing::Values(std::make_pair("modelDescription.xml", "model description"),
                      std::make_pair("binaries/linux64/tank.so", "unit's library")),
    [](const ::testing::TestParamInfo<std::pair<const char*, const char*>>& info) {
      return std::string(info.index == 0 ? "Description" : "Library");
    });

TEST_F(FmiLoaderTest, PathsAreReportedAbsoluteAndNormalised) {
  const std::string archive = copyFixture("tank");
  // A relative path through "." and "..", resolved against the working directory.
  fs::path relative = fs::relative(directory, fs::current_path());
  std::string winding = "./" + (relative / "sub" / ".." / "." / "missing.fmu").string();
  try {
    FmiLoader loader(winding, 1e-6);
    FAIL() << "expected a refusal";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Tevo FMI Loader: FMU path does not exist: '" +
                                         (directory / "missing.fmu").string() + "'.");
  }
  FmiLoader loader("./" + (relative / "sub" / ".." / "tank.fmu").string(), 1e-6);
  EXPECT_EQ(loader.getResolvedPath(), archive);
}

// A path with a NUL byte would open the archive its text names up to the
// NUL: it is refused before anything is opened, the NUL shown as \0 and the
// message going on past it.
TEST_F(FmiLoaderTest, APathWithANulByteIsRefusedAndShownWhole) {
  const std::string archive = copyFixture("tank");
  try {
    FmiLoader loader(archive + std::string("\0tail", 5), 1e-6);
    FAIL() << "expected a refusal";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "Tevo FMI Loader: FMU path holds a NUL character (shown here as \\0): '" +
                  archive + "\\0tail'.");
  }
}

TEST_F(FmiLoaderTest, FileNamedOnlyDotFmuPassesTheEndingTest) {
  const std::string archive = copyFixture("tank", ".fmu");
  FmiLoader loader(archive, 1e-6);
  EXPECT_EQ(loader.getNumStates(), 1);
}

TEST_F(FmiLoaderTest, UnpackedDirectoryIsLoadedAsItIs) {
  std::string unpacked;
  {
    FmiLoader loader(copyFixture("tank"), 1e-6);
    unpacked = loader.getExtractionDirectory();
  }
  fs::remove(fs::path(unpacked) / FmiLoader::markerFileName);
  FmiLoader loader(unpacked, 1e-6);
  EXPECT_EQ(loader.getExtractionDirectory(), unpacked);
  EXPECT_EQ(loader.getNumStatesAndOutputs(), 2);

  fs::create_directories(directory / "empty");
  ::testing::internal::CaptureStderr();
  try {
    FmiLoader empty((directory / "empty").string(), 1e-6);
    ::testing::internal::GetCapturedStderr();
    FAIL() << "expected a refusal";
  } catch (const std::runtime_error& e) {
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::string(e.what()), "Tevo FMI Loader: Error parsing XML, exiting!\n'" +
                                         (directory / "empty" / "modelDescription.xml").string() +
                                         "': cannot be opened (No such file or directory).");
  }
}

TEST_F(FmiLoaderTest, SetupWarningIsReportedAndTheUnitLoads) {
  const std::string archive = copyFixture("tank_setup_warning");
  ::testing::internal::CaptureStderr();
  std::unique_ptr<FmiLoader> loader;
  EXPECT_NO_THROW(loader = std::make_unique<FmiLoader>(archive, 1e-6));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("\nTevo FMI Loader: FMI status 'warning' in function: setup experiment\n"),
            std::string::npos)
      << err;
  ASSERT_TRUE(loader);
  EXPECT_EQ(loader->getLastStatus(), 0);  // exit initialization mode answered OK
}

TEST_F(FmiLoaderTest, ReadsCountsNamesAndStartValues) {
  FmiLoader loader(copyFixture("tank"), 1e-6);
  EXPECT_EQ(loader.getNumStates(), 1);
  EXPECT_EQ(loader.getNumStatesAndOutputs(), 2);
  EXPECT_EQ(loader.getNumEquations(), 2);
  EXPECT_EQ(loader.getNumInputs(), 1);
  EXPECT_EQ(loader.getNumEventIndicators(), 0);

  double x[2] = {0, 0}, p[1] = {0};
  int nX = 0, nP = 0, nC = -1;
  loader.getStartValues(x, p, nX, nP, nC);
  EXPECT_EQ(nX, 2);
  EXPECT_EQ(nP, 1);
  EXPECT_EQ(nC, 0);
  EXPECT_EQ(x[0], 1.0);  // h
  EXPECT_EQ(x[1], 2.0);  // y = 2 h
  EXPECT_EQ(p[0], 0.5);  // q

  std::vector<std::string> names{"stale"};
  loader.getStateAndOutputNames(names);
  EXPECT_EQ(names, (std::vector<std::string>{"h", "y"}));
  loader.getInputNames(names);
  EXPECT_EQ(names, (std::vector<std::string>{"q"}));
  loader.getAllVariableNames(names);
  EXPECT_EQ(names, (std::vector<std::string>{"h", "y", "q"}));
}

// tank_calculated calculates h(0) = 2 q in its initialization and refuses
// (fmi2Error) to have h set before: a restart sets only the input, reads
// the level the unit calculated back, and derives its row of a direction
// from the input's through dh/dq = 2, which the unit gave in initialization
// mode. The plain tank's level is set and kept.
TEST_F(FmiLoaderTest, StateTheUnitCalculatesIsReadBackAndDerived) {
  FmiLoader calculated(copyFixture("tank_calculated"), 1e-6);
  EXPECT_TRUE(calculated.calculatesStartOf(0));
  double x[2] = {5.0, 0.0};
  const double p[1] = {0.7};
  calculated.reinitialize(x, p);
  EXPECT_EQ(x[0], 1.4);
  // Two direction columns of the states (h, y) and of the input q.
  double states[4] = {9.0, 9.0, 9.0, 9.0};
  const double inputs[2] = {1.0, -0.5};
  calculated.deriveCalculatedStarts(2, states, 2, inputs);
  EXPECT_EQ(states[0], 2.0);
  EXPECT_EQ(states[2], -1.0);
  EXPECT_EQ(states[1], 9.0) << "the output's row is left";
  EXPECT_EQ(states[3], 9.0);

  FmiLoader tank(copyFixture("tank"), 1e-6);
  EXPECT_FALSE(tank.calculatesStartOf(0));
  x[0] = 5.0;
  tank.reinitialize(x, p);
  EXPECT_EQ(x[0], 5.0);
}

TEST_F(FmiLoaderTest, DependencyPatternFollowsTheModelStructure) {
  FmiLoader loader(copyFixture("tank"), 1e-6);
  // Combined columns: x = {0: h, 1: y}, p = {2: q}, xdot = {3: der(h), 4: der(y)}.
  std::vector<std::vector<int>> rows = {{99}, {99}, {99}};  // stale content is replaced
  loader.getDependencyRows(rows);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (std::vector<int>{0, 2, 3}));  // der(h) = q - h
  EXPECT_EQ(rows[1], (std::vector<int>{0, 1}));     // y = 2 h
}

// A discrete output (the stair clock's counter c, dependencies="") depends
// on nothing: its row holds its own column alone. x' = c + u lists u.
TEST_F(FmiLoaderTest, DiscreteOutputWithoutDependenciesLoads) {
  FmiLoader loader(copyFixture("clock_stair_counter_output"), 1e-6);
  // Combined columns: x = {0: x, 1: x (output), 2: c}, p = {3: u}, xdot from 4.
  std::vector<std::vector<int>> rows;
  loader.getDependencyRows(rows);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (std::vector<int>{3, 4}));
  EXPECT_EQ(rows[1], (std::vector<int>{0, 1}));
  EXPECT_EQ(rows[2], (std::vector<int>{2}));
}

TEST_F(FmiLoaderTest, StatusesBecomeWarningsOrErrors) {
  struct Case {
    int status;
    const char* word;
  } cases[] = {{2, "discard"}, {3, "error"}, {4, "fatal"}, {5, "pending"}};
  for (const Case& c : cases) {
    try {
      FmiLoader::checkFmiStatus(c.status, "step");
      ADD_FAILURE() << "status " << c.status << " passed";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("Tevo FMI Loader: FMI status '") + c.word + "' in function: step");
    }
  }
  // A number that FMI 2.0 does not define as a status is no success either.
  for (int status : {6, 9, -1}) {
    try {
      FmiLoader::checkFmiStatus(status, "step");
      ADD_FAILURE() << "status " << status << " passed";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "Tevo FMI Loader: FMI status " + std::to_string(status) +
                                           ", which is no FMI 2.0 status, in function: step");
    }
  }
  ::testing::internal::CaptureStderr();
  FmiLoader::checkFmiStatus(0, "quiet");
  FmiLoader::checkFmiStatus(1, "loud");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Tevo FMI Loader: FMI status 'warning' in function: loud\n");
}

TEST_F(FmiLoaderTest, UnitOfferingBothKindsLoads) {
  FmiLoader loader(copyFixture("both_kinds"), 1e-6);
  EXPECT_EQ(loader.getNumStates(), 1);
}

// ------------------------------------------------------------ malformed descriptions

// A model description that is not well-formed XML is refused with the
// parser's reason: before its root element is complete by the version test
// of the unpacking, after it by the import. The first line of each message
// is the loader's start-up failure.
struct MalformedCase {
  const char* label;
  const char* description;
  bool beforeTheRoot;
  const char* reason;
};

void PrintTo(const MalformedCase& c, std::ostream* os) {
  *os << c.label;
}

class MalformedDescriptionTest : public FmuDirectoryTest,
                                 public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedDescriptionTest, IsRefusedWithTheParsersReason) {
  const MalformedCase& c = GetParam();
  const std::string archive = (directory / "malformed.fmu").string();
  fmutest::writeZip(archive, {{"modelDescription.xml", c.description}});
  const std::string expected =
      c.beforeTheRoot
          ? versionMessage + "modelDescription.xml in '" + archive + "': " + c.reason + "."
          : "Tevo FMI Loader: Error parsing XML, exiting!\n'" +
                (directory / ("malformed_unzip_" + FmiLoader::hashFmuFile(archive)) /
                 "modelDescription.xml")
                    .string() +
                "': " + c.reason + ".";
  try {
    FmiLoader loader(archive, 1e-6);
    FAIL() << "expected a refusal";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Descriptions, MalformedDescriptionTest,
    ::testing::Values(
        MalformedCase{"NotXmlAtAll", "PK this is no XML", true,
                      "not well-formed XML at line 1, column 0 (syntax error)"},
        MalformedCase{"RootNeverClosed",
                      "<?xml version=\"1.0\"?>\n<fmiModelDescription fmiVersion=", true,
                      "not well-formed XML at line 2, column 0 (unclosed token)"},
        MalformedCase{"OtherRoot", "<modelDescription fmiVersion=\"2.0\"/>", true,
                      "the root element is 'modelDescription', not 'fmiModelDescription'"},
        MalformedCase{"NoVersion", "<fmiModelDescription modelName=\"tank\"/>", true,
                      "the root element gives no fmiVersion"},
        MalformedCase{"MismatchedTagAfterTheRoot",
                      "<fmiModelDescription fmiVersion=\"2.0\">\n  <ModelVariables>\n"
                      "  </ModelStructure>\n</fmiModelDescription>",
                      false, "not well-formed XML at line 3, column 4 (mismatched tag)"}),
    [](const ::testing::TestParamInfo<MalformedCase>& info) {
      return std::string(info.param.label);
    });

// ------------------------------------------------------------ lists of the model structure

// The tank's description (4 variables) with one list of its model structure
// changed, zipped with the tank's library. A list names each variable at
// most once: one of more entries than the description has variables is
// refused as soon as it is counted, before anything of it is stored, with a
// message that names the unit, the list and its length; one of as many
// entries (repeating itself, which FMI 2.0 does not forbid) loads.
struct ListCase {
  const char* label;
  const char* from;    // a text of the tank's description ...
  const char* to;      // ... and what replaces it
  std::string reason;  // what the refusal says of the list; empty: the unit loads
};

void PrintTo(const ListCase& c, std::ostream* os) {
  *os << c.label;
}

const char* const kTankDerivative = "<Unknown index=\"2\" dependencies=\"1 3\"/>";
const char* const kTankOutputs = "<Outputs><Unknown index=\"4\" dependencies=\"1\"/></Outputs>";

// The reason of an overlong "dependencies" attribute of `unknown` in `list`.
std::string overlongDependencies(const std::string& unknown, const std::string& list, int entries) {
  return "the \"dependencies\" attribute of " + unknown + " under ModelStructure/" + list +
         " lists " + std::to_string(entries) +
         " entries, more than the 4 variables of the model description, and a dependency list "
         "names each variable at most once";
}

const ListCase listCases[] = {
    {"AsManyEntriesAsVariables", kTankDerivative, "<Unknown index=\"2\" dependencies=\"1 3 1 3\"/>",
     ""},
    {"DerivativeDependencies", kTankDerivative, "<Unknown index=\"2\" dependencies=\"1 3 1 3 1\"/>",
     overlongDependencies("'der(h)' (variable 2)", "Derivatives", 5)},
    // Blanks of every kind separate entries (character references keep
    // what expat would turn into spaces).
    {"EntriesSeparatedByAnyBlank", kTankDerivative,
     "<Unknown index=\"2\" dependencies=\" 1&#10;3&#9;1&#13;3  1 \"/>",
     overlongDependencies("'der(h)' (variable 2)", "Derivatives", 5)},
    {"OutputDependencies", kTankOutputs,
     "<Outputs><Unknown index=\"4\" dependencies=\"1 1 1 1 1 1\"/></Outputs>",
     overlongDependencies("'y' (variable 4)", "Outputs", 6)},
    {"InitialUnknownDependencies", "</ModelStructure>",
     "<InitialUnknowns><Unknown index=\"1\" dependencies=\"3 3 3 3 3\"/></InitialUnknowns>"
     "</ModelStructure>",
     overlongDependencies("'h' (variable 1)", "InitialUnknowns", 5)},
    {"UnknownOfNoVariable", kTankDerivative, "<Unknown index=\"9\" dependencies=\"1 3 1 3 1\"/>",
     overlongDependencies("the Unknown of variable 9", "Derivatives", 5)},
    // The list of unknowns itself.
    {"MoreUnknownsThanVariables", kTankOutputs,
     "<Outputs><Unknown index=\"4\"/><Unknown index=\"4\"/><Unknown index=\"4\"/>"
     "<Unknown index=\"4\"/><Unknown index=\"4\"/></Outputs>",
     "ModelStructure/Outputs holds more Unknown elements than the 4 variables of the model "
     "description, and a list of unknowns names each variable at most once"},
};

class ModelStructureListTest : public FmiLoaderTest {
 protected:
  /// An archive of the tank unit whose description has `from` replaced by
  /// `to`.
  std::string tankWith(const std::string& from, const std::string& to) {
    const fs::path unit = unpackedTank();
    std::string description = fmutest::readFile(unit / "modelDescription.xml");
    const std::size_t at = description.find(from);
    EXPECT_NE(at, std::string::npos) << "the tank's description holds no " << from;
    if (at != std::string::npos)
      description.replace(at, from.size(), to);
    const std::string archive = (directory / "listed.fmu").string();
    fmutest::writeZip(archive, {{"modelDescription.xml", description},
                                {"binaries/linux64/tank.so",
                                 fmutest::readFile(unit / "binaries/linux64/tank.so")}});
    return archive;
  }
};

class OverlongListTest : public ModelStructureListTest,
                         public ::testing::WithParamInterface<ListCase> {};

TEST_P(OverlongListTest, IsRefusedNamingTheUnitAndTheList) {
  const ListCase& c = GetParam();
  const std::string archive = tankWith(c.from, c.to);
  if (c.reason.empty()) {
    FmiLoader loader(archive, 1e-6);
    std::vector<std::vector<int>> rows;
    loader.getDependencyRows(rows);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (std::vector<int>{0, 2, 3})) << "each column once, however often listed";
    return;
  }
  try {
    FmiLoader loader(archive, 1e-6);
    FAIL() << "expected a refusal";
  } catch (const LastingFmiLoadError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Tevo FMI Loader: The FMU '" + archive + "' is refused: " + c.reason +
                  ". Correct that list in the unit's model description and export the unit "
                  "again.");
  }
}

INSTANTIATE_TEST_SUITE_P(Lists, OverlongListTest, ::testing::ValuesIn(listCases),
                         [](const ::testing::TestParamInfo<ListCase>& info) {
                           return std::string(info.param.label);
                         });

// A dependency list that is no list of numbers is quoted by its start: its text
// may be as long as the description.
TEST_F(ModelStructureListTest, AnInvalidListIsQuotedByItsStart) {
  const std::string invalid = "1 3" + std::string(1000, 'x');
  const std::string archive =
      tankWith(kTankDerivative, "<Unknown index=\"2\" dependencies=\"" + invalid + "\"/>");
  try {
    FmiLoader loader(archive, 1e-6);
    FAIL() << "expected a refusal";
  } catch (const LastingFmiLoadError& e) {
    EXPECT_EQ(std::string(e.what()), "Tevo FMI Loader: Error parsing XML, exiting!\n'" +
                                         unpackedFolder(archive) +
                                         "/modelDescription.xml': invalid dependencies '" +
                                         invalid.substr(0, 64) + "... (1003 characters)'.");
  }
}

// ------------------------------------------------------------ life cycle

// How the loader ends the unit's instances, read from the tank library's
// counters (tank.c keeps to the FMI 2.0 state machine and counts the calls
// out of sequence). fmi2Terminate is allowed only once the instance is
// initialized and has not answered fmi2Error; every instance is freed.
class FmiLifeCycleTest : public FmiLoaderTest {
 protected:
  // The extraction folder of `archive`, unpacked by a first load (which may
  // be refused), held loaded so that the counters outlive the loaders.
  std::unique_ptr<fmutest::HeldTankLibrary> holdUnpacked(const std::string& archive) {
    try {
      FmiLoader first(archive, 1e-6);
    } catch (const std::exception&) {
      // a refused unit is unpacked all the same
    }
    const fs::path archivePath(archive);
    const fs::path unpacked = archivePath.parent_path() / (archivePath.stem().string() + "_unzip_" +
                                                           FmiLoader::hashFmuFile(archive));
    return std::make_unique<fmutest::HeldTankLibrary>(unpacked.string());
  }

  static void expectEnded(const fmutest::HeldTankLibrary& tank, long terminations) {
    EXPECT_EQ(tank.calls(fmutest::kTankTerminate), terminations);
    EXPECT_EQ(tank.calls(fmutest::kTankFreeInstance), 1);
    EXPECT_EQ(tank.calls(fmutest::kTankIllegalCallSequences), 0);
  }
};

class FmiRefusedInstanceTest : public FmiLifeCycleTest,
                               public ::testing::WithParamInterface<const char*> {};

// Units refused after their instantiation, before their initialization.
TEST_P(FmiRefusedInstanceTest, IsFreedWithoutTermination) {
  ::testing::internal::CaptureStderr();
  const std::string archive = copyFixture(GetParam());
  auto tank = holdUnpacked(archive);
  EXPECT_ANY_THROW(FmiLoader(archive, 1e-6));
  const std::string unitLog = ::testing::internal::GetCapturedStderr();
  expectEnded(*tank, 0);
  EXPECT_EQ(unitLog.find("Illegal call sequence"), std::string::npos) << unitLog;
}

INSTANTIATE_TEST_SUITE_P(Units, FmiRefusedInstanceTest,
                         ::testing::Values("no_outputs", "no_inputs", "constant_output",
                                           "reserved_output_name", "event_indicators_negative",
                                           "derivative_listed_twice"));

TEST_F(FmiLifeCycleTest, AnInitializedInstanceIsTerminatedAndFreed) {
  const std::string archive = copyFixture("tank");
  auto tank = holdUnpacked(archive);
  { FmiLoader loader(archive, 1e-6); }
  expectEnded(*tank, 1);
}

// An instance that answered fmi2Error is in its error state: only a reset
// leads back, and an instance left there is freed without termination.
TEST_F(FmiLifeCycleTest, AnInstanceInItsErrorStateIsFreedWithoutTermination) {
  const std::string archive = copyFixture("tank");
  auto tank = holdUnpacked(archive);
  double x[] = {1.0, 2.0};  // reinitialize writes back the states the unit calculates
  const double failingExit[] = {-1000.0};       // fmi2ExitInitializationMode answers error
  const double failingDerivative[] = {1000.0};  // fmi2GetDerivatives answers error
  const double good[] = {0.5};
  double out[1];
  {
    FmiLoader loader(archive, 1e-6);
    EXPECT_THROW(loader.reinitialize(x, failingExit), std::runtime_error);
  }
  expectEnded(*tank, 0);
  {
    FmiLoader loader(archive, 1e-6);
    EXPECT_THROW(loader.evaluateDerivativeValues(out, x, failingDerivative), std::runtime_error);
  }
  EXPECT_EQ(tank->calls(fmutest::kTankTerminate), 0);
  EXPECT_EQ(tank->calls(fmutest::kTankFreeInstance), 2);
  // A restart after the error initializes the instance again.
  {
    FmiLoader loader(archive, 1e-6);
    EXPECT_THROW(loader.reinitialize(x, failingExit), std::runtime_error);
    loader.reinitialize(x, good);
  }
  EXPECT_EQ(tank->calls(fmutest::kTankTerminate), 1);
  EXPECT_EQ(tank->calls(fmutest::kTankFreeInstance), 3);
  EXPECT_EQ(tank->calls(fmutest::kTankIllegalCallSequences), 0);
}

}  // namespace
