#pragma once

#include <string>

/// The extraction directory of an FMU archive, shared by every load of the
/// same archive, in one process or several, without a lock.
///
/// The directory is <folder>/<stem>_unzip_<key> beside the archive; the file
/// ".tevo_fmu_extraction_complete" (holding the key and a line feed) marks
/// it complete. Its name follows from the archive's bytes, so in a shared
/// folder someone else could make it first: an existing directory is reused
/// only when it is complete and trusted, that is a real folder (no symbolic
/// link) of real folders and regular files only, every one of them owned by
/// the current user and writable by nobody else. Anything else under the
/// name that is not trusted is refused with a message naming it and why; a
/// trusted folder without a complete extraction (the remains of an
/// interrupted one, or a user's files) is replaced and moved aside under a
/// new name, never deleted.
///
/// A new extraction is unpacked into a private sibling, checked, marked and
/// then moved under the name in one atomic step, so no load ever sees a half
/// written directory, and the name, once complete, always holds a complete
/// extraction.
class FmuExtraction {
 public:
  static constexpr const char* markerFileName = ".tevo_fmu_extraction_complete";

  /// The ready extraction directory of `archive` (an absolute, normalised
  /// path of a ".fmu" file) whose file key is `key`. Raises
  /// std::runtime_error with a "Tevo FMI Loader: " message for every
  /// refusal (the FMI version refusal "Tevo FMI Loader : ", followed on a
  /// second line by what is wrong with the model description), also when
  /// the extraction folder cannot be made beside the archive; the file
  /// system's errors of the later steps pass as they are.
  static std::string prepare(const std::string& archive, const std::string& key);

  /// Why the directory tree at `directory` is not trusted ("it is a symbolic
  /// link", "'binaries' in it is writable by group or others", ...); empty
  /// when it is trusted.
  static std::string distrustReason(const std::string& directory);
};
