#include "metadata/integrator/MetaDataException.hpp"

MetaDataException::MetaDataException(const std::string& message)
    : text("MetaDataException: " + message) {}

const char* MetaDataException::what() const noexcept { return text.c_str(); }

MassMatrixIsNotTimeInvariantException::MassMatrixIsNotTimeInvariantException()
    : MetaDataException(
          "Used a model with a non constant mass matrix,this cannot be handled by Tevo") {}

ModelHasConditionsException::ModelHasConditionsException()
    : MetaDataException("Up to now handling of conditions is not implemented.") {}

InitialSectionException::InitialSectionException(const std::string& message)
    : MetaDataException(message) {}

MissingOutputException::MissingOutputException()
    : MetaDataException("output fields had fewer entries than expected.") {}
