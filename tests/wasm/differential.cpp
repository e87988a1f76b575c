// Writes the differential corpus: modules built with the encoder, each run in
// our engine on a list of calls. Usage: wasm_differential DIR. DIR receives
// NAME.wasm per module and calls.txt, one call per line:
//   MODULE EXPORT ARG... = OUTCOME
// with arguments i:N (i32) and f:HEX (f32 bits), outcomes i32:N, f32:HEX,
// f32:nan, none or trap:KIND. The Node.js script runs the same calls.
#include "samples.h"

#include "wasm/encoder.h"
#include "wasm/engine.h"
#include "wasm/linker.h"
#include "wasm/module.h"
#include "wasm/store.h"
#include "wasm/trap.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <functional>
#include <limits>
#include <map>

namespace orvel::wasm {
namespace {

// Shorthands used by every signature in the corpora below.
const ValType I32 = ValType::i32();
const ValType F32 = ValType::f32();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

using Body = std::function<void(Sink&)>;
using Args = std::vector<Val>;

// A reference to the defined type at index `type`, nullable unless told otherwise.
ValType ref(uint32_t type, bool nullable = true) {
  return ValType::ref(HeapType::index(type), nullable);
}
// Fields are built with the flag set, which the struct_set and array_set uses below need in order
// to validate.
FieldType field(ValType t) {
  return {{t}, true};
}

// One export and its argument lists; each Args becomes one line of calls.txt.
struct ExportCalls {
  std::string name;
  std::vector<Args> calls;
};

// One module of the corpus: its encoder and the calls of its exports.
struct Corpus {
  // Functions, types and exports accumulate here, and main turns them into module bytes with
  // finish().
  Encoder e;
  // Kept in export_ call order, which is the order run writes and performs the calls.
  std::vector<ExportCalls> exports;

  // Each call adds a new function type and appends the closing end itself, so bodies never write
  // it. Returns the index from e.function, which later call and declare instructions refer to.
  uint32_t func(std::vector<ValType> params, std::vector<ValType> results,
                std::vector<ValType> locals, const Body& body) {
    uint32_t t = e.func_type(params, results);
    Sink s;
    body(s);
    s.end();
    return e.function(t, locals, s.bytes());
  }
  // The name serves both as the module export and as the EXPORT field of each line.
  void export_(const std::string& name, uint32_t f, std::vector<Args> calls) {
    e.export_(name, ExternKind::Func, f);
    exports.push_back({name, std::move(calls)});
  }
};

// The trap kinds as the Node.js script names them (it tells the null
// traps apart by neither).
const std::map<Trap, std::string> kTrapKinds = {
    {Trap::Unreachable, "unreachable"},   {Trap::DivByZero, "div0"},
    {Trap::IntOverflow, "overflow"},      {Trap::BadConversion, "trunc"},
    {Trap::MemoryOutOfBounds, "mem-oob"}, {Trap::ArrayOutOfBounds, "array-oob"},
    {Trap::NullReference, "null"},        {Trap::NullFuncRef, "null"},
    {Trap::CastFailure, "cast"},          {Trap::ArrayTooLarge, "too-large"},
    {Trap::StackExhausted, "stack"},
};

std::string f32_text(float f) {
  if (std::isnan(f)) return "f32:nan";
  return fmt::format("f32:{:x}", std::bit_cast<uint32_t>(f));
}

// A trap listed in kTrapKinds gives trap:KIND. Any other trap or error gives error: plus its
// message. A call with no results gives none. Otherwise only the first result is written, and one
// that is neither i32 nor f32 prints as ref.
std::string outcome(const std::expected<ValVec, Error>& r) {
  if (!r) {
    if (r.error().kind == ErrorKind::Trap) {
      auto it = kTrapKinds.find(r.error().trap);
      if (it != kTrapKinds.end()) return "trap:" + it->second;
    }
    return "error:" + r.error().message;
  }
  if (r->empty()) return "none";
  const Val& v = (*r)[0];
  if (v.kind() == Val::Kind::I32) return fmt::format("i32:{}", v.i32());
  if (v.kind() == Val::Kind::F32) return f32_text(v.f32());
  return "ref";
}

// Any value that is not I32 is written as f32 bits. For example, Val::i32(-7) gives "i:-7".
std::string arg_text(const Val& v) {
  if (v.kind() == Val::Kind::I32) return fmt::format("i:{}", v.i32());
  return fmt::format("f:{:x}", std::bit_cast<uint32_t>(v.f32()));
}

// Twelve values: zero, small numbers, shift counts 31, 32 and 33, both int32 extremes, and kMin +
// 1.
const std::vector<int32_t> kInts = {0, 1, -1, 2, 7, -7, 31, 32, 33, kMin, kMax, kMin + 1};

// All 12 × 12 = 144 ordered pairs, equal ones included.
std::vector<Args> int_pairs() {
  std::vector<Args> out;
  for (int32_t a : kInts)
    for (int32_t b : kInts)
      out.push_back({Val::i32(a), Val::i32(b)});
  return out;
}

std::vector<Args> ints() {
  std::vector<Args> out;
  for (int32_t a : kInts)
    out.push_back({Val::i32(a)});
  return out;
}

// Sixteen values: both zeros, halves for rounding, the smallest subnormal, a value near the top of
// the range, and 2^31 and -2^31 - 256 around the int32 conversion limits. Also 2^32, both
// infinities and NaN.
const std::vector<float> kFloats = {0.0f,
                                    -0.0f,
                                    1.0f,
                                    -1.5f,
                                    0.5f,
                                    2.5f,
                                    3.5f,
                                    -2.5f,
                                    1e-45f,
                                    3.4e38f,
                                    2147483648.0f,
                                    -2147483904.0f,
                                    4294967296.0f,
                                    std::numeric_limits<float>::infinity(),
                                    -std::numeric_limits<float>::infinity(),
                                    std::numeric_limits<float>::quiet_NaN()};

// f32 operands travel as their bits (i32) so that every pattern reaches the
// operator unchanged.
std::vector<Args> float_bits(size_t arity) {
  // Unary ops get 16 calls, and binary ops get 16 × 16 = 256.
  std::vector<Args> out;
  for (float a : kFloats) {
    if (arity == 1) {
      out.push_back({Val::i32(std::bit_cast<int32_t>(a))});
      continue;
    }
    for (float b : kFloats)
      out.push_back({Val::i32(std::bit_cast<int32_t>(a)), Val::i32(std::bit_cast<int32_t>(b))});
  }
  return out;
}

// Visits every op of the given signature that takes no immediate, using the table index as the Op
// value. This relies on kOpInfo being ordered by Op.
void each_op(Sig sig, const std::function<void(Op)>& fn) {
  for (size_t i = 0; i < std::size(kOpInfo); ++i)
    if (kOpInfo[i].sig == sig && kOpInfo[i].imm == Imm::None) fn(Op(i));
}

Corpus numbers() {
  Corpus c;
  // Each two-operand i32 op gets a general export plus four exports with a constant right operand,
  // five in all.
  each_op(Sig::II_I, [&](Op op) {
    c.export_(info(op).text,
              c.func({I32, I32}, {I32}, {},
                     [=](Sink& s) {
                       s.local_get(0);
                       s.local_get(1);
                       s.op(op);
                     }),
              int_pairs());
    for (int32_t b : {0, -1, 3, 33}) // the translator's immediate forms
      c.export_(fmt::format("{}_by_{}", info(op).text, b),
                c.func({I32}, {I32}, {},
                       [=](Sink& s) {
                         s.local_get(0);
                         s.i32_const(b);
                         s.op(op);
                       }),
                ints());
  });
  each_op(Sig::I_I, [&](Op op) {
    c.export_(info(op).text,
              c.func({I32}, {I32}, {},
                     [=](Sink& s) {
                       s.local_get(0);
                       s.op(op);
                     }),
              ints());
  });
  // Float operators receive their operands as i32 parameters and reinterpret them inside the body.
  for (Sig sig : {Sig::FF_F, Sig::FF_I, Sig::F_F, Sig::F_I}) {
    bool binary = sig == Sig::FF_F || sig == Sig::FF_I;
    ValType out = sig == Sig::FF_I || sig == Sig::F_I ? I32 : F32;
    each_op(sig, [&](Op op) {
      std::vector<ValType> params(binary ? 2 : 1, I32);
      c.export_(info(op).text,
                c.func(params, {out}, {},
                       [=](Sink& s) {
                         // Each parameter is reinterpreted right after its local.get, so operands
                         // reach the op in order a, b.
                         for (uint32_t i = 0; i < (binary ? 2u : 1u); ++i) {
                           s.local_get(i);
                           s.op(Op::F32ReinterpretI32);
                         }
                         s.op(op);
                       }),
                float_bits(binary ? 2 : 1));
    });
  }
  // Integer-to-float conversions take kInts directly.
  each_op(Sig::I_F, [&](Op op) {
    c.export_(info(op).text,
              c.func({I32}, {F32}, {},
                     [=](Sink& s) {
                       s.local_get(0);
                       s.op(op);
                     }),
              ints());
  });
  return c;
}

// Loops, branches carrying values, select, and calls.
Corpus control() {
  Corpus c;
  // Local 1 accumulates x + (x - 1) + … + 1. sum(10) is 55, and sum(100000) is 5,000,050,000,
  // which wraps to 705082704 in i32.
  uint32_t sum = c.func({I32}, {I32}, {I32}, [](Sink& s) {
    s.block({});
    s.loop({});
    s.local_get(0);
    s.i32_const(0);
    s.op(Op::I32LeS);
    // Leaves the outer block once x <= 0, so sum(0) returns 0 without adding anything.
    s.br_if(1);
    s.local_get(1);
    s.local_get(0);
    s.op(Op::I32Add);
    s.local_set(1);
    s.local_get(0);
    s.i32_const(1);
    s.op(Op::I32Sub);
    s.local_set(0);
    s.br(0);
    s.end();
    s.end();
    s.local_get(1);
  });
  c.export_("sum", sum, {{Val::i32(0)}, {Val::i32(10)}, {Val::i32(100000)}});
  // If x rem_s 3 is nonzero, br_if exits carrying x; otherwise x + 100 is returned. So 7 gives 7,
  // -7 gives -7 (remainder -1), and 33 gives 133.
  uint32_t carry = c.func({I32}, {I32}, {}, [](Sink& s) {
    s.block(I32);
    s.local_get(0);
    s.local_get(0);
    s.i32_const(3);
    s.op(Op::I32RemS);
    s.br_if(0);
    s.i32_const(100);
    s.op(Op::I32Add);
    s.end();
  });
  c.export_("carry", carry, ints());
  // select keeps its first operand when a < b. The result is the signed minimum, e.g. (kMin, kMax)
  // gives kMin.
  uint32_t sel = c.func({I32, I32}, {I32}, {}, [](Sink& s) {
    s.local_get(0);
    s.local_get(1);
    s.local_get(0);
    s.local_get(1);
    s.op(Op::I32LtS);
    s.select();
  });
  c.export_("min", sel, int_pairs());
  uint32_t fib = c.func({I32}, {I32}, {}, [](Sink& s) { samples::fib_body(s, 3); });
  c.export_("fib", fib, {{Val::i32(0)}, {Val::i32(1)}, {Val::i32(15)}});
  uint32_t forever = c.func({I32}, {I32}, {}, [](Sink& s) {
    s.local_get(0);
    s.i32_const(1);
    s.op(Op::I32Add);
    // 4 is this function's own index, as the fifth function defined here, so it calls itself
    // without end. Defining another function before it would change the target.
    s.call(4);
  });
  c.export_("forever", forever, {{Val::i32(0)}});
  // It has no parameters, so its one call is an empty argument list.
  uint32_t trap = c.func({}, {I32}, {}, [](Sink& s) { s.unreachable(); });
  c.export_("unreachable", trap, {{}});
  return c;
}

// Linear memory: loads and stores at the edges.
Corpus memory() {
  Corpus c;
  // One page minimum and no maximum.
  c.e.memory({1, {}});
  uint32_t rw = c.func({I32, I32}, {I32}, {}, [](Sink& s) {
    s.local_get(0);
    s.local_get(1);
    s.mem(Op::I32Store, 0);
    s.local_get(0);
    s.mem(Op::I32Load8S, 1, 0);
    s.local_get(0);
    s.mem(Op::I32Load, 0);
    s.op(Op::I32Add);
  });
  c.export_("rw", rw,
            {{Val::i32(0), Val::i32(0x1FF)},
             {Val::i32(65532), Val::i32(-1)},
             {Val::i32(65533), Val::i32(1)},
             {Val::i32(-1), Val::i32(1)}});
  // memory.grow returns the old page count, to which the new size is added. If each grow succeeds,
  // grow(1) gives 1 + 2 = 3 and then grow(0) gives 2 + 2 = 4, because both calls act on the same
  // instance.
  uint32_t grow = c.func({I32}, {I32}, {}, [](Sink& s) {
    s.local_get(0);
    s.memory_grow();
    s.memory_size();
    s.op(Op::I32Add);
  });
  c.export_("grow", grow, {{Val::i32(1)}, {Val::i32(0)}});
  // A store survives growing; the new page's last word reads zero.
  uint32_t keep = c.func({I32}, {I32}, {}, [](Sink& s) {
    // Continuing from two pages, grow_keeps(7) reads back 7, adds the old size 2, and reads 0 at 3
    // × 65536 - 4 = 196604, giving 9. The next call, -3, adds 3 and gives 0.
    s.i32_const(65532);
    s.local_get(0);
    s.mem(Op::I32Store, 0);
    s.i32_const(65532);
    s.mem(Op::I32Load, 0);
    s.i32_const(1);
    s.memory_grow();
    s.op(Op::I32Add);
    s.memory_size();
    s.i32_const(65536);
    s.op(Op::I32Mul);
    s.i32_const(4);
    s.op(Op::I32Sub);
    s.mem(Op::I32Load, 0);
    s.op(Op::I32Add);
  });
  c.export_("grow_keeps", keep, {{Val::i32(7)}, {Val::i32(-3)}});
  return c;
}

// Structs, arrays, casts and call_ref chains.
Corpus objects() {
  Corpus c;
  uint32_t pt = c.e.struct_type(std::vector{field(I32), field(F32)});
  uint32_t other = c.e.struct_type(std::vector{field(I32), field(I32)});
  uint32_t ia = c.e.array_type(field(I32));
  uint32_t box = c.e.struct_type(std::vector{field(ref(ia))});
  uint32_t i_i = c.e.func_type(std::vector{I32}, std::vector{I32});
  // A point {x, x / 2.0}; field 1 set to field 1 * 3; the sum truncated.
  uint32_t point = c.func({I32}, {I32}, {ref(pt)}, [&](Sink& s) {
    // For x = 4 the struct is {4, 2.0}, field 1 becomes 6.0, and the result is 10. For x = -9 it
    // is {-9, -4.5}, then -13.5, truncated to -13, so the result is -22.
    s.local_get(0);
    s.local_get(0);
    s.op(Op::F32ConvertI32S);
    s.f32_const(0.5f);
    s.op(Op::F32Mul);
    s.struct_new(pt);
    s.local_tee(1);
    s.local_get(1);
    s.struct_get(pt, 1);
    s.f32_const(3);
    s.op(Op::F32Mul);
    s.struct_set(pt, 1);
    s.local_get(1);
    s.struct_get(pt, 0);
    s.local_get(1);
    s.struct_get(pt, 1);
    s.op(Op::I32TruncF32S);
    s.op(Op::I32Add);
  });
  c.export_("point", point, {{Val::i32(4)}, {Val::i32(-9)}});
  // An array of n elements a[i] = i * i, in a box, summed; index n traps.
  uint32_t squares = c.func({I32, I32}, {I32}, {ref(ia), I32, I32}, [&](Sink& s) {
    // Local 2 holds the n-element array and local 3 the index, which starts at 0. The loop exits
    // on an unsigned i >= length and stores i * i otherwise.
    s.local_get(0);
    s.array_new_default(ia);
    s.local_set(2);
    s.block({});
    s.loop({});
    s.local_get(3);
    s.local_get(2);
    s.array_len();
    s.op(Op::I32GeU);
    s.br_if(1);
    s.local_get(2);
    s.local_get(3);
    s.local_get(3);
    s.local_get(3);
    s.op(Op::I32Mul);
    s.array_set(ia);
    s.local_get(3);
    s.i32_const(1);
    s.op(Op::I32Add);
    s.local_set(3);
    s.br(0);
    s.end();
    s.end();
    s.local_get(2);
    s.struct_new(box);
    s.struct_get(box, 0);
    s.local_get(1);
    s.array_get(ia);
  });
  c.export_("squares", squares,
            {{Val::i32(10), Val::i32(9)},
             {Val::i32(10), Val::i32(10)},
             {Val::i32(0), Val::i32(0)},
             {Val::i32(-1), Val::i32(0)}});
  // Reads from [5, 6, 7], so index 2 gives 7 and index 3 is out of bounds.
  uint32_t fixed = c.func({I32}, {I32}, {}, [&](Sink& s) {
    s.i32_const(5);
    s.i32_const(6);
    s.i32_const(7);
    s.array_new_fixed(ia, 3);
    s.local_get(0);
    s.array_get(ia);
  });
  c.export_("fixed", fixed, {{Val::i32(2)}, {Val::i32(3)}});
  // x picks an object (0 null, 1 point, 2 other struct, 3 array); the
  // result packs ref.test outcomes, or the cast to a point is tested for null.
  uint32_t pick = c.func({I32}, {kAnyRef}, {kAnyRef},
                         [&](Sink& s) { samples::pick_object_body(s, pt, other, ia); });
  std::vector<Args> kinds = {{Val::i32(0)}, {Val::i32(1)}, {Val::i32(2)}, {Val::i32(3)}};
  // Bit k holds the ref.test result against the k-th target. A point sets bits 0, 1 and 4, giving
  // 19. Null passes only the nullable targets, bits 2 and 3, giving 12. The other struct gives 2 +
  // 8 + 16 = 26, and the array gives 4 + 16 = 20.
  uint32_t tests = c.func({I32}, {I32}, {kAnyRef}, [&](Sink& s) {
    s.local_get(0);
    s.call(pick);
    s.local_set(1);
    int bit = 0;
    for (ValType target : {ref(pt, false), ValType::ref(HeapKind::Struct, false),
                           ValType::ref(HeapKind::Array, true), ref(other, true),
                           ValType::ref(HeapKind::Eq, false)}) {
      s.local_get(1);
      s.ref_test(target);
      s.i32_const(bit++);
      s.op(Op::I32Shl);
      // The first shifted result has nothing to combine with and starts the mask; every later bit
      // is ORed into it.
      if (bit > 1) s.op(Op::I32Or);
    }
  });
  c.export_("tests", tests, kinds);
  // The non-null cast rejects the null object, while the nullable one lets it through so
  // ref.is_null returns 1. For a point both return 0.
  for (bool nullable : {false, true}) {
    uint32_t cast = c.func({I32}, {I32}, {}, [&](Sink& s) {
      s.local_get(0);
      s.call(pick);
      s.ref_cast(ref(pt, nullable));
      s.ref_is_null();
    });
    c.export_(nullable ? "cast_null" : "cast", cast, kinds);
  }
  uint32_t get_null = c.func({}, {I32}, {}, [&](Sink& s) {
    s.ref_null(HeapType::index(pt));
    s.struct_get(pt, 0);
  });
  c.export_("get_null", get_null, {{}});
  // call_ref chain: k(x) = x == 0 ? 0 : 1 + (ref to k)(x - 1), and a null
  // reference called.
  uint32_t chain = c.func({I32}, {I32}, {}, [&](Sink& s) { samples::count_body(s, 8, i_i); });
  // Lists chain among the module's declared functions, which a ref.func to it needs in order to
  // validate.
  c.e.declare(std::vector{chain});
  c.export_("chain", chain, {{Val::i32(0)}, {Val::i32(1000)}});
  uint32_t call_null = c.func({I32}, {I32}, {}, [&](Sink& s) {
    s.local_get(0);
    s.ref_null(HeapType::index(i_i));
    s.call_ref(i_i);
  });
  c.export_("call_null", call_null, {{Val::i32(1)}});
  // Packed and f32 elements: a[1] := x * 3 in an array of four copies of x,
  // then a[i] signed, plus 1000 * a[i + 1] unsigned (or truncated).
  for (StorageType storage : {StorageType::i8(), StorageType::i16(), StorageType{F32}}) {
    // Three element kinds share one body. Only the f32 array is unpacked, so only it converts
    // values to and from f32.
    uint32_t at = c.e.array_type({storage, true});
    bool packed = storage.packed != Packed::None;
    // For i8 with x = -200 and i = 1: a[1] holds the low byte of -600, read signed as -88, and
    // a[2] holds the low byte of -200, read unsigned as 56. The result is -88 + 56000 = 55912. i =
    // 3 reads a[4], past the end.
    uint32_t f = c.func({I32, I32}, {I32}, {ref(at)}, [&](Sink& s) {
      s.local_get(0);
      if (!packed) s.op(Op::F32ConvertI32S);
      s.i32_const(4);
      s.array_new(at);
      s.local_tee(2);
      s.i32_const(1);
      s.local_get(0);
      s.i32_const(3);
      s.op(Op::I32Mul);
      if (!packed) s.op(Op::F32ConvertI32S);
      s.array_set(at);
      for (bool second : {false, true}) {
        s.local_get(2);
        s.local_get(1);
        if (second) {
          s.i32_const(1);
          s.op(Op::I32Add);
        }
        if (!packed) {
          s.array_get(at);
          s.op(Op::I32TruncF32S);
        } else if (second) {
          s.array_get_u(at);
        } else {
          s.array_get_s(at);
        }
      }
      s.i32_const(1000);
      s.op(Op::I32Mul);
      s.op(Op::I32Add);
    });
    std::string name = storage.packed == Packed::I8    ? "elements_i8"
                       : storage.packed == Packed::I16 ? "elements_i16"
                                                       : "elements_f32";
    c.export_(name, f,
              {{Val::i32(0x1234567), Val::i32(0)},
               {Val::i32(-200), Val::i32(1)},
               {Val::i32(99), Val::i32(2)},
               {Val::i32(5), Val::i32(3)}});
  }
  return c;
}

// Our outcome of every call, and the module's bytes.
void run(const std::string& name, const std::vector<uint8_t>& bytes,
         const std::vector<ExportCalls>& exports, const std::filesystem::path& dir,
         std::ofstream& calls) {
  // Each module gets its own engine, store and linker. All of one module's calls share a single
  // instance, so state such as memory growth carries from one call to the next.
  Engine engine(Config{true, true});
  Store store(engine);
  Linker linker(engine);
  auto module = Module::compile(engine, bytes);
  // Any compile or instantiate failure stops the whole program with status 1, leaving files from
  // earlier modules in place.
  if (!module) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), module.error().message.c_str());
    std::exit(1);
  }
  auto inst = linker.instantiate(store, name, *module);
  if (!inst) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), inst.error().message.c_str());
    std::exit(1);
  }
  // The .wasm file is written only after instantiation succeeds.
  std::ofstream(dir / (name + ".wasm"), std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  for (const ExportCalls& e : exports) {
    Func f = *inst->get_export(e.name)->func();
    for (const Args& args : e.calls) {
      calls << name << ' ' << e.name;
      for (const Val& a : args)
        calls << ' ' << arg_text(a);
      // Calls run and are written in list order, one line each.
      calls << " = " << outcome(f.call(store, args)) << '\n';
    }
  }
}

// The sample modules of the format tests, their numeric exports called with
// small arguments.
void write_sample_modules(const std::filesystem::path& dir, std::ofstream& calls) {
  Engine engine(Config{true, true});
  for (const samples::Sample& s : samples::valid()) {
    auto module = Module::compile(engine, s.bytes);
    // Samples that fail to compile or that import anything are skipped, since run's linker is
    // given no imports.
    if (!module || !module->imports.empty()) continue;
    std::vector<ExportCalls> exports;
    for (const wasm::Export& e : module->exports) {
      if (e.kind != ExternKind::Func) continue;
      const DefType* t = module->func_type(e.index);
      // Only exports whose parameters and results are all i32 or f32 are called, since arg_text
      // and outcome print only those as numbers.
      bool numeric = true;
      for (ValType p : t->params)
        numeric = numeric && (p == I32 || p == F32);
      for (ValType r : t->results)
        numeric = numeric && (r == I32 || r == F32);
      if (!numeric) continue;
      ExportCalls ex{e.name, {}};
      for (int32_t k : {0, 1, 3, 7}) { // some samples count down to zero
        Args args;
        for (ValType p : t->params)
          args.push_back(p == I32 ? Val::i32(k) : Val::f32(float(k) / 4));
        ex.calls.push_back(args);
      }
      exports.push_back(ex);
    }
    run("sample_" + s.name, s.bytes, exports, dir, calls);
  }
}

} // namespace
} // namespace orvel::wasm

int main(int argc, char** argv) {
  using namespace orvel::wasm;
  // A wrong argument count returns 2, distinct from run's exit status 1.
  if (argc != 2) {
    std::fprintf(stderr, "usage: wasm_differential DIR\n");
    return 2;
  }
  std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  // Opening truncates any existing calls.txt, so each run writes the file afresh.
  std::ofstream calls(dir / "calls.txt");
  std::pair<const char*, Corpus (*)()> corpora[] = {
      {"numbers", numbers}, {"control", control}, {"memory", memory}, {"objects", objects}};
  // Corpus modules come first in this order, then the samples, all appended to the one calls.txt.
  for (auto& [name, make] : corpora) {
    Corpus c = make();
    run(name, c.e.finish(), c.exports, dir, calls);
  }
  write_sample_modules(dir, calls);
  return 0;
}
