/*
 * Builds the messages of the metadata exceptions. The base class stores the prefixed text, what()
 * returns a pointer into it, and each derived class passes a fixed or composed message up to the
 * base.
 */
#include "metadata/integrator/MetaDataException.hpp"

#include <cmath>

// The prefix is joined once at construction, so the pointer what() returns stays valid as long as
// the exception lives.
MetaDataException::MetaDataException(const std::string& message)
    : text("MetaDataException: " + message) {}

const char* MetaDataException::what() const noexcept { return text.c_str(); }

MassMatrixIsNotTimeInvariantException::MassMatrixIsNotTimeInvariantException()
    : MetaDataException(
          "Used a model with a non constant mass matrix,this cannot be handled by Tevo") {}

// NaN is tested first because it fails every comparison. Any other value is labelled by its sign
// through value > 0, so negative infinity prints "-inf".
NonFiniteResidualException::NonFiniteResidualException(int equation, double value)
    : MetaDataException("The residual of equation " + std::to_string(equation) +
                        " (counted from 0) is not finite (" +
                        (std::isnan(value) ? std::string("nan")
                         : value > 0       ? "inf"
                                           : "-inf") +
                        ") at the model's start values; the model cannot be integrated from "
                        "there.") {}

ModelHasConditionsException::ModelHasConditionsException()
    : MetaDataException("Up to now handling of conditions is not implemented.") {}

InitialSectionException::InitialSectionException(const std::string& message)
    : MetaDataException(message) {}

MissingOutputException::MissingOutputException()
    : MetaDataException("output fields had fewer entries than expected.") {}

EsoEvaluationErrorException::EsoEvaluationErrorException()
    : MetaDataException("Eso evaluation failed.") {}
