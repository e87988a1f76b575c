// A module's function imports, held in shared chunks of a fixed number of
// entries. The decoder gives a module the chunks of the module decoded before
// it wherever its import section repeats their bytes, and the linker checks
// a chunk once: modules that import one long list, each differing from the
// last in a few entries, decode and link only the chunks that differ.
#pragma once

#include "wasm/types.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace orvel::wasm {

struct FuncImport {
  std::string module;
  std::string name;
  const DefType* type = nullptr;
  uint32_t type_index = 0;
};

struct ImportChunk {
  static constexpr size_t kEntries = 64;

  std::vector<FuncImport> entries; // kEntries, or fewer in a section's last chunk
  std::vector<uint8_t> bytes;      // the entries as the import section encodes them
  // (type index, type) of each type the entries name.
  std::vector<std::pair<uint32_t, const DefType*>> types;
};

class Imports {
public:
  using Chunk = std::shared_ptr<const ImportChunk>;

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const FuncImport& operator[](size_t i) const {
    return chunks_[i / ImportChunk::kEntries]->entries[i % ImportChunk::kEntries];
  }
  // Every chunk but the last holds ImportChunk::kEntries entries.
  std::span<const Chunk> chunks() const { return chunks_; }
  void append(Chunk chunk);

  class Iterator {
  public:
    Iterator(const Imports& imports, size_t i) : imports_(&imports), i_(i) {}
    const FuncImport& operator*() const { return (*imports_)[i_]; }
    Iterator& operator++() { return ++i_, *this; }
    bool operator==(const Iterator& other) const { return i_ == other.i_; }

  private:
    const Imports* imports_;
    size_t i_;
  };
  Iterator begin() const { return {*this, 0}; }
  Iterator end() const { return {*this, size_}; }

private:
  std::vector<Chunk> chunks_;
  size_t size_ = 0;
};

// The imports of the module an engine decoded last.
class LastImports {
public:
  Imports get() const;
  void set(const Imports& imports);

private:
  mutable std::mutex mutex_;
  Imports imports_;
};

} // namespace orvel::wasm
