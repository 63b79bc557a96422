#include "playout/model/CueData.h"

#include <limits>
#include <vector>

#include "core/interfaces/ILogger.h"
#include "core/tools/FileTools.h"
#include "core/tools/RegExpr.h"
#include "core/types/Numbers.h"
#include "playout/model/CueDataItem.h"

namespace kes {

namespace {

constexpr std::int64_t kCueFramesPerSecond = 75;
// More minutes than this would overflow the 100-ns count.
constexpr std::int64_t kMaxCueMinutes =
    std::numeric_limits<TTimeValue>::max() / (60 * kTimeValuePerSecond) - 1;

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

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
  const std::vector<std::string> lines = SplitLines(ReadTextFile(fileName));
  TRegExpr track(R"(^\s+TRACK\s\d+\sAUDIO)");
  TRegExpr index(R"(^\s+INDEX\s+01\s+(\d+):(\d\d):(\d\d))");
  TRegExpr title(R"re(^\s+TITLE\s+"(.*)")re");
  TRegExpr performer(R"re(^\s+PERFORMER\s+"(.*)")re");
  std::vector<Ref<TTrackCueDataItem>> tracks;
  Ref<TTrackCueDataItem> current;
  for (const std::string& line : lines) {
    if (track.Exec(line)) {
      if (current) tracks.push_back(current);
      current = Make<TTrackCueDataItem>(Instance());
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
