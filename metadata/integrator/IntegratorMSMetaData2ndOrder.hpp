#pragma once

// A chain of stages for second-order (tangent-over-adjoint) reverse
// integration. With b sensitivity parameters over the whole chain and e
// states in the current stage the integrator exchanges
//   adjoints        e * (b + 1): lambda, then lambda2_g for every parameter g
//   gradient        b * (b + 1): first order, then one block per direction
//   adjoint rhs     e * b,  gradient integrand b * b
// Every stage evaluates the blocks of its own parameters with the chain as
// the caller (the current stage's model and interval duration) and keeps its
// own second-order data in its own numbering; the chain moves the blocks
// between the current stage and the others along the states the mappings
// hand over (adjointIndexMap), as the first-order adjoints go.
//
// Multiple shooting. Across a multiple-shooting boundary no adjoint flows
// (IntegratorMultiStageMetaData.hpp): neither lambda nor any lambda2 of the
// current stage depends on a parameter beyond such a boundary, and the
// stages beyond it neither receive the current stage's adjoints nor hand
// theirs to it. Their lambda2 blocks read as zeros, and when the reverse
// pass crosses such a boundary the stage it enters ends with zero adjoints
// of every order. Each stage adds its initial values' adjoints (all blocks)
// to the gradient when the pass leaves it, in its own numbering.
//
// Stages of different sizes need nothing more: every block is moved along
// the states a mapping hands over, whatever the stages' sizes, and a
// mapping that hands nothing over carries no adjoint across (the later
// stage's start does not depend on the earlier stage).

#include <map>
#include <memory>
#include <vector>

#include "metadata/integrator/IntegratorMetaData2ndOrder.hpp"
#include "metadata/integrator/IntegratorMultiStageMetaData.hpp"
#include "metadata/integrator/IntegratorSSMetaData2ndOrder.hpp"

class IntegratorMSMetaData2ndOrder : public virtual IntegratorMultiStageMetaData,
                                     public virtual IntegratorMetaData2ndOrder {
 public:
  IntegratorMSMetaData2ndOrder(std::vector<std::shared_ptr<Mapping>> mappings,
                               std::vector<std::shared_ptr<IntegratorSSMetaData2ndOrder>> stages);
  ~IntegratorMSMetaData2ndOrder() override;

  // ---- IntegratorMultiStageMetaData: the blocks travel in
  // setAdjointsAndGradient instead.
  void passAdjointsToPreviousStage() override;
  // The second-order adjoints carry no adjoints of derived parameters: their
  // gradient arrays have the second-order layout only.
  int getNumDerivedStartParameters() override { return 0; }

  // ---- IntegratorMetaData
  void setAdjointsAndGradient(const utils::Array<double>& adjoints,
                              const utils::Array<double>& gradient) override;
  // The current stage's initial values, every block, once per reverse pass
  // (see claimInitialValueAdjoints); then its second-order adjoints go to
  // its stage output.
  void addInitialValueAdjointsToGradient() override;
  void addPointAdjointContributions() override;
  void initializeReverseIntegration() override;
  std::vector<double> getAdjoints() override;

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

 private:
  // States of the current stage -> states of stage i along which the
  // adjoints travel (empty where nothing is handed over between them, as
  // across a multiple-shooting boundary); kept for the current stage, since
  // every reverse step asks for them.
  const std::map<unsigned, unsigned>& equationMapTo(unsigned stage);
  // After a step back to the stage before: carriedAdjoints from the start
  // of the stage left to the end of the current one.
  void carryAdjointsToCurrentStage();
  // Whether a multiple-shooting mapping lies between `stage` and the
  // current stage: no adjoint of the current stage reaches it.
  bool beyondMultipleShootingBoundary(unsigned stage) const;

  std::vector<std::shared_ptr<IntegratorSSMetaData2ndOrder>> stages2ndOrder;
  std::vector<double> zeroDerivatives;
  std::vector<std::map<unsigned, unsigned>> equationMaps;  // from equationMapsStage
  unsigned equationMapsStage = 0;
  bool equationMapsValid = false;
  // The chain's adjoints as the reverse integration last stored them, in
  // the current stage's numbering (getAdjoints' layout), while
  // carriedStage is the current stage. The stages hold the blocks only in
  // their own numbering, which loses every entry of the current stage that
  // no equation of theirs maps to (a stage with fewer states, or states a
  // mapping does not carry): the blocks of an earlier stage's parameters
  // live on all of the current stage's states until the stage is left.
  std::vector<double> carriedAdjoints;
  unsigned carriedStage = 0;
  bool carriedValid = false;
};
