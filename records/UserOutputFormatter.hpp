// The result as indented, human-readable text (logger channel 4).
//
// One formatter per record of UserOutput. Each reads its record where it is
// (a record it is built over must outlive it; a temporary it takes over) and
// holds an indentation, writes its own lines and has the formatters of its
// nested records, built two or four spaces deeper, write theirs into the
// same text (TevoFormatter.hpp). UserOutputFormatter is the root, at
// indentation 0; its toString makes the whole text once, in one string of
// its exact length, without copying any record. The text is meant for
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
  // `output` must outlive the formatter.
  explicit UserOutputFormatter(const UserOutput::Output& output)
      : TevoFormatter(0), output(output) {}
  explicit UserOutputFormatter(UserOutput::Output&& output)
      : TevoFormatter(0), output(std::move(output)) {}
  void format() override;

 protected:
  // "Simulated problem" or "Optimized problem using single shooting"; only
  // the indentation for the other modes.
  virtual void printRunningMode();

 private:
  HeldRecord<UserOutput::Output> output;
};

class IntegratorOutputFormatter : public TevoFormatter {
 public:
  // `integrator` must outlive the formatter.
  IntegratorOutputFormatter(const UserOutput::IntegratorOutput& integrator, std::uint32_t indent)
      : TevoFormatter(indent), integrator(integrator) {}
  IntegratorOutputFormatter(UserOutput::IntegratorOutput&& integrator, std::uint32_t indent)
      : TevoFormatter(indent), integrator(std::move(integrator)) {}
  void format() override;

 protected:
  virtual void printIntegratorType();
  virtual void printIntegrationOrder();

 private:
  HeldRecord<UserOutput::IntegratorOutput> integrator;
};

class OptimizerOutputFormatter : public TevoFormatter {
 public:
  // `optimizer` must outlive the formatter.
  OptimizerOutputFormatter(const UserOutput::OptimizerOutput& optimizer, std::uint32_t indent)
      : TevoFormatter(indent), optimizer(optimizer) {}
  OptimizerOutputFormatter(UserOutput::OptimizerOutput&& optimizer, std::uint32_t indent)
      : TevoFormatter(indent), optimizer(std::move(optimizer)) {}
  void format() override;

 protected:
  virtual void printOptimizerType();
  virtual void printResultFlag();

 private:
  HeldRecord<UserOutput::OptimizerOutput> optimizer;
};

class SecondOrderOutputFormatter : public TevoFormatter {
 public:
  // `secondOrder` must outlive the formatter.
  SecondOrderOutputFormatter(const UserOutput::SecondOrderOutput& secondOrder, std::uint32_t indent)
      : TevoFormatter(indent), secondOrder(secondOrder) {}
  SecondOrderOutputFormatter(UserOutput::SecondOrderOutput&& secondOrder, std::uint32_t indent)
      : TevoFormatter(indent), secondOrder(std::move(secondOrder)) {}
  void format() override;

 private:
  HeldRecord<UserOutput::SecondOrderOutput> secondOrder;
};

class StageOutputFormatter : public TevoFormatter {
 public:
  // `stage` must outlive the formatter.
  StageOutputFormatter(const UserOutput::StageOutput& stage, std::uint32_t indent)
      : TevoFormatter(indent), stage(stage) {}
  StageOutputFormatter(UserOutput::StageOutput&& stage, std::uint32_t indent)
      : TevoFormatter(indent), stage(std::move(stage)) {}
  void format() override;

 private:
  HeldRecord<UserOutput::StageOutput> stage;
};

// Ends in the middle of its model-type line: the stage formatter ends it.
class EsoOutputFormatter : public TevoFormatter {
 public:
  // `eso` must outlive the formatter.
  EsoOutputFormatter(const UserOutput::EsoOutput& eso, std::uint32_t indent)
      : TevoFormatter(indent), eso(eso) {}
  EsoOutputFormatter(UserOutput::EsoOutput&& eso, std::uint32_t indent)
      : TevoFormatter(indent), eso(std::move(eso)) {}
  void format() override;

 protected:
  virtual void printEsoType();

 private:
  HeldRecord<UserOutput::EsoOutput> eso;
};

class MappingOutputFormatter : public TevoFormatter {
 public:
  // `mapping` must outlive the formatter.
  MappingOutputFormatter(const UserOutput::MappingOutput& mapping, std::uint32_t indent)
      : TevoFormatter(indent), mapping(mapping) {}
  MappingOutputFormatter(UserOutput::MappingOutput&& mapping, std::uint32_t indent)
      : TevoFormatter(indent), mapping(std::move(mapping)) {}
  void format() override;

 protected:
  virtual void printStateNameMapping();

 private:
  HeldRecord<UserOutput::MappingOutput> mapping;
};

class IntegratorStageOutputFormatter : public TevoFormatter {
 public:
  // `integrator` must outlive the formatter.
  IntegratorStageOutputFormatter(const UserOutput::IntegratorStageOutput& integrator, std::uint32_t indent)
      : TevoFormatter(indent), integrator(integrator) {}
  IntegratorStageOutputFormatter(UserOutput::IntegratorStageOutput&& integrator, std::uint32_t indent)
      : TevoFormatter(indent), integrator(std::move(integrator)) {}
  void format() override;

 private:
  HeldRecord<UserOutput::IntegratorStageOutput> integrator;
};

class ParameterOutputFormatter : public TevoFormatter {
 public:
  // `parameter` must outlive the formatter.
  ParameterOutputFormatter(const UserOutput::ParameterOutput& parameter, std::uint32_t indent)
      : TevoFormatter(indent), parameter(parameter) {}
  ParameterOutputFormatter(UserOutput::ParameterOutput&& parameter, std::uint32_t indent)
      : TevoFormatter(indent), parameter(std::move(parameter)) {}
  void format() override;

 protected:
  virtual void printParameterType();
  virtual void printSensitivityInfo();

 private:
  HeldRecord<UserOutput::ParameterOutput> parameter;
};

class ParameterGridOutputFormatter : public TevoFormatter {
 public:
  // `grid` must outlive the formatter.
  ParameterGridOutputFormatter(const UserOutput::ParameterGridOutput& grid, std::uint32_t indent)
      : TevoFormatter(indent), grid(grid) {}
  ParameterGridOutputFormatter(UserOutput::ParameterGridOutput&& grid, std::uint32_t indent)
      : TevoFormatter(indent), grid(std::move(grid)) {}
  void format() override;

 protected:
  virtual void printApproximationType();

 private:
  HeldRecord<UserOutput::ParameterGridOutput> grid;
};

class FirstSensitivityOutputFormatter : public TevoFormatter {
 public:
  // `sensitivity` must outlive the formatter.
  FirstSensitivityOutputFormatter(const UserOutput::FirstSensitivityOutput& sensitivity, std::uint32_t indent)
      : TevoFormatter(indent), sensitivity(sensitivity) {}
  FirstSensitivityOutputFormatter(UserOutput::FirstSensitivityOutput&& sensitivity, std::uint32_t indent)
      : TevoFormatter(indent), sensitivity(std::move(sensitivity)) {}
  void format() override;

 private:
  HeldRecord<UserOutput::FirstSensitivityOutput> sensitivity;
};

class StateOutputFormatter : public TevoFormatter {
 public:
  // `state` must outlive the formatter.
  StateOutputFormatter(const UserOutput::StateOutput& state, std::uint32_t indent)
      : TevoFormatter(indent), state(state) {}
  StateOutputFormatter(UserOutput::StateOutput&& state, std::uint32_t indent)
      : TevoFormatter(indent), state(std::move(state)) {}
  void format() override;

 private:
  HeldRecord<UserOutput::StateOutput> state;
};

class StateGridOutputFormatter : public TevoFormatter {
 public:
  // `grid` must outlive the formatter.
  StateGridOutputFormatter(const UserOutput::StateGridOutput& grid, std::uint32_t indent)
      : TevoFormatter(indent), grid(grid) {}
  StateGridOutputFormatter(UserOutput::StateGridOutput&& grid, std::uint32_t indent)
      : TevoFormatter(indent), grid(std::move(grid)) {}
  void format() override;

 private:
  HeldRecord<UserOutput::StateGridOutput> grid;
};

class OptimizerStageOutputFormatter : public TevoFormatter {
 public:
  // `optimizer` must outlive the formatter.
  OptimizerStageOutputFormatter(const UserOutput::OptimizerStageOutput& optimizer, std::uint32_t indent)
      : TevoFormatter(indent), optimizer(optimizer) {}
  OptimizerStageOutputFormatter(UserOutput::OptimizerStageOutput&& optimizer, std::uint32_t indent)
      : TevoFormatter(indent), optimizer(std::move(optimizer)) {}
  void format() override;

 private:
  HeldRecord<UserOutput::OptimizerStageOutput> optimizer;
};

class ConstraintOutputFormatter : public TevoFormatter {
 public:
  // `constraint` must outlive the formatter.
  ConstraintOutputFormatter(const UserOutput::ConstraintOutput& constraint, std::uint32_t indent)
      : TevoFormatter(indent), constraint(constraint) {}
  ConstraintOutputFormatter(UserOutput::ConstraintOutput&& constraint, std::uint32_t indent)
      : TevoFormatter(indent), constraint(std::move(constraint)) {}
  void format() override;

 protected:
  virtual void printConstraintType();

 private:
  HeldRecord<UserOutput::ConstraintOutput> constraint;
};

class ConstraintGridOutputFormatter : public TevoFormatter {
 public:
  // `grid` must outlive the formatter.
  ConstraintGridOutputFormatter(const UserOutput::ConstraintGridOutput& grid, std::uint32_t indent)
      : TevoFormatter(indent), grid(grid) {}
  ConstraintGridOutputFormatter(UserOutput::ConstraintGridOutput&& grid, std::uint32_t indent)
      : TevoFormatter(indent), grid(std::move(grid)) {}
  void format() override;

 private:
  HeldRecord<UserOutput::ConstraintGridOutput> grid;
};
