// A problem without states reaches Lumo only from a model that the loaders
// did not check; Lumo refuses it with a message instead of factorising a
// 0 x 0 matrix.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fixtures/stand_in_metadata/StandInStageMetaData.hpp"
#include "TestSupport.hpp"
#include "fixtures/fake_eso/FakeLinearEso.hpp"
#include "integrators/ForwardIntegratorLumo.hpp"
#include "integrators/LumoErrors.hpp"

namespace {

TEST(LumoEmptyProblem, IsRefusedWithAMessage) {
  auto model = std::make_shared<FakeLinearEso>(std::vector<std::string>{},
                                               std::vector<std::string>{}, std::vector<double>{},
                                               std::vector<double>{});
  auto md = std::make_shared<StandInStageMetaData>(model, 1.0, 1, std::vector<double>{0.0, 1.0},
                                               std::vector<StandInStageMetaData::SensitivityParameter>{});
  ForwardIntegratorLumo integrator(md, testsupport::tolerances(1e-6),
                                   testsupport::makeInitialization(1), false);
  double t = 0.0;
  utils::Array<double> states(0), sensitivities(0);
  try {
    integrator.integrate(t, 1.0, states, sensitivities);
    FAIL() << "expected a refusal";
  } catch (const Lumo::RuntimeError& e) {
    EXPECT_STREQ(e.what(), "Lumo: the problem has no states; there is nothing to integrate.");
  }
  EXPECT_EQ(t, 0.0);
}

}  // namespace
