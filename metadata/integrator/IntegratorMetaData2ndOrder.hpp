#pragma once

#include <memory>

#include "core/Array.hpp"
#include "metadata/integrator/IntegratorMetaData.hpp"
#include "metadata/integrator/SecondOrderWorkspace.hpp"

class GenericEso2ndOrder;

// The metadata for second-order (tangent-over-adjoint) reverse integration.
// With nS sensitivity parameters the adjoints hold nS + 1 blocks of numStates
// values (block 0 = lambda, block 1 + i = lambda2_i = d lambda / d p_i) and
// the gradient nS + 1 blocks of nS values (block 0 the first-order gradient,
// block 1 + i its derivatives in direction i). Integrators reach this view by
// a dynamic cast of their IntegratorMetaData.
class IntegratorMetaData2ndOrder : public virtual IntegratorMetaData {
 public:
  ~IntegratorMetaData2ndOrder() override;

  // One block of the second-order gradient integrand: out[k], k over the
  // sensitivity parameters, is the derivative in direction i of the
  // first-order integrand of parameter k. lambda2 is lambda2_i; the
  // workspace holds the direction (t2_x, t2_p) and t2_a1_p of the same
  // evaluation. Entries of inactive parameters are not written.
  virtual void calculateGradient2ndOrder(const utils::Array<double>& lambda,
                                         const utils::Array<double>& lambda2,
                                         SecondOrderWorkspace& workspace,
                                         utils::Array<double>& gradientBlock) = 0;
  // adjoints: (nS + 1) blocks; sensitivities: one block per active
  // parameter; adjointRhs2: nS blocks of numStates values (block i the
  // right-hand side of lambda2_i, scaled by the interval duration);
  // gradientRhs2: nS blocks of nS values.
  virtual void calculateAdjointsReverse2ndOrder(const utils::Array<double>& states,
                                                const utils::Array<double>& sensitivities,
                                                const utils::Array<double>& adjoints,
                                                utils::Array<double>& adjointRhs2,
                                                utils::Array<double>& gradientRhs2) = 0;
  virtual std::shared_ptr<GenericEso2ndOrder> getGenericEso2ndOrder() = 0;
};
