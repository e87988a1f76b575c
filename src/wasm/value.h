// Host-side values and references: what Func::call takes and returns, what
// host callbacks receive, and the handles through which the host reads and
// writes GC objects.
//
// Handles are plain pointers into the GC heap: they keep their object alive
// while they sit on the stack or in memory the collector scans (use
// TracedAllocator for host containers; see gc.h).
#pragma once

#include "wasm/error.h"
#include "wasm/gc.h"
#include "wasm/repr.h"
#include "wasm/types.h"

#include <array>
#include <bit>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvel::wasm {

class Store;
class Func;
struct FuncInst;

// A reference to a struct or an array (never null).
class AnyRef {
public:
  explicit AnyRef(Object* obj) : obj_(obj) {}
  const DefType* type() const { return obj_->type; }
  bool is_struct() const { return obj_->type->kind == DefKind::Struct; }
  bool is_array() const { return obj_->type->kind == DefKind::Array; }
  Object* raw() const { return obj_; }
  friend bool operator==(AnyRef, AnyRef) = default;

private:
  Object* obj_;
};

// A reference to an extern object holding an owned text (never null).
class ExternRef {
public:
  explicit ExternRef(ExternObject* obj) : obj_(obj) {}
  // A new extern reference whose host data is a copy of `head` followed by
  // one of `tail`.
  static std::expected<ExternRef, Error> new_(Store& store, std::string_view head,
                                              std::string_view tail = {});
  // A reference to the text of `head` followed by that of `tail` (see
  // concat_extern).
  static std::expected<ExternRef, Error> concat(Store& store, ExternRef head, ExternRef tail);
  // The host data; valid while the reference is.
  std::string_view text() const { return obj_->text(); }
  ExternObject* raw() const { return obj_; }
  friend bool operator==(ExternRef, ExternRef) = default;

private:
  ExternObject* obj_;
};

class Val {
public:
  enum class Kind : uint8_t { I32, F32, AnyRef, ExternRef, FuncRef };

  Val() = default; // i32 0
  // Copied field by field, the slot as one word: a value just stored is read
  // back in the widths it was written in, which the processor forwards
  // without a stall (one 16-byte read would wait for the stores to retire).
  // So Val is not trivially copyable.
  Val(const Val& v) : kind_(v.kind_), slot_{.bits = v.slot_.bits} {}
  Val& operator=(const Val& v) {
    kind_ = v.kind_;
    slot_.bits = v.slot_.bits;
    return *this;
  }
  // The payload is written as a whole slot, the width copies read it in.
  static Val i32(int32_t v) {
    Val r;
    r.slot_.bits = uint32_t(v);
    return r;
  }
  static Val f32(float v) {
    Val r;
    r.kind_ = Kind::F32;
    r.slot_.bits = std::bit_cast<uint32_t>(v);
    return r;
  }
  static Val anyref(AnyRef r) { return ref(Kind::AnyRef, r.raw()); }
  static Val externref(ExternRef r) { return ref(Kind::ExternRef, r.raw()); }
  static Val funcref(Func f); // inline in func.h
  static Val null_anyref() { return ref(Kind::AnyRef, nullptr); }
  static Val null_externref() { return ref(Kind::ExternRef, nullptr); }
  static Val null_funcref() { return ref(Kind::FuncRef, nullptr); }
  // The zero value of a defaultable type: 0, 0.0 or null of its hierarchy.
  static Val default_of(ValType type);

  Kind kind() const { return kind_; }
  bool is_ref() const { return kind_ >= Kind::AnyRef; }
  bool is_null() const { return is_ref() && slot_.ref == nullptr; }

  // The payload; each requires the matching kind (a broken invariant
  // otherwise). A null reference reads as nullopt.
  int32_t i32() const {
    if (kind_ != Kind::I32) fail("Val::i32 of a value of another kind");
    return slot_.i32;
  }
  float f32() const {
    if (kind_ != Kind::F32) fail("Val::f32 of a value of another kind");
    return slot_.f32;
  }
  std::optional<AnyRef> anyref() const {
    if (kind_ != Kind::AnyRef) fail("Val::anyref of a value of another kind");
    if (!slot_.ref) return std::nullopt;
    return AnyRef(static_cast<Object*>(slot_.ref));
  }
  std::optional<ExternRef> externref() const {
    if (kind_ != Kind::ExternRef) fail("Val::externref of a value of another kind");
    if (!slot_.ref) return std::nullopt;
    return ExternRef(static_cast<ExternObject*>(slot_.ref));
  }
  std::optional<Func> funcref() const; // inline in func.h

  // Whether the value belongs to `type` (subtyping of references included).
  bool matches(ValType type) const {
    switch (kind_) {
    case Kind::I32: return type.kind() == ValKind::I32;
    case Kind::F32: return type.kind() == ValKind::F32;
    case Kind::ExternRef: // inline: texts cross every host call
      if (!type.is_ref()) return false;
      if (slot_.ref) return type.heap().kind() == HeapKind::Extern;
      return type.nullable() && top_of(type.heap()) == HeapKind::Extern;
    default: return ref_matches(type);
    }
  }
  // Debug form, e.g. "i32(5)", "anyref(null)".
  std::string debug() const;

  // Conversion to and from the untagged slot form, given the slot's type.
  Slot slot() const { return slot_; }
  // The value of kind `kind` in `slot`: from_slot's for a type of that kind,
  // for callers that learnt the kind of a slot once.
  static Val of_kind(Kind kind, Slot slot) {
    Val v;
    v.kind_ = kind;
    v.slot_ = slot;
    if (kind == Kind::I32) v.slot_.bits = uint32_t(slot.i32);
    return v;
  }
  static Val from_slot(Slot slot, ValType type) { return of_kind(kind_of(type), slot); }
  // The kind of the values of `type`, one the host values cover.
  static Kind kind_of(ValType type) {
    switch (type.kind()) {
    case ValKind::I32: return Kind::I32;
    case ValKind::F32: return Kind::F32;
    case ValKind::Ref: return ref_kind(type.heap());
    default: fail("Val::kind_of: a type the host values do not cover");
    }
  }

private:
  // matches() of a struct, array or function reference.
  bool ref_matches(ValType type) const;
  // The kind of the references into heap type `heap`'s hierarchy.
  static Kind ref_kind(HeapType heap) {
    // By table for the abstract heap types: every host call converts values.
    static constexpr auto kByHeapKind = [] {
      std::array<Kind, size_t(HeapKind::Def)> kinds;
      kinds.fill(Kind::AnyRef);
      kinds[size_t(HeapKind::Func)] = kinds[size_t(HeapKind::NoFunc)] = Kind::FuncRef;
      kinds[size_t(HeapKind::Extern)] = kinds[size_t(HeapKind::NoExtern)] = Kind::ExternRef;
      return kinds;
    }();
    if (heap.kind() == HeapKind::Def)
      return heap.def()->kind == DefKind::Func ? Kind::FuncRef : Kind::AnyRef;
    return kByHeapKind[size_t(heap.kind())];
  }
  static Val ref(Kind kind, void* p) {
    Val v;
    v.kind_ = kind;
    v.slot_.ref = p;
    return v;
  }

  Kind kind_ = Kind::I32;
  Slot slot_{.bits = 0};
};

// Whether host values cover `type` (i32, f32 and references do; i64 and f64
// do not).
inline bool host_representable(ValType type) {
  return type.kind() == ValKind::I32 || type.kind() == ValKind::F32 || type.is_ref();
}
// Whether host values cover every parameter and result of function type `t`.
bool host_representable(const DefType* t);

// Host containers of values: scanned by the collector.
using ValVec = std::vector<Val, TracedAllocator<Val>>;

} // namespace orvel::wasm
