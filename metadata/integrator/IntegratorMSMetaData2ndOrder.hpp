#pragma once

// A chain of stages for second-order (tangent-over-adjoint) reverse
// integration. With b sensitivity parameters over the whole chain and e
// states in the current stage the integrator exchanges
//   adjoints        e * (b + 1): lambda, then lambda2_g for every parameter g
//   gradient        b * (b + 1): first order, then one block per direction
//   adjoint rhs     e * b,  gradient integrand b * b
// Every stage evaluates the blocks of its own parameters with the chain as
// the caller (the current stage's model and interval duration) and keeps its
// own second-order data in its own equation numbering; the chain moves the
// blocks between the current stage and the others through the equation index
// maps of the mappings.
//
// Stages of different sizes: the blocks are carried only through the
// equation index maps, so the chain refuses (at construction) a transition
// between stages of different sizes whose mapping has no equation index map,
// and any equation index map entry outside the stages' equations.

#include <memory>
#include <vector>

#include "metadata/integrator/IntegratorMetaData2ndOrder.hpp"
#include "metadata/integrator/IntegratorMultiStageMetaData.hpp"
#include "metadata/integrator/IntegratorSSMetaData2ndOrder.hpp"

class IntegratorMSMetaData2ndOrder : public virtual IntegratorMultiStageMetaData,
                                     public virtual IntegratorMetaData2ndOrder {
 public:
  // Throws MetaDataException for a chain whose second-order adjoints cannot
  // be carried between its stages (see above).
  IntegratorMSMetaData2ndOrder(std::vector<std::shared_ptr<Mapping>> mappings,
                               std::vector<std::shared_ptr<IntegratorSSMetaData2ndOrder>> stages);
  ~IntegratorMSMetaData2ndOrder() override;

  // ---- IntegratorMultiStageMetaData: the blocks travel in
  // setAdjointsAndGradient instead.
  void passAdjointsToPreviousStage() override;

  // ---- IntegratorMetaData
  void setAdjointsAndGradient(const utils::Array<double>& adjoints,
                              const utils::Array<double>& gradient) override;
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
  // Equations of the current stage -> equations of stage i.
  std::map<unsigned, unsigned> equationMapTo(unsigned stage);
  void checkIndexMaps();

  std::vector<std::shared_ptr<IntegratorSSMetaData2ndOrder>> stages2ndOrder;
  std::vector<std::shared_ptr<Parameter>> allSensitivityParameters;
  std::vector<double> zeroDerivatives;
};
