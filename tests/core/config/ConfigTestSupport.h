/*
 * Small file helpers for the configuration tests: reading a whole file, writing one in binary mode
 * and locating a fixture by name.
 */
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/config/MemIniFile.h"
#include "core/tools/FileTools.h"
#include "tests/support/TempFolder.h"

namespace kes::test {

inline std::string ReadText(const std::filesystem::path& file) {
  return ReadWholeFile(file);
}

inline void WriteText(const std::filesystem::path& file, std::string_view text) {
  // An ofstream creates the file but not its folder, so the parent path has to exist first.
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out << text;
}

inline std::filesystem::path Fixture(std::string_view name) {
  return std::filesystem::path(KES_CONFIG_FIXTURES) / name;
}

}  // namespace kes::test
