// The record a model was built from, carried by the model itself.
//
// Every model the factory builds is a Stamped<Model>: the model class with a
// ModelStamp beside it that holds the FactoryInput::EsoInput it was made
// from. A cache of models (the input conversion keeps one per stage) asks
// getModelStamp whether a model it holds still answers a record: the name
// alone does not tell, since the initial model, the type and the FMU
// tolerance change what is built. A model that did not come from the
// factory has no stamp, and a cache must not reuse it for any record.
//
// A model object holds the state of its evaluations (the point it was set
// to, its Jacobian work), so two threads must never evaluate one object at
// once. A copy of a host's input shares the models cached in it, and copies
// may run on several threads at once; so the stamp also names the thread
// that built the model, and a cache reuses a model only on that thread
// (isReusableHere). Another thread builds a model of its own.
#pragma once

#include <memory>
#include <thread>
#include <utility>

#include "model/factory/EsoInput.hpp"

class ModelStamp {
 public:
  const FactoryInput::EsoInput& getEsoInput() const { return esoInput; }
  // Whether the model was built on the calling thread.
  bool builtOnThisThread() const { return builder == std::this_thread::get_id(); }

 protected:
  explicit ModelStamp(FactoryInput::EsoInput input)
      : esoInput(std::move(input)), builder(std::this_thread::get_id()) {}
  virtual ~ModelStamp() = default;
  ModelStamp(const ModelStamp&) = delete;
  ModelStamp& operator=(const ModelStamp&) = delete;

 private:
  const FactoryInput::EsoInput esoInput;
  // A thread's id is not given to another thread while it runs, so no two
  // live threads reuse one model.
  const std::thread::id builder;
};

// A model of class Model that carries the record it was built from. The
// model part is constructed first, so a model that fails to build leaves no
// stamp behind.
template <class Model>
class Stamped final : public Model, public ModelStamp {
 public:
  template <class... Args>
  explicit Stamped(const FactoryInput::EsoInput& input, Args&&... modelArguments)
      : Model(std::forward<Args>(modelArguments)...), ModelStamp(input) {}
};

template <class Model, class... Args>
std::shared_ptr<Model> makeStampedModel(const FactoryInput::EsoInput& input,
                                        Args&&... modelArguments) {
  return std::make_shared<Stamped<Model>>(input, std::forward<Args>(modelArguments)...);
}

// The record `model` was built from; nullptr for a model without a stamp.
inline const FactoryInput::EsoInput* getModelStamp(const GenericEso& model) {
  const auto* stamp = dynamic_cast<const ModelStamp*>(&model);
  return stamp != nullptr ? &stamp->getEsoInput() : nullptr;
}

// Whether a cache may hand `model` out for `record` on the calling thread:
// it was built from exactly this record, on this thread.
inline bool isReusableHere(const GenericEso& model, const FactoryInput::EsoInput& record) {
  const auto* stamp = dynamic_cast<const ModelStamp*>(&model);
  return stamp != nullptr && stamp->getEsoInput() == record && stamp->builtOnThisThread();
}
