/*
 * Converts numbers to the text of the model XML and back. Each reader returns true once its value
 * is parsed; otherwise it hands the field name and the text to WarnUnreadable and returns false,
 * so the caller can skip the value and go on loading.
 */
#include "playout/model/ModelValues.h"

#include <charconv>
#include <cmath>

#include "core/i18n/Translation.h"
#include "core/interfaces/ILogger.h"
#include "core/object/Exceptions.h"
#include "core/types/FormatSettings.h"
#include "core/types/Numbers.h"
#include "core/types/Trim.h"
#include "playout/items/PlaylistItemXML.h"

namespace kes {

namespace {

void WarnUnreadable(const Ref<IInstanceData>& instance, std::string_view field, std::string_view text) {
  // Without an instance or a logger the warning is dropped; the caller still learns of the failure
  // from the reader's result.
  if (!instance) return;
  if (Ref<ILogger> logger = instance->GetLogger())
    logger->SystemLog(lcWarning,
                      TrFormat("Cannot read the value \"%s\" of %s; it is ignored", {text, field}));
}

}  // namespace

std::string ModelFloatToStr(float value) {
  char buffer[64];
  // to_chars writes a point whatever the locale and adds no terminating zero, hence the end
  // pointer below. With a comma as separator, 0.5 becomes "0,5".
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, result.ptr);
  const std::string separator = FormatSettings()->DecimalSeparator;
  if (const auto dot = text.find('.'); dot != std::string::npos) text.replace(dot, 1, separator);
  return text;
}

bool ReadModelTimeValue(const Ref<IInstanceData>& instance, std::string_view field, std::string_view text,
                        TTimeValue& out) {
  if (TryReadItemXMLTimeValue(text, out)) return true;
  WarnUnreadable(instance, field, text);
  return false;
}

bool ReadModelFloat(const Ref<IInstanceData>& instance, std::string_view field, std::string_view text,
                    float& out) {
  try {
    const double value = StrToFloatAnySep(text);
    // A parsed infinity or NaN falls through to the same warning as malformed text, before out is
    // touched.
    if (std::isfinite(value)) {
      out = static_cast<float>(value);
      return true;
    }
  } catch (const EConvertError&) {
  }
  WarnUnreadable(instance, field, text);
  return false;
}

bool ReadModelInt(const Ref<IInstanceData>& instance, std::string_view field, std::string_view text,
                  std::int32_t& out) {
  if (TryStrToInt(TrimBlanks(text), out)) return true;
  WarnUnreadable(instance, field, text);
  return false;
}

}  // namespace kes
