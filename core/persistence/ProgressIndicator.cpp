/*
 * Hands a nested operation a further indicator that ignores everything as well.
 */
#include "core/persistence/ProgressIndicator.h"

namespace kes {

Ref<IProgressIndicator> TDummyProgressIndicator::CreateSubIndicator() {
  return Make<TDummyProgressIndicator>();
}

}  // namespace kes
