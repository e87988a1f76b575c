#include "engine_fixture.h"
#include "samples.h"

#include "wasm/objects.h"

namespace orvel::wasm::testing {
namespace {

class Objects : public EngineFixture {};

// One module with a struct {i32, f32} and an array of i32, and functions
// that exercise each instruction; every case is a call and its outcome.
TEST_F(Objects, StructAndArrayInstructions) {
  Encoder e;
  uint32_t st = e.struct_type(std::vector{field(I32), field(F32)});
  uint32_t at = e.array_type(field(I32));
  uint32_t other = e.struct_type(std::vector{field(I32), field(I32)});
  uint32_t i_i = e.func_type(std::vector{I32}, std::vector{I32});
  uint32_t ii_i = e.func_type(std::vector{I32, I32}, std::vector{I32});
  // struct.new {x, 1.5}; set field 0 to x + 1; get field 0.
  uint32_t st_rw = add_func(e, i_i, {ref(st)}, [&](Sink& s) {
    s.local_get(0);
    s.f32_const(1.5f);
    s.struct_new(st);
    s.local_set(1);
    s.local_get(1);
    s.local_get(0);
    s.i32_const(1);
    s.op(Op::I32Add);
    s.struct_set(st, 0);
    s.local_get(1);
    s.struct_get(st, 0);
  });
  // struct.new {x + 1, x, 7} from a temporary, a local and a constant,
  // read back as s.0 * 100 + s.1 * 10 + s.2.
  uint32_t trio = e.struct_type(std::vector{field(I32), field(I32), field(I32)});
  uint32_t st_fields = add_func(e, i_i, {ref(trio)}, [&](Sink& s) {
    s.local_get(0);
    s.i32_const(1);
    s.op(Op::I32Add);
    s.local_get(0);
    s.i32_const(7);
    s.struct_new(trio);
    s.local_tee(1);
    s.struct_get(trio, 0);
    s.i32_const(100);
    s.op(Op::I32Mul);
    s.local_get(1);
    s.struct_get(trio, 1);
    s.i32_const(10);
    s.op(Op::I32Mul);
    s.op(Op::I32Add);
    s.local_get(1);
    s.struct_get(trio, 2);
    s.op(Op::I32Add);
  });
  // array.new (len copies of 7), a[i] := 9, then a[i] + len.
  uint32_t arr = add_func(e, ii_i, {ref(at)}, [&](Sink& s) {
    s.i32_const(7);
    s.local_get(0);
    s.array_new(at);
    s.local_tee(2);
    s.local_get(1);
    s.i32_const(9);
    s.array_set(at);
    s.local_get(2);
    s.local_get(1);
    s.array_get(at);
    s.local_get(2);
    s.array_len();
    s.op(Op::I32Add);
  });
  // new_fixed [x, x+1, x+2] and new_default, summed at index 2.
  uint32_t fixed = add_func(e, i_i, {}, [&](Sink& s) {
    for (int k : {0, 1, 2}) {
      s.local_get(0);
      s.i32_const(k);
      s.op(Op::I32Add);
    }
    s.array_new_fixed(at, 3);
    s.i32_const(2);
    s.array_get(at);
    s.i32_const(3);
    s.array_new_default(at);
    s.i32_const(2);
    s.array_get(at);
    s.op(Op::I32Add);
  });
  // x selects the object: 0 null, 1 a struct st, 2 a struct other, 3 an
  // array; the result is ref.test st, ref.test struct, ref.test array, and
  // ref.test null st, as bits 0..3.
  uint32_t pick_t = e.func_type(std::vector{I32}, std::vector{kAnyRef});
  uint32_t pick =
      add_func(e, pick_t, {kAnyRef}, [&](Sink& s) { samples::pick_object_body(s, st, other, at); });
  uint32_t tests = add_func(e, i_i, {kAnyRef}, [&](Sink& s) {
    s.local_get(0);
    s.call(pick);
    s.local_set(1);
    int bit = 0;
    for (ValType target : {ref(st, false), ValType::ref(HeapKind::Struct, false),
                           ValType::ref(HeapKind::Array, false), ref(st, true)}) {
      s.local_get(1);
      s.ref_test(target);
      s.i32_const(bit++);
      s.op(Op::I32Shl);
      if (bit > 1) s.op(Op::I32Or);
    }
  });
  uint32_t cast = add_func(e, i_i, {}, [&](Sink& s) {
    s.local_get(0);
    s.call(pick);
    s.ref_cast(ref(st, false));
    s.struct_get(st, 0);
  });
  uint32_t null_get = add_func(e, i_i, {}, [&](Sink& s) {
    s.ref_null(HeapType::index(st));
    s.struct_get(st, 0);
  });
  e.export_("st_rw", ExternKind::Func, st_rw);
  e.export_("st_fields", ExternKind::Func, st_fields);
  e.export_("arr", ExternKind::Func, arr);
  e.export_("fixed", ExternKind::Func, fixed);
  e.export_("tests", ExternKind::Func, tests);
  e.export_("cast", ExternKind::Func, cast);
  e.export_("null_get", ExternKind::Func, null_get);
  // The object x selects, read back from a struct field or an array element
  // (at a constant or a computed index) and cast to st (a cast that is part
  // of the read), then ref.is_null.
  uint32_t holder = e.struct_type(std::vector{field(kAnyRef)});
  uint32_t anys = e.array_type(field(kAnyRef));
  for (const char* from : {"field", "element", "element_at"})
    for (bool nullable : {false, true}) {
      uint32_t read_cast = add_func(e, i_i, {}, [&](Sink& s) {
        s.local_get(0);
        s.call(pick);
        if (from == std::string("field")) {
          s.struct_new(holder);
          s.struct_get(holder, 0);
        } else {
          s.array_new_fixed(anys, 1);
          if (from == std::string("element")) {
            s.i32_const(0);
          } else {
            s.local_get(0);
            s.local_get(0);
            s.op(Op::I32Sub);
          }
          s.array_get(anys);
        }
        s.ref_cast(ref(st, nullable));
        s.ref_is_null();
      });
      e.export_(std::string(from) + (nullable ? "_cast_null" : "_cast"), ExternKind::Func,
                read_cast);
    }
  // The object x selects, read back from an array and cast to the i32 array
  // type, then its element 0: the cast read goes on into the element read.
  uint32_t row_element = add_func(e, i_i, {}, [&](Sink& s) {
    s.local_get(0);
    s.call(pick);
    s.array_new_fixed(anys, 1);
    s.i32_const(0);
    s.array_get(anys);
    s.ref_cast(ref(at, true));
    s.i32_const(0);
    s.array_get(at);
  });
  e.export_("row_element", ExternKind::Func, row_element);
  // The object x selects cast to st or to the array type, null passing, and
  // read at once (the read then checks the type itself).
  for (const char* read : {"checked_field", "checked_element", "checked_element_at"}) {
    bool field_read = read == std::string("checked_field");
    uint32_t checked = add_func(e, i_i, {}, [&](Sink& s) {
      s.local_get(0);
      s.call(pick);
      s.ref_cast(ref(field_read ? st : at, true));
      if (field_read) {
        s.struct_get(st, 0);
        return;
      }
      if (read == std::string("checked_element"))
        s.i32_const(0);
      else
        s.local_get(0);
      s.array_get(at);
    });
    e.export_(read, ExternKind::Func, checked);
  }
  load(e);
  struct Case {
    const char* name;
    std::vector<int32_t> args;
    const char* expect;
  } cases[] = {
      {"st_rw", {41}, "i32(42)"},
      {"st_fields", {2}, "i32(327)"},
      {"arr", {3, 1}, "i32(12)"},
      {"arr", {3, 3}, "trap: ArrayOutOfBounds"},
      {"arr", {0, -1}, "trap: ArrayOutOfBounds"},
      {"fixed", {10}, "i32(12)"},
      {"tests", {0}, "i32(8)"},
      {"tests", {1}, "i32(11)"},
      {"tests", {2}, "i32(2)"},
      {"tests", {3}, "i32(4)"},
      {"cast", {1}, "i32(1)"},
      {"cast", {2}, "trap: CastFailure"},
      {"cast", {0}, "trap: CastFailure"},
      {"null_get", {0}, "trap: NullReference"},
      {"field_cast", {1}, "i32(0)"},
      {"field_cast", {0}, "trap: CastFailure"},
      {"field_cast", {2}, "trap: CastFailure"},
      {"field_cast_null", {0}, "i32(1)"},
      {"field_cast_null", {3}, "trap: CastFailure"},
      {"element_cast", {1}, "i32(0)"},
      {"element_cast", {0}, "trap: CastFailure"},
      {"element_cast_null", {0}, "i32(1)"},
      {"element_cast_null", {1}, "i32(0)"},
      {"element_cast_null", {2}, "trap: CastFailure"},
      {"element_at_cast", {1}, "i32(0)"},
      {"element_at_cast", {3}, "trap: CastFailure"},
      {"element_at_cast_null", {0}, "i32(1)"},
      {"row_element", {3}, "trap: ArrayOutOfBounds"},
      {"row_element", {1}, "trap: CastFailure"},
      {"row_element", {0}, "trap: NullReference"},
      {"checked_field", {1}, "i32(1)"},
      {"checked_field", {2}, "trap: CastFailure"},
      {"checked_field", {0}, "trap: NullReference"},
      {"checked_element", {3}, "trap: ArrayOutOfBounds"},
      {"checked_element", {1}, "trap: CastFailure"},
      {"checked_element_at", {0}, "trap: NullReference"},
      {"checked_element_at", {2}, "trap: CastFailure"},
  };
  for (const Case& c : cases) {
    std::vector<Val> args;
    for (int32_t a : c.args)
      args.push_back(Val::i32(a));
    EXPECT_EQ(call_text("m", c.name, args), c.expect) << c.name;
  }
}

// Elements of each width: an array of three built with array.new or
// array.new_fixed, element 1 set to -1, element i read back signed or
// unsigned. A write keeps the element's low bits and leaves its neighbours
// as they were.
TEST_F(Objects, ElementWidths) {
  Encoder e;
  uint32_t ii_i = e.func_type(std::vector{I32, I32}, std::vector{I32});
  struct Width {
    const char* name;
    StorageType storage;
    uint32_t bits;
  } widths[] = {{"i8", StorageType::i8(), 8}, {"i16", StorageType::i16(), 16}, {"i32", {I32}, 32}};
  for (const Width& w : widths) {
    uint32_t at = e.array_type({w.storage, true});
    for (bool fixed : {false, true})
      for (bool sign : {false, true}) {
        uint32_t f = add_func(e, ii_i, {ref(at)}, [&](Sink& s) {
          s.local_get(0);
          if (fixed) {
            s.local_get(0);
            s.local_get(0);
            s.array_new_fixed(at, 3);
          } else {
            s.i32_const(3);
            s.array_new(at);
          }
          s.local_tee(2);
          s.i32_const(1);
          s.i32_const(-1);
          s.array_set(at);
          s.local_get(2);
          s.local_get(1);
          if (w.bits == 32)
            s.array_get(at);
          else if (sign)
            s.array_get_s(at);
          else
            s.array_get_u(at);
        });
        e.export_(std::string(w.name) + (fixed ? "_fixed" : "") + (sign ? "_s" : "_u"),
                  ExternKind::Func, f);
      }
  }
  load(e);
  for (const Width& w : widths)
    for (const char* form : {"", "_fixed"})
      for (bool sign : {false, true}) {
        std::string name = std::string(w.name) + form + (sign ? "_s" : "_u");
        auto element = [&](int32_t v) {
          uint32_t low = w.bits == 32 ? uint32_t(v) : uint32_t(v) & ((1u << w.bits) - 1);
          if (sign && w.bits < 32 && (low >> (w.bits - 1))) low |= ~0u << w.bits;
          return "i32(" + std::to_string(int32_t(low)) + ")";
        };
        const int32_t x = 0x12345678;
        EXPECT_EQ(call_text("m", name, {Val::i32(x), Val::i32(0)}), element(x)) << name;
        EXPECT_EQ(call_text("m", name, {Val::i32(x), Val::i32(1)}), element(-1)) << name;
        EXPECT_EQ(call_text("m", name, {Val::i32(x), Val::i32(2)}), element(x)) << name;
        EXPECT_EQ(call_text("m", name, {Val::i32(0x80), Val::i32(2)}), element(0x80)) << name;
        EXPECT_EQ(call_text("m", name, {Val::i32(x), Val::i32(3)}), "trap: ArrayOutOfBounds")
            << name;
      }
}

// The host allocates, reads and writes objects of canonical types.
TEST_F(Objects, HostAccess) {
  TypeTable& types = engine.types();
  FieldType text{{kExternRef}, true};
  const DefType* pair = types.struct_(std::vector{field(I32), text});
  const DefType* fixed = types.struct_(std::vector{field(I32, false)});
  const DefType* floats = types.array(field(F32));
  EXPECT_EQ(pair, types.struct_(std::vector{field(I32), text})); // canonical

  auto structs = StructAllocator::make(store, pair);
  ASSERT_TRUE(structs);
  auto hello = ExternRef::new_(store, "hello");
  ASSERT_TRUE(hello);
  auto s = structs->new_(store, std::vector{Val::i32(3), Val::externref(*hello)});
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->is_struct());
  EXPECT_FALSE(s->is_array());
  StructRef view(*s);
  EXPECT_EQ(view.get(1)->externref()->text(), "hello");
  EXPECT_TRUE(view.set(0, Val::i32(4)));
  EXPECT_EQ(view.get(0)->i32(), 4);
  EXPECT_EQ(view.set(0, Val::f32(1)).error().message, "field 0 expects i32, got f32(1)");
  EXPECT_EQ(view.get(2).error().message, "struct has no field 2");
  EXPECT_EQ(structs->new_(store, std::vector{Val::i32(1)}).error().message,
            "struct has 2 fields, given 1");

  auto frozen = StructAllocator::make(store, fixed)->new_(store, std::vector{Val::i32(1)});
  EXPECT_EQ(StructRef(*frozen).set(0, Val::i32(2)).error().message, "field 0 is immutable");

  auto arrays = ArrayAllocator::make(store, floats);
  auto a = arrays->new_(store, Val::f32(0.5f), 3);
  ASSERT_TRUE(a);
  ArrayRef av = *as_array(*a);
  EXPECT_EQ(av.len(), 3u);
  EXPECT_TRUE(av.set(2, Val::f32(2)));
  EXPECT_EQ(av.get(2)->f32(), 2.0f);
  EXPECT_EQ(av.get(3).error().kind, ErrorKind::Trap);
  EXPECT_EQ(av.get(3).error().trap, Trap::ArrayOutOfBounds);
  EXPECT_FALSE(as_struct(*a));
  EXPECT_EQ(ArrayAllocator::make(store, pair).error().message, "not an array type");

  // Packed elements keep their low bits, each apart from its neighbours.
  const DefType* shorts = types.array({StorageType::i16(), true});
  auto packed = ArrayAllocator::make(store, shorts)
                    ->new_fixed(store, std::vector{Val::i32(0x12345), Val::i32(-1), Val::i32(7)});
  ASSERT_TRUE(packed);
  ArrayRef pv = *as_array(*packed);
  EXPECT_TRUE(pv.set(1, Val::i32(0x10002)));
  EXPECT_EQ(pv.get(0)->i32(), 0x2345);
  EXPECT_EQ(pv.get(1)->i32(), 2);
  EXPECT_EQ(pv.get(2)->i32(), 7);
}

// Appending to the longest text on an owner's bytes writes into its room;
// every other concatenation copies, and no text ever changes.
TEST_F(Objects, TextConcatenation) {
  auto text = [&](std::string_view s) { return *ExternRef::new_(store, s); };
  auto concat = [&](ExternRef a, ExternRef b) { return *ExternRef::concat(store, a, b); };
  ExternRef empty = text(""), a = text("a"), b = text("bc");
  EXPECT_EQ(concat(empty, a), a);
  EXPECT_EQ(concat(a, empty), a);

  ExternRef ab = concat(a, b); // in a's room
  EXPECT_EQ(ab.raw()->owner, a.raw());
  ExternRef abab = concat(ab, ab); // a text appended to its own bytes
  EXPECT_EQ(abab.raw()->owner, a.raw());
  ExternRef ax = concat(a, text("x")); // a is no longer the longest: copied
  EXPECT_NE(ax.raw()->owner, a.raw());
  std::string long_text(100, 'y');
  ExternRef grown = concat(abab, text(long_text)); // past the room: a new owner
  EXPECT_NE(grown.raw()->owner, a.raw());
  ExternRef more = concat(grown, text("z")); // with room for more
  EXPECT_EQ(more.raw()->owner, grown.raw()->owner);
  gc::collect(); // headers keep their owners alive
  EXPECT_EQ(a.text(), "a");
  EXPECT_EQ(ab.text(), "abc");
  EXPECT_EQ(abab.text(), "abcabc");
  EXPECT_EQ(ax.text(), "ax");
  EXPECT_EQ(grown.text(), "abcabc" + long_text);
  EXPECT_EQ(more.text(), "abcabc" + long_text + "z");
}

} // namespace
} // namespace orvel::wasm::testing
