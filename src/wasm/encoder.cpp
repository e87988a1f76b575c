// Binary encoding of instructions, types and sections.
#include "wasm/encoder.h"
#include "wasm/binary.h"
#include "wasm/error.h"

#include <bit>
#include <cstring>

namespace orvel::wasm {

namespace {

using Bytes = std::vector<uint8_t>;

// Unsigned LEB128 writes 7 bits per byte, low bits first, and sets the high bit while more bytes
// follow. 300 becomes 0xAC 0x02, and 0 becomes a single 0x00.
void put_u32(Bytes& out, uint32_t value) {
  do {
    uint8_t byte = value & 0x7f;
    value >>= 7;
    out.push_back(value ? byte | 0x80 : byte);
  } while (value);
}

// Encoding stops once the remaining value is all sign bits and bit 0x40 of the last byte agrees
// with that sign. -1 is written as 0x7F, while 64 needs 0xC0 0x00 because its 0x40 bit would
// otherwise read as negative.
void put_s64(Bytes& out, int64_t value) {
  for (;;) {
    uint8_t byte = value & 0x7f;
    value >>= 7;
    bool done = (value == 0 && !(byte & 0x40)) || (value == -1 && (byte & 0x40));
    out.push_back(done ? byte : byte | 0x80);
    if (done) return;
  }
}

void put_name(Bytes& out, std::string_view name) {
  put_u32(out, uint32_t(name.size()));
  out.insert(out.end(), name.begin(), name.end());
}

// Abstract heap types take their one-byte code, and indexed types take a signed LEB index. Any
// other kind cannot be written.
void put_heap(Bytes& out, HeapType heap) {
  if (auto code = binary::abstract_code(heap.kind()))
    out.push_back(*code);
  else if (heap.kind() == HeapKind::Index)
    put_s64(out, heap.index());
  else
    fail("encoder: a canonical type has no module type index");
}

void put_val(Bytes& out, ValType type) {
  if (auto code = binary::num_code(type.kind())) {
    out.push_back(*code);
    return;
  }
  if (type.kind() == ValKind::Bot) fail("encoder: the unknown type has no encoding");
  // Nullable references to abstract heap types use the one-byte shorthand; every other reference
  // is a prefix followed by the heap type.
  if (type.nullable() && type.heap().is_abstract()) {
    out.push_back(*binary::abstract_code(type.heap().kind()));
    return;
  }
  out.push_back(type.nullable() ? binary::kRefNull : binary::kRef);
  put_heap(out, type.heap());
}

void put_field(Bytes& out, FieldType field) {
  switch (field.storage.packed) {
  case Packed::I8: out.push_back(binary::kI8); break;
  case Packed::I16: out.push_back(binary::kI16); break;
  case Packed::None: put_val(out, field.storage.type); break;
  }
  // The 0/1 mutability byte is the only form the decoder accepts.
  out.push_back(field.mutable_ ? 1 : 0);
}

void put_vals(Bytes& out, std::span<const ValType> types) {
  put_u32(out, uint32_t(types.size()));
  for (ValType t : types)
    put_val(out, t);
}

// A section whose contents are `count`, then `head` and `body`.
void put_section(Bytes& out, binary::SectionId id, uint32_t count, std::span<const uint8_t> body,
                 std::span<const uint8_t> head = {}) {
  // The count is encoded separately first because the section size must cover the count, head and
  // body together.
  Bytes counted;
  put_u32(counted, count);
  out.push_back(uint8_t(id));
  put_u32(out, uint32_t(counted.size() + head.size() + body.size()));
  out.insert(out.end(), counted.begin(), counted.end());
  out.insert(out.end(), head.begin(), head.end());
  out.insert(out.end(), body.begin(), body.end());
}

} // namespace

void Sink::opcode(Op op) {
  const OpInfo& i = info(op);
  // Prefixed instructions write their prefix byte, then the sub-opcode as an unsigned LEB.
  if (i.prefix) {
    bytes_.push_back(i.prefix);
    put_u32(bytes_, i.code);
  } else {
    bytes_.push_back(i.code);
  }
}

void Sink::op(Op op) {
  if (info(op).imm != Imm::None) fail("encoder: instruction needs immediates");
  opcode(op);
}

void Sink::block_like(Op op, BlockType type) {
  opcode(op);
  // A block type is either one value type or the empty marker.
  if (type)
    put_val(bytes_, *type);
  else
    bytes_.push_back(binary::kEmptyBlock);
}

void Sink::with_u32(Op op, uint32_t value) {
  opcode(op);
  // A memory index immediate is written as one raw byte; every other single immediate is an
  // unsigned LEB.
  if (info(op).imm == Imm::MemIdx)
    bytes_.push_back(uint8_t(value));
  else
    put_u32(bytes_, value);
}

void Sink::with_u32_u32(Op op, uint32_t a, uint32_t b) {
  opcode(op);
  put_u32(bytes_, a);
  put_u32(bytes_, b);
}

void Sink::select(ValType type) {
  opcode(Op::SelectT);
  // The typed select always carries a vector of exactly one type.
  put_u32(bytes_, 1);
  put_val(bytes_, type);
}

void Sink::i32_const(int32_t value) {
  opcode(Op::I32Const);
  // Widening to int64 yields the same bytes as a signed 32-bit LEB.
  put_s64(bytes_, value);
}

void Sink::f32_const(float value) {
  opcode(Op::F32Const);
  uint32_t bits = std::bit_cast<uint32_t>(value);
  // The float's bits are written little-endian.
  for (int i = 0; i < 4; ++i)
    bytes_.push_back(uint8_t(bits >> (8 * i)));
}

void Sink::mem(Op op, uint32_t offset, uint32_t align) {
  if (info(op).imm != Imm::MemArg) fail("encoder: not a load or store");
  opcode(op);
  // A memarg is written as alignment first, then offset.
  put_u32(bytes_, align);
  put_u32(bytes_, offset);
}

void Sink::ref_null(HeapType heap) {
  opcode(Op::RefNull);
  put_heap(bytes_, heap);
}

void Sink::ref_cast(ValType type) {
  // Nullability is carried by the opcode choice, so only the heap type follows.
  opcode(type.nullable() ? Op::RefCastNull : Op::RefCast);
  put_heap(bytes_, type.heap());
}

void Sink::ref_test(ValType type) {
  opcode(type.nullable() ? Op::RefTestNull : Op::RefTest);
  put_heap(bytes_, type.heap());
}

uint32_t Encoder::func_type(std::span<const ValType> params, std::span<const ValType> results) {
  types_.bytes.push_back(binary::kFuncForm);
  put_vals(types_.bytes, params);
  put_vals(types_.bytes, results);
  // The returned index is the count before this type was added.
  return types_.count++;
}

uint32_t Encoder::struct_type(std::span<const FieldType> fields) {
  types_.bytes.push_back(binary::kStructForm);
  put_u32(types_.bytes, uint32_t(fields.size()));
  for (FieldType f : fields)
    put_field(types_.bytes, f);
  return types_.count++;
}

uint32_t Encoder::array_type(FieldType element) {
  types_.bytes.push_back(binary::kArrayForm);
  put_field(types_.bytes, element);
  return types_.count++;
}

void Encoder::encode_import(std::vector<uint8_t>& out, std::string_view module,
                            std::string_view name, uint32_t type) {
  put_name(out, module);
  put_name(out, name);
  out.push_back(0x00);
  put_u32(out, type);
}

uint32_t Encoder::import_func(std::string_view module, std::string_view name, uint32_t type) {
  // Defined function indices are numbered after imports (see function()), so every import must
  // come first.
  if (functions_.count) fail("encoder: import added after a function");
  encode_import(imports_.bytes, module, name, type);
  ++imports_.count;
  return num_imports_++;
}

uint32_t Encoder::import_funcs(std::span<const uint8_t> encoded, uint32_t count) {
  if (functions_.count) fail("encoder: import added after a function");
  if (imports_.count) fail("encoder: encoded imports added after others");
  // Only a view is stored: the encoded bytes must stay alive until finish(). `count` is taken as
  // the number of entries they contain.
  encoded_imports_ = encoded;
  imports_.count += count;
  uint32_t first = num_imports_;
  num_imports_ += count;
  return first;
}

// The type index goes to the function section, and a size-prefixed entry goes to the code section.
// For locals i32, i32, f32 the entry starts with 2 runs: (2, i32) and (1, f32).
uint32_t Encoder::function(uint32_t type, std::span<const ValType> locals,
                           std::span<const uint8_t> body) {
  put_u32(functions_.bytes, type);
  Bytes entry;
  // Runs of equal local types share one entry.
  uint32_t runs = 0;
  Bytes decls;
  for (size_t i = 0; i < locals.size();) {
    size_t j = i;
    while (j < locals.size() && locals[j] == locals[i])
      ++j;
    put_u32(decls, uint32_t(j - i));
    put_val(decls, locals[i]);
    ++runs;
    i = j;
  }
  put_u32(entry, runs);
  entry.insert(entry.end(), decls.begin(), decls.end());
  entry.insert(entry.end(), body.begin(), body.end());
  put_u32(code_.bytes, uint32_t(entry.size()));
  code_.bytes.insert(code_.bytes.end(), entry.begin(), entry.end());
  ++code_.count;
  return num_imports_ + functions_.count++;
}

void Encoder::memory(Limits limits) {
  // Flag 0x00 or 0x01 matches the two memory forms the decoder accepts.
  memories_.bytes.push_back(limits.max ? 0x01 : 0x00);
  put_u32(memories_.bytes, limits.min);
  if (limits.max) put_u32(memories_.bytes, *limits.max);
  ++memories_.count;
}

void Encoder::export_(std::string_view name, ExternKind kind, uint32_t index) {
  put_name(exports_.bytes, name);
  exports_.bytes.push_back(uint8_t(kind));
  put_u32(exports_.bytes, index);
  ++exports_.count;
}

void Encoder::declare(std::span<const uint32_t> funcs) {
  elements_.bytes.push_back(0x03); // declarative, function indices
  elements_.bytes.push_back(0x00); // element kind: funcref
  put_u32(elements_.bytes, uint32_t(funcs.size()));
  for (uint32_t f : funcs)
    put_u32(elements_.bytes, f);
  ++elements_.count;
}

void Encoder::data(uint32_t offset, std::span<const uint8_t> bytes) {
  data_.bytes.push_back(0x00); // active, memory 0
  data_.bytes.push_back(0x41); // i32.const
  // The offset is written as a signed 32-bit value; the decoder's s32 read followed by its
  // unsigned cast restores the original offset.
  put_s64(data_.bytes, int32_t(offset));
  data_.bytes.push_back(0x0B);
  put_u32(data_.bytes, uint32_t(bytes.size()));
  data_.bytes.insert(data_.bytes.end(), bytes.begin(), bytes.end());
  ++data_.count;
}

std::vector<uint8_t> Encoder::finish() const {
  Bytes out(std::begin(binary::kMagic), std::end(binary::kMagic));
  for (int i = 0; i < 4; ++i)
    out.push_back(uint8_t(binary::kVersion >> (8 * i)));
  // Each section adds at most 11 bytes of id and counts.
  size_t size = out.size() + 8 * 11 + encoded_imports_.size();
  for (const Section* s :
       {&types_, &imports_, &functions_, &memories_, &exports_, &elements_, &code_, &data_})
    size += s->bytes.size();
  out.reserve(size);
  using binary::SectionId;
  // All eight sections are written even when empty, in the rank order the decoder requires.
  put_section(out, SectionId::Type, types_.count, types_.bytes);
  // Pre-encoded imports form the head, so they come before imports added one by one and take the
  // lowest import indices.
  put_section(out, SectionId::Import, imports_.count, imports_.bytes, encoded_imports_);
  put_section(out, SectionId::Function, functions_.count, functions_.bytes);
  put_section(out, SectionId::Memory, memories_.count, memories_.bytes);
  put_section(out, SectionId::Export, exports_.count, exports_.bytes);
  put_section(out, SectionId::Element, elements_.count, elements_.bytes);
  put_section(out, SectionId::Code, code_.count, code_.bytes);
  put_section(out, SectionId::Data, data_.count, data_.bytes);
  return out;
}

} // namespace orvel::wasm
