// kxs: the script engine on the command line.
//   kxs check file.kxs [-I folder]... [-D NAME]... [--max-errors N] [--tree]
// prints the compiler messages, one a line, and exits with 1 when there is an error, 0 when
// there is none and 2 when the command line or the main file is wrong. Includes resolve
// against the main file's folder, then the -I folders in order; '\' in names counts as '/'.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/pascal/FrontEnd.h"

namespace fs = std::filesystem;

namespace {

bool ValidUtf8(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    if (c < 0x80)
      n = 0;
    else if ((c & 0xE0) == 0xC0 && c >= 0xC2)
      n = 1;
    else if ((c & 0xF0) == 0xE0)
      n = 2;
    else if ((c & 0xF8) == 0xF0 && c <= 0xF4)
      n = 3;
    else
      return false;
    for (std::size_t k = 1; k <= n; ++k) {
      if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n + 1;
  }
  return true;
}

// Scripts written on other systems are often Windows-1252; the engine takes UTF-8 only.
std::string FromWindows1252(const std::string& s) {
  static const char16_t k80[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                   0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                   0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
  std::string out;
  out.reserve(s.size() + s.size() / 8);
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    const unsigned cp = (c >= 0x80 && c < 0xA0) ? k80[c - 0x80] : c;
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

enum class ReadResult { Ok, Missing, TooLarge };

ReadResult ReadText(const fs::path& path, std::string& text) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return ReadResult::Missing;
  const auto size = fs::file_size(path, ec);
  if (ec) return ReadResult::Missing;
  if (size > kpascal::SourceSet::kMaxTotalBytes) return ReadResult::TooLarge;
  std::ifstream in(path, std::ios::binary);
  if (!in) return ReadResult::Missing;
  std::ostringstream buf;
  buf << in.rdbuf();
  text = buf.str();
  if (!ValidUtf8(text)) text = FromWindows1252(text);
  return ReadResult::Ok;
}

int Usage() {
  std::cerr << "usage: kxs check file.kxs [-I folder]... [-D NAME]... [--max-errors N] [--tree]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] != "check") return Usage();
  std::string file;
  std::vector<fs::path> folders;
  kpascal::CompileOptions options;
  bool tree = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if ((a == "-I" || a == "-D" || a == "--max-errors") && i + 1 < args.size()) {
      const std::string& v = args[++i];
      if (a == "-I")
        folders.emplace_back(v);
      else if (a == "-D")
        options.preprocess.defines.push_back(v);
      else
        options.parse.maxErrors = static_cast<std::size_t>(std::strtoul(v.c_str(), nullptr, 10));
    } else if (a.rfind("-I", 0) == 0 && a.size() > 2) {
      folders.emplace_back(a.substr(2));
    } else if (a.rfind("-D", 0) == 0 && a.size() > 2) {
      options.preprocess.defines.push_back(a.substr(2));
    } else if (a == "--tree") {
      tree = true;
    } else if (!a.empty() && a[0] != '-' && file.empty()) {
      file = a;
    } else {
      return Usage();
    }
  }
  if (file.empty()) return Usage();

  std::string text;
  switch (ReadText(file, text)) {
    case ReadResult::Missing:
      std::cerr << "kxs: cannot read " << file << "\n";
      return 2;
    case ReadResult::TooLarge: {
      kpascal::SourceSet none;
      const kpascal::Message m{kpascal::MessageKind::Error, {}, kpascal::text::kSourceTooLarge};
      std::cout << kpascal::FormatMessage(m, none) << "\n";
      return 1;
    }
    case ReadResult::Ok:
      break;
  }

  const fs::path base = fs::path(file).parent_path();
  options.preprocess.resolver = [base, folders](const kpascal::IncludeRequest& request) {
    std::string name(request.name);
    for (char& c : name)
      if (c == '\\') c = '/';
    std::vector<fs::path> candidates;
    if (fs::path(name).is_absolute()) {
      candidates.emplace_back(name);
    } else {
      candidates.push_back(base / name);
      for (const auto& f : folders)
        candidates.push_back(f / name);
    }
    kpascal::IncludeResult result;
    for (const auto& c : candidates) {
      if (ReadText(c, result.text) == ReadResult::Ok) {
        result.found = true;
        result.resolvedName = c.lexically_normal().string();
        break;
      }
    }
    return result;
  };

  kpascal::Compilation compilation;
  const bool ok = compilation.Parse(fs::path(file).lexically_normal().string(), std::move(text), options);
  for (const auto& line : compilation.FormattedMessages())
    std::cout << line << "\n";
  if (ok && tree) std::cout << kpascal::Dump(compilation.Tree()) << "\n";
  return ok ? 0 : 1;
}
