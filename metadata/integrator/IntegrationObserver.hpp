#pragma once

// Keeps the states and adjoints that an integration reached at each time
// point of a stage, for the stage outputs. Entries are overwritten by later
// passes and never removed.

#include <map>
#include <vector>

#include "core/Array.hpp"
#include "core/TevoObject.hpp"

class Observer : public TevoObject {
 public:
  ~Observer() override;
  virtual void storeStates(int timePoint, const utils::Array<double>& states) = 0;
  virtual utils::Array<double> getStates(unsigned timePoint) = 0;
  virtual void storeAdjoints(int timePoint, const utils::Array<double>& adjoints) = 0;
  virtual utils::Array<double> getAdjoints(unsigned timePoint) = 0;
};

class IntegrationObserver : public Observer {
 public:
  // The stored vector of the time point becomes a copy of the argument.
  void storeStates(int timePoint, const utils::Array<double>& states) override;
  // A copy; an array of size 0 when the time point holds nothing.
  utils::Array<double> getStates(unsigned timePoint) override;
  void storeAdjoints(int timePoint, const utils::Array<double>& adjoints) override;
  utils::Array<double> getAdjoints(unsigned timePoint) override;
  // The stored vector of the time point itself, for readers that take one
  // entry per call; nullptr when the time point holds nothing.
  const std::vector<double>* findStates(unsigned timePoint) const;
  const std::vector<double>* findAdjoints(unsigned timePoint) const;

 private:
  std::map<int, std::vector<double>> states;
  std::map<int, std::vector<double>> adjoints;
};
