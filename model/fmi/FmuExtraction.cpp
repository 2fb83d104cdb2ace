#include "model/fmi/FmuExtraction.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "model/fmi/Fmi2ModelDescription.hpp"
#include "model/fmi/FmuArchive.hpp"
#include "model/fmi/LastingFmiLoadError.hpp"

namespace fs = std::filesystem;

namespace {

const std::string prefix = "Tevo FMI Loader: ";
const char* const versionMessage =
    "Tevo FMI Loader : Only fmi version 2.0 is supported by this code. FMU path may be wrong.\n";

std::error_code lastError() { return std::error_code(errno, std::generic_category()); }

// Why one entry is not trusted; `what` names it in the reason ("it" for the
// top folder, "'binaries' in it" below).
std::string entryDistrust(const fs::path& path, const std::string& what, bool& isDirectory) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) {
    return what + " cannot be examined (" + lastError().message() + ")";
  }
  isDirectory = S_ISDIR(info.st_mode);
  if (S_ISLNK(info.st_mode)) {
    return what + " is a symbolic link";
  }
  if (!isDirectory && !S_ISREG(info.st_mode)) {
    return what + " is neither a folder nor a regular file";
  }
  if (info.st_uid != ::geteuid()) {
    return what + " belongs to another user (uid " + std::to_string(info.st_uid) + ")";
  }
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return what + " is writable by group or others";
  }
  return std::string();
}

bool isCompleteExtraction(const fs::path& directory) {
  std::error_code ec;
  return fs::is_regular_file(directory / FmuExtraction::markerFileName, ec) &&
         fs::is_regular_file(directory / "modelDescription.xml", ec);
}

// A complete, trusted extraction of the archive with this key: something a
// load of it wrote.
bool isOwnCompleteExtraction(const fs::path& directory, const std::string& key) {
  if (!FmuExtraction::distrustReason(directory.string()).empty() ||
      !isCompleteExtraction(directory)) {
    return false;
  }
  std::ifstream marker(directory / FmuExtraction::markerFileName, std::ios::binary);
  std::ostringstream content;
  content << marker.rdbuf();
  return content.str() == key + "\n";
}

// A fresh, empty directory beside `target` ("<target>.<tag>-XXXXXX").
fs::path makeSiblingDirectory(const fs::path& target, const char* tag) {
  std::string pattern = target.string() + "." + tag + "-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) {
    throw fs::filesystem_error("create_directories", target, lastError());
  }
  fs::path made(name.data());
  // mkdtemp makes the directory private; an extraction is shared by every
  // process of this user that loads the same archive.
  ::chmod(made.c_str(), 0755);
  return made;
}

// Mode 0644 whatever the umask would add, like every file of the extraction:
// a marker writable by the group would make the extraction untrusted.
bool writeMarker(const fs::path& file, const std::string& content) {
  const int descriptor =
      ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (descriptor < 0) return false;
  const bool written =
      ::write(descriptor, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  return ::close(descriptor) == 0 && written;
}

void removeQuietly(const fs::path& directory) {
  std::error_code ec;
  fs::remove_all(directory, ec);
}

// What is under the target's name.
enum class Occupant { Missing, Complete, Incomplete, Distrusted };

Occupant inspect(const fs::path& target, std::string& reason) {
  struct stat info;
  if (::lstat(target.c_str(), &info) != 0) {
    if (errno == ENOENT) return Occupant::Missing;
    throw fs::filesystem_error("status", target, lastError());
  }
  reason = FmuExtraction::distrustReason(target.string());
  if (!reason.empty()) return Occupant::Distrusted;
  return isCompleteExtraction(target) ? Occupant::Complete : Occupant::Incomplete;
}

std::runtime_error refusal(const fs::path& target, const std::string& reason) {
  return std::runtime_error(prefix + "Refusing to use the FMU extraction folder '" +
                            target.string() + "': " + reason +
                            ", so what it holds cannot be trusted. Remove it, then load the FMU "
                            "again.");
}

// `taken` holds what an exchange took from the target's name. A complete
// extraction of this archive was written by a concurrent load and is a copy
// of what now stands under the name; an empty folder holds nothing. Anything
// else was not written by a load of this archive: it is moved aside under a
// new name, and the move is reported.
void setAside(const fs::path& taken, const fs::path& target, const std::string& key) {
  if (isOwnCompleteExtraction(taken, key) || ::rmdir(taken.c_str()) == 0) {
    removeQuietly(taken);
    return;
  }
  fs::path aside = taken;
  try {
    const fs::path fresh = makeSiblingDirectory(target, "moved-aside");
    if (std::rename(taken.c_str(), fresh.c_str()) == 0) {
      aside = fresh;
    } else {
      ::rmdir(fresh.c_str());
    }
  } catch (const fs::filesystem_error&) {
    // It stays under the staging name, which is reported.
  }
  std::cerr << prefix << "The folder '" << target.string()
            << "' held no complete extraction of the FMU; it was moved aside to '"
            << aside.string() << "' and the FMU unpacked afresh." << std::endl;
}

// Moves the complete extraction `staging` under the name `target`.
//
// rename() moves it onto a missing or empty name atomically and fails on a
// non-empty one. A trusted folder without a complete extraction under the
// name is replaced by one atomic exchange: the name never stops holding a
// folder, and a complete extraction that another load publishes at any
// moment is at worst replaced by this equally complete one, never taken
// away. (Taking the folder aside first and renaming afterwards leaves a
// window in which another load finds the name empty, or loses the
// extraction it has just published.)
void publish(const fs::path& staging, const fs::path& target, const std::string& key) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    if (std::rename(staging.c_str(), target.c_str()) == 0) {
      return;
    }
    int error = errno;
    if (error != ENOTEMPTY && error != EEXIST && error != ENOTDIR && error != EISDIR) {
      removeQuietly(staging);
      throw fs::filesystem_error("rename", staging, target,
                                 std::error_code(error, std::generic_category()));
    }
    std::string reason;
    switch (inspect(target, reason)) {
      case Occupant::Missing:
        continue;
      case Occupant::Complete:
        removeQuietly(staging);  // another load finished first
        return;
      case Occupant::Distrusted:
        removeQuietly(staging);
        throw refusal(target, reason);
      case Occupant::Incomplete:
        break;
    }
    if (renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
      setAside(staging, target, key);
      return;
    }
    error = errno;
    if (error == ENOENT) {
      continue;  // the name went away meanwhile; a plain rename may do
    }
    removeQuietly(staging);
    if (error == EINVAL || error == ENOSYS) {
      throw std::runtime_error(prefix + "Could not replace the incomplete FMU extraction at '" +
                               target.string() +
                               "': the file system cannot exchange directories atomically. "
                               "Remove that folder and load again.");
    }
    throw fs::filesystem_error("rename", staging, target,
                               std::error_code(error, std::generic_category()));
  }
  removeQuietly(staging);
  throw std::runtime_error(prefix + "Could not place the unpacked FMU at '" + target.string() +
                           "'.");
}

}  // namespace

std::string FmuExtraction::distrustReason(const std::string& directory) {
  bool isDirectory = false;
  std::string reason = entryDistrust(directory, "it", isDirectory);
  if (!reason.empty()) return reason;
  if (!isDirectory) return "it is not a folder";
  std::error_code ec;
  for (fs::recursive_directory_iterator it(directory, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string what = "'" + it->path().lexically_relative(directory).string() + "' in it";
    reason = entryDistrust(it->path(), what, isDirectory);
    if (!reason.empty()) return reason;
  }
  if (ec) return "it cannot be read (" + ec.message() + ")";
  return std::string();
}

std::string FmuExtraction::prepare(const std::string& archivePath, const std::string& key) {
  const fs::path archive(archivePath);
  const fs::path target = archive.parent_path() / (archive.stem().string() + "_unzip_" + key);
  // The unit is unpacked beside its archive. Where that fails (a read-only
  // folder, a name too long for the file system) the user is told which
  // folder and how to go on: a folder holding the unpacked unit is loaded
  // as it is, wherever it lies.
  auto notUnpackable = [&](const fs::filesystem_error& e) {
    return std::runtime_error(
        prefix + "Could not create the folder '" + target.string() + "' to unpack the FMU into (" +
        e.code().message() + "): the folder '" + archive.parent_path().string() +
        "' beside the FMU must be writable. Otherwise unzip the FMU into a folder of your own "
        "and give that folder as the model path.");
  };
  std::string reason;
  Occupant occupant = Occupant::Missing;
  try {
    occupant = inspect(target, reason);
  } catch (const fs::filesystem_error& e) {
    throw notUnpackable(e);
  }
  switch (occupant) {
    case Occupant::Complete:
      return target.string();
    case Occupant::Distrusted:
      throw refusal(target, reason);
    case Occupant::Missing:
    case Occupant::Incomplete:
      break;
  }

  fs::path staging;
  try {
    staging = makeSiblingDirectory(target, "partial");
  } catch (const fs::filesystem_error& e) {
    throw notUnpackable(e);
  }
  try {
    FmuArchive::extract(archivePath, staging.string());
    std::string error;
    Fmi2ModelDescription::ReadFailure failure = Fmi2ModelDescription::ReadFailure::Lasting;
    const std::string version = Fmi2ModelDescription::readFmiVersion(
        (staging / "modelDescription.xml").string(), error, failure);
    if (version != "2.0") {
      // The first line is the loader's start-up failure; the second tells
      // the user what is wrong with the description. The staging folder it
      // was read from is gone by then: name the archive. The archive is
      // unpacked whole, so a description that is missing, malformed or of
      // another version stays so at every later attempt.
      const std::string message =
          versionMessage + std::string("modelDescription.xml in '") + archivePath +
          "': " + (error.empty() ? "fmiVersion is '" + version + "'" : error) + ".";
      if (error.empty() || failure == Fmi2ModelDescription::ReadFailure::Lasting) {
        throw LastingFmiLoadError(message);
      }
      throw std::runtime_error(message);
    }
    if (!writeMarker(staging / markerFileName, key + "\n")) {
      throw std::runtime_error(prefix + "Could not mark completed FMU extraction: '" +
                               target.string() + "'.");
    }
  } catch (...) {
    removeQuietly(staging);
    throw;
  }
  publish(staging, target, key);
  return target.string();
}
