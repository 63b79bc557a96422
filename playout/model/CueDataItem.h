#pragma once

#include <string>

#include "core/interfaces/ICueData.h"
#include "core/tools/StringsAdapter.h"

namespace kes {

/// Base of every cue data item: a position in the item's audio and the "CueDataItem" element
/// that carries it. Callable from any thread: getters under the read section, setters inside
/// the update (a changed value sets every change flag).
class TBaseCueDataItem : public TPersistentListItem, public virtual ICueDataItem {
  KES_CLASS(TBaseCueDataItem, TPersistentListItem)
 public:
  explicit TBaseCueDataItem(Ref<IInstanceData> instance, TTimeValue position = 0);

  std::string GetDescription() override;
  TTimeValue GetPosition() override { return GetValue(position_); }
  void SetPosition(TTimeValue value) override;
  std::string GetParameters() override;

 protected:
  void AssignFrom(const Ref<IPersistentListItem>& item) override;
  void ReadFromXML(const XMLNode& xml) override;
  XMLNode WriteToXML(const Ref<IXMLDocument>& document) override;
  /// The parameter text; runs under the read section.
  virtual std::string DoGetParameters();

 private:
  TTimeValue position_;
};
KES_DEFINE_CLASS(TBaseCueDataItem)

/// A track inside a long recording, with its own artists and title. The artists list has a
/// lock of its own and is handed out as it is. Callable from any thread.
class TTrackCueDataItem : public TBaseCueDataItem, public virtual ITrackCueDataItem {
  KES_CLASS(TTrackCueDataItem, TBaseCueDataItem)
 public:
  explicit TTrackCueDataItem(Ref<IInstanceData> instance, TTimeValue position = 0);

  Ref<IStrings> GetArtists() override { return Ref<IStrings>(artists_.get()); }
  std::string GetArtistsString() override;
  std::string GetTitle() override { return GetValue(title_); }
  void SetTitle(const std::string& value) override;

 protected:
  void AssignFrom(const Ref<IPersistentListItem>& item) override;
  void ReadFromXML(const XMLNode& xml) override;
  XMLNode WriteToXML(const Ref<IXMLDocument>& document) override;
  std::string DoGetParameters() override;

 private:
  Ref<TStringsAdapter> artists_;
  std::string title_;
};

/// Base of the markers that carry a cue position type (default ptCueIn). Callable from any
/// thread.
class TBaseMarkerCueDataItem : public TBaseCueDataItem, public virtual IBaseMarkerCueDataItem {
  KES_CLASS(TBaseMarkerCueDataItem, TBaseCueDataItem)
 public:
  explicit TBaseMarkerCueDataItem(Ref<IInstanceData> instance, TTimeValue position = 0,
                                  TCuePositionType positionType = ptCueIn);

  TCuePositionType GetPositionType() override { return GetValue(positionType_); }
  void SetPositionType(TCuePositionType value) override;

 protected:
  void AssignFrom(const Ref<IPersistentListItem>& item) override;
  void ReadFromXML(const XMLNode& xml) override;
  XMLNode WriteToXML(const Ref<IXMLDocument>& document) override;
  std::string DoGetParameters() override;

 private:
  TCuePositionType positionType_;
};
KES_DEFINE_CLASS(TBaseMarkerCueDataItem)

/// A cue marker (cue in, ramps, hook, outro, start next, fade out, cue out, anchor) that the
/// audio source announces when it passes it. Callable from any thread.
class TMarkerCueDataItem : public TBaseMarkerCueDataItem, public virtual IMarkerCueDataitem {
  KES_CLASS(TMarkerCueDataItem, TBaseMarkerCueDataItem)
 public:
  using TBaseMarkerCueDataItem::TBaseMarkerCueDataItem;
};

/// An alternative cue marker: stored and edited like a cue marker, but not one to the audio
/// source. Callable from any thread.
class TAlternativeMarkerCueDataItem : public TBaseMarkerCueDataItem,
                                      public virtual IAlternativeMarkerCueDataItem {
  KES_CLASS(TAlternativeMarkerCueDataItem, TBaseMarkerCueDataItem)
 public:
  using TBaseMarkerCueDataItem::TBaseMarkerCueDataItem;
};

/// The end-of-file warning marker a deck adds to the private copy of the cue data it hands to
/// the audio source. Not registered in the factory, so it is never read back from XML.
/// Callable from any thread.
class TEOFWarningCueDataItem : public TBaseCueDataItem, public virtual IEOFWarningCueDataItem {
  KES_CLASS(TEOFWarningCueDataItem, TBaseCueDataItem)
 public:
  using TBaseCueDataItem::TBaseCueDataItem;
};
KES_DEFINE_CLASS(TEOFWarningCueDataItem)

struct TTrackCueDataItem::Class : ClassOf<TTrackCueDataItem, TBaseCueDataItem::Class> {
  std::string GetClassID() const override { return "Track"; }
  std::string GetClassDescription() const override;
};
KES_CLASS_FUNCS(TTrackCueDataItem)

struct TMarkerCueDataItem::Class : ClassOf<TMarkerCueDataItem, TBaseMarkerCueDataItem::Class> {
  std::string GetClassID() const override { return "Marker"; }
  std::string GetClassDescription() const override;
};
KES_CLASS_FUNCS(TMarkerCueDataItem)

struct TAlternativeMarkerCueDataItem::Class
    : ClassOf<TAlternativeMarkerCueDataItem, TBaseMarkerCueDataItem::Class> {
  std::string GetClassID() const override { return "AlternativeMarker"; }
  std::string GetClassDescription() const override;
};
KES_CLASS_FUNCS(TAlternativeMarkerCueDataItem)

}  // namespace kes
