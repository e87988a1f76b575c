/*
 * Keeps a module's imports as shared chunks appended in order, and holds the last decoded module's
 * imports behind a mutex so get and set can race safely.
 */
#include "wasm/imports.h"

#include "wasm/error.h"

namespace orvel::wasm {

void Imports::append(Chunk chunk) {
  // operator[] finds entry i at chunk i / kEntries, so only the final chunk may hold fewer
  // entries; appending after a short one would misplace every later index.
  if (!chunks_.empty() && chunks_.back()->entries.size() != ImportChunk::kEntries)
    fail("imports: a chunk appended after a partial one");
  size_ += chunk->entries.size();
  chunks_.push_back(std::move(chunk));
}

Imports LastImports::get() const {
  std::lock_guard lock(mutex_);
  return imports_;
}

void LastImports::set(const Imports& imports) {
  std::lock_guard lock(mutex_);
  imports_ = imports;
}

} // namespace orvel::wasm
