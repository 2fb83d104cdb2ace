#pragma once

#include <stdexcept>
#include <string>

/// Unpacking of an FMU archive (a zip file) into a directory.
///
/// Every entry must stay inside the destination: an entry whose name is
/// absolute, carries a drive letter, or has a ".." component is refused before
/// anything of the archive is written. Entries are always written as regular
/// files and directories; nothing else is created.
class FmuArchive {
 public:
  /// Raised when the archive cannot be read or holds an unsafe entry.
  class Error : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };

  /// Unpacks `archive` into the existing directory `destination`.
  static void extract(const std::string& archive, const std::string& destination);

  /// True when `entryName` names a path inside the destination.
  static bool isSafeEntryName(const std::string& entryName);
};
