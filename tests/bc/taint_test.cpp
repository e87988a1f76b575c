/*
 * Tests the taint checker on small bytecode programs made with FunctionBuilder. Each case builds
 * its callees plus a `main`, runs taint::analyze, and compares the span of the reported statement
 * with the span the builder returned for the call expected to be flagged; nullopt stands for "no
 * report". The table in Flows covers these paths: direct use, arithmetic, a host conversion, tuple
 * fields, array elements, callees, closures and a callee writing through its parameter. Separate
 * tests cover implicit flow through a branch, termination on mutual recursion, code unreachable
 * from main, the diagnostic's wording and the trace log.
 */
#include "bc/analyze.h"
#include "bc/taint/checker.h"
#include "builder.h"
#include "utils/log.h"

#include <gtest/gtest.h>

#include <functional>

namespace orvel::bc::taint {
namespace {

using namespace testing;
using ast::Binop;

// A two-int tuple, used by the cases that tell a secret field apart from a clean one.
const Type pair = Type::tuple({int_, int_});
// Names the function "s", the same name secure_source builds, so calls through this operand reach
// the annotated source. Operand types here leave out the leading unit environment parameter that
// FunctionBuilder signatures list first.
const Operand secret = fn("s", Type::func({}, int_));
// No Function named println or int_to_string is built anywhere in this file, so calls to them
// reach no body in the analysed program.
const Operand println = fn("println", Type::func({Type::string()}, unit));
const Operand to_string = fn("int_to_string", Type::func({int_}, Type::string()));

// fn s() -> int, annotated "secure".
Function secure_source() {
  // Parameter 0 is the unit environment; the source takes no other argument.
  FunctionBuilder fb("s", {unit}, int_);
  // The "secure" annotation is what makes this function a secret source; Function::secure()
  // matches annotation names exactly.
  fb.annotate("secure");
  // The returned constant has no meaning of its own. The taint comes from the annotation, not from
  // the value.
  fb.ret(fb.block(), cint(42));
  return fb.build();
}

// fn name(p: ty) -> ty { p }
Function identity(const char* name, Type ty) {
  FunctionBuilder fb(name, {unit, ty}, ty);
  // Parameter 1 is the real argument, because parameter 0 is the environment.
  fb.ret(fb.block(), op(fb.param(1)));
  return fb.build();
}

// A program and the span of the call expected to be reported, if any.
struct Built {
  std::vector<Function> functions;
  // Holds the span of the statement whose report is expected, or nullopt when the analysis must
  // succeed.
  std::optional<Span> flagged;
};

// `main` made by `body` on its single block, after the given functions.
Built with_main(std::vector<Function> functions,
                const std::function<std::optional<Span>(FunctionBuilder&, BasicBlockIdx)>& body) {
  // The body callback fills the single block, and the return is appended after its statements.
  // main is pushed last, after every helper function.
  FunctionBuilder fb("main", {unit}, unit);
  BasicBlockIdx bb = fb.block();
  // fb.assign returns the Span of the statement it adds, which is how a body names the call it
  // expects to be reported.
  std::optional<Span> flagged = body(fb, bb);
  fb.ret(bb, cint(0));
  functions.push_back(fb.build());
  return {std::move(functions), flagged};
}

// Turns the analysis result into the value compared with Built::flagged: nullopt on success,
// otherwise the error's span.
std::optional<Span> check(std::vector<Function> functions) {
  Program program{std::move(functions)};
  tir::Tcx tcx;
  auto result = taint::analyze(tcx, program);
  // A truthy result means no insecure flow was found.
  if (result) return std::nullopt;
  return result.error().span;
}

TEST(Taint, Flows) {
  using Builder = FunctionBuilder;
  struct Case {
    const char* name;
    std::function<Built()> build;
  };
  // Each case's lambda builds both the program and its expectation, so the flagged span always
  // comes from the same builder that made the program.
  std::vector<Case> cases{
      {"direct",
       [] {
         return with_main({secure_source()}, [](Builder& fb, BasicBlockIdx bb) {
           Place x = fb.local(int_), r = fb.local(unit);
           fb.assign(bb, x, call(secret, {}));
           return fb.assign(bb, r, call(println, {op(x)}));
         });
       }},
      {"through a host conversion",
       [] {
         return with_main({secure_source()}, [](Builder& fb, BasicBlockIdx bb) {
           Place x = fb.local(int_), y = fb.local(int_), z = fb.local(Type::string());
           Place r = fb.local(unit);
           fb.assign(bb, x, call(secret, {}));
           // Adding a constant keeps the taint: y is derived from x, and the conversion result z
           // is then printed.
           fb.assign(bb, y, binop(Binop::Add, op(x), cint(1)));
           fb.assign(bb, z, call(to_string, {op(y)}));
           return fb.assign(bb, r, call(println, {op(z)}));
         });
       }},
      {"overwritten before printing, still reported",
       [] {
         return with_main({secure_source()}, [](Builder& fb, BasicBlockIdx bb) {
           Place x = fb.local(int_), r = fb.local(unit);
           fb.assign(bb, x, call(secret, {}));
           // The secret is overwritten by a constant before printing, yet the case expects a
           // report, so taint on a local is not cleared by a later assignment.
           fb.assign(bb, x, use(cint(1)));
           return fb.assign(bb, r, call(println, {op(x)}));
         });
       }},
      {"the secret field of a tuple",
       [] {
         return with_main({secure_source()}, [](Builder& fb, BasicBlockIdx bb) {
           Place x = fb.local(int_), t = fb.local(pair), y = fb.local(int_), r = fb.local(unit);
           fb.assign(bb, x, call(secret, {}));
           fb.assign(bb, t, alloc(AllocKind::Tuple, {op(x), cint(1)}));
           // Field 0 holds the secret, so reading it and printing it is flagged.
           fb.assign(bb, y, use(op(Builder::field(t, 0))));
           return fb.assign(bb, r, call(println, {op(y)}));
         });
       }},
      {"the clean field of a tuple",
       [] {
         return with_main({secure_source()}, [](Builder& fb, BasicBlockIdx bb) {
           Place x = fb.local(int_), t = fb.local(pair), y = fb.local(int_), r = fb.local(unit);
           fb.assign(bb, x, call(secret, {}));
           fb.assign(bb, t, alloc(AllocKind::Tuple, {op(x), cint(1)}));
           // Field 1 holds the constant 1, and the case expects no report: taint is tracked per
           // tuple field.
           fb.assign(bb, y, use(op(Builder::field(t, 1))));
           fb.assign(bb, r, call(println, {op(y)}));
           return std::nullopt;
         });
       }},
      {"any element of an array with a secret element",
       [] {
         return with_main({secure_source()}, [](Builder& fb, BasicBlockIdx bb) {
           Place x = fb.local(int_), a = fb.local(Type::array(int_)), y = fb.local(int_);
           Place r = fb.local(unit);
           fb.assign(bb, x, call(secret, {}));
           fb.assign(bb, a, alloc(AllocKind::Array, {cint(1), op(x)}));
           // Index 0 holds the constant, yet a report is expected, so one secret element taints
           // every element read from the array.
           fb.assign(bb, y, use(op(Builder::index(a, cint(0)))));
           return fb.assign(bb, r, call(println, {op(y)}));
         });
       }},
      {"through a callee returning its parameter",
       [] {
         return with_main({secure_source(), identity("id", int_)},
                          [](Builder& fb, BasicBlockIdx bb) {
                            Place x = fb.local(int_), y = fb.local(int_), r = fb.local(unit);
                            fb.assign(bb, x, call(secret, {}));
                            // The identity callee returns its parameter, so the secret reaches y
                            // through the call.
                            fb.assign(bb, y, call(fn("id", Type::func({int_}, int_)), {op(x)}));
                            return fb.assign(bb, r, call(println, {op(y)}));
                          });
       }},
      {"a callee called through a local with a clean argument",
       [] {
         return with_main({secure_source(), identity("id", int_)},
                          [](Builder& fb, BasicBlockIdx bb) {
                            Place x = fb.local(int_), g = fb.local(Type::func({int_}, int_));
                            Place y = fb.local(int_), r = fb.local(unit);
                            fb.assign(bb, x, call(secret, {}));
                            fb.assign(bb, g, closure("id", {}));
                            // The closure is called with the constant 1, not x, so y stays clean
                            // even though a secret exists in main.
                            fb.assign(bb, y, call(op(g), {cint(1)}));
                            fb.assign(bb, r, call(println, {op(y)}));
                            return std::nullopt;
                          });
       }},
      {"a callee storing the secret into a field of its tuple parameter",
       [] {
         FunctionBuilder put("put", {unit, pair}, unit);
         BasicBlockIdx b0 = put.block();
         Place u = put.local(unit);
         // put writes the secret into field 0 of the tuple passed in, so the caller's t.0 becomes
         // tainted after the call.
         put.assign(b0, Builder::field(put.param(1), 0), call(secret, {}));
         put.assign(b0, u, alloc(AllocKind::Tuple, {}));
         put.ret(b0, op(u));
         return with_main({secure_source(), put.build()}, [](Builder& fb, BasicBlockIdx bb) {
           Place t = fb.local(pair), u = fb.local(unit), y = fb.local(int_), z = fb.local(int_);
           Place r = fb.local(unit);
           fb.assign(bb, t, alloc(AllocKind::Tuple, {cint(1), cint(2)}));
           fb.assign(bb, u, call(fn("put", Type::func({pair}, unit)), {op(t)}));
           // Field 1 is still clean after put, so this first println is not the expected report.
           fb.assign(bb, y, use(op(Builder::field(t, 1))));
           fb.assign(bb, r, call(println, {op(y)}));
           fb.assign(bb, z, use(op(Builder::field(t, 0))));
           // Only the second println, which prints the field put overwrote, is the expected
           // report.
           return fb.assign(bb, r, call(println, {op(z)}));
         });
       }},
      {"a closure with captured values",
       [] {
         // fn get(env: (int,)) -> int { env.0 }
         FunctionBuilder get("get", {Type::tuple({int_})}, int_);
         // get's only parameter is its environment tuple, and it returns the first captured value.
         get.ret(get.block(), op(Builder::field(get.param(0), 0)));
         return with_main({secure_source(), get.build()}, [](Builder& fb, BasicBlockIdx bb) {
           Place x = fb.local(int_), g = fb.local(Type::func({}, int_));
           Place y = fb.local(int_), r = fb.local(unit);
           fb.assign(bb, x, call(secret, {}));
           // Capturing x into the closure environment carries the secret to get's result.
           fb.assign(bb, g, closure("get", {op(x)}));
           fb.assign(bb, y, call(op(g), {}));
           return fb.assign(bb, r, call(println, {op(y)}));
         });
       }},
      {"the later of two flagged calls",
       [] {
         return with_main({secure_source()}, [](Builder& fb, BasicBlockIdx bb) {
           Place x = fb.local(int_), r = fb.local(unit);
           fb.assign(bb, x, call(secret, {}));
           fb.assign(bb, r, call(println, {op(x)}));
           // Both printlns leak, but the expected span is the later one.
           return fb.assign(bb, r, call(println, {op(x)}));
         });
       }},
  };
  // A failing case prints its name, so the table can be read through one test.
  for (auto& c : cases) {
    Built built = c.build();
    EXPECT_EQ(check(std::move(built.functions)), built.flagged) << c.name;
  }
}

// The then block prints only a constant. It is still expected to be reported, because whether it
// runs depends on a comparison with the secret.
TEST(Taint, ImplicitFlowThroughACondition) {
  FunctionBuilder fb("main", {unit}, unit);
  Place x = fb.local(int_), c = fb.local(Type::bool_()), r = fb.local(unit);
  // entry branches on c to then or other, and both jump to join, which returns.
  BasicBlockIdx entry = fb.block(), then = fb.block(), other = fb.block(), join = fb.block();
  fb.assign(entry, x, call(secret, {}));
  fb.assign(entry, c, binop(Binop::Gt, op(x), cint(0)));
  fb.branch(entry, op(c), then, other);
  Span printed = fb.assign(then, r, call(println, {cstr("hi")}));
  fb.jump(then, join);
  fb.jump(other, join);
  fb.ret(join, cint(0));
  EXPECT_EQ(check({secure_source(), fb.build()}), printed);
}

// fn f(p) { g(p) } and fn g(p) { f(p) }: each call into the function under
// analysis follows the generic rule.
TEST(Taint, MutualRecursionEnds) {
  // Builds `fn name(env, p) -> int { callee(p) }`, so f and g call each other with no base case.
  auto caller = [](const char* name, const char* callee) {
    FunctionBuilder fb(name, {unit, int_}, int_);
    Place y = fb.local(int_);
    BasicBlockIdx bb = fb.block();
    fb.assign(bb, y, call(fn(callee, Type::func({int_}, int_)), {op(fb.param(1))}));
    fb.ret(bb, op(y));
    return fb.build();
  };
  Built built = with_main({secure_source(), caller("f", "g"), caller("g", "f")},
                          [](FunctionBuilder& fb, BasicBlockIdx bb) {
                            Place x = fb.local(int_), y = fb.local(int_), r = fb.local(unit);
                            fb.assign(bb, x, call(secret, {}));
                            fb.assign(bb, y, call(fn("f", Type::func({int_}, int_)), {op(x)}));
                            // y comes from the secret through the f/g cycle, and the analysis is
                            // expected both to stop and to flag this print.
                            return fb.assign(bb, r, call(println, {op(y)}));
                          });
  EXPECT_EQ(check(std::move(built.functions)), built.flagged);
}

TEST(Taint, UncheckedPrograms) {
  // Printing a secret in a function main never calls, or without main.
  FunctionBuilder leak("leak", {unit}, unit);
  Place x = leak.local(int_), r = leak.local(unit);
  BasicBlockIdx bb = leak.block();
  leak.assign(bb, x, call(secret, {}));
  leak.assign(bb, r, call(println, {op(x)}));
  leak.ret(bb, op(r));
  // Without a main, nothing is reported, even though leak prints the secret.
  EXPECT_EQ(check({secure_source(), leak.build()}), std::nullopt);
  // With a main that never calls leak, the leak still goes unreported.
  Built uncalled = with_main({secure_source(), leak.build()},
                             [](FunctionBuilder&, BasicBlockIdx) { return std::nullopt; });
  EXPECT_EQ(check(std::move(uncalled.functions)), std::nullopt);
}

// Goes through bc::analyze instead of taint::analyze and checks the diagnostic's text and its
// single label.
TEST(Taint, ReportCarriesTheLabel) {
  Built built = with_main({secure_source()}, [](FunctionBuilder& fb, BasicBlockIdx bb) {
    Place x = fb.local(int_), r = fb.local(unit);
    fb.assign(bb, x, call(secret, {}));
    return fb.assign(bb, r, call(println, {op(x)}));
  });
  Program program{std::move(built.functions)};
  tir::Tcx tcx;
  auto result = bc::analyze(tcx, program);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "insecure flow detected");
  ASSERT_EQ(result.error().labels.size(), 1u);
  EXPECT_EQ(result.error().labels[0].text, "flowing to here");
  // The label starts where the flagged statement's span starts and has length 1.
  EXPECT_EQ(result.error().labels[0].offset, built.flagged->start);
  EXPECT_EQ(result.error().labels[0].length, 1u);
}

TEST(Taint, TraceRecords) {
  // y is never printed, so the analysis succeeds and only its trace output is inspected.
  Built built = with_main(
      {secure_source(), identity("id", int_), identity("tag", Type::struct_(Symbol::new_("S")))},
      [](FunctionBuilder& fb, BasicBlockIdx bb) {
        Place x = fb.local(int_), y = fb.local(int_);
        fb.assign(bb, x, call(secret, {}));
        fb.assign(bb, y, call(fn("id", Type::func({int_}, int_)), {op(x)}));
        return std::nullopt;
      });
  Program program{std::move(built.functions)};
  tir::Tcx tcx;
  // Registers struct S with one int field, so the "tag" function's parameter type can be resolved.
  tcx.globals.structs[Symbol::new_("S")] = {int_};
  // Turns on trace logging for the orvel::bc target while stderr is captured.
  log::set_filter("orvel::bc=trace");
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(taint::analyze(tcx, program));
  std::string records = ::testing::internal::GetCapturedStderr();
  // Resets the filter so that later tests do not log.
  log::set_filter("");
  // Each text only has to appear somewhere in the captured output, in any order.
  for (const char* text : {"Calling id", "  tainted: {x1}", "Applying taint summary of id",
                           "  ret --> x3", "  Allocation domain:", "  MemLoc domain:", "θ = {"})
    EXPECT_NE(records.find(text), std::string::npos) << text;
}

} // namespace
} // namespace orvel::bc::taint
