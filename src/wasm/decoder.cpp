// Module decoding: the header, then the sections in their fixed order. Types
// are canonicalised as they are read; function bodies go to the validator.
// Every count is checked against the bytes that remain before anything is
// allocated for it.
#include "wasm/binary.h"
#include "wasm/engine.h"
#include "wasm/module.h"
#include "wasm/reader.h"
#include "wasm/validator.h"

#include <algorithm>
#include <fmt/format.h>
#include <unordered_set>

namespace orvel::wasm {

namespace {

// One page is 65536 bytes, so the largest memory accepted here, 65536 pages, is 2^32 bytes.
constexpr uint32_t kMaxPages = 65536;
constexpr uint64_t kPageSize = 65536;
// Local declarations are run-length encoded; the expanded lists of a whole
// module stay below this many entries.
constexpr uint64_t kMaxModuleLocals = 1 << 22;

using binary::SectionId;

// The position of a section in the required order (0: unknown or custom).
int section_rank(uint8_t id) {
  const binary::Section* section = binary::section(id);
  return section ? section->rank : 0;
}

const char* section_name(uint8_t id) {
  const binary::Section* section = binary::section(id);
  return section ? section->name : "unknown";
}

// Decoder makes one pass over `in_` and fills `module`. Sections must arrive in rank order, so
// each parser can rely on what earlier sections stored: function types, the function count and the
// memory limits.
class Decoder {
public:
  Decoder(Engine& engine, Reader& in) : engine_(engine), in_(in) {}
  void run();
  Module module;

private:
  void header();
  void section(uint8_t id, Reader& body);
  void types(Reader& in);
  const DefType* def_type(Reader& in);
  FieldType field_type(Reader& in, std::span<const DefType* const> visible);
  void imports(Reader& in);
  // Whether `chunk` of the last module decoded has the `count` entries that
  // `in` holds next, with the same types.
  bool reusable(const ImportChunk& chunk, size_t count, const Reader& in) const;
  void import_chunk(Reader& in, size_t count);
  uint32_t func_type_index(Reader& in);
  void functions(Reader& in);
  void memories(Reader& in);
  void exports(Reader& in);
  void elements(Reader& in);
  void code(Reader& in);
  void data(Reader& in);
  void data_count(Reader& in);
  uint32_t const_offset(Reader& in);

  Engine& engine_;
  Reader& in_;
  // One flag per function index, covering imports and then defined functions. Exports and
  // declarative element segments set the flags, and the validator reads them for each body; the
  // vector is resized whenever the function count may have grown.
  std::vector<bool> declared_;
  // Set only by a data count section; run() compares it with the number of data segments once
  // every section has been read.
  std::optional<uint32_t> data_count_;
  bool code_seen_ = false;
  // Summed over all bodies so that run-length encoded local declarations cannot expand beyond
  // kMaxModuleLocals for the whole module.
  uint64_t total_locals_ = 0;
};

void Decoder::run() {
  header();
  int last_rank = 0;
  // Custom sections are skipped before the rank check, so they may appear anywhere. Because every
  // other rank must strictly increase, a repeated section is rejected just like a misplaced one.
  while (in_.ok() && !in_.at_end()) {
    uint32_t at = in_.offset();
    uint8_t id = in_.u8();
    uint32_t size = in_.u32();
    Reader body = in_.sub(size);
    // This stops the loop when the id, the size or a body longer than the remaining input could
    // not be read.
    if (!in_.ok()) return;
    if (SectionId(id) == SectionId::Custom) {
      body.name(); // the contents are ignored
      continue;
    }
    int rank = section_rank(id);
    if (rank == 0) {
      in_.fail_at(at, fmt::format("unknown section id {}", id));
      return;
    }
    if (rank <= last_rank) {
      in_.fail_at(at, fmt::format("{} section out of order or repeated", section_name(id)));
      return;
    }
    last_rank = rank;
    section(id, body);
    // Each section parser has to consume exactly its declared size; leftover bytes are an error.
    if (in_.ok() && !body.at_end())
      body.fail(fmt::format("{} section has bytes after its contents", section_name(id)));
  }
  if (!in_.ok()) return;
  // Declaring functions without supplying their bodies is an error. An absent function section
  // with no code section passes this check.
  if (!code_seen_ && !module.functions.empty()) in_.fail("function section without a code section");
  if (data_count_ && *data_count_ != module.data.size())
    in_.fail("data count does not match the data section");
}

void Decoder::header() {
  for (uint8_t m : binary::kMagic)
    if (in_.u8() != m) return in_.fail_at(0, "not a WebAssembly module (bad magic number)");
  // The magic number is checked first; the version is reported at offset 4, just after it.
  if (in_.fixed32() != binary::kVersion && in_.ok()) in_.fail_at(4, "unsupported binary version");
}

void Decoder::section(uint8_t id, Reader& body) {
  switch (SectionId(id)) {
  case SectionId::Type: types(body); break;
  case SectionId::Import: imports(body); break;
  case SectionId::Function: functions(body); break;
  case SectionId::Memory: memories(body); break;
  case SectionId::Export: exports(body); break;
  case SectionId::Element: elements(body); break;
  case SectionId::DataCount: data_count(body); break;
  case SectionId::Code: code(body); break;
  case SectionId::Data: data(body); break;
  default:
    body.fail_at(body.offset(), fmt::format("{} sections are not supported", section_name(id)));
  }
}

void Decoder::types(Reader& in) {
  // As the opening comment says, count checks n against the remaining bytes, so reserve(n) cannot
  // grow beyond what the section could hold.
  uint32_t n = in.count("type", 2);
  module.types.reserve(n);
  for (uint32_t i = 0; i < n && in.ok(); ++i) {
    const DefType* t = def_type(in);
    // def_type returns nullptr on any failure, and only successful results are pushed, so
    // module.types never holds null.
    if (in.ok()) module.types.push_back(t);
  }
}

// A type definition: final, without supertypes, alone in its recursion
// group; the shorthand form (just the composite type) means exactly that.
const DefType* Decoder::def_type(Reader& in) {
  uint32_t at = in.offset();
  uint8_t form = in.u8();
  // A recursion group of exactly one type, and then a final subtype with zero supertypes, are
  // unwrapped in that order before the composite form is read. The bare composite form reaches the
  // switch directly.
  if (form == binary::kRecForm) {
    if (in.u32() != 1 && in.ok())
      return in.fail_at(at, "recursion groups of more than one type are not supported"), nullptr;
    form = in.u8();
  }
  if (form == binary::kSubForm) return in.fail_at(at, "non-final types are not supported"), nullptr;
  if (form == binary::kSubFinalForm) {
    if (in.u32() != 0 && in.ok()) return in.fail_at(at, "supertypes are not supported"), nullptr;
    form = in.u8();
  }
  if (!in.ok()) return nullptr;
  // References can resolve only to types decoded earlier; the type being read is not yet in
  // module.types, so it cannot refer to itself.
  std::span<const DefType* const> visible(module.types);
  DefType t;
  switch (form) {
  case binary::kFuncForm: {
    t.kind = DefKind::Func;
    uint32_t np = in.count("parameter");
    for (uint32_t i = 0; i < np && in.ok(); ++i)
      t.params.push_back(read_val_type(in, visible, true));
    uint32_t nr = in.count("result");
    // Zero or one result is accepted; a count of 2 stops decoding here.
    if (nr > 1) return in.fail("functions with more than one result are not supported"), nullptr;
    for (uint32_t i = 0; i < nr && in.ok(); ++i)
      t.results.push_back(read_val_type(in, visible, true));
    break;
  }
  case binary::kStructForm: {
    t.kind = DefKind::Struct;
    uint32_t nf = in.count("field", 2);
    for (uint32_t i = 0; i < nf && in.ok(); ++i)
      t.fields.push_back(field_type(in, visible));
    break;
  }
  case binary::kArrayForm:
    t.kind = DefKind::Array;
    t.fields.push_back(field_type(in, visible));
    break;
  default: in.fail_at(at, fmt::format("invalid type form 0x{:02x}", form)); return nullptr;
  }
  // Interning makes equal definitions share one pointer, which is what lets reusable() compare
  // types by pointer.
  return in.ok() ? engine_.types().intern(std::move(t)) : nullptr;
}

FieldType Decoder::field_type(Reader& in, std::span<const DefType* const> visible) {
  FieldType f;
  // The packed codes are tested first; any other byte is read as a value type, but only while the
  // reader is still healthy.
  uint8_t code = in.u8();
  if (code == binary::kI8)
    f.storage = StorageType::i8();
  else if (code == binary::kI16)
    f.storage = StorageType::i16();
  else if (in.ok())
    f.storage.type = val_type_from(in, code, visible, true);
  uint8_t mut = in.u8();
  if (mut > 1 && in.ok()) in.fail("invalid mutability flag");
  f.mutable_ = mut == 1;
  return f;
}

// Returns 0 on failure, so callers must check in.ok() before using the index.
uint32_t Decoder::func_type_index(Reader& in) {
  uint32_t at = in.offset();
  uint32_t i = in.u32();
  if (!in.ok()) return 0;
  if (i >= module.types.size())
    return in.fail_at(at,
                      fmt::format("type index {} out of range ({} types)", i, module.types.size())),
           0;
  if (module.types[i]->kind != DefKind::Func)
    return in.fail_at(at, fmt::format("type {} is not a function type", i)), 0;
  return i;
}

void Decoder::imports(Reader& in) {
  uint32_t n = in.count("import", 4);
  // Imports are handled in chunks of ImportChunk::kEntries entries; the last chunk holds the
  // remainder. Chunk k of the previously decoded module is shared when the next bytes match it
  // exactly and each type index it used still names the same canonical type here. Identical bytes
  // alone could refer to different types.
  Imports last = engine_.last_imports().get();
  for (uint32_t first = 0; first < n && in.ok(); first += ImportChunk::kEntries) {
    size_t count = std::min<size_t>(ImportChunk::kEntries, n - first);
    size_t k = first / ImportChunk::kEntries;
    if (k < last.chunks().size() && reusable(*last.chunks()[k], count, in)) {
      in.take(uint32_t(last.chunks()[k]->bytes.size()));
      module.imports.append(last.chunks()[k]);
    } else {
      import_chunk(in, count);
    }
  }
  // The cache is replaced only after the whole import section decodes without error.
  if (in.ok()) engine_.last_imports().set(module.imports);
}

bool Decoder::reusable(const ImportChunk& chunk, size_t count, const Reader& in) const {
  if (chunk.entries.size() != count || !in.next_is(chunk.bytes)) return false;
  for (auto [index, type] : chunk.types)
    if (index >= module.types.size() || module.types[index] != type) return false;
  return true;
}

void Decoder::import_chunk(Reader& in, size_t count) {
  auto chunk = std::make_shared<ImportChunk>();
  // The chunk's raw bytes are kept so that a later module can compare against them in reusable().
  uint32_t start = in.offset();
  for (size_t i = 0; i < count && in.ok(); ++i) {
    FuncImport imp;
    imp.module = in.name();
    imp.name = in.name();
    uint32_t at = in.offset();
    uint8_t kind = in.u8();
    // Kind 0x00 marks a function import.
    if (kind != 0x00 && in.ok()) return in.fail_at(at, "only function imports are supported");
    imp.type_index = func_type_index(in);
    if (!in.ok()) return;
    imp.type = module.types[imp.type_index];
    // Each distinct (index, type) pair is recorded once; these pairs are what reusable() rechecks.
    std::pair known(imp.type_index, imp.type);
    if (std::find(chunk->types.begin(), chunk->types.end(), known) == chunk->types.end())
      chunk->types.push_back(known);
    chunk->entries.push_back(std::move(imp));
  }
  std::span<const uint8_t> bytes = in.bytes_from(start);
  chunk->bytes.assign(bytes.begin(), bytes.end());
  module.imports.append(std::move(chunk));
}

void Decoder::functions(Reader& in) {
  uint32_t n = in.count("function");
  // Entries are default-constructed first. After a failure the remaining entries stay unfilled,
  // but the module is discarded anyway.
  module.functions.resize(n);
  for (Function& f : module.functions) {
    f.type_index = func_type_index(in);
    if (!in.ok()) return;
    f.type = module.types[f.type_index];
  }
}

void Decoder::memories(Reader& in) {
  uint32_t n = in.count("memory", 2);
  if (n > 1) return in.fail("multiple memories are not supported");
  if (n == 0) return;
  uint32_t at = in.offset();
  // Flag 0 means minimum only, flag 1 means minimum and maximum; shared or 64-bit flags are
  // rejected.
  uint8_t flags = in.u8();
  if (flags > 1 && in.ok()) return in.fail_at(at, "only unshared 32-bit memories are supported");
  Limits limits;
  limits.min = in.u32();
  if (flags) limits.max = in.u32();
  if (!in.ok()) return;
  // For example, a minimum of 65537 pages, or a maximum of 70000, fails here before the min/max
  // comparison.
  if (limits.min > kMaxPages || (limits.max && *limits.max > kMaxPages))
    return in.fail_at(at, "memory size must be at most 65536 pages");
  if (limits.max && *limits.max < limits.min)
    return in.fail_at(at, "memory maximum is below its minimum");
  module.memory = limits;
}

void Decoder::exports(Reader& in) {
  uint32_t n = in.count("export", 3);
  module.exports.reserve(n);
  declared_.resize(module.num_funcs());
  std::unordered_set<std::string_view> names;
  for (uint32_t i = 0; i < n && in.ok(); ++i) {
    Export e;
    uint32_t at = in.offset();
    std::string_view name = in.name();
    uint8_t kind = in.u8();
    e.index = in.u32();
    if (!in.ok()) return;
    // The set holds views into the input bytes, which outlive this loop.
    if (!names.insert(name).second)
      return in.fail_at(at, fmt::format("duplicate export name \"{}\"", name));
    e.name = name;
    if (kind == uint8_t(ExternKind::Func)) {
      if (e.index >= module.num_funcs())
        return in.fail_at(at, fmt::format("exported function index {} out of range", e.index));
      declared_[e.index] = true;
    } else if (kind == uint8_t(ExternKind::Memory)) {
      // Only memory index 0 exists, and only if a memory section was decoded earlier.
      if (e.index != 0 || !module.memory)
        return in.fail_at(at, fmt::format("exported memory index {} out of range", e.index));
    } else {
      return in.fail_at(at, "only functions and memories can be exported");
    }
    e.kind = ExternKind(kind);
    module.exports.push_back(std::move(e));
  }
}

void Decoder::elements(Reader& in) {
  uint32_t n = in.count("element segment", 3);
  declared_.resize(module.num_funcs());
  for (uint32_t i = 0; i < n && in.ok(); ++i) {
    uint32_t at = in.offset();
    uint32_t flags = in.u32();
    uint8_t kind = in.u8();
    if (!in.ok()) return;
    // Flag 3 together with element kind 0x00 is the form Encoder::declare writes.
    if (flags != 3 || kind != 0x00)
      return in.fail_at(at, "only declarative segments of function indices are supported");
    uint32_t count = in.count("element");
    for (uint32_t k = 0; k < count && in.ok(); ++k) {
      uint32_t f_at = in.offset();
      uint32_t f = in.u32();
      if (!in.ok()) return;
      if (f >= module.num_funcs())
        return in.fail_at(f_at, fmt::format("function index {} out of range", f));
      declared_[f] = true;
      // The same index can be appended more than once if several segments list it.
      module.declared.push_back(f);
    }
  }
}

void Decoder::data_count(Reader& in) {
  data_count_ = in.u32();
}

void Decoder::code(Reader& in) {
  code_seen_ = true;
  uint32_t at = in.offset();
  uint32_t n = in.count("function body", 2);
  if (!in.ok()) return;
  // Without a function section the expected count is 0, so any bodies are rejected.
  if (n != module.functions.size())
    return in.fail_at(at, fmt::format("{} function bodies for {} declared functions", n,
                                      module.functions.size()));
  declared_.resize(module.num_funcs());
  for (uint32_t i = 0; i < n && in.ok(); ++i) {
    uint32_t size = in.u32();
    Function& f = module.functions[i];
    f.body_offset = in.offset();
    Reader body = in.sub(size);
    if (!in.ok()) return;
    // Defined functions follow imports in the function index space, so body i is function imports
    // + i.
    validate_body(module, declared_, uint32_t(module.imports.size()) + i, body, f);
    total_locals_ += f.locals.size();
    if (in.ok() && total_locals_ > kMaxModuleLocals)
      return in.fail(fmt::format("the module declares more than {} locals", kMaxModuleLocals));
  }
}

uint32_t Decoder::const_offset(Reader& in) {
  uint32_t at = in.offset();
  uint8_t op = in.u8();
  // The offset must be exactly i32.const (0x41), one signed value and end (0x0B). A negative value
  // is reinterpreted as unsigned, so -1 becomes 4294967295.
  int32_t value = in.s32();
  uint8_t end = in.u8();
  if (in.ok() && (op != 0x41 || end != 0x0B))
    in.fail_at(at, "a data offset must be a single i32.const");
  return uint32_t(value);
}

void Decoder::data(Reader& in) {
  uint32_t n = in.count("data segment", 5);
  module.data.reserve(n);
  for (uint32_t i = 0; i < n && in.ok(); ++i) {
    uint32_t at = in.offset();
    uint32_t flags = in.u32();
    // Flag 2 carries an explicit memory index, which must be 0; only flags 0 and 2 are accepted.
    if (flags == 2 && in.u32() != 0 && in.ok())
      return in.fail_at(at, "multiple memories are not supported");
    if (flags != 0 && flags != 2 && in.ok())
      return in.fail_at(at, "only active data segments are supported");
    // The memory section ranks before data, so module.memory is already final here.
    if (!module.memory && in.ok()) return in.fail_at(at, "data segment without a memory");
    DataSegment seg;
    seg.offset = const_offset(in);
    uint32_t size = in.count("data byte");
    if (!in.ok()) return;
    // The sum is taken in 64 bits to avoid wraparound. With min = 1 page (65536 bytes), offset
    // 65530 plus size 10 gives 65540 and fails.
    if (uint64_t(seg.offset) + size > uint64_t(module.memory->min) * kPageSize)
      return in.fail_at(at,
                        fmt::format("data segment [{}, {}) is outside the memory's {} pages",
                                    seg.offset, uint64_t(seg.offset) + size, module.memory->min));
    std::span<const uint8_t> bytes = in.take(size);
    seg.bytes.assign(bytes.begin(), bytes.end());
    module.data.push_back(std::move(seg));
  }
}

} // namespace

// Every failure is recorded in `error` through the reader, so the result depends only on whether
// it was set.
std::expected<Module, Error> Module::compile(Engine& engine, std::span<const uint8_t> bytes) {
  std::optional<std::string> error;
  Reader in(bytes, error);
  Decoder decoder(engine, in);
  decoder.run();
  if (error) return std::unexpected(Error{std::move(*error)});
  return std::move(decoder.module);
}

} // namespace orvel::wasm
