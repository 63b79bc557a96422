#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/types/FormatSettings.h"

namespace kes {

/// Integer and float text conversions as the platform does them: decimal with an optional sign
/// or hexadecimal after "$" or "0x", leading blanks allowed, nothing after the number. Pure; any
/// thread. The throwing forms raise EConvertError "'<text>' is not a valid integer value" or
/// "'<text>' is not a valid floating point value".
/// True when `text` is not empty and holds only the digits 0 to 9.
bool IsAllDigits(std::string_view text) noexcept;
bool TryStrToInt64(std::string_view text, std::int64_t& out) noexcept;
bool TryStrToInt(std::string_view text, std::int32_t& out) noexcept;
std::int64_t StrToInt64(std::string_view text);
std::int32_t StrToInt(std::string_view text);
/// A float with the regional decimal separator (sign, digits, optional exponent, blanks around).
double StrToFloat(std::string_view text, const TFormatSettings& fs);

std::string FormatInt64(std::int64_t value);
/// Zeros after the sign until the text is at least `width` long ("-05" for width 3).
std::string IntToStrZeroPad(int width, std::int64_t value);
/// Exactly 16 upper-case hexadecimal digits (two's complement for negative values).
std::string IntToHex16(std::int64_t value);
std::int64_t StrToInt64OrZero(std::string_view text) noexcept;
std::int32_t StrToIntOrDefault(std::string_view text, std::int32_t def) noexcept;
/// Accepts "." and "," as the decimal separator; the conversion error reaches the caller.
double StrToFloatAnySep(std::string_view text);
/// StrToFloatAnySep; a conversion error gives `def`, other errors pass.
double StrToFloatOrDefault(std::string_view text, double def);

/// 10^(dB / 20); 0 for -999 dB or less.
float DBToFactor(float db);
/// 20 log10(factor); -999 for exactly 0; EInvalidOp for a negative factor.
float FactorToDB(float factor);

}  // namespace kes
