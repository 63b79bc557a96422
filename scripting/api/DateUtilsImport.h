#pragma once

// The engine's date routines as scripts see them, on core's TDateTime, its formatting and the
// regional formats, so that scripts and the placeholder expander read and write dates alike.

#include <string>
#include <string_view>
#include <vector>

#include "platform/pascal/Import.h"

namespace kes {

/// The date import (TPSImport_DateUtils): TDateTime, TTimeStamp, encoding and decoding, the
/// text conversions with their Def and Try forms, FormatDateTime, the parts of a date, the starts
/// and ends of periods, the spans between two dates and the Inc functions. `Now` is the wall
/// clock; the instance's clock is the core function FakeNow. Immutable; any thread.
class TPSImport_DateUtils final : public kpascal::ImportComponent {
 public:
  std::string_view Name() const override { return "DateUtils"; }
  void Declare(kpascal::ImportContext& context) const override;
  /// The headings whose native does not match them (none, unless a heading is typed wrong).
  static const std::vector<std::string>& Refused();

 private:
  static void DeclareInto(kpascal::ImportContext& context, std::vector<std::string>* refused);
};

}  // namespace kes
