// The result document: one UserOutput::Output as a JSON document under
// "debug.output", by the scheme of JsonDocument.hpp. A run logs it when it
// ends, and the per-point callback writes it to one file per optimizer point.
// Nothing is ever read back.
//
// Every field is written except each stage's model object esoPtr; a stage's
// relativeFmuTolerance only for an FMI model. The history departs from the
// vector scheme: its count is at p.solutionHistory.solutionHistorySize, but
// entry i is a whole result written under p.solutionHistory_i, beside the
// object solutionHistory. Enum fields are written as the names of their
// values; a value outside its enum raises EnumException before anything
// reaches the stream, naming the first such field in the writers' order.
#pragma once

#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

#include "tevo/UserOutput.hpp"

// The record writers: each writes every field of its record below `prefix`.
// The writer of the result calls itself for every history entry.
void addToJson(nlohmann::json& document, const UserOutput::Output& output,
               const std::string& prefix);
void addToJson(nlohmann::json& document, const UserOutput::StageOutput& stage,
               const std::string& prefix);
// Also writes the parameter's grids with their sensitivities.
void addToJson(nlohmann::json& document, const UserOutput::ParameterOutput& parameter,
               const std::string& prefix);
// Also writes the constraint's grids.
void addToJson(nlohmann::json& document, const UserOutput::ConstraintOutput& constraint,
               const std::string& prefix);
// Also writes the second-order information.
void addToJson(nlohmann::json& document, const UserOutput::OptimizerOutput& optimizer,
               const std::string& prefix);
void addToJson(nlohmann::json& document, const UserOutput::StateOutput& state,
               const std::string& prefix);
void addToJson(nlohmann::json& document, const UserOutput::FirstSensitivityOutput& sensitivity,
               const std::string& prefix);

// Builds the document of `output` and writes it to `out` (JsonDocument.hpp
// says how). The result is only read.
void writeOutputJson(std::ostream& out, const UserOutput::Output& output);
