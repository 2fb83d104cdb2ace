// The input document: one UserInput::Input as a JSON document under
// "debug.input", by the scheme of JsonDocument.hpp. A run logs it before it
// converts the input. Nothing is ever read back.
//
// Every field is written except each stage's model cache esoPtr; a stage's
// relativeFmuTolerance only for an FMI model. Enum fields are written as the
// names of their values; a value outside its enum raises EnumException
// before anything reaches the stream, naming the first such field in the
// writers' order (stages first, then the top-level fields, the integrator
// input and the optimizer input).
#pragma once

#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

#include "tevo/UserInput.hpp"

// The record writers: each writes every field of its record below `prefix`.
void addToJson(nlohmann::json& document, const UserInput::StageInput& stage,
               const std::string& prefix);
// Also writes the parameter's grids, with their adaptation settings.
void addToJson(nlohmann::json& document, const UserInput::ParameterInput& parameter,
               const std::string& prefix);
void addToJson(nlohmann::json& document, const UserInput::ConstraintInput& constraint,
               const std::string& prefix);
void addToJson(nlohmann::json& document, const UserInput::IntegratorInput& integrator,
               const std::string& prefix);
void addToJson(nlohmann::json& document, const UserInput::OptimizerInput& optimizer,
               const std::string& prefix);
void addToJson(nlohmann::json& document, const UserInput::PenaltyFunction& penalty,
               const std::string& prefix);

// Builds the document of `input` and writes it to `out` (JsonDocument.hpp
// says how). The input is only read.
void writeInputJson(std::ostream& out, const UserInput::Input& input);
