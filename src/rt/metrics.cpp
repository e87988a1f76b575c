/*
 * Counts calls by name, signalling a name's second call.
 */
#include "rt/metrics.h"

namespace orvel::rt {

bool Metrics::register_call(Symbol name) {
  return ++calls[name] == 2;
}

} // namespace orvel::rt
