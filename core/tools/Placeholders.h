#pragma once

#include <string>
#include <string_view>

#include "core/object/Interface.h"
#include "core/types/DateTime.h"
#include "core/types/KestrovaTypes.h"

namespace kes {

struct IInstanceData;
struct IPlaylistItem;

/// Expands every placeholder of `pattern`: a "%", one character that is not a blank (space, tab,
/// LF, CR, FF), and optionally "{argument}" up to the next "}". Date letters show `time`, item
/// letters read `item` (none: they give nothing), "%g" gives `extraText`. Expansions are never
/// scanned again. Stateless; any thread (the item guards its own fields); item errors pass on.
std::string ExpandPlaceholders(std::string_view pattern, const Ref<IInstanceData>& instance,
                               const Ref<IPlaylistItem>& item, TTimeValue duration, TDateTime time,
                               std::string_view extraText);

/// The expansion of one placeholder `letter` (one character) with its `argument` (empty when
/// none); "" for letters outside the vocabulary.
std::string ExpandPlaceholder(const Ref<IPlaylistItem>& item, const Ref<IInstanceData>& instance,
                              std::string_view letter, std::string_view argument, TTimeValue duration,
                              TDateTime time, std::string_view extraText);

/// ExpandPlaceholders for a file name: the values that come from outside the pattern (item data,
/// the runtime data of "%R", the extra text of "%g") pass through FileNameSafeText, so they
/// cannot name another folder. The pattern's own text, date and "%T" parts stay as written.
std::string ExpandPlaceholdersForFileName(std::string_view pattern, const Ref<IInstanceData>& instance,
                                          const Ref<IPlaylistItem>& item, TTimeValue duration, TDateTime time,
                                          std::string_view extraText);

/// `value` as one piece of a file name: "/", "\", NUL and control characters become "_", and so
/// does every run of two or more dots (and a value that is a single dot).
std::string FileNameSafeText(std::string_view value);

}  // namespace kes
