#pragma once

// Tests that write solver files ("input/...", summary and print files) run
// in a fresh temporary working directory of their own, entered in SetUp and
// left (and removed) in TearDown, so that test processes running side by
// side never share files.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

template <class Base = ::testing::Test>
class InFreshWorkingDirectory : public Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    previous = std::filesystem::current_path();
    std::string pattern = (std::filesystem::temp_directory_path() / "tevo_solver_files_XXXXXX");
    if (mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("cannot create a temporary working directory");
    directory = pattern;
    std::filesystem::current_path(directory);
  }
  void TearDown() override {
    std::filesystem::current_path(previous);
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
    Base::TearDown();
  }

  std::filesystem::path directory;

 private:
  std::filesystem::path previous;
};
