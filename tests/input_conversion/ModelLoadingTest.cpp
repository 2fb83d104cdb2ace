// Loading a stage's model with the retry of FMU start-up failures: which
// failures count as passing, how often a load is tried and how long it
// pauses, with an injected loader, sleeper and engine (no test sleeps); then
// FMU fixtures through the real model factory: the refusals that no later
// attempt can change come at once, a library that does not load is tried
// again.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ConverterTestSupport.hpp"
#include "fixtures/fmu/FmuDirectory.hpp"
#include "input_conversion/ModelLoading.hpp"
#include "model/factory/ModelFactory.hpp"
#include "model/factory/ModelStamp.hpp"
#include "model/fmi/FmuArchive.hpp"

namespace {

using conversion_test::linearModelParts;
using conversion_test::makeLinearModel;
using std::chrono::milliseconds;
namespace fs = std::filesystem;

const std::string kParsingXml = "Tevo FMI Loader: Error parsing XML, exiting!";
const std::string kNoDllMechanism =
    "Tevo FMI Loader: Could not create the DLL loading mechanism (C-API test)!";
const std::string kNotFmi2 =
    "Tevo FMI Loader : Only fmi version 2.0 is supported by this code. FMU path may be wrong.\n";

// ------------------------------------------------------------ the error test

struct TransientCase {
  const char* name;
  std::string text;
  bool transient;
};

class TransientFmiLoadError : public ::testing::TestWithParam<TransientCase> {};

TEST_P(TransientFmiLoadError, OnlyTheThreeStartUpFailuresAtTheStartOfTheText) {
  EXPECT_EQ(isTransientFmiLoadError(std::runtime_error(GetParam().text)), GetParam().transient);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TransientFmiLoadError,
    ::testing::Values(
        TransientCase{"NoDllMechanism", kNoDllMechanism, true},
        TransientCase{"ParsingXml", kParsingXml, true},
        TransientCase{"NotFmi2WithItsBlankBeforeTheColon", kNotFmi2, true},
        TransientCase{"PatternAlone", "Tevo FMI Loader: Error parsing XML", true},
        TransientCase{"PatternCutShort", "Tevo FMI Loader: Error parsing XM", false},
        TransientCase{"PatternInTheMiddle", "While loading: " + kParsingXml, false},
        TransientCase{"NotFmi2WithoutTheBlank",
                      "Tevo FMI Loader: Only fmi version 2.0 is supported by this code.", false},
        TransientCase{"OtherLoaderError", "Tevo FMI Loader: Could not instantiate the FMU model.",
                      false},
        TransientCase{"Empty", "", false}),
    [](const ::testing::TestParamInfo<TransientCase>& info) { return info.param.name; });

// ------------------------------------------------------------ the retry

constexpr unsigned kSeed = 20240611u;

// Injected services: a loader that fails as told, a sleeper that records,
// a seeded engine. The successful load is a stamped fake model.
class RetryTest : public ::testing::Test {
 protected:
  // The first `failures` loads raise std::runtime_error(text + the attempt);
  // the next one succeeds.
  ModelLoadServices services(int failures, const std::string& text) {
    ModelLoadServices s;
    s.load = [this, failures, text](const FactoryInput::EsoInput& eso) {
      ++loads;
      if (loads <= failures)
        throw std::runtime_error(text + " (attempt " + std::to_string(loads) + ")");
      return std::static_pointer_cast<GenericEso>(
          makeLinearModel<Stamped<FakeLinearEso>>(linearModelParts(), eso));
    };
    s.sleep = [this](milliseconds pause) { pauses.push_back(pause); };
    s.engine = [this]() -> std::mt19937& { return engine; };
    return s;
  }

  static FactoryInput::EsoInput record(int type) {
    FactoryInput::EsoInput eso;
    eso.model = "unit.fmu";
    eso.type = type;
    return eso;
  }

  // The pauses a fresh engine of the same seed gives, each within 1 to 2000 ms.
  void expectPauses(std::size_t count) const {
    ASSERT_EQ(pauses.size(), count);
    std::mt19937 same(kSeed);
    std::uniform_int_distribution<long> lengths(1, 2000);
    for (milliseconds pause : pauses) {
      EXPECT_GE(pause.count(), kShortestFmuLoadPause.count());
      EXPECT_LE(pause.count(), kLongestFmuLoadPause.count());
      EXPECT_EQ(pause.count(), lengths(same));
    }
  }

  int loads = 0;
  std::vector<milliseconds> pauses;
  std::mt19937 engine{kSeed};
};

TEST_F(RetryTest, FourPassingFailuresThenTheUnit) {
  const std::shared_ptr<GenericEso> model = loadEsoWithRetry(record(FMI), services(4, kParsingXml));
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(loads, 5);
  expectPauses(4);
  ASSERT_NE(getModelStamp(*model), nullptr);
  EXPECT_EQ(*getModelStamp(*model), record(FMI));
}

TEST_F(RetryTest, SixPassingFailuresEndWithTheLastOne) {
  try {
    loadEsoWithRetry(record(FMI), services(6, kNoDllMechanism));
    FAIL() << "the sixth failure must be raised";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), kNoDllMechanism + " (attempt 6)");
  }
  EXPECT_EQ(loads, 6);
  expectPauses(5);
}

TEST_F(RetryTest, AStartUpTextInsideAnotherMessageIsNotRetried) {
  try {
    loadEsoWithRetry(record(FMI), services(6, "Copying failed: " + kParsingXml));
    FAIL() << "expected the first failure";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Copying failed: " + kParsingXml + " (attempt 1)");
  }
  EXPECT_EQ(loads, 1);
  EXPECT_TRUE(pauses.empty());
}

TEST_F(RetryTest, AMavoModelIsLoadedOnceWhateverItsError) {
  EXPECT_THROW(loadEsoWithRetry(record(MAVO), services(6, kParsingXml)), std::runtime_error);
  EXPECT_EQ(loads, 1);
  EXPECT_TRUE(pauses.empty());
}

TEST_F(RetryTest, ErrorsOfOtherKindsPassAtOnce) {
  ModelLoadServices s = services(0, "");
  s.load = [this](const FactoryInput::EsoInput&) -> std::shared_ptr<GenericEso> {
    ++loads;
    throw std::logic_error(kParsingXml);
  };
  EXPECT_THROW(loadEsoWithRetry(record(FMI), s), std::logic_error);
  EXPECT_EQ(loads, 1);
  EXPECT_TRUE(pauses.empty());
}

// Each thread draws from engines of its own, one per stream.
TEST(DefaultModelLoadServices, EveryThreadHasItsOwnEngineForEachStream) {
  std::mt19937* first = &defaultModelLoadServices(PauseStream::FIRST_ORDER).engine();
  std::mt19937* second = &defaultModelLoadServices(PauseStream::SECOND_ORDER).engine();
  EXPECT_EQ(first, &defaultModelLoadServices(PauseStream::FIRST_ORDER).engine());
  EXPECT_NE(first, second);
  std::mt19937* otherThread = nullptr;
  std::thread([&otherThread] {
    otherThread = &defaultModelLoadServices(PauseStream::FIRST_ORDER).engine();
  }).join();
  EXPECT_NE(first, otherThread);
}

// ------------------------------------------------------------ the FMU fixtures

class FmuRetryTest : public fmutest::FmuDirectoryTest {
 protected:
  ModelLoadServices countingFactory() {
    ModelLoadServices s;
    s.load = [this](const FactoryInput::EsoInput& eso) {
      ++loads;
      return createGenericEso(eso);
    };
    s.sleep = [this](milliseconds pause) { pauses.push_back(pause); };
    s.engine = [this]() -> std::mt19937& { return engine; };
    return s;
  }

  FactoryInput::EsoInput unit(const std::string& fixture) const {
    FactoryInput::EsoInput eso;
    eso.model = copyFixture(fixture);
    eso.type = FMI;
    eso.relativeFmuTolerance = 1e-8;
    return eso;
  }

  int loads = 0;
  std::vector<milliseconds> pauses;
  std::mt19937 engine{kSeed};
};

TEST_F(FmuRetryTest, TheTankUnitLoadsAtTheFirstAttempt) {
  const FactoryInput::EsoInput eso = unit("tank");
  const std::shared_ptr<GenericEso> model = loadEsoWithRetry(eso, countingFactory());
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->getNumEquations(), 2);
  EXPECT_EQ(loads, 1);
  EXPECT_TRUE(pauses.empty());
  ASSERT_NE(getModelStamp(*model), nullptr);
  EXPECT_EQ(*getModelStamp(*model), eso);
}

// A unit whose library is there but does not load (here: bytes that are no
// shared library, as a library still being written would be) may load at a
// later attempt: it is tried six times.
TEST_F(FmuRetryTest, AUnitWhoseLibraryDoesNotLoadIsTriedSixTimes) {
  const fs::path unpacked = directory / "unpacked";
  fs::create_directories(unpacked);
  FmuArchive::extract(copyFixture("tank"), unpacked.string());
  const fs::path library = unpacked / "binaries" / "linux64" / "tank.so";
  std::ofstream(library, std::ios::binary | std::ios::trunc) << "no shared library";
  FactoryInput::EsoInput eso;
  eso.model = unpacked.string();
  eso.type = FMI;
  try {
    loadEsoWithRetry(eso, countingFactory());
    FAIL() << "the library does not load";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(
        std::string(e.what()).rfind(kNoDllMechanism + "\nUnable to load " + library.string(), 0),
        0u)
        << e.what();
  }
  EXPECT_EQ(loads, kFmuLoadAttempts);
  ASSERT_EQ(pauses.size(), 5u);
  for (milliseconds pause : pauses) {
    EXPECT_GE(pause.count(), 1);
    EXPECT_LE(pause.count(), 2000);
  }
}

// Start-up failures that say what the unit's files are: the same at every
// attempt, so refused at the first, without a pause. Each message begins
// with the start-up failure that used to be tried again.
struct LastingCase {
  const char* label;
  const char* fixture;  // nullptr: a folder without modelDescription.xml
  std::string startUpFailure;
};

void PrintTo(const LastingCase& c, std::ostream* os) {
  *os << c.label;
}

class FmuLastingRefusalTest : public FmuRetryTest,
                              public ::testing::WithParamInterface<LastingCase> {};

TEST_P(FmuLastingRefusalTest, IsRefusedAtTheFirstAttempt) {
  const LastingCase& c = GetParam();
  FactoryInput::EsoInput eso = unit("tank");
  if (c.fixture != nullptr) {
    eso = unit(c.fixture);
  } else {
    eso.model = (directory / "empty").string();
    fs::create_directories(eso.model);
  }
  try {
    loadEsoWithRetry(eso, countingFactory());
    FAIL() << "expected a refusal";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind(c.startUpFailure, 0), 0u) << e.what();
  }
  EXPECT_EQ(loads, 1);
  EXPECT_TRUE(pauses.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Units, FmuLastingRefusalTest,
    ::testing::Values(
        LastingCase{"MissingLibrary", "missing_library", kNoDllMechanism},
        LastingCase{"MalformedModelDescription", "malformed_description", kParsingXml},
        LastingCase{"FolderWithoutModelDescription", nullptr, kParsingXml},
        LastingCase{"ArchiveWithoutModelDescription", "missing_description", kNotFmi2},
        LastingCase{"FmiVersion3", "fmi_version_3", kNotFmi2}),
    [](const ::testing::TestParamInfo<LastingCase>& info) {
      return std::string(info.param.label);
    });

}  // namespace
