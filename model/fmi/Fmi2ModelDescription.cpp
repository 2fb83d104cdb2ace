#include "model/fmi/Fmi2ModelDescription.hpp"

#include <expat.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <system_error>
#include <utility>

namespace {

const char* findAttribute(const XML_Char** attributes, const char* name) {
  for (int i = 0; attributes[i] != nullptr; i += 2) {
    if (std::strcmp(attributes[i], name) == 0) {
      return attributes[i + 1];
    }
  }
  return nullptr;
}

template <class Number>
bool parseNumber(const char* text, Number& value) {
  const char* end = text + std::strlen(text);
  // xs:double and xs:int allow surrounding blanks; from_chars does not.
  while (text < end && (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r')) {
    ++text;
  }
  while (end > text && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\n' || end[-1] == '\r')) {
    --end;
  }
  if (text < end && *text == '+') {
    ++text;
  }
  auto result = std::from_chars(text, end, value);
  return result.ec == std::errc() && result.ptr == end && text != end;
}

bool parseBoolean(const char* text, bool& value) {
  if (std::strcmp(text, "true") == 0 || std::strcmp(text, "1") == 0) {
    value = true;
    return true;
  }
  if (std::strcmp(text, "false") == 0 || std::strcmp(text, "0") == 0) {
    value = false;
    return true;
  }
  return false;
}

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The entries of a blank-separated list, counted without reading them.
std::size_t countEntries(const char* text) {
  std::size_t count = 0;
  bool inEntry = false;
  for (const char* p = text; *p != '\0'; ++p) {
    const bool blank = isBlank(*p);
    if (!blank && !inEntry)
      ++count;
    inEntry = !blank;
  }
  return count;
}

// An attribute's text as a message quotes it: a text of any length would
// make a message of that length.
std::string excerpt(const char* text) {
  constexpr std::size_t kLongest = 64;
  const std::size_t length = std::strlen(text);
  if (length <= kLongest)
    return text;
  return std::string(text, kLongest) + "... (" + std::to_string(length) + " characters)";
}

bool parseIndexList(const char* text, std::vector<int>& indices) {
  indices.clear();
  const char* p = text;
  while (*p != '\0') {
    while (isBlank(*p)) {
      ++p;
    }
    if (*p == '\0') {
      break;
    }
    const char* start = p;
    while (*p != '\0' && !isBlank(*p)) {
      ++p;
    }
    int value = 0;
    auto result = std::from_chars(start, p, value);
    if (result.ec != std::errc() || result.ptr != p) {
      return false;
    }
    indices.push_back(value);
  }
  return true;
}

}  // namespace

// Expat callbacks; kept out of the header so that expat.h stays private.
struct Fmi2ModelDescriptionParser {
  Fmi2ModelDescription& description;
  XML_Parser parser;
  bool versionOnly;
  std::vector<std::string> path;  // open elements, root first
  std::string error;

  Fmi2ModelDescriptionParser(Fmi2ModelDescription& d, XML_Parser p, bool versionOnly)
      : description(d), parser(p), versionOnly(versionOnly) {}

  void fail(const std::string& message) {
    if (error.empty()) {
      error = message;
    }
    XML_StopParser(parser, XML_FALSE);
  }

  bool inside(const char* parent) const { return !path.empty() && path.back() == parent; }
  bool inside(const char* grandParent, const char* parent) const {
    return path.size() >= 2 && path[path.size() - 2] == grandParent && path.back() == parent;
  }

  void start(const char* name, const XML_Char** attributes) {
    if (path.empty()) {
      startRoot(name, attributes);
    } else if (path.size() == 1 && std::strcmp(name, "ModelExchange") == 0) {
      description.modelExchange = true;
      if (const char* id = findAttribute(attributes, "modelIdentifier")) {
        description.modelIdentifier = id;
      }
      if (const char* dd = findAttribute(attributes, "providesDirectionalDerivative")) {
        if (!parseBoolean(dd, description.directionalDerivative)) {
          fail(std::string("invalid providesDirectionalDerivative '") + dd + "'");
        }
      }
      if (const char* notNeeded = findAttribute(attributes, "completedIntegratorStepNotNeeded")) {
        if (!parseBoolean(notNeeded, description.completedIntegratorStepNotNeeded)) {
          fail(std::string("invalid completedIntegratorStepNotNeeded '") + notNeeded + "'");
        }
      }
      if (const char* keeps = findAttribute(attributes, "canGetAndSetFMUstate")) {
        if (!parseBoolean(keeps, description.canGetAndSetFMUstate)) {
          fail(std::string("invalid canGetAndSetFMUstate '") + keeps + "'");
        }
      }
    } else if (path.size() == 1 && std::strcmp(name, "CoSimulation") == 0) {
      description.coSimulation = true;
    } else if (path.size() == 2 && inside("ModelVariables") &&
               std::strcmp(name, "ScalarVariable") == 0) {
      startVariable(attributes);
    } else if (path.size() == 3 && inside("ModelVariables", "ScalarVariable")) {
      startVariableType(name, attributes);
    } else if (path.size() == 3 && std::strcmp(name, "Unknown") == 0 &&
               (inside("ModelStructure", "Outputs") || inside("ModelStructure", "Derivatives") ||
                inside("ModelStructure", "InitialUnknowns"))) {
      startUnknown(attributes, path.back(),
                   path.back() == "Outputs"       ? description.outputs
                   : path.back() == "Derivatives" ? description.derivatives
                                                  : description.initialUnknowns);
    }
    path.emplace_back(name);
  }

  void startRoot(const char* name, const XML_Char** attributes) {
    if (std::strcmp(name, "fmiModelDescription") != 0) {
      fail(std::string("the root element is '") + name + "', not 'fmiModelDescription'");
      return;
    }
    if (const char* version = findAttribute(attributes, "fmiVersion")) {
      description.fmiVersion = version;
    }
    if (versionOnly) {
      XML_StopParser(parser, XML_FALSE);
      return;
    }
    if (const char* modelName = findAttribute(attributes, "modelName")) {
      description.modelName = modelName;
    }
    if (const char* guid = findAttribute(attributes, "guid")) {
      description.guid = guid;
    }
    if (const char* n = findAttribute(attributes, "numberOfEventIndicators")) {
      // Any integer; the loader decides which counts it accepts.
      if (!parseNumber(n, description.numberOfEventIndicators)) {
        fail(std::string("invalid numberOfEventIndicators '") + n + "'");
      }
    }
  }

  void startVariable(const XML_Char** attributes) {
    Fmi2ModelDescription::ScalarVariable variable;
    if (const char* name = findAttribute(attributes, "name")) {
      variable.name = name;
    }
    const char* vr = findAttribute(attributes, "valueReference");
    if (vr == nullptr || !parseNumber(vr, variable.valueReference)) {
      fail("scalar variable '" + variable.name + "' has no valid valueReference");
      return;
    }
    if (const char* causality = findAttribute(attributes, "causality")) {
      static const std::pair<const char*, Fmi2ModelDescription::Causality> kinds[] = {
          {"parameter", Fmi2ModelDescription::Causality::Parameter},
          {"calculatedParameter", Fmi2ModelDescription::Causality::CalculatedParameter},
          {"input", Fmi2ModelDescription::Causality::Input},
          {"output", Fmi2ModelDescription::Causality::Output},
          {"local", Fmi2ModelDescription::Causality::Local},
          {"independent", Fmi2ModelDescription::Causality::Independent}};
      bool known = false;
      for (const auto& kind : kinds) {
        if (std::strcmp(causality, kind.first) == 0) {
          variable.causality = kind.second;
          known = true;
        }
      }
      if (!known) {
        fail("scalar variable '" + variable.name + "' has unknown causality '" + causality + "'");
        return;
      }
    }
    if (const char* variability = findAttribute(attributes, "variability")) {
      static const std::pair<const char*, Fmi2ModelDescription::Variability> kinds[] = {
          {"constant", Fmi2ModelDescription::Variability::Constant},
          {"fixed", Fmi2ModelDescription::Variability::Fixed},
          {"tunable", Fmi2ModelDescription::Variability::Tunable},
          {"discrete", Fmi2ModelDescription::Variability::Discrete},
          {"continuous", Fmi2ModelDescription::Variability::Continuous}};
      bool known = false;
      for (const auto& kind : kinds) {
        if (std::strcmp(variability, kind.first) == 0) {
          variable.variability = kind.second;
          known = true;
        }
      }
      if (!known) {
        fail("scalar variable '" + variable.name + "' has unknown variability '" + variability +
             "'");
        return;
      }
    }
    if (const char* initial = findAttribute(attributes, "initial")) {
      static const std::pair<const char*, Fmi2ModelDescription::Initial> kinds[] = {
          {"exact", Fmi2ModelDescription::Initial::Exact},
          {"approx", Fmi2ModelDescription::Initial::Approx},
          {"calculated", Fmi2ModelDescription::Initial::Calculated}};
      bool known = false;
      for (const auto& kind : kinds) {
        if (std::strcmp(initial, kind.first) == 0) {
          variable.initial = kind.second;
          known = true;
        }
      }
      if (!known) {
        fail("scalar variable '" + variable.name + "' has unknown initial '" + initial + "'");
        return;
      }
    }
    description.variables.push_back(variable);
  }

  void startVariableType(const char* name, const XML_Char** attributes) {
    Fmi2ModelDescription::ScalarVariable& variable = description.variables.back();
    static const std::pair<const char*, Fmi2ModelDescription::BaseType> types[] = {
        {"Real", Fmi2ModelDescription::BaseType::Real},
        {"Integer", Fmi2ModelDescription::BaseType::Integer},
        {"Boolean", Fmi2ModelDescription::BaseType::Boolean},
        {"String", Fmi2ModelDescription::BaseType::String},
        {"Enumeration", Fmi2ModelDescription::BaseType::Enumeration}};
    for (const auto& type : types) {
      if (std::strcmp(name, type.first) == 0) {
        variable.type = type.second;
      }
    }
    if (variable.type != Fmi2ModelDescription::BaseType::Real) {
      return;
    }
    if (const char* startValue = findAttribute(attributes, "start")) {
      if (!parseNumber(startValue, variable.start)) {
        fail("scalar variable '" + variable.name + "' has an invalid start value '" + startValue +
             "'");
        return;
      }
      variable.hasStart = true;
    }
    if (const char* derivative = findAttribute(attributes, "derivative")) {
      if (!parseNumber(derivative, variable.derivativeOf) || variable.derivativeOf < 1) {
        fail("scalar variable '" + variable.name + "' has an invalid derivative attribute '" +
             derivative + "'");
      }
    }
  }

  // What the model structure lists names variables, each at most once in a
  // list: a list longer than the variables declared before it (FMI 2.0
  // puts ModelVariables first) is refused as soon as it is counted, before
  // anything is stored of it, so that the memory and time of the reading
  // follow what the unit declares, not what its description repeats.
  void startUnknown(const XML_Char** attributes, const std::string& listName,
                    std::vector<Fmi2ModelDescription::Unknown>& list) {
    const std::size_t variables = description.variables.size();
    if (list.size() >= variables) {
      failOverlong("ModelStructure/" + listName + " holds more Unknown elements than the " +
                   std::to_string(variables) +
                   " variables of the model description, and a list of unknowns names each "
                   "variable at most once");
      return;
    }
    Fmi2ModelDescription::Unknown unknown;
    const char* index = findAttribute(attributes, "index");
    if (index == nullptr || !parseNumber(index, unknown.index)) {
      fail("an Unknown of the model structure has no valid index");
      return;
    }
    if (const char* dependencies = findAttribute(attributes, "dependencies")) {
      unknown.hasDependencies = true;
      const std::size_t entries = countEntries(dependencies);
      if (entries > variables) {
        failOverlong("the \"dependencies\" attribute of " + unknownName(unknown.index) +
                     " under ModelStructure/" + listName + " lists " + std::to_string(entries) +
                     " entries, more than the " + std::to_string(variables) +
                     " variables of the model description, and a dependency list names each "
                     "variable at most once");
        return;
      }
      unknown.dependencies.reserve(entries);
      if (!parseIndexList(dependencies, unknown.dependencies)) {
        fail("invalid dependencies '" + excerpt(dependencies) + "'");
        return;
      }
    }
    list.push_back(std::move(unknown));
  }

  void failOverlong(const std::string& message) {
    if (error.empty())
      description.overlongList = true;
    fail(message);
  }

  // "'der(x)' (variable 2)", or "the Unknown of variable 7" where the
  // index names no variable or one without a name.
  std::string unknownName(int index) const {
    const std::size_t variables = description.variables.size();
    if (index >= 1 && static_cast<std::size_t>(index) <= variables &&
        !description.variables[static_cast<std::size_t>(index - 1)].name.empty())
      return "'" + description.variables[static_cast<std::size_t>(index - 1)].name +
             "' (variable " + std::to_string(index) + ")";
    return "the Unknown of variable " + std::to_string(index);
  }

  static void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** attributes) {
    static_cast<Fmi2ModelDescriptionParser*>(data)->start(name, attributes);
  }
  static void XMLCALL onEnd(void* data, const XML_Char*) {
    auto* self = static_cast<Fmi2ModelDescriptionParser*>(data);
    if (!self->path.empty()) {
      self->path.pop_back();
    }
  }
};

namespace {

const char* const noVersion = "the root element gives no fmiVersion";

struct ParserDeleter {
  void operator()(XML_ParserStruct* p) const { XML_ParserFree(p); }
};
// A file descriptor, closed with the object.
struct Descriptor {
  explicit Descriptor(int fd) : fd(fd) {}
  ~Descriptor() {
    if (fd >= 0)
      ::close(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int fd;
};

// Reads up to `size` bytes into `data`, fewer only at the end of the file;
// false (errno set) on a failing read.
bool readFully(int fd, char* data, std::size_t size, std::size_t& got) {
  got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, data + got, size - got);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    if (n == 0)
      break;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// expat's lengths are ints; a description longer than this goes to it in
// pieces of this size (see runParser).
constexpr std::size_t kLargestPiece = std::size_t{1} << 30;

// Whether an error of open() or read() lies outside the file: a shortage
// of descriptors or memory, an interruption, a failing device or network
// file system. Everything else (no such file, no permission, a loop of
// links, a name too long) stays until someone changes the file system.
Fmi2ModelDescription::ReadFailure kindOf(int error) {
  switch (error) {
    case EMFILE:
    case ENFILE:
    case ENOMEM:
    case ENOBUFS:
    case EAGAIN:
    case EINTR:
    case EIO:
    case ESTALE:
    case ETIMEDOUT:
      return Fmi2ModelDescription::ReadFailure::Passing;
    default:
      return Fmi2ModelDescription::ReadFailure::Lasting;
  }
}

// Runs expat over the file; returns false with `error` and `failure` set
// when the file cannot be read, is malformed or a handler refused it.
bool runParser(const std::string& fileName, Fmi2ModelDescription& description, bool versionOnly,
               std::string& error, Fmi2ModelDescription::ReadFailure& failure) {
  using ReadFailure = Fmi2ModelDescription::ReadFailure;
  failure = ReadFailure::Lasting;
  // Opened without blocking and read only when it is a regular file: a FIFO
  // of that name would block the open until someone writes to it.
  const Descriptor file(::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (file.fd < 0) {
    const int openError = errno;
    error =
        "cannot be opened (" + std::error_code(openError, std::generic_category()).message() + ")";
    failure = kindOf(openError);
    return false;
  }
  struct stat info;
  if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    error = "not a regular file";
    return false;
  }
  std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreate(nullptr));
  if (!parser) {
    error = "no XML parser could be created";
    failure = ReadFailure::Passing;  // out of memory
    return false;
  }
  Fmi2ModelDescriptionParser handler(description, parser.get(), versionOnly);
  XML_SetUserData(parser.get(), &handler);
  XML_SetElementHandler(parser.get(), &Fmi2ModelDescriptionParser::onStart,
                        &Fmi2ModelDescriptionParser::onEnd);
  // What expat's answer to a piece means: true where the reading goes on
  // (or stopped on purpose after the root element, `stopped`).
  bool stopped = false;
  auto accepted = [&](XML_Status status) {
    if (status != XML_STATUS_ERROR)
      return true;
    if (!handler.error.empty()) {
      error = handler.error;
      return false;
    }
    if (XML_GetErrorCode(parser.get()) == XML_ERROR_ABORTED) {
      stopped = true;
      return true;
    }
    if (XML_GetErrorCode(parser.get()) == XML_ERROR_NO_MEMORY) {
      failure = ReadFailure::Passing;
    }
    error = "not well-formed XML at line " +
            std::to_string(XML_GetCurrentLineNumber(parser.get())) + ", column " +
            std::to_string(XML_GetCurrentColumnNumber(parser.get())) + " (" +
            XML_ErrorString(XML_GetErrorCode(parser.get())) + ")";
    return false;
  };
  // The description goes to expat whole, read straight into expat's own
  // buffer. expat scans a token that a piece leaves open again from its
  // start with every further piece, so a start tag of n bytes fed in pieces
  // of k bytes costs n^2 / k: a dependency list of 80 MB in pieces of
  // 64 KiB took minutes. Only a description longer than kLargestPiece goes
  // in pieces, of that size: a few at most under the archive's limit of
  // unpacked bytes, so each token is scanned a few times at most.
  std::size_t remaining = static_cast<std::size_t>(info.st_size);
  if (remaining == 0)
    return accepted(XML_Parse(parser.get(), nullptr, 0, XML_TRUE));
  bool last = false;
  while (!last && !stopped) {
    const std::size_t piece = std::min(remaining, kLargestPiece);
    void* buffer = XML_GetBuffer(parser.get(), static_cast<int>(piece));
    if (buffer == nullptr) {
      error = "cannot be read (no memory for its " + std::to_string(info.st_size) + " bytes)";
      failure = ReadFailure::Passing;
      return false;
    }
    std::size_t got = 0;
    if (!readFully(file.fd, static_cast<char*>(buffer), piece, got)) {
      error = "cannot be read";
      failure = kindOf(errno);
      return false;
    }
    remaining -= got;
    // A file shortened while it is read ends where its reading ended.
    last = remaining == 0 || got < piece;
    if (!accepted(
            XML_ParseBuffer(parser.get(), static_cast<int>(got), last ? XML_TRUE : XML_FALSE)))
      return false;
  }
  return true;
}

}  // namespace

bool Fmi2ModelDescription::parse(const std::string& fileName, std::string& error,
                                 ReadFailure& failure) {
  *this = Fmi2ModelDescription();
  if (!runParser(fileName, *this, false, error, failure)) {
    return false;
  }
  if (fmiVersion.empty()) {
    error = noVersion;
    failure = ReadFailure::Lasting;
    return false;
  }
  return true;
}

std::string Fmi2ModelDescription::readFmiVersion(const std::string& fileName, std::string& error,
                                                 ReadFailure& failure) {
  Fmi2ModelDescription description;
  if (!runParser(fileName, description, true, error, failure)) {
    return std::string();
  }
  if (description.fmiVersion.empty()) {
    error = noVersion;
    failure = ReadFailure::Lasting;
  }
  return description.fmiVersion;
}
