#include "playout/model/CueData.h"

#include <limits>
#include <vector>

#include "core/interfaces/ILogger.h"
#include "core/tools/FileTools.h"
#include "core/tools/RegExpr.h"
#include "core/tools/StringList.h"
#include "core/types/Numbers.h"
#include "playout/model/CueDataItem.h"

namespace kes {

namespace {

constexpr std::int64_t kCueFramesPerSecond = 75;
// More minutes than this would overflow the 100-ns count.
constexpr std::int64_t kMaxCueMinutes =
    std::numeric_limits<TTimeValue>::max() / (60 * kTimeValuePerSecond) - 1;

// Minutes, seconds and frames of an INDEX line as 100-ns units, in integers so that exact
// frame positions do not lose a unit to floating-point rounding; false when out of range.
bool CueTimeToTimeValue(const std::string& minutes, const std::string& seconds, const std::string& frames,
                        TTimeValue& out) {
  std::int64_t m = 0;
  std::int64_t s = 0;
  std::int64_t f = 0;
  if (!TryStrToInt64(minutes, m) || !TryStrToInt64(seconds, s) || !TryStrToInt64(frames, f)) return false;
  if (m < 0 || m > kMaxCueMinutes) return false;
  out = (m * 60 + s) * kTimeValuePerSecond + f * kTimeValuePerSecond / kCueFramesPerSecond;
  return true;
}

}  // namespace

TCueData::TCueData(Ref<IInstanceData> instance) : TPersistentList(std::move(instance), ICueDataItem::IID) {}

void TCueData::AfterConstruction() {
  TPersistentList::AfterConstruction();
  if (!Factory() && Instance())
    if (Ref<IFactory> factory = Instance()->GetFactory()) SetFactory(factory.get());
}

Ref<ICueDataItem> TCueData::GetItem(std::int32_t index) {
  ReadGuard<TCueData> read(*this);
  return As<ICueDataItem>(GetListItem(index));
}

void TCueData::LoadFromCueSheet(const std::string& fileName) {
  TStringList lines;
  lines.SetText(ReadTextFile(fileName));
  // Leading blanks are optional: tools differ in whether they indent a track's commands. The
  // sheet's own TITLE and PERFORMER come before the first TRACK line, so no track takes them.
  TRegExpr anyTrack(R"(^\s*TRACK(\s|$))");
  TRegExpr audioTrack(R"(^\s*TRACK\s\d+\sAUDIO)");
  TRegExpr index(R"(^\s*INDEX\s+01\s+(\d+):(\d\d):(\d\d))");
  TRegExpr title(R"re(^\s*TITLE\s+"(.*)")re");
  TRegExpr performer(R"re(^\s*PERFORMER\s+"(.*)")re");
  std::vector<Ref<TTrackCueDataItem>> tracks;
  Ref<TTrackCueDataItem> current;
  for (int i = 0; i < lines.Count(); ++i) {
    const std::string& line = lines.Get(i);
    if (anyTrack.Exec(line)) {
      if (current) tracks.push_back(current);
      // A data track (or a TRACK line of another form) is skipped with its commands: its INDEX
      // must not move the audio track before it.
      current = audioTrack.Exec(line) ? Make<TTrackCueDataItem>(Instance()) : nullptr;
      continue;
    }
    if (!current) continue;
    if (index.Exec(line)) {
      TTimeValue position = 0;
      if (CueTimeToTimeValue(index.Match(1), index.Match(2), index.Match(3), position)) {
        current->SetPosition(position);
      } else if (Instance()) {
        if (Ref<ILogger> logger = Instance()->GetLogger())
          logger->SystemLog(lcWarning, "CUE sheet " + fileName + ": index out of range ignored: " + line);
      }
    } else if (title.Exec(line)) {
      current->SetTitle(title.Match(1));
    } else if (performer.Exec(line)) {
      current->GetArtists()->Add(performer.Match(1));
    }
  }
  if (current) tracks.push_back(current);
  Updating(*this, [&] {
    Clear();
    for (const auto& item : tracks)
      Add(Ref<IInterface>(static_cast<ICueDataItem*>(item.get())));
  });
}

}  // namespace kes
