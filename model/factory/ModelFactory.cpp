#include "model/factory/ModelFactory.hpp"

#include <array>
#include <fstream>
#include <string>
#include <utility>

#include "core/Loader.hpp"
#include "model/factory/ModelStamp.hpp"
#include "model/fmi/FMIGenericEso.hpp"
#include "model/initialization/MavoGenericEsoWithInitialization.hpp"

namespace {

// The first bytes of a zip archive's local file header, which an FMU is.
constexpr std::array<char, 4> kZipSignature = {'P', 'K', '\x03', '\x04'};

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// What `path` is where it reads as an FMU archive: a zip archive (its first
// bytes are a zip header, whatever its name), or a file named as an FMU is;
// empty when neither holds.
std::string fmuArchiveSign(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::array<char, 4> head{};
  if (file && file.read(head.data(), static_cast<std::streamsize>(head.size())) &&
      head == kZipSignature)
    return "is a zip archive, as an FMU is";
  if (endsWith(path, ".fmu") || endsWith(path, ".FMU"))
    return "is named as an FMU is (.fmu)";
  return "";
}

// A Mavo model library loaded from `path`. An FMU given with eso.type MAVO
// fails as a library that is no shared object; the loader's text is kept,
// and what the file is and how to load it follow it.
template <class Model, class... Arguments>
std::shared_ptr<GenericEso> loadMavoModel(const FactoryInput::EsoInput& input,
                                          const std::string& path, Arguments&&... arguments) {
  try {
    return makeStampedModel<Model>(input, std::forward<Arguments>(arguments)...);
  } catch (const utils::DllLoaderException& e) {
    const std::string sign = fmuArchiveSign(path);
    if (sign.empty())
      throw;
    throw utils::DllLoaderException(
        std::string(e.what()) + " The file '" + path + "' " + sign +
        ", not a model library: eso.type is MAVO, which loads a model library; for an FMU set "
        "eso.type to FMI.");
  }
}

}  // namespace

std::shared_ptr<GenericEso> createGenericEso(const FactoryInput::EsoInput& input,
                                             const DeclaredStructureCheck& check) {
  if (input.model.empty()) {
    throw MissingModelNameException();
  }
  switch (input.type) {
    case MAVO:
      if (!input.initialModel.empty()) {
        return loadMavoModel<MavoGenericEsoWithInitialization>(input, input.model, input.model,
                                                               input.initialModel);
      }
      return loadMavoModel<MavoGenericEso>(input, input.model, input.model);
    case FMI:
      return makeStampedModel<FMIGenericEso>(input, input.model, input.relativeFmuTolerance, check);
    default:
      return nullptr;
  }
}
