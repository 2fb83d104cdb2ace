#pragma once

// One stage for second-order (tangent-over-adjoint) reverse integration.
// Besides lambda it carries lambda2_i = d lambda / d p_i for every
// sensitivity parameter p_i and accumulates one gradient block per
// direction:
//   lambda2_i' = d * [F_x^T lambda2_i + (F_xx s_i + F_xp e_i phi_i)^T lambda]
//                (+ F_x^T lambda when p_i is the current interval duration)
// with s_i the state sensitivity of p_i and e_i phi_i its explicit direction
// in the model parameters. The model supplies the second-order products
// (GenericEso2ndOrder).
//
// Layout (nS sensitivity parameters, n states): adjoints n * (nS + 1),
// gradient nS * (nS + 1), both block 0 first order.

#include <memory>
#include <vector>

#include "metadata/integrator/IntegratorMetaData2ndOrder.hpp"
#include "metadata/integrator/IntegratorSingleStageMetaData.hpp"

class GenericEso2ndOrder;

class IntegratorSSMetaData2ndOrder : public IntegratorSingleStageMetaData,
                                     public IntegratorMetaData2ndOrder {
 public:
  IntegratorSSMetaData2ndOrder(
      std::shared_ptr<GenericEso2ndOrder> model, const std::vector<Control>& controls,
      const std::vector<std::shared_ptr<InitialValueParameter>>& initialValues,
      std::shared_ptr<DurationParameter> stageDuration, const std::vector<double>& stageGridPoints);
  ~IntegratorSSMetaData2ndOrder() override;

  // ---- IntegratorMetaData, extended
  // Sizes the adjoints to n * (nS + 1) and the gradient to nS * (nS + 1).
  void initializeReverseIntegration() override;
  // The second-order adjoints carry no adjoints of derived parameters: their
  // gradient arrays have the second-order layout only.
  int getNumDerivedStartParameters() override { return 0; }
  // The initial-value rule over every block, then the second-order adjoints
  // at the stage start go to the second-order observer.
  void addInitialValueAdjointsToGradient() override;

  // ---- IntegratorMetaData2ndOrder
  void calculateGradient2ndOrder(const utils::Array<double>& lambda,
                                 const utils::Array<double>& lambda2,
                                 SecondOrderWorkspace& workspace,
                                 utils::Array<double>& gradientBlock) override;
  void calculateAdjointsReverse2ndOrder(const utils::Array<double>& states,
                                        const utils::Array<double>& sensitivities,
                                        const utils::Array<double>& adjoints,
                                        utils::Array<double>& adjointRhs2,
                                        utils::Array<double>& gradientRhs2) override;
  std::shared_ptr<GenericEso2ndOrder> getGenericEso2ndOrder() override;

  // ---- IntegratorSingleStageMetaData, extended: adds the second-order
  // adjoints at the stage start.
  TevoOutput::IntegratorStageOutput getIntegratorStageOutput() override;

  // ---- own virtual operations
  virtual void storeSecondOrderAdjoints();
  // The gradient gets (k + 1) * nS entries; existing entries stay.
  virtual void resizeGradient(unsigned k);

  // The right-hand sides of this stage's second-order adjoints and their
  // gradient blocks, one direction per sensitivity parameter of this stage.
  // The caller (this stage, or the chain it belongs to) supplies the model,
  // the interval duration and the gradient layout; every size is the
  // caller's model's. Slices: sensitivities one block of n per active
  // parameter of this stage; lambda n; lambda2, adjointRhs2 nS blocks of n;
  // gradientRhs2 nS blocks of the caller's getNumSensitivityParameters.
  void calculateSecondOrderAdjointBlocks(const utils::Array<double>& sensitivities,
                                         const utils::Array<double>& lambda,
                                         const utils::Array<double>& lambda2,
                                         utils::Array<double>& adjointRhs2,
                                         utils::Array<double>& gradientRhs2,
                                         IntegratorMetaData2ndOrder& caller);

 protected:
  std::shared_ptr<IntegrationObserver> secondOrderObserver;
  std::shared_ptr<GenericEso2ndOrder> model2ndOrder;

 private:
  SecondOrderWorkspace workspace;
  std::vector<double> zeroDerivatives2ndOrder;
};

// Reads `model`'s parameter indices into the workspace unless they are
// that model's already.
void indexModelParameters(SecondOrderWorkspace& workspace, GenericEso& model);

// The position of a sensitivity parameter's model variable among the model's
// parameters (`workspace`'s, indexModelParameters) when the parameter
// currently acts on one (an active control parameter); otherwise its
// getJacobianColumnIndex (-1 initial value, -2 active duration, -3
// inactive). Throws MetaDataException when the variable is none of the
// model's parameters.
int findModelParameterPosition(Parameter& parameter, GenericEso& model,
                               const SecondOrderWorkspace& workspace);

// out[k] for every listed parameter k: the derivative in the workspace's
// direction of the first-order gradient integrand of parameter k (see
// IntegratorMetaData2ndOrder::calculateGradient2ndOrder). The parameters'
// model-parameter positions and basis-function values are taken at the
// first call of each of the workspace's evaluations (its count, which
// calculateSecondOrderAdjointBlocks advances) and serve every direction of
// that evaluation.
void calculateSecondOrderGradient(const utils::Array<double>& lambda,
                                  const utils::Array<double>& lambda2,
                                  SecondOrderWorkspace& workspace, utils::Array<double>& out,
                                  const std::vector<std::shared_ptr<Parameter>>& parameters,
                                  IntegratorMetaData2ndOrder& caller);
