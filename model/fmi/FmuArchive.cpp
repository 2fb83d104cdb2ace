#include "model/fmi/FmuArchive.hpp"

#include <minizip/unzip.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct ZipCloser {
  void operator()(void* zip) const { unzClose(static_cast<unzFile>(zip)); }
};
using ZipHandle = std::unique_ptr<void, ZipCloser>;

std::string entryName(unzFile zip, unz_file_info64& info) {
  if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
    return std::string();
  }
  std::vector<char> name(info.size_filename + 1, '\0');
  if (unzGetCurrentFileInfo64(zip, &info, name.data(), static_cast<uLong>(name.size()), nullptr, 0,
                              nullptr, 0) != UNZ_OK) {
    return std::string();
  }
  return std::string(name.data(), info.size_filename);
}

}  // namespace

bool FmuArchive::isSafeEntryName(const std::string& name) {
  if (name.empty() || name.find('\0') != std::string::npos) {
    return false;
  }
  // Zip names use '/', but archives written on Windows sometimes use '\';
  // both count as separators here so that neither can climb out.
  if (name[0] == '/' || name[0] == '\\') {
    return false;
  }
  if (name.size() >= 2 && name[1] == ':') {
    return false;  // drive letter
  }
  std::size_t begin = 0;
  while (begin <= name.size()) {
    std::size_t end = name.find_first_of("/\\", begin);
    if (end == std::string::npos) {
      end = name.size();
    }
    if (name.compare(begin, end - begin, "..") == 0) {
      return false;
    }
    begin = end + 1;
  }
  return true;
}

void FmuArchive::extract(const std::string& archive, const std::string& destination) {
  ZipHandle zip(unzOpen64(archive.c_str()));
  if (!zip) {
    throw Error("Tevo FMI Loader: Could not open FMU archive: '" + archive + "'.");
  }
  unzFile z = static_cast<unzFile>(zip.get());

  // Check every name before writing anything, so that a hostile archive
  // leaves no partial content behind.
  struct Entry {
    std::string name;
    bool directory;
  };
  std::vector<Entry> entries;
  for (int status = unzGoToFirstFile(z); status != UNZ_END_OF_LIST_OF_FILE;
       status = unzGoToNextFile(z)) {
    if (status != UNZ_OK) {
      throw Error("Tevo FMI Loader: Could not read the entries of FMU archive: '" + archive + "'.");
    }
    unz_file_info64 info;
    std::string name = entryName(z, info);
    if (!isSafeEntryName(name)) {
      throw Error("Tevo FMI Loader: FMU archive entry '" + name +
                  "' would be written outside the extraction directory; refusing to unpack '" +
                  archive + "'.");
    }
    bool directory = name.back() == '/' || name.back() == '\\';
    entries.push_back({name, directory});
  }

  fs::path root(destination);
  std::vector<char> buffer(1 << 16);
  std::size_t index = 0;
  for (int status = unzGoToFirstFile(z); status == UNZ_OK; status = unzGoToNextFile(z), ++index) {
    std::string relative = entries[index].name;
    for (char& c : relative) {
      if (c == '\\') {
        c = '/';
      }
    }
    fs::path target = root / fs::path(relative).relative_path();
    std::error_code ec;
    if (entries[index].directory) {
      fs::create_directories(target, ec);
      if (ec) {
        throw Error("Tevo FMI Loader: Could not create directory '" + target.string() +
                    "' while unpacking '" + archive + "': " + ec.message());
      }
      continue;
    }
    fs::create_directories(target.parent_path(), ec);
    if (ec) {
      throw Error("Tevo FMI Loader: Could not create directory '" + target.parent_path().string() +
                  "' while unpacking '" + archive + "': " + ec.message());
    }
    if (unzOpenCurrentFile(z) != UNZ_OK) {
      throw Error("Tevo FMI Loader: Could not read entry '" + entries[index].name +
                  "' of FMU archive: '" + archive + "'.");
    }
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    bool ok = static_cast<bool>(out);
    int n = 0;
    while (ok &&
           (n = unzReadCurrentFile(z, buffer.data(), static_cast<unsigned>(buffer.size()))) > 0) {
      ok = static_cast<bool>(out.write(buffer.data(), n));
    }
    // Closing the entry also checks its CRC.
    int closeStatus = unzCloseCurrentFile(z);
    out.close();
    if (!ok || !out) {
      throw Error("Tevo FMI Loader: Could not write '" + target.string() + "' while unpacking '" +
                  archive + "'.");
    }
    if (n < 0 || closeStatus != UNZ_OK) {
      throw Error("Tevo FMI Loader: Entry '" + entries[index].name +
                  "' of FMU archive is damaged: '" + archive + "'.");
    }
  }
}
