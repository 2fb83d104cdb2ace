// The result as indented, human-readable text (logger channel 4).
//
// One formatter per record of UserOutput. Each holds a copy of its record and
// an indentation, writes its own lines and inserts the text of the
// formatters of its nested records, built two or four spaces deeper.
// UserOutputFormatter is the root, at indentation 0. The text is meant for
// people: it covers the records that describe a result, not every field
// (solution history and time, adjoints, custom objectives, scalings and the
// grids' bounds are left to the JSON document).
//
// Enum values outside their enum print an empty name; the formatters never
// throw on the content of a record.
#pragma once

#include <cstdint>
#include <utility>

#include "records/TevoFormatter.hpp"
#include "tevo/UserOutput.hpp"

class UserOutputFormatter : public TevoFormatter {
 public:
  explicit UserOutputFormatter(UserOutput::Output output)
      : TevoFormatter(0), output(std::move(output)) {}
  void format() override;

 protected:
  // "Simulated problem" or "Optimized problem using single shooting"; only
  // the indentation for the other modes.
  virtual void printRunningMode();

 private:
  UserOutput::Output output;
};

class IntegratorOutputFormatter : public TevoFormatter {
 public:
  IntegratorOutputFormatter(UserOutput::IntegratorOutput integrator, std::uint32_t indent)
      : TevoFormatter(indent), integrator(integrator) {}
  void format() override;

 protected:
  virtual void printIntegratorType();
  virtual void printIntegrationOrder();

 private:
  UserOutput::IntegratorOutput integrator;
};

class OptimizerOutputFormatter : public TevoFormatter {
 public:
  OptimizerOutputFormatter(UserOutput::OptimizerOutput optimizer, std::uint32_t indent)
      : TevoFormatter(indent), optimizer(std::move(optimizer)) {}
  void format() override;

 protected:
  virtual void printOptimizerType();
  virtual void printResultFlag();

 private:
  UserOutput::OptimizerOutput optimizer;
};

class SecondOrderOutputFormatter : public TevoFormatter {
 public:
  SecondOrderOutputFormatter(UserOutput::SecondOrderOutput secondOrder, std::uint32_t indent)
      : TevoFormatter(indent), secondOrder(std::move(secondOrder)) {}
  void format() override;

 private:
  UserOutput::SecondOrderOutput secondOrder;
};

class StageOutputFormatter : public TevoFormatter {
 public:
  StageOutputFormatter(UserOutput::StageOutput stage, std::uint32_t indent)
      : TevoFormatter(indent), stage(std::move(stage)) {}
  void format() override;

 private:
  UserOutput::StageOutput stage;
};

// Ends in the middle of its model-type line: the stage formatter ends it.
class EsoOutputFormatter : public TevoFormatter {
 public:
  EsoOutputFormatter(UserOutput::EsoOutput eso, std::uint32_t indent)
      : TevoFormatter(indent), eso(std::move(eso)) {}
  void format() override;

 protected:
  virtual void printEsoType();

 private:
  UserOutput::EsoOutput eso;
};

class MappingOutputFormatter : public TevoFormatter {
 public:
  MappingOutputFormatter(UserOutput::MappingOutput mapping, std::uint32_t indent)
      : TevoFormatter(indent), mapping(std::move(mapping)) {}
  void format() override;

 protected:
  virtual void printStateNameMapping();

 private:
  UserOutput::MappingOutput mapping;
};

class IntegratorStageOutputFormatter : public TevoFormatter {
 public:
  IntegratorStageOutputFormatter(UserOutput::IntegratorStageOutput integrator, std::uint32_t indent)
      : TevoFormatter(indent), integrator(std::move(integrator)) {}
  void format() override;

 private:
  UserOutput::IntegratorStageOutput integrator;
};

class ParameterOutputFormatter : public TevoFormatter {
 public:
  ParameterOutputFormatter(UserOutput::ParameterOutput parameter, std::uint32_t indent)
      : TevoFormatter(indent), parameter(std::move(parameter)) {}
  void format() override;

 protected:
  virtual void printParameterType();
  virtual void printSensitivityInfo();

 private:
  UserOutput::ParameterOutput parameter;
};

class ParameterGridOutputFormatter : public TevoFormatter {
 public:
  ParameterGridOutputFormatter(UserOutput::ParameterGridOutput grid, std::uint32_t indent)
      : TevoFormatter(indent), grid(std::move(grid)) {}
  void format() override;

 protected:
  virtual void printApproximationType();

 private:
  UserOutput::ParameterGridOutput grid;
};

class FirstSensitivityOutputFormatter : public TevoFormatter {
 public:
  FirstSensitivityOutputFormatter(UserOutput::FirstSensitivityOutput sensitivity,
                                  std::uint32_t indent)
      : TevoFormatter(indent), sensitivity(std::move(sensitivity)) {}
  void format() override;

 private:
  UserOutput::FirstSensitivityOutput sensitivity;
};

class StateOutputFormatter : public TevoFormatter {
 public:
  StateOutputFormatter(UserOutput::StateOutput state, std::uint32_t indent)
      : TevoFormatter(indent), state(std::move(state)) {}
  void format() override;

 private:
  UserOutput::StateOutput state;
};

class StateGridOutputFormatter : public TevoFormatter {
 public:
  StateGridOutputFormatter(UserOutput::StateGridOutput grid, std::uint32_t indent)
      : TevoFormatter(indent), grid(std::move(grid)) {}
  void format() override;

 private:
  UserOutput::StateGridOutput grid;
};

class OptimizerStageOutputFormatter : public TevoFormatter {
 public:
  OptimizerStageOutputFormatter(UserOutput::OptimizerStageOutput optimizer, std::uint32_t indent)
      : TevoFormatter(indent), optimizer(std::move(optimizer)) {}
  void format() override;

 private:
  UserOutput::OptimizerStageOutput optimizer;
};

class ConstraintOutputFormatter : public TevoFormatter {
 public:
  ConstraintOutputFormatter(UserOutput::ConstraintOutput constraint, std::uint32_t indent)
      : TevoFormatter(indent), constraint(std::move(constraint)) {}
  void format() override;

 protected:
  virtual void printConstraintType();

 private:
  UserOutput::ConstraintOutput constraint;
};

class ConstraintGridOutputFormatter : public TevoFormatter {
 public:
  ConstraintGridOutputFormatter(UserOutput::ConstraintGridOutput grid, std::uint32_t indent)
      : TevoFormatter(indent), grid(std::move(grid)) {}
  void format() override;

 private:
  UserOutput::ConstraintGridOutput grid;
};
