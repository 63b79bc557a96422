#include "core/types/FormatSettings.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <mutex>

namespace kes {

namespace {
std::mutex gFormatMutex;
std::shared_ptr<const TFormatSettings> gFormat = std::make_shared<const TFormatSettings>();
}  // namespace

std::shared_ptr<const TFormatSettings> FormatSettings() {
  std::lock_guard lock(gFormatMutex);
  return gFormat;
}

void SetFormatSettings(TFormatSettings settings) {
  auto next = std::make_shared<const TFormatSettings>(std::move(settings));
  std::lock_guard lock(gFormatMutex);
  gFormat = std::move(next);
}

std::string FloatToStrGeneral(double value, int precision, const TFormatSettings& fs) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  if (value == 0.0) return "0";
  // Scientific digits give the decimal exponent after rounding to the precision.
  char sci[64];
  auto r = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific, precision - 1);
  std::string s(sci, r.ptr);
  const auto ePos = s.find('e');
  const int exponent = std::stoi(s.substr(ePos + 1));
  std::string mantissa = s.substr(0, ePos);
  auto trimZeros = [](std::string& m) {
    if (m.find('.') == std::string::npos) return;
    while (!m.empty() && m.back() == '0')
      m.pop_back();
    if (!m.empty() && m.back() == '.') m.pop_back();
  };
  std::string out;
  if (exponent >= precision || std::fabs(value) < 0.00001) {
    trimZeros(mantissa);
    out = mantissa + "E" + std::to_string(exponent);
  } else {
    char fix[400];
    const int decimals = std::max(0, precision - 1 - exponent);
    auto f = std::to_chars(fix, fix + sizeof fix, value, std::chars_format::fixed, decimals);
    out.assign(fix, f.ptr);
    trimZeros(out);
  }
  if (fs.DecimalSeparator != ".") {
    if (auto dot = out.find('.'); dot != std::string::npos) out.replace(dot, 1, fs.DecimalSeparator);
  }
  return out;
}

}  // namespace kes
