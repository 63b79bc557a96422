#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/interfaces/IInstanceData.h"
#include "core/types/KestrovaTypes.h"

namespace kes {

// Number forms of the model XML shared by envelopes, cue data and actions. Readers accept what
// the writers produce on machines with either decimal separator; text that cannot be read is a
// warning in the instance's system log and leaves `out` as it was. Any thread.

/// The shortest decimal text that reads back as the same single, with the regional separator.
std::string ModelFloatToStr(float value);

/// A position or duration (100-ns units, or the older clock form); `field` names it in the log.
bool ReadModelTimeValue(const Ref<IInstanceData>& instance, std::string_view field, std::string_view text,
                        TTimeValue& out);
/// A decimal number with "." or "," as separator.
bool ReadModelFloat(const Ref<IInstanceData>& instance, std::string_view field, std::string_view text,
                    float& out);
/// A signed 32-bit decimal integer.
bool ReadModelInt(const Ref<IInstanceData>& instance, std::string_view field, std::string_view text,
                  std::int32_t& out);

}  // namespace kes
