/*
 * Drives a TPFLSourceControl through play, pause, stop, fade, seek and end monitor on a fake audio
 * source, and compares its state, position and messages with values worked out by hand. A test
 * sets up the shared item first, because MakePreview builds the source and hands it the cue points
 * of that moment. Commands such as Play show their result at once in the calling thread, while
 * what the source reports arrives through the dispatch thread. A test therefore calls Flush, or
 * Advance which ends with it, before it reads anything that depends on such a report. Some tests
 * bring an item or source of their own for behaviour the scripted device does not give.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "playout/model/CueData.h"
#include "playout/model/CueDataItem.h"
#include "tests/playout/preview/PreviewTestSupport.h"
#include "tests/support/FakePlaylistItem.h"

namespace kes::test {
namespace {

// The journal keeps arguments as text, so an expected time must be turned into the same plain
// number before the two can be compared.
std::string Units(TTimeValue value) {
  return std::to_string(value);
}

/// The arguments of every journal entry of `source` named `name`, in order.
std::vector<std::string> Arguments(const Ref<FakeSource>& source, const std::string& name) {
  // Repeated calls stay in the result as separate entries, so comparing it with a one-element
  // vector checks the number of calls as well as the argument.
  std::vector<std::string> result;
  for (const FakeSourceCall& call : source->Journal())
    if (call.name == name) result.push_back(call.argument);
  return result;
}

// The three points lie at 2, 170 and 165 s, so that cue-in, cue-out and effective end cannot be
// mistaken for each other in the checks.
TEST_F(PreviewTest, NewPreviewStandsAtTheCueInStoppedWithTheItemsSettings) {
  item_->SetCuePosition(ptCueIn, Seconds(2));
  item_->SetCuePosition(ptCueOut, Seconds(170));
  item_->SetCuePosition(ptFadeOut, Seconds(165));
  item_->SetAmplification(-3.0f);
  item_->SetTempo(4.0f);
  item_->SetPitch(-1.0f);
  MakePreview();

  EXPECT_EQ(preview_->GetState(), scsStopped);
  EXPECT_TRUE(preview_->IsCueable());
  EXPECT_FALSE(preview_->IsPlaying());
  EXPECT_EQ(preview_->GetPosition(), Seconds(2));
  EXPECT_EQ(preview_->GetDuration(), Seconds(kLength));
  EXPECT_EQ(preview_->GetDefaultFadeDuration(), Seconds(5));
  EXPECT_TRUE(preview_->GetOptions().Empty());
  EXPECT_EQ(preview_->GetItem().get(), Item().get());

  const std::vector<FakeBuildCall> builds = device_->Builds();
  // One entry means that the constructor asked the device for a source once. The size is asserted
  // because the next lines index the vector.
  ASSERT_EQ(builds.size(), 1U);
  EXPECT_EQ(builds[0].kind, "File");
  EXPECT_EQ(builds[0].argument, kSongName);

  // The item's own points, then the preview's EOF warning at the effective end (the fade-out).
  const std::vector<FakeCuePoint> points = source_->CueData();
  // An empty list would make back() undefined, so the test stops here in that case.
  ASSERT_FALSE(points.empty());
  EXPECT_TRUE(points.back().eofWarning);
  EXPECT_EQ(points.back().position, Seconds(165));
  const auto marker = [&](TCuePositionType type) {
    return std::any_of(points.begin(), points.end(),
                       [&](const FakeCuePoint& p) { return p.marker && p.type == static_cast<int>(type); });
  };
  EXPECT_TRUE(marker(ptCueOut));
  EXPECT_TRUE(marker(ptFadeOut));
  EXPECT_FLOAT_EQ(source_->GetAmplification(), -3.0f);
  EXPECT_FLOAT_EQ(source_->Tempo(), 4.0f);
  EXPECT_FLOAT_EQ(source_->Pitch(), -1.0f);
  // The item keeps its own cue data: the marker is only in the source's copy.
  for (std::int32_t i = 0; i < item_->GetCueData()->GetCount(); ++i)
    EXPECT_FALSE(Query<IEOFWarningCueDataItem>(item_->GetCueData()->GetListItem(i)));
}

TEST_F(PreviewTest, PlayPauseResumeAndStop) {
  item_->SetCuePosition(ptCueIn, Seconds(2));
  MakePreview();
  recorder_.Clear();

  // Taken before Play. The clock moves only when the test advances it, so the recorded start time
  // can be compared for exact equality.
  const TDateTime firstStart = instance_->FakeNow();
  preview_->Play();
  EXPECT_EQ(preview_->GetState(), scsPlaying);
  EXPECT_TRUE(preview_->IsPlaying());
  EXPECT_EQ(preview_->GetStartTime().Value, firstStart.Value);
  EXPECT_EQ(preview_->GetStartPosition(), Seconds(2));
  // No Flush is needed before counting: the recorder is served synchronously, and Play announces
  // its change before it returns.
  ASSERT_GE(ChangeMessages(), 1U);
  // Every change sets all flags.
  const std::vector<RecordedMessage> messages = recorder_.Messages();
  const auto change = std::find_if(messages.begin(), messages.end(), [](const RecordedMessage& m) {
    return m.name == kSourceControlChangeMessage;
  });
  ASSERT_NE(change, messages.end());
  ASSERT_EQ(change->params.size(), 1U);
  EXPECT_EQ(change->params[0].AsInteger(), -1);

  // Play while playing changes nothing.
  preview_->Play();
  // The count covers the source's whole life, so one call means that the second Play never reached
  // the source.
  EXPECT_EQ(source_->CallCount("Start"), 1U);

  // Thirty seconds from the cue-in at 2 s give the position 32 s that is expected after the pause.
  Advance(30'000);
  preview_->Pause();
  EXPECT_EQ(preview_->GetState(), scsPaused);
  EXPECT_FALSE(source_->GetIsPlaying());
  EXPECT_EQ(preview_->GetPosition(), Seconds(32));

  // Resuming records a new start.
  clock_.Advance(5'000);
  // Only the clock moved during the pause, without a Tick of the source. The 5 s must therefore
  // show up in the new start time but not in the position, which is still 32 s.
  preview_->Play();
  EXPECT_EQ(preview_->GetState(), scsPlaying);
  EXPECT_EQ(preview_->GetStartPosition(), Seconds(32));
  EXPECT_GT(preview_->GetStartTime().Value, firstStart.Value);
  // Playing on for 8 s from 32 s gives 40 s; the time spent paused does not count.
  Advance(8'000);
  EXPECT_EQ(preview_->GetPosition(), Seconds(40));

  preview_->Pause();
  preview_->Stop();
  EXPECT_EQ(preview_->GetState(), scsStopped);
  // The position is read twice, before and after Flush, because the source's report of the rewind
  // is handled later in the dispatch thread and must not move the preview again.
  EXPECT_EQ(preview_->GetPosition(), Seconds(2));
  Flush();
  EXPECT_EQ(preview_->GetPosition(), Seconds(2));

  // Stop while stopped does nothing and announces nothing.
  recorder_.Clear();
  preview_->Stop();
  Flush();
  EXPECT_EQ(ChangeMessages(), 0U);
  // This count also covers the earlier Stop from the paused state: the source was already halted
  // by Pause, so the preview only rewound it.
  EXPECT_EQ(source_->CallCount("Stop"), 0U);
}

// Unlike a stop from the paused state, the source is still running here and has to be stopped
// itself, exactly once, before the position returns to the cue-in.
TEST_F(PreviewTest, StopWhilePlayingStopsTheSourceAndRewinds) {
  item_->SetCuePosition(ptCueIn, Seconds(4));
  MakePreview();
  preview_->Play();
  Advance(20'000);
  preview_->Stop();
  EXPECT_EQ(preview_->GetState(), scsStopped);
  EXPECT_FALSE(source_->GetIsPlaying());
  EXPECT_EQ(source_->CallCount("Stop"), 1U);
  EXPECT_EQ(preview_->GetPosition(), Seconds(4));
  // Play after the stop begins at the cue-in again.
  preview_->Play();
  EXPECT_EQ(preview_->GetStartPosition(), Seconds(4));
}

// The length is the item's own fade if it has one, otherwise the preview's default, and is then
// cut to what is left of the item. At 178 s of 180 s a 5 s fade becomes 2 s, unless the loop
// option is set.
TEST_F(PreviewTest, ManualFadeOutLength) {
  struct Case {
    const char* what;
    std::int64_t itemFade;  // s; 0: none
    std::int64_t defaultFade;
    std::int64_t position;
    bool loop;
    TTimeValue expected;
  };
  const Case cases[] = {
      {"the default length without an item fade", 0, 5, 50, false, Seconds(5)},
      {"a changed default length", 0, 7, 50, false, Seconds(7)},
      {"the item's own fade wins", 3, 7, 50, false, Seconds(3)},
      {"cut to the rest of the item", 0, 5, 178, false, Seconds(2)},
      {"not cut with the loop option", 0, 5, 178, true, Seconds(5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The item outlives the cases, so the fade is written even when it is 0; otherwise the 3 s of
    // one case would leak into the next.
    item_->SetFadeDuration(Seconds(c.itemFade));
    MakePreview();
    preview_->SetDefaultFadeDuration(Seconds(c.defaultFade));
    if (c.loop) preview_->SetOptions(TSourceControlOptions{scoLoop});
    preview_->SetPosition(Seconds(c.position));
    preview_->Play();
    preview_->FadeOut();
    EXPECT_EQ(preview_->GetState(), scsFading);
    // Besides the length, this proves that FadeOut reached the source once only.
    EXPECT_EQ(Arguments(source_, "FadeOut"), std::vector<std::string>{Units(c.expected)});
    // Both references go before the next case changes the item they share. Options and default
    // fade belong to the preview, so the next case starts with fresh ones.
    preview_ = nullptr;
    source_ = nullptr;
  }
}

TEST_F(PreviewTest, FadeOutOnlyWhilePlaying) {
  MakePreview();
  preview_->FadeOut();
  EXPECT_EQ(preview_->GetState(), scsStopped);
  preview_->Play();
  preview_->Pause();
  preview_->FadeOut();
  EXPECT_EQ(preview_->GetState(), scsPaused);
  // One check covers both attempts above, from stopped and from paused.
  EXPECT_EQ(source_->CallCount("FadeOut"), 0U);

  // A fading preview pauses, and its fade's end is the end of the preview.
  preview_->Play();
  preview_->FadeOut();
  preview_->FadeOut();
  EXPECT_EQ(source_->CallCount("FadeOut"), 1U);
  // The fade has the default length of 5 s: after 2 s it is still running, and 3 s more complete
  // it. The song is then only at 5 s of 180 s, so the end state comes from the fade and not from
  // the end of the audio.
  Advance(2'000);
  EXPECT_EQ(preview_->GetState(), scsFading);
  Advance(3'000);
  EXPECT_EQ(preview_->GetState(), scsEOF);
  EXPECT_FALSE(preview_->IsPlaying());
}

// Pause must win over a running fade: the preview goes to paused, not to the end state that a
// completed fade leads to.
TEST_F(PreviewTest, PauseWhileFading) {
  MakePreview();
  preview_->Play();
  preview_->FadeOut();
  preview_->Pause();
  EXPECT_EQ(preview_->GetState(), scsPaused);
  EXPECT_FALSE(source_->GetIsPlaying());
}

// The automatic fade ignores the default length and takes the item's own fade or 5 s, cut to the
// rest of the item. With goFadeOutToCueOut it lasts from the marker to the cue-out instead: 110 s
// minus 100 s gives 10 s.
TEST_F(PreviewTest, AutomaticFadeAtTheFadeOutMarker) {
  struct Case {
    const char* what;
    bool autoFade;
    std::int64_t itemFade;  // s; 0: none
    std::int64_t marker;    // s
    std::int64_t cueOut;    // s; 0: none
    bool toCueOut;
    TTimeValue expected;  // -1: no fade
  };
  const Case cases[] = {
      {"five seconds, whatever the default length", true, 0, 100, 0, false, Seconds(5)},
      {"the item's own fade", true, 3, 100, 0, false, Seconds(3)},
      {"cut to the rest of the item", true, 0, 178, 0, false, Seconds(2)},
      {"fading to the cue-out", true, 0, 100, 110, true, Seconds(10)},
      {"the cue-out only with the global option", true, 0, 100, 110, false, Seconds(5)},
      {"no fade without the option", false, 0, 100, 0, false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    item_->SetFadeDuration(Seconds(c.itemFade));
    item_->SetCuePosition(ptFadeOut, Seconds(c.marker));
    item_->SetCuePosition(ptCueOut, Seconds(c.cueOut));
    // Global options live in the instance, not in the preview, so each round sets them explicitly
    // and clears what the round before left behind.
    instance_->SetOptions(c.toCueOut ? TGlobalOptions{goFadeOutToCueOut} : TGlobalOptions{});
    MakePreview();
    // Nine seconds is none of the expected lengths, so a fade that wrongly used the default would
    // be noticed.
    preview_->SetDefaultFadeDuration(Seconds(9));
    if (c.autoFade) preview_->SetOptions(TSourceControlOptions{scoAutoFadeOut});
    // Playback starts one second before the marker, and the single Advance of 1 s lands exactly on
    // it. No part of the fade has run when the state is checked.
    preview_->SetPosition(Seconds(c.marker - 1));
    preview_->Play();
    Advance(1'000);
    if (c.expected < 0) {
      EXPECT_EQ(preview_->GetState(), scsPlaying);
      EXPECT_EQ(source_->CallCount("FadeOut"), 0U);
    } else {
      EXPECT_EQ(preview_->GetState(), scsFading);
      EXPECT_EQ(Arguments(source_, "FadeOut"), std::vector<std::string>{Units(c.expected)});
    }
    preview_ = nullptr;
    source_ = nullptr;
  }
}

// From 165 s, the first step of 6 s reaches 171 s, beyond the cue-out at 170 s; the next 9 s reach
// 180 s, where the audio itself ends.
TEST_F(PreviewTest, EndOfTheAudioEndsThePreviewAndTheEOFWarningDoesNothing) {
  item_->SetCuePosition(ptCueOut, Seconds(170));
  MakePreview();
  preview_->SetPosition(Seconds(165));
  preview_->Play();
  // Past the EOF warning at the cue-out: still playing (the preview plays the whole file).
  Advance(6'000);
  EXPECT_EQ(preview_->GetState(), scsPlaying);
  Advance(9'000);
  EXPECT_EQ(preview_->GetState(), scsEOF);
  // Play does not start an ended preview; Stop rewinds it.
  preview_->Play();
  EXPECT_EQ(preview_->GetState(), scsEOF);
  preview_->Stop();
  EXPECT_EQ(preview_->GetState(), scsStopped);
  // The item has no cue-in here, so rewinding means position 0.
  EXPECT_EQ(preview_->GetPosition(), 0);
}

// The effective end is the fade-out marker if set, otherwise the cue-out, otherwise the end of the
// file. With the marker at 150 s and a cue-out at 170 s, a 10 s monitor starts at 140 s.
TEST_F(PreviewTest, EndMonitorPlaysTheLastSecondsBeforeTheEffectiveEnd) {
  struct Case {
    const char* what;
    std::int64_t cueOut;   // s; 0: none
    std::int64_t fadeOut;  // s; 0: none
    std::int64_t endMon;   // s
    std::int64_t expected;
  };
  const Case cases[] = {
      {"ten seconds before the end of the file", 0, 0, 10, kLength - 10},
      {"ten seconds before the cue-out", 170, 0, 10, 160},
      {"ten seconds before the fade-out marker", 170, 150, 10, 140},
      {"a monitor longer than the item starts at 0", 0, 0, kLength + 30, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cue-in at 3 s separates two possible lower limits: a monitor of 210 s on a 180 s item
    // would start at -30 s, and the expected start is 0, not the cue-in.
    item_->SetCuePosition(ptCueIn, Seconds(3));
    item_->SetCuePosition(ptCueOut, Seconds(c.cueOut));
    item_->SetCuePosition(ptFadeOut, Seconds(c.fadeOut));
    MakePreview();
    recorder_.Clear();
    preview_->EndMon(Seconds(c.endMon));
    EXPECT_EQ(preview_->GetState(), scsPlaying);
    EXPECT_TRUE(preview_->IsPlaying());
    EXPECT_EQ(preview_->GetPosition(), Seconds(c.expected));
    EXPECT_EQ(preview_->GetStartPosition(), Seconds(c.expected));
    EXPECT_GE(ChangeMessages(), 1U);
    Flush();
    // The source's own change does not move a playing preview back to the cue-in.
    EXPECT_EQ(preview_->GetPosition(), Seconds(c.expected));
    preview_ = nullptr;
    source_ = nullptr;
  }
}

// With an item duration of 0 the preview falls back on the source's own 180 s, both for the EOF
// warning and for the end monitor's start at 170 s.
TEST_F(PreviewTest, AnItemWithoutAKnownDurationEndsWhereItsSourceEnds) {
  item_->SetDuration(0);
  MakePreview();
  EXPECT_EQ(source_->CueData().back().position, Seconds(kLength));
  preview_->EndMon(Seconds(10));
  EXPECT_EQ(preview_->GetPosition(), Seconds(kLength - 10));
}

TEST_F(PreviewTest, EndMonitorReachesTheEndAfterItsDuration) {
  MakePreview();
  preview_->EndMon(Seconds(10));
  Advance(9'990);
  EXPECT_EQ(preview_->GetState(), scsPlaying);
  // A millisecond is 10'000 units of TTimeValue. The monitor starts at 170 s and has run 9'990 ms,
  // so 10 ms, or 10 * 10'000 units, are missing from the full length.
  EXPECT_EQ(preview_->GetPosition(), Seconds(kLength) - 10 * 10'000);
  Advance(10);
  EXPECT_EQ(preview_->GetState(), scsEOF);
}

// The end monitor has to work as a restart, even from the ended state, in which Play alone does
// nothing.
TEST_F(PreviewTest, EndMonitorFromEveryState) {
  struct Case {
    const char* what;
    TSourceControlState before;
  };
  const Case cases[] = {
      {"stopped", scsStopped}, {"playing", scsPlaying}, {"paused", scsPaused}, {"ended", scsEOF}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakePreview();
    if (c.before != scsStopped) preview_->Play();
    if (c.before == scsPaused) preview_->Pause();
    if (c.before == scsEOF) {
      // Jumping to the last second lets a single step of 1 s reach the real end.
      preview_->SetPosition(Seconds(kLength - 1));
      Advance(1'000);
    }
    // Checks the preparation itself: without it a case could pass while starting from the wrong
    // state.
    ASSERT_EQ(preview_->GetState(), c.before);
    preview_->EndMon(Seconds(20));
    EXPECT_EQ(preview_->GetState(), scsPlaying);
    EXPECT_TRUE(source_->GetIsPlaying());
    EXPECT_EQ(preview_->GetPosition(), Seconds(kLength - 20));
    // Advance also flushes, so reports left over from the state before the restart have been
    // handled by now. They must neither end the preview nor move it away from 160 s plus 1 s.
    Advance(1'000);
    EXPECT_EQ(preview_->GetState(), scsPlaying);
    EXPECT_EQ(preview_->GetPosition(), Seconds(kLength - 19));
    preview_ = nullptr;
    source_ = nullptr;
  }
}

TEST_F(PreviewTest, AnEndOnItsWayWhileTheEndMonitorRestartsIsStale) {
  MakePreview();
  preview_->SetPosition(Seconds(kLength - 1));
  preview_->Play();
  // The preview's lock holds the dispatch thread back until the restart is done.
  preview_->BeginUpdate();
  // The clock and the source are moved by hand because Advance would also flush, and that wait
  // could not succeed while the preview's lock keeps the dispatch thread back.
  clock_.Advance(1'000);
  source_->Tick();
  // Confirms that the source has really run out, so that its end is already reported when EndMon
  // starts it again.
  ASSERT_FALSE(source_->GetIsPlaying());
  preview_->EndMon(Seconds(10));
  preview_->EndUpdate();
  Flush();
  // The old end was handled only after the restart. It belongs to the earlier playback, so it must
  // not turn the new one into scsEOF.
  EXPECT_EQ(preview_->GetState(), scsPlaying);
  EXPECT_TRUE(source_->GetIsPlaying());
}

// Holding the dispatch thread separates two moments that otherwise blur: the seek, which announces
// nothing, and the handling of the source's report, which does.
TEST_F(PreviewTest, SeekingWhilePlayingAndWhileStopped) {
  item_->SetCuePosition(ptCueIn, Seconds(2));
  MakePreview();
  Flush();
  recorder_.Clear();

  // A seek itself marks no change; the source's own change comes back as one.
  HoldDispatch();
  // The new position can be read at once, although the source's report is still waiting behind the
  // gate.
  preview_->SetPosition(Seconds(60));
  EXPECT_EQ(preview_->GetPosition(), Seconds(60));
  EXPECT_EQ(ChangeMessages(), 0U);
  ReleaseDispatch();
  Flush();
  // ReleaseDispatch has to come before Flush: the barrier message queues behind the gate, so
  // flushing with the gate closed would run into its timeout.
  EXPECT_GE(ChangeMessages(), 1U);
  // A seek while stopped stays when the source's change has been handled.
  EXPECT_EQ(preview_->GetPosition(), Seconds(60));
  EXPECT_EQ(preview_->GetState(), scsStopped);
  preview_->Play();
  EXPECT_EQ(preview_->GetStartPosition(), Seconds(60));

  preview_->SetPosition(Seconds(100));
  // A seek during playback does not interrupt it: one second after the jump to 100 s the position
  // is 101 s.
  Advance(1'000);
  EXPECT_EQ(preview_->GetPosition(), Seconds(101));
}

// The preview stands untouched at the old cue-in of 2 s, so it moves along to 8 s. A position
// chosen by a seek, in contrast, is kept when the source reports a change.
TEST_F(PreviewTest, AStoppedPreviewFollowsANewCueIn) {
  item_->SetCuePosition(ptCueIn, Seconds(2));
  MakePreview();
  item_->SetCuePosition(ptCueIn, Seconds(8));
  item_->SetCuePosition(ptCueOut, Seconds(120));
  // The item's own change is not followed; the source's next change hands the new cue data.
  source_->SetVolume(-1.0f);
  // The volume itself does not matter, only that the source reports a change. The preview handles
  // it in the dispatch thread, so the new position and cue data can be read only after this.
  Flush();
  EXPECT_EQ(preview_->GetPosition(), Seconds(8));
  EXPECT_EQ(source_->CueData().back().position, Seconds(120));
}

/// A source that announces every cue data and position it is given, as the sound card's
/// sources do. Any thread.
class TChattySource final : public FakeSource {
  KES_CLASS(TChattySource, FakeSource)
 public:
  using FakeSource::FakeSource;
  // The flag is set without comparing old and new value, so even setting the same position again
  // counts as a change. This is what could make a preview answer its own settings forever.
  void SetPosition(TTimeValue value) override {
    Updating(*this, [&] {
      FakeSource::SetPosition(value);
      changeFlags_ |= cdFakeSourceState;
    });
  }
  // Marks a change for each hand-over too, even of equal cue data, so a preview that handed it
  // over on each report would trigger the next report itself.
  void SetCueData(const Ref<ICueData>& value) override {
    Updating(*this, [&] {
      FakeSource::SetCueData(value);
      changeFlags_ |= cdFakeSourceCueData;
    });
  }
};
KES_DEFINE_CLASS(TChattySource)

/// A device item whose source is a TChattySource. Any thread.
class TChattyItem final : public TFilePlaylistItem {
  KES_CLASS(TChattyItem, TFilePlaylistItem)
 public:
  using TFilePlaylistItem::TFilePlaylistItem;
  // Ignores the device and its scripts, and builds a new source of the usual song length on each
  // call.
  Ref<IAudioSource> BuildSource(const Ref<IAudioDevice>&, const Ref<IAudioDeviceList>&) override {
    FakeSourceScript script;
    script.duration = Seconds(kLength);
    return Ref<IAudioSource>(
        Make<TChattySource>(Instance(), Ref<IPlaylistItem>(static_cast<IPlaylistItem*>(this)), script, "File")
            .get());
  }
};
KES_DEFINE_CLASS(TChattyItem)

TEST_F(PreviewTest, ASourceAnnouncingEverySettingDoesNotKeepThePreviewBusy) {
  const Ref<TChattyItem> item = Make<TChattyItem>(Ref<IInstanceData>(instance_.get()));
  item->SetDuration(Seconds(kLength));
  item->SetCuePosition(ptCueIn, Seconds(2));
  item->SetCuePosition(ptCueOut, Seconds(170));
  const Ref<ISourceControl> preview = Make<TPFLSourceControl>(
      Ref<IInstanceData>(instance_.get()), Ref<IPlaylistItem>(static_cast<IPlaylistItem*>(item.get())),
      Ref<IAudioDevice>(device_.get()), nullptr);
  const Ref<FakeSource> source = AsFakeSource(preview->GetSource());
  ASSERT_TRUE(source);
  // The first Flush handles what the construction caused, the second what that handling posted in
  // turn. After both, the preview should have settled.
  Flush();
  Flush();
  const std::size_t handed = source->CallCount("SetCueData");
  const std::size_t moved = source->CallCount("SetPosition");
  const std::size_t changes =
      recorder_.Count(std::string(kSourceControlChangeMessage), preview->GetObjectID());
  // Two more rounds without any outside change: if preview and source were still answering each
  // other, the three counts taken above would grow here.
  Flush();
  Flush();
  EXPECT_EQ(source->CallCount("SetCueData"), handed);
  EXPECT_EQ(source->CallCount("SetPosition"), moved);
  EXPECT_EQ(recorder_.Count(std::string(kSourceControlChangeMessage), preview->GetObjectID()), changes);
  // Equal counts alone could hide a long exchange that happened to end in time, so the number of
  // hand-overs is limited as well.
  EXPECT_LE(handed, 2U);
  EXPECT_EQ(preview->GetPosition(), Seconds(2));
}

TEST_F(PreviewTest, OptionsAndDefaultFadeAnnounceChanges) {
  MakePreview();
  Flush();
  recorder_.Clear();
  preview_->SetOptions(TSourceControlOptions{scoAutoCueOut, scoHookMode});
  EXPECT_EQ(ChangeMessages(), 1U);
  preview_->SetOptions(TSourceControlOptions{scoAutoCueOut, scoHookMode});
  // Setting equal options is no change, so the count stays at 1; the new default fade then raises
  // it to 2.
  EXPECT_EQ(ChangeMessages(), 1U);
  EXPECT_EQ(preview_->GetOptions(), (TSourceControlOptions{scoAutoCueOut, scoHookMode}));
  preview_->SetDefaultFadeDuration(Seconds(3));
  EXPECT_EQ(ChangeMessages(), 2U);
  EXPECT_EQ(preview_->GetDefaultFadeDuration(), Seconds(3));
  // Hook mode and auto cue-out are kept only: the preview plays from the cue-in to the end.
  preview_->Play();
  EXPECT_EQ(preview_->GetStartPosition(), 0);
}

TEST_F(PreviewTest, FailingBuildFailsTheConstruction) {
  FakeSourceScript broken;
  broken.failure = "Cannot open /music/preview.mp3";
  // Replaces the script the fixture set for the same file name, so the device's build fails inside
  // the preview's constructor.
  device_->SetScript(kSongName, broken);
  recorder_.Clear();
  // Taken just before the attempt. The same count afterwards shows that the failed construction
  // left no instance object behind.
  const std::int64_t liveBefore = TInstanceObject::LiveCount();
  try {
    MakePreview();
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()), broken.failure);
  }
  // Make threw before the assignment, so the fixture's reference is still empty and its destructor
  // has no preview to release.
  EXPECT_FALSE(preview_);
  EXPECT_EQ(TInstanceObject::LiveCount(), liveBefore);
  EXPECT_TRUE(recorder_.Names().empty());
}

/// An item whose build gives no source at all. Any thread.
class TNullSourceItem final : public TFakePlaylistItem {
  KES_CLASS(TNullSourceItem, TFakePlaylistItem)
 public:
  using TFakePlaylistItem::TFakePlaylistItem;
  // Returns null instead of throwing, which the preview must tell apart from a failed build and
  // turn into an error itself.
  Ref<IAudioSource> BuildSource(const Ref<IAudioDevice>&, const Ref<IAudioDeviceList>&) override {
    return nullptr;
  }
};
KES_DEFINE_CLASS(TNullSourceItem)

TEST_F(PreviewTest, MissingItemOrSourceIsAClearError) {
  const auto make = [&](const Ref<IPlaylistItem>& item) {
    return Make<TPFLSourceControl>(Ref<IInstanceData>(instance_.get()), item,
                                   Ref<IAudioDevice>(device_.get()), nullptr);
  };
  // A missing item and an item without a source are different errors: the first is
  // EInvalidPointer, the second an Exception with a readable text.
  EXPECT_THROW(make(nullptr), EInvalidPointer);
  const Ref<TNullSourceItem> empty = Make<TNullSourceItem>(Ref<IInstanceData>(instance_.get()));
  try {
    make(Ref<IPlaylistItem>(static_cast<IPlaylistItem*>(empty.get())));
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()), "The item has no audio source.");
  }
}

// Cueing needs both sides, the item and the source. If either lacks it, duration and position read
// 0 and position commands have no effect, while play, fade and stop go on working.
TEST_F(PreviewTest, WithoutCueingThePositionOperationsDoNothing) {
  struct Case {
    const char* what;
    bool itemCueable;
    bool sourceCueable;
  };
  const Case cases[] = {{"a source without a position", true, false},
                        {"an item that is not cueable", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSourceScript script;
    script.cueable = c.sourceCueable;
    const Ref<FakeSource> source =
        Make<FakeSource>(Ref<IInstanceData>(instance_.get()), nullptr, script, "URL");
    const Ref<TFakePlaylistItem> item = Make<TFakePlaylistItem>(Ref<IInstanceData>(instance_.get()));
    // The item gets a source made by the test, so the test keeps a reference to it and can read
    // its journal.
    item->SetAudioSource(Ref<IAudioSource>(source.get()));
    if (!c.itemCueable) item->SetCapabilities(TPlaylistItemCapabilities{picPlayable});
    const Ref<ISourceControl> preview = Make<TPFLSourceControl>(
        Ref<IInstanceData>(instance_.get()), Ref<IPlaylistItem>(static_cast<IPlaylistItem*>(item.get())),
        Ref<IAudioDevice>(device_.get()), nullptr);
    EXPECT_FALSE(preview->IsCueable());
    EXPECT_EQ(preview->GetDuration(), 0);
    EXPECT_EQ(preview->GetPosition(), 0);
    EXPECT_EQ(source->CallCount("SetCueData"), 0U);
    preview->SetPosition(Seconds(30));
    preview->EndMon(Seconds(10));
    EXPECT_EQ(source->CallCount("SetPosition"), 0U);
    // EndMon would normally start playback; without a position to jump to it leaves the preview
    // stopped.
    EXPECT_EQ(preview->GetState(), scsStopped);
    // The transport still works.
    preview->Play();
    EXPECT_EQ(preview->GetState(), scsPlaying);
    EXPECT_EQ(preview->GetStartPosition(), 0);
    preview->FadeOut();
    EXPECT_EQ(preview->GetState(), scsFading);
    preview->Stop();
    EXPECT_EQ(preview->GetState(), scsStopped);
    EXPECT_FALSE(source->GetIsPlaying());
  }
}

TEST_F(PreviewTest, ReleasingTheLastReferenceStopsThePreview) {
  MakePreview();
  preview_->Play();
  // The dispatch thread holds the preview while it handles the source's change.
  Flush();
  // The test keeps the source: the preview still ends with its own last reference.
  preview_ = nullptr;
  // The source outlives the preview only through the test's own reference. That it is silent after
  // exactly one Stop shows that the preview stops its source when it is destroyed.
  EXPECT_FALSE(source_->GetIsPlaying());
  EXPECT_EQ(source_->CallCount("Stop"), 1U);
}

}  // namespace
}  // namespace kes::test
