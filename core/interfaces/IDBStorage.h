#pragma once

#include <string>

#include "core/interfaces/IKestrovaDB.h"
#include "core/interfaces/IPlaylistStorage.h"
#include "core/object/Interface.h"
#include "core/persistence/ProgressIndicator.h"

namespace kes {

/// Common parent of the own database's importers and exporters of item data: stateless objects
/// made through the factory for one file, run in their caller's thread.
struct IDBStorage : virtual IInterface {
  KES_IID("{07B13D93-0FCF-4D04-A582-DA7447D02EB2}");
};
KES_REGISTER_INTERFACE(IDBStorage);

/// Reads item data from a file into the own database. Caller's thread.
struct IDBImporter : virtual IDBStorage {
  KES_IID("{739C2C59-0585-44AA-A6D3-5F3CBDC37294}");
  /// `progressIndicator` may be null. A line that cannot be imported is skipped with a warning
  /// naming it; an error of the database ends the import ("Line %d: " before its message), the
  /// lines before it saved.
  virtual void ImportFile(const Ref<IKestrovaDB>& database, const std::string& fileName,
                          const Ref<IProgressIndicator>& progressIndicator) = 0;
};
KES_REGISTER_INTERFACE(IDBImporter);

/// Writes items of the own database into a file, atomically: a failed export leaves an existing
/// file as it was. Caller's thread.
struct IDBExporter : virtual IDBStorage {
  KES_IID("{C961AA37-0D69-4FE4-813F-C9265FDE6AED}");
  /// Every item; a cancel through the indicator writes the lines gathered so far.
  virtual void ExportAll(const Ref<IKestrovaDB>& database, const std::string& fileName,
                         const Ref<IProgressIndicator>& progressIndicator) = 0;
  /// The items of `ids` in that order (shuffled by the formats that shuffle).
  virtual void ExportIDs(const Ref<IKestrovaDB>& database, const TIntegerArray& ids,
                         const std::string& fileName, const Ref<IProgressIndicator>& progressIndicator) = 0;
};
KES_REGISTER_INTERFACE(IDBExporter);

}  // namespace kes
