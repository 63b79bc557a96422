#pragma once

#include <string>

#include "core/interfaces/IDatabase.h"

namespace kes {

/// A database that is a folder tree of audio files, scanned at connect and optionally kept in a
/// cache playlist file inside the folder. Any thread; a new Directory restarts an active
/// connection, Cached and AutoRescan apply at the next connect.
struct IOnTheFlyDatabase : virtual IDatabase {
  KES_IID("{C02E8D34-4046-4B02-8DAD-7EF3C8DAFF5B}");
  virtual std::string GetDirectory() = 0;
  virtual void SetDirectory(const std::string& value) = 0;
  virtual bool GetCached() = 0;
  virtual void SetCached(bool value) = 0;
  virtual bool GetAutoRescan() = 0;
  virtual void SetAutoRescan(bool value) = 0;
};
KES_REGISTER_INTERFACE(IOnTheFlyDatabase);

/// A database read from the library file of another music player (an XML property list of
/// tracks and playlists), with a path substitution for its file locations and the name pattern of
/// its hour playlists. Any thread; every setter of a different value restarts an active
/// connection.
struct IiTunesDatabase : virtual IDatabase {
  KES_IID("{C52A30B4-7311-4F32-BC30-6B2CE07B2A77}");
  virtual std::string GetMusicLibrary() = 0;
  virtual void SetMusicLibrary(const std::string& value) = 0;
  virtual std::string GetSubstPathFrom() = 0;
  virtual void SetSubstPathFrom(const std::string& value) = 0;
  virtual std::string GetSubstPathTo() = 0;
  virtual void SetSubstPathTo(const std::string& value) = 0;
  virtual std::string GetPlaylistPattern() = 0;
  virtual void SetPlaylistPattern(const std::string& value) = 0;
};
KES_REGISTER_INTERFACE(IiTunesDatabase);

}  // namespace kes
