/*
 * Tests the WebAssembly code generator. Whole functions made with FunctionBuilder go through
 * codegen, and the resulting bytes are decoded by an engine with GC and function references
 * enabled so their types, imports, exports, data segments and instructions can be inspected.
 * Single blocks are translated through CodegenModule and CodegenFunc and compared byte for byte
 * with a Sink holding the expected instructions. The failure cases check that codegen returns an
 * error naming the construct or limit it cannot handle, instead of producing bytes.
 */
#include "codegen/codegen.h"

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include "codegen/codegen_func.h"
#include "interp/interp.h"
#include "rt/runtime.h"
#include "rt_builder.h"
#include "wasm/engine.h"
#include "wasm/module.h"
#include "wasm/validator.h"

namespace orvel::rt {
namespace {

using namespace testing;
using ast::Binop;
using wasm::Sink;
using wasm::ValType;

wasm::Module decode(std::span<const uint8_t> bytes) {
  // A single engine is shared by every decode call.
  static wasm::Engine engine(wasm::Config{.gc = true, .function_references = true});
  auto module = wasm::Module::compile(engine, bytes);
  if (!module) {
    // A compile error becomes a non-fatal test failure, and an empty module is returned so the
    // caller's checks fail instead of the test stopping.
    ADD_FAILURE() << module.error().message;
    return {};
  }
  return std::move(*module);
}

// The standard library's imports, taken from a runtime that owns their types.
ImportList stdlib_imports() {
  // Built once, with the JIT disabled. Its import list is copied for the tests whose code needs
  // library imports.
  static const auto rt = Runtime::new_(tir::Tcx::new_(0), /*disable_jit=*/true, make_interpreter());
  if (!rt) ADD_FAILURE() << rt.error().message;
  return *rt->imports();
}

TEST(Codegen, MinimalModule) {
  auto f = FunctionBuilder("main", {}, Type::int_()).ret(int_(7)).finish();
  auto bytes = codegen(tir::Tcx::new_(0), f, {});
  ASSERT_TRUE(bytes) << bytes.error();
  wasm::Module m = decode(*bytes);
  ASSERT_EQ(m.types.size(), 1u);
  // The single function type takes the struct-ref environment and returns i32, even though main
  // declares no parameters.
  EXPECT_EQ(m.types[0]->params, std::vector<ValType>{wasm::kStructRef});
  EXPECT_EQ(m.types[0]->results, std::vector<ValType>{ValType::i32()});
  EXPECT_TRUE(m.imports.empty());
  ASSERT_EQ(m.exports.size(), 2u);
  EXPECT_EQ(m.exports[0].name, "main");
  EXPECT_EQ(m.exports[0].kind, wasm::ExternKind::Func);
  EXPECT_EQ(m.exports[0].index, 0u);
  EXPECT_EQ(m.exports[1].name, "memory");
  EXPECT_EQ(m.exports[1].kind, wasm::ExternKind::Memory);
  ASSERT_TRUE(m.memory);
  // One page of memory with no maximum, exported as "memory" after main.
  EXPECT_EQ(m.memory->min, 1u);
  EXPECT_FALSE(m.memory->max);
  EXPECT_TRUE(m.declared.empty());
}

TEST(Codegen, TypesAreSharedByStructure) {
  tir::Tcx tcx = tir::Tcx::new_(0);
  Symbol s = Symbol::new_("S");
  tcx.globals.structs[s] = {Type::int_(), Type::float_()};
  const ImportList none;
  CodegenModule module(tcx, none);
  uint32_t tuple = module.struct_ty_idx(Type::tuple({Type::int_(), Type::float_()}));
  // Named struct S has the same fields as the tuple, so both map to one struct type index.
  EXPECT_EQ(module.struct_ty_idx(Type::struct_(s)), tuple);
  EXPECT_EQ(module.gen_ty(Type::unit()), wasm::kStructRef);
  EXPECT_EQ(module.gen_ty(Type::self_()), wasm::kStructRef);
  // All function types share one value type, whatever their signature.
  EXPECT_EQ(module.gen_ty(Type::func({}, Type::int_())),
            module.gen_ty(Type::func({Type::float_()}, Type::string())));
  uint32_t ints = module.array_ty_idx(Type::array(Type::int_()));
  // Arrays of int and of bool share one array type.
  EXPECT_EQ(module.array_ty_idx(Type::array(Type::bool_())), ints);
  // Nested aggregates are abstract inside: one array type for all of them.
  EXPECT_EQ(module.array_ty_idx(Type::array(Type::tuple({Type::int_(), Type::int_()}))),
            module.array_ty_idx(Type::array(Type::struct_(s))));
}

TEST(Codegen, SelfReferenceUsesTheImport) {
  Type self_ty = Type::func({}, Type::int_());
  auto f = FunctionBuilder("f", {}, self_ty).ret(func("f", self_ty)).finish();
  tir::Tcx tcx = tir::Tcx::new_(0);
  wasm::Engine engine;
  const ValType result = wasm::kStructRef, param = wasm::kStructRef;
  ImportList imports;
  // Registers an import for host.f with a struct-ref-to-struct-ref type, matching f's own name.
  imports.set({engine.types().func(std::span(&param, 1), std::span(&result, 1)),
               Symbol::new_("host"), Symbol::new_("f")});
  auto bytes = codegen(tcx, f, imports);
  ASSERT_TRUE(bytes) << bytes.error();
  wasm::Module m = decode(*bytes);
  // f's reference to itself is declared as function 0, the import. Imported functions come first
  // in the index space, which is why the defined f is exported at index 1.
  EXPECT_EQ(m.declared, std::vector<uint32_t>{0});
  EXPECT_EQ(m.exports[0].index, 1u);
}

// A replaced import keeps its position, with its new module name and type,
// and the names after it keep theirs; a new name comes last.
TEST(Codegen, ReplacedImportsKeepTheirPositions) {
  Type ty = Type::func({}, Type::int_());
  auto f = FunctionBuilder("f", {}, ty).ret(func("b", ty)).finish();
  wasm::Engine engine;
  const ValType ref = wasm::kStructRef, i32 = ValType::i32();
  const ValType pair[] = {ref, i32};
  const wasm::DefType* unary = engine.types().func(std::span(&ref, 1), std::span(&ref, 1));
  const wasm::DefType* binary = engine.types().func(pair, std::span(&i32, 1));
  Symbol host = Symbol::new_("host");
  ImportList imports;
  for (const char* name : {"a", "b", "c"})
    imports.set({name[0] == 'b' ? binary : unary, host, Symbol::new_(name)});
  imports.set({unary, Symbol::new_("a_longer_module_name"), Symbol::new_("b")});
  imports.set({unary, host, Symbol::new_("d")});
  auto bytes = codegen(tir::Tcx::new_(0), f, imports);
  ASSERT_TRUE(bytes) << bytes.error();
  wasm::Module m = decode(*bytes);
  std::vector<std::string> seen;
  for (const wasm::FuncImport& im : m.imports) {
    seen.push_back(im.module + "." + im.name);
    EXPECT_EQ(im.type->params.size(), 1u) << im.name;
  }
  EXPECT_EQ(seen,
            (std::vector<std::string>{"host.a", "a_longer_module_name.b", "host.c", "host.d"}));
  // f's reference to "b" is declared as index 1, b's kept position.
  EXPECT_EQ(m.declared, std::vector<uint32_t>{1});
}

TEST(Codegen, EveryStringLiteralGetsItsOwnSegment) {
  auto f = FunctionBuilder("f", {}, Type::string());
  auto s = f.local(Type::string());
  f.assign(s, binop(Binop::Concat, text("ab"), text("c")));
  // "ab" appears twice. The expected three segments show that literals are not merged.
  f.assign(s, binop(Binop::Concat, op(s), text("ab")));
  auto bytes = codegen(tir::Tcx::new_(0), f.ret(op(s)).finish(), stdlib_imports());
  ASSERT_TRUE(bytes) << bytes.error();
  wasm::Module m = decode(*bytes);
  ASSERT_EQ(m.data.size(), 3u);
  // Each offset is the previous offset plus that literal's length: 0, then 0+2=2, then 2+1=3.
  EXPECT_EQ(m.data[0].offset, 0u);
  EXPECT_EQ(m.data[1].offset, 2u);
  EXPECT_EQ(m.data[2].offset, 3u);
  EXPECT_EQ(std::string(m.data[2].bytes.begin(), m.data[2].bytes.end()), "ab");
}

// Instruction selection for single statements: the block's code up to its
// terminator's operand.
TEST(Codegen, StatementsBecomeTheirInstructions) {
  tir::Tcx tcx = tir::Tcx::new_(0);
  Type pair = Type::tuple({Type::int_(), Type::int_()});
  Type ints = Type::array(Type::int_());
  Type closure = Type::func({Type::int_(), Type::int_()}, Type::int_());
  auto b = FunctionBuilder("f", {}, Type::int_());
  auto a = b.local(Type::int_()), c = b.local(Type::int_()), x = b.local(Type::int_());
  auto t = b.local(pair), arr = b.local(ints), g = b.local(closure);
  b.assign(x, binop(Binop::Add, op(a), op(c)));
  // Writes 5 into field 1 of the tuple, expected as struct.set on the tuple's struct type.
  b.assign(t.extend_projection({bc::ProjectionElem::field(1, Type::int_())}, Type::int_()),
           {int_(5)});
  b.assign(
      arr.extend_projection({bc::ProjectionElem::array_index(op(a), Type::int_())}, Type::int_()),
      {op(x)});
  // A call through a closure local. The expected code reads the environment (field 1) first, then
  // the arguments, then the function (field 0). That function is cast to a non-null reference to
  // the env+int+int type and called with call_ref.
  b.assign(x, call(op(g), {op(a), op(c)}));
  bc::Function f = b.ret(op(x)).finish();

  const ImportList none;
  CodegenModule module(tcx, none);
  CodegenFunc gen(module, f);
  auto block = gen.gen_block(f.body.data(0));
  ASSERT_TRUE(block) << block.error();

  uint32_t tuple_ty = module.struct_ty_idx(pair), array_ty = module.array_ty_idx(ints);
  uint32_t closure_ty = module.closure_ty_idx();
  const ValType params[] = {wasm::kStructRef, ValType::i32(), ValType::i32()};
  uint32_t func_ty = module.gen_func_ty(params, Type::int_());
  Sink expected;
  expected.local_get(a.local());
  expected.local_get(c.local());
  expected.op(wasm::Op::I32Add);
  expected.local_set(x.local());
  expected.local_get(t.local());
  expected.i32_const(5);
  expected.struct_set(tuple_ty, 1);
  expected.local_get(arr.local());
  expected.local_get(a.local());
  expected.local_get(x.local());
  expected.array_set(array_ty);
  expected.local_get(g.local());
  expected.struct_get(closure_ty, 1);
  expected.local_get(a.local());
  expected.local_get(c.local());
  expected.local_get(g.local());
  expected.struct_get(closure_ty, 0);
  expected.ref_cast(ValType::ref(wasm::HeapType::index(func_ty), false));
  expected.call_ref(func_ty);
  expected.local_set(x.local());
  // The block's code ends with its return operand, not the return instruction itself.
  expected.local_get(x.local());
  EXPECT_EQ(block->code, expected.bytes());
}

// The code of the function's first block, translated on its own.
std::vector<uint8_t> first_block_code(const bc::Function& f) {
  tir::Tcx tcx = tir::Tcx::new_(0);
  const ImportList none;
  CodegenModule module(tcx, none);
  CodegenFunc gen(module, f);
  auto block = gen.gen_block(f.body.data(0));
  if (!block) ADD_FAILURE() << block.error();
  return block ? block->code : std::vector<uint8_t>{};
}

// A branch condition used nowhere else is not stored; a unit value never is.
TEST(Codegen, ConditionsAndUnitValuesStayOnTheStack) {
  // In the reused case, block 1 also reads c, so the comparison is stored and read back instead of
  // staying only on the stack.
  for (bool reused : {false, true}) {
    auto b = FunctionBuilder("f", {}, Type::int_());
    auto a = b.local(Type::int_()), c = b.local(Type::bool_()), u = b.local(Type::unit());
    b.assign(u, alloc(bc::AllocKind::Tuple, bc::AllocLoc::Heap, {}));
    b.assign(c, binop(Binop::Lt, op(a), int_(3)));
    // Both branch targets are new blocks; block 1 returns a and block 2 returns 0.
    b.branch(op(c), b.block(), b.block()).ret(op(a), 1).ret(int_(0), 2);
    if (reused) b.assign(a, {op(c)}, 1);
    bc::Function f = b.finish();
    Sink expected;
    expected.local_get(static_cast<uint32_t>(f.locals->size())); // the unit, set at entry
    expected.drop();
    expected.local_get(a.local());
    expected.i32_const(3);
    expected.op(wasm::Op::I32LtS);
    if (reused) {
      expected.local_set(c.local());
      expected.local_get(c.local());
    }
    EXPECT_EQ(first_block_code(f), expected.bytes()) << reused;
  }
}

// A value that only the next statement reads is computed there, unless it
// can fail or that statement reads it twice.
TEST(Codegen, ValuesReadOnceByTheNextStatementAreNotStored) {
  struct Case {
    Binop def;
    bool divides_by_it, read_twice, stored;
  };
  // Each case says whether `local.set t` should appear. Add read once is forwarded. Div can fail,
  // so it is stored. A t used as the divisor is stored, and so is a t read twice.
  const Case cases[] = {{Binop::Add, false, false, false},
                        {Binop::Div, false, false, true},
                        {Binop::Add, true, false, true},
                        {Binop::Add, false, true, true}};
  for (const Case& c : cases) {
    auto b = FunctionBuilder("f", {}, Type::int_());
    auto a = b.local(Type::int_()), t = b.local(Type::int_()), x = b.local(Type::int_());
    b.assign(t, binop(c.def, op(a), int_(2)));
    b.assign(x, binop(c.divides_by_it ? Binop::Div : Binop::Mul, op(a), op(t)));
    if (c.read_twice) b.assign(x, binop(Binop::Add, op(t), op(t)));
    std::vector<uint8_t> code = first_block_code(b.ret(op(x)).finish());
    Sink store;
    store.local_set(t.local());
    // Looks for the bytes of `local.set t` anywhere in the block's code.
    bool stored = std::ranges::search(code, store.bytes()).begin() != code.end();
    EXPECT_EQ(stored, c.stored) << ast::binop_name(c.def) << c.divides_by_it << c.read_twice;
  }
  // A read that can fail moves only to the start of the next statement; a
  // callee is read twice (environment, then function) and so stays stored.
  Type fn = Type::func({}, Type::int_());
  for (bool callee : {false, true}) {
    Type ty = callee ? fn : Type::int_();
    auto b = FunctionBuilder("f", {}, Type::int_());
    auto arr = b.local(Type::array(ty)), t = b.local(ty), x = b.local(Type::int_());
    // An indexed read can fail. An int read is still not stored, but a function value is, because
    // a call reads its callee twice.
    b.assign(t, {op(arr.extend_projection({bc::ProjectionElem::array_index(int_(0), ty)}, ty))});
    b.assign(x, callee ? call(op(t), {}) : binop(Binop::Add, op(t), int_(1)));
    std::vector<uint8_t> code = first_block_code(b.ret(op(x)).finish());
    Sink store;
    store.local_set(t.local());
    EXPECT_EQ(std::ranges::search(code, store.bytes()).begin() != code.end(), callee);
  }
}

// An array literal longer than array.new_fixed takes is set element by
// element into a new array; the engine accepts both forms.
TEST(Codegen, LongArrayLiteralsAreSetElementByElement) {
  Type ints = Type::array(Type::int_());
  // Tests exactly at the limit and one past it.
  for (uint32_t n : {wasm::kMaxFixedElements, wasm::kMaxFixedElements + 1}) {
    auto b = FunctionBuilder("f", {}, ints);
    auto a = b.local(ints);
    b.assign(a, alloc(bc::AllocKind::Array, bc::AllocLoc::Heap, std::vector(n, int_(7))));
    auto bytes = codegen(tir::Tcx::new_(0), b.ret(op(a)).finish(), {});
    ASSERT_TRUE(bytes) << bytes.error();
    wasm::Module m = decode(*bytes);
    ASSERT_EQ(m.functions.size(), 1u);
    auto count = [&](wasm::Op op) {
      return std::ranges::count(m.functions[0].code, op, &wasm::Instr::op);
    };
    bool fixed = n <= wasm::kMaxFixedElements;
    // At the limit there is one array.new_fixed and no array.set. Past it there is no
    // array.new_fixed and one array.set per element.
    EXPECT_EQ(count(wasm::Op::ArrayNewFixed), fixed ? 1 : 0) << n;
    EXPECT_EQ(count(wasm::Op::ArraySet), fixed ? 0 : std::ptrdiff_t(n)) << n;
  }
}

// A function with more locals than the engine takes stays interpreted.
TEST(Codegen, TooManyLocalsAreReported) {
  auto b = FunctionBuilder("f", {}, Type::int_());
  // Declares kMaxLocals locals, and codegen is expected to refuse with the limit message.
  for (uint32_t i = 0; i < wasm::kMaxLocals; ++i)
    b.local(Type::int_());
  auto bytes = codegen(tir::Tcx::new_(0), b.ret(int_(0)).finish(), {});
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error(), "more than 50000 locals");
}

// Operators without an engine instruction call a host helper, each imported
// once; objects compare by identity, and values of an empty struct are equal.
TEST(Codegen, OperatorsWithoutAnInstructionCallImportedHelpers) {
  tir::Tcx tcx = tir::Tcx::new_(0);
  Symbol e = Symbol::new_("E");
  tcx.globals.structs[e] = {};
  Type pair = Type::tuple({Type::int_(), Type::int_()}), empty = Type::struct_(e);
  // Parameter 0 is the environment, so param(1) to param(4) are int, float, the pair and the empty
  // struct.
  auto b = FunctionBuilder("f", {Type::int_(), Type::float_(), pair, empty}, Type::bool_());
  auto n = b.local(Type::int_()), x = b.local(Type::float_()), r = b.local(Type::bool_());
  b.assign(n, binop(Binop::Exp, op(b.param(1)), int_(3)));
  // A second int exponent, which must not add a second import.
  b.assign(n, binop(Binop::Exp, op(n), op(n)));
  b.assign(x, binop(Binop::Rem, op(b.param(2)), float_(2)));
  b.assign(r, binop(Binop::Neq, text("a"), text("b")));
  // The tuple equality and the empty-struct inequality add no helper import; only three helper
  // names are expected, in the order of their first use.
  b.assign(r, binop(Binop::Eq, op(b.param(3)), op(b.param(3))));
  b.assign(r, binop(Binop::Neq, op(b.param(4)), op(b.param(4))));
  auto bytes = codegen(tcx, b.ret(op(r)).finish(), stdlib_imports());
  ASSERT_TRUE(bytes) << bytes.error();
  wasm::Module m = decode(*bytes);
  std::vector<std::string> helpers;
  for (const auto& import : m.imports)
    if (import.module == kOpHelperModule) helpers.push_back(import.name);
  EXPECT_EQ(helpers, (std::vector<std::string>{"int_exp", "float_rem", "string_neq"}));
}

// Constructs without a translation leave the function interpreted, also when
// the operand they start with is forwarded from the statement before and
// they are forwarded into the return or the branch.
TEST(Codegen, UntranslatableConstructsAreReported) {
  struct Case {
    Type ty;
    bc::Operand first; // the operand the construct reads first
    std::function<bc::Rvalue(bc::Operand)> rvalue;
    const char* reason;
  };
  // Builds an rvalue that takes the operand under test as its left side.
  auto with = [](Binop o, bc::Operand right) {
    return [o, right](bc::Operand left) { return binop(o, std::move(left), right); };
  };
  // Each case gives a result type, the operand read first, the construct and the exact error text.
  const Case cases[] = {
      {Type::bool_(), flag(true), with(Binop::Lt, flag(false)), "operator Lt on bool"},
      {Type::int_(), float_(1),
       [](bc::Operand op) -> bc::Rvalue {
         return {bc::Rvalue::Cast{std::move(op), Type::int_()}};
       },
       "cast float as int"},
      {Type::func({}, Type::int_()), int_(1),
       [](bc::Operand op) -> bc::Rvalue {
         return {bc::Rvalue::Closure{Symbol::new_("later"), {std::move(op)}}};
       },
       "reference to later, not yet known"},
  };
  enum Shape { Alone, IntoReturn, IntoBranch };
  for (const Case& c : cases)
    for (Shape shape : {Alone, IntoReturn, IntoBranch}) {
      // Only a bool result can feed a branch, so the branch shape is skipped for the other cases.
      if (shape == IntoBranch && !c.ty.is<kind::Bool>()) continue;
      auto b = FunctionBuilder("f", {}, c.ty);
      bc::Operand first = c.first;
      if (shape != Alone) {
        auto t = b.local(first.ty());
        // Puts the first operand in a temporary the statement before, so the construct reads a
        // value forwarded from it.
        b.assign(t, {first});
        first = op(t);
      }
      auto x = b.local(c.ty);
      b.assign(x, c.rvalue(first));
      // The construct's result goes straight into a branch or a return, so it may be forwarded
      // there as well.
      if (shape == IntoBranch)
        b.branch(op(x), b.block(), b.block()).ret(flag(true), 1).ret(flag(false), 2);
      else
        b.ret(op(x));
      auto bytes = codegen(tir::Tcx::new_(0), b.finish(), stdlib_imports());
      ASSERT_FALSE(bytes) << c.reason << shape;
      EXPECT_EQ(bytes.error(), c.reason) << shape;
    }
}

} // namespace
} // namespace orvel::rt
