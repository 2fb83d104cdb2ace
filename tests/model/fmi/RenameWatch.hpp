#pragma once

#include <functional>
#include <string>

namespace fmutest {

/// Steps into the moment at which the process renames a directory entry
/// away from its name, so that a test can act as a concurrent loader would
/// at exactly that moment.
///
/// This test program replaces the C library's rename() and renameat2() with
/// pass-through versions. While a watch is installed, the first call that
/// would take the entry at `path` away from that name (a rename from it, or
/// an exchange onto it) runs `before`, then the call itself, then `after`,
/// and uninstalls the watch. Calls made by `before` and `after` pass through.
/// For one thread at a time.
struct RenameWatch {
  std::string path;
  std::function<void()> before;
  std::function<void()> after;
  int fired = 0;
};

/// Installs `watch` (nullptr uninstalls); the watch must outlive its use.
void watchRenames(RenameWatch* watch);

}  // namespace fmutest
