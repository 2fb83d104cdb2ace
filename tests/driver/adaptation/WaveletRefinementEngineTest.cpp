// The wavelet refinement engine: coefficients of small profiles worked out by
// hand, the numbering of wavelets and points, the memory of eliminated
// wavelets across refinements, and the coefficient file.
//
// Hand computation of the Haar jump example (L = 4, profile 1 on [0, 3/8),
// 0 after): the 16 samples 1,1,1,1,1,1,0,...,0 are divided by 2^2, so the
// orthonormal Haar coefficients are
//   1: 6 * 0.25 / 4 = 0.375             (scaling function)
//   2: (6 * 0.25 - 0) / 4 = 0.375       ([0, 1])
//   3: (4 - 2) * 0.25 / 2^1.5           ([0, 1/2])
//   6: (2 - 0) * 0.25 / 2 = 0.25        ([1/4, 1/2])
// and 0 for every other wavelet.

#include <cmath>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "driver/adaptation/WaveletRefinementEngine.hpp"

namespace {

constexpr double kTol = 1e-12;
constexpr int kHaar = WaveletRefinementEngine::kHaar;
constexpr int kHat = WaveletRefinementEngine::kHat;

WaveletRefinementEngine makeEngine(int type, int level, int minLevel, int hor = 1, int ver = 1,
                                   double epsilon = 0.9) {
  return WaveletRefinementEngine(type, 1.0, 0.0, {}, level, minLevel, hor, ver, 1e-8, epsilon);
}

std::vector<double> eighths() {
  std::vector<double> grid;
  for (int k = 0; k <= 8; ++k) grid.push_back(k / 8.0);
  return grid;
}

struct CoefficientCase {
  const char* name;
  int type;
  int level;
  std::vector<double> grid;
  std::vector<double> values;
  std::vector<int> indices;
  std::vector<double> coefficients;
};

void PrintTo(const CoefficientCase& c, std::ostream* os) { *os << c.name; }

const double kRoot2Half = 0.5 * std::sqrt(2.0);

const CoefficientCase kCoefficientCases[] = {
    // Samples 1, 1, 0, 0 halved: scaling coefficient, the level-0 wavelet at
    // 0.5, the two level-1 wavelets.
    {"HaarLevel2", kHaar, 2, {0, 0.25, 0.5, 0.75, 1}, {1, 1, 0, 0}, {1, 2, 3, 4},
     {0.5, 0.5, 0, 0}},
    // Samples 0, 0, 1, 1, 1 halved: the level-1 scaling coefficients at 0,
    // 0.5, 1 are 0.5 sqrt(2) times -3/8, 15/16 and 1; the wavelets at 0.25
    // and 0.75 are -0.25 and 0.
    {"HatLevel2", kHat, 2, {0, 0.25, 0.5, 0.75, 1}, {0, 0, 1, 1, 1}, {1, 2, 3, 4, 5},
     {-0.375 * kRoot2Half, 15.0 / 16 * kRoot2Half, kRoot2Half, -0.25, 0}},
    {"HaarJumpLevel4", kHaar, 4, eighths(), {1, 1, 1, 0, 0, 0, 0, 0},
     {1, 2, 3, 4, 5, 6, 7, 8},
     {0.375, 0.375, 0.5 / std::pow(2.0, 1.5), 0, 0, 0.25, 0, 0}},
};

class Coefficients : public ::testing::TestWithParam<CoefficientCase> {};

TEST_P(Coefficients, OfTheCurrentWaveletsMatchTheHandComputation) {
  const CoefficientCase& c = GetParam();
  WaveletRefinementEngine engine = makeEngine(c.type, c.level, 1);
  engine.refine(c.grid, c.values);
  EXPECT_EQ(engine.getLastIndices(), c.indices);
  ASSERT_EQ(engine.getLastCoefficients().size(), c.coefficients.size());
  for (std::size_t k = 0; k < c.coefficients.size(); ++k) {
    EXPECT_NEAR(engine.getLastCoefficients()[k], c.coefficients[k], kTol)
        << "wavelet " << c.indices[k];
  }
}

INSTANTIATE_TEST_SUITE_P(WorkedCases, Coefficients, ::testing::ValuesIn(kCoefficientCases),
                         [](const auto& info) { return std::string(info.param.name); });

class WaveletNumbering : public ::testing::TestWithParam<int> {};

TEST_P(WaveletNumbering, EveryIndexAtLevel4HasItsOwnPointAndBack) {
  // Level 4: Haar wavelets 1..16 sit on the starts m/16 (m = 0..15), hat
  // wavelets 1..17 on all points m/16 (m = 0..16), each point once.
  const int type = GetParam();
  const WaveletRefinementEngine engine = makeEngine(type, 4, 1);
  const int count = type == kHaar ? 16 : 17;
  std::vector<int> seen(count, 0);
  for (int index = 1; index <= count; ++index) {
    const double point = engine.pointOfIndex(index);
    const double m = point * 16.0;
    ASSERT_EQ(m, std::floor(m)) << "index " << index << " lies off the level-4 grid";
    ASSERT_GE(m, 0.0);
    ASSERT_LT(m, count);
    ++seen[static_cast<int>(m)];
    EXPECT_EQ(engine.indexOfPoint(point), index);
  }
  for (int m = 0; m < count; ++m) EXPECT_EQ(seen[m], 1) << "point " << m << "/16";
}

INSTANTIATE_TEST_SUITE_P(BothTypes, WaveletNumbering, ::testing::Values(kHaar, kHat),
                         [](const auto& info) {
                           return std::string(info.param == kHaar ? "Haar" : "Hat");
                         });

TEST(WaveletNumbering, FollowsTheLevelsFromCoarseToFine) {
  const WaveletRefinementEngine haar = makeEngine(kHaar, 4, 1);
  EXPECT_EQ(haar.pointOfIndex(1), 0.0);
  EXPECT_EQ(haar.pointOfIndex(2), 0.5);   // level 0, middle of [0, 1]
  EXPECT_EQ(haar.pointOfIndex(4), 0.75);  // level 1, k = 1
  EXPECT_EQ(haar.pointOfIndex(6), 0.375); // level 2, k = 1
  EXPECT_EQ(haar.pointOfIndex(16), 15.0 / 16);
  const WaveletRefinementEngine hat = makeEngine(kHat, 4, 1);
  EXPECT_EQ(hat.pointOfIndex(2), 0.5);
  EXPECT_EQ(hat.pointOfIndex(3), 1.0);
  EXPECT_EQ(hat.pointOfIndex(5), 0.75);  // level 2, k = 1
  EXPECT_EQ(hat.pointOfIndex(6), 0.125); // level 3, k = 0
  EXPECT_EQ(hat.pointOfIndex(17), 15.0 / 16);
  // 1.0 ends the last Haar interval and has no wavelet.
  EXPECT_THROW(haar.indexOfPoint(1.0), std::invalid_argument);
  EXPECT_THROW(hat.indexOfPoint(1.5), std::invalid_argument);
  EXPECT_THROW(hat.pointOfIndex(18), std::invalid_argument);
}

TEST(WaveletNumbering, HoldsAtTheFinestAllowedLevel) {
  // Level 30: 2^30 + 1 hat wavelets, the last at (2^30 - 1) / 2^30.
  const int count = (1 << 30) + 1;
  const double last = std::ldexp((1 << 30) - 1.0, -30);
  const WaveletRefinementEngine hat = makeEngine(kHat, 30, 1);
  EXPECT_EQ(hat.pointOfIndex(count), last);
  EXPECT_EQ(hat.indexOfPoint(last), count);
  EXPECT_EQ(hat.indexOfPoint(0.5), 2);
  EXPECT_EQ(hat.indexOfPoint(1.0), 3);
  const WaveletRefinementEngine haar = makeEngine(kHaar, 30, 0);
  EXPECT_EQ(haar.pointOfIndex(count - 1), last);
  EXPECT_EQ(haar.indexOfPoint(last), count - 1);
}

TEST(WaveletRefinementEngine, EliminatedWaveletsNoLongerMarkTheEdge) {
  // First step: the jump example; wavelets 4, 5, 7, 8 have zero coefficients
  // and are eliminated, the children 11 and 12 of wavelet 6 join the grid.
  WaveletRefinementEngine engine = makeEngine(kHaar, 4, 2);
  engine.refine(eighths(), {1, 1, 1, 0, 0, 0, 0, 0});
  EXPECT_EQ(engine.getEliminatedIndices(), (std::vector<int>{4, 5, 7, 8}));
  const std::vector<double> firstGrid = {0, 0.25, 0.3125, 0.375, 0.4375, 0.5, 0.75, 1};
  EXPECT_EQ(engine.getNewGrid(), firstGrid);

  // Second step on that grid: 11 and 12 are zero and eliminated. Wavelet 6
  // now has only eliminated or current neighbours, so it is no edge wavelet
  // and nothing is added; an engine that forgot 5 and 7 would add them back
  // (the points 0.125 and 0.625).
  std::vector<double> values = engine.getNewValues();
  values.pop_back();
  engine.refine(firstGrid, values);
  EXPECT_EQ(engine.getEliminatedIndices(), (std::vector<int>{4, 5, 7, 8, 11, 12}));
  EXPECT_EQ(engine.getNewGrid(), (std::vector<double>{0, 0.25, 0.375, 0.5, 0.75, 1}));
  EXPECT_EQ(engine.getNewValues(), (std::vector<double>{1, 1, 0, 0, 0, 0}));
}

TEST(WaveletRefinementEngine, TakesOverTheGivenEliminatedIndicesSorted) {
  const WaveletRefinementEngine engine(kHaar, 1.0, 0.0, {9, 3, 9, 5}, 4, 2, 0, 1, 1e-8, 0.9);
  EXPECT_EQ(engine.getEliminatedIndices(), (std::vector<int>{3, 5, 9}));
  EXPECT_TRUE(engine.getNewGrid().empty());
  EXPECT_TRUE(engine.getNewValues().empty());
}

TEST(WaveletRefinementEngine, RefusesAGridThatDoesNotMatchItsValues) {
  WaveletRefinementEngine haar = makeEngine(kHaar, 3, 1);
  EXPECT_THROW(haar.refine({0, 0.5, 1}, {1, 2, 3}), std::invalid_argument);
  EXPECT_THROW(haar.refine({}, {}), std::invalid_argument);
  WaveletRefinementEngine hat = makeEngine(kHat, 3, 1);
  EXPECT_THROW(hat.refine({0, 0.5, 1}, {1, 2}), std::invalid_argument);
  EXPECT_THROW(hat.refine({0, 0.5, 1.5}, {1, 2, 3}), std::invalid_argument);
  EXPECT_TRUE(hat.getNewGrid().empty());
}

class CoefficientFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // One folder per process: the same test may run in two builds at once.
    directory = std::filesystem::temp_directory_path() /
                ("tevo_wavelet_coefficients_" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory);
  }
  void TearDown() override { std::filesystem::remove_all(directory); }

  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::filesystem::path directory;
};

TEST_F(CoefficientFile, HoldsTheCountAndOneLinePerCurrentWavelet) {
  WaveletRefinementEngine engine = makeEngine(kHaar, 2, 1);
  const auto path = directory / "coefficients.txt";
  engine.writeCoefficients(path.string());
  EXPECT_EQ(read(path), "0\t0\n");

  engine.refine({0, 0.25, 0.5, 0.75, 1}, {1, 1, 0, 0});
  engine.writeCoefficients(path.string()); // truncates the earlier text
  EXPECT_EQ(read(path), "4\t4\n1\t0.5\n2\t0.5\n3\t0\n4\t0\n");

  // A file that cannot be opened is left unwritten without notice.
  const auto unreachable = directory / "missing" / "coefficients.txt";
  EXPECT_NO_THROW(engine.writeCoefficients(unreachable.string()));
  EXPECT_FALSE(std::filesystem::exists(unreachable));
}

} // namespace
