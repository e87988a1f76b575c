/*
 * Checks Module::compile against the shared samples and against modules assembled here with
 * Encoder and Sink. Valid samples must compile, and invalid samples must fail with a message
 * containing each sample's expected text. Truncated, altered and random input must come back as
 * either a module or an error. Oversized counts and local declarations must be refused with exact
 * messages. A decoded body's instruction list must carry its resolved stack heights, links,
 * arities and dead flags.
 */
#include "samples.h"

#include "wasm/encoder.h"
#include "wasm/engine.h"
#include "wasm/module.h"

#include <gtest/gtest.h>
#include <random>

namespace orvel::wasm {
namespace {

TEST(Decode, ValidSamplesCompile) {
  Engine engine;
  for (const samples::Sample& s : samples::valid()) {
    auto m = Module::compile(engine, s.bytes);
    // gtest builds the streamed text only when the expectation fails, so m.error() is read only
    // for a module that did not compile.
    EXPECT_TRUE(m.has_value()) << s.name << ": " << m.error().message;
  }
}

TEST(Decode, InvalidAndUnsupportedSamplesAreRejected) {
  Engine engine;
  // The list holds both kinds of rejected samples: those in invalid() and those from
  // rejected_by_us_only(). Each one must fail to compile, and its message must contain the
  // sample's error text.
  auto cases = samples::invalid();
  for (samples::Sample& s : samples::rejected_by_us_only())
    cases.push_back(std::move(s));
  for (const samples::Sample& s : cases) {
    auto m = Module::compile(engine, s.bytes);
    ASSERT_FALSE(m.has_value()) << s.name;
    EXPECT_NE(m.error().message.find(s.error), std::string::npos)
        << s.name << ": " << m.error().message;
  }
}

TEST(Decode, ErrorsNameTheFunctionInstructionAndOffset) {
  Engine engine;
  Encoder e;
  // Both functions share this one type, with no parameters and no results.
  uint32_t t = e.func_type({}, {});
  Sink ok, bad;
  ok.end();
  // The i32 and f32 operands make the i32.add below fail validation. Counting from zero inside
  // function 1 (ok is function 0), that is instruction 2, as the expected message says.
  bad.i32_const(1);
  bad.f32_const(2);
  bad.op(Op::I32Add);
  bad.drop();
  bad.end();
  e.function(t, {}, ok.bytes());
  e.function(t, {}, bad.bytes());
  auto m = Module::compile(engine, e.finish());
  ASSERT_FALSE(m);
  EXPECT_TRUE(m.error().message.starts_with("function 1, instruction 2 (i32.add) at byte "))
      << m.error().message;
}

// Every prefix of a valid module (some end between sections and are valid),
// and every byte changed to a few values, must give an error or a module,
// never a crash or a hang.
TEST(Decode, DamagedInputIsHandled) {
  Engine engine;
  // The lengths run from 0 through size - 1 and never reach the whole module. Results are thrown
  // away, so the test only requires each compile to return.
  for (const samples::Sample& s : samples::valid())
    for (size_t n = 0; n < s.bytes.size(); ++n)
      (void)Module::compile(engine, std::span<const uint8_t>(s.bytes.data(), n));
  // The index depends on the order of samples::valid(), so inserting a sample before it changes
  // which module gets mutated.
  std::vector<uint8_t> bytes = samples::valid()[5].bytes; // gc
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Six replacement values per position make 6 × size compiles of single-byte mutants.
    for (uint8_t v : {0x00, 0x01, 0x40, 0x7f, 0x80, 0xff}) {
      std::vector<uint8_t> changed = bytes;
      changed[i] = v;
      (void)Module::compile(engine, changed);
    }
  }
  // The fixed seed 7 makes the 2000 random tails the same on every run.
  std::mt19937 rng(7);
  for (int round = 0; round < 2000; ++round) {
    std::vector<uint8_t> noise = {0x00, 0x61, 0x73, 0x6D, 0x01, 0x00, 0x00, 0x00};
    for (int k = 0; k < 40; ++k)
      noise.push_back(uint8_t(rng()));
    (void)Module::compile(engine, noise);
  }
}

// Counts are checked against the remaining bytes before anything is made.
TEST(Decode, HugeCountsAreRejectedEarly) {
  Engine engine;
  // The expected message puts the count at byte 10 with 0 bytes left, so the count must be
  // compared to what remains before anything is allocated for 4294967295 functions.
  std::vector<uint8_t> bytes = {0x00, 0x61, 0x73, 0x6D, 0x01, 0x00, 0x00, 0x00,
                                0x03, 0x05, 0xff, 0xff, 0xff, 0xff, 0x0f};
  auto m = Module::compile(engine, bytes);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message,
            "at byte 10: function count 4294967295 exceeds the remaining 0 bytes");
}

// Run-length encoded locals expand to a bounded number per function and per
// module.
TEST(Decode, LocalDeclarationsAreBounded) {
  Engine engine;
  Sink body;
  body.end();
  // Builds `functions` copies of the empty body, each declaring `locals` i32 locals, and returns
  // the compile result.
  auto module = [&](uint32_t functions, uint32_t locals) {
    Encoder e;
    uint32_t t = e.func_type({}, {});
    for (uint32_t i = 0; i < functions; ++i)
      e.function(t, std::vector<ValType>(locals, ValType::i32()), body.bytes());
    return Module::compile(engine, e.finish());
  };
  // 50001 is one more than the per-function limit named in the message.
  auto one = module(1, 50001);
  ASSERT_FALSE(one);
  // The text up to the first colon and the space after it is cut off, so only the part after the
  // offset prefix is compared.
  EXPECT_EQ(one.error().message.substr(one.error().message.find(':') + 2),
            "function 0: more than 50000 locals");
  // Each function stays at the 50000 limit, but 100 × 50000 = 5,000,000 exceeds the module limit
  // of 4194304.
  auto many = module(100, 50000);
  ASSERT_FALSE(many);
  EXPECT_NE(many.error().message.find("the module declares more than 4194304 locals"),
            std::string::npos);
  // 80 × 50000 = 4,000,000 stays under 4194304, so the same shape compiles.
  EXPECT_TRUE(module(80, 50000));
}

// block (result i32) ; i32.const 1 ; br 0 ; i32.add ; end ; loop ; br 0 ; end
TEST(Decode, InstructionListResolvesTargetsAndHeights) {
  Engine engine;
  Encoder e;
  uint32_t t = e.func_type({}, std::vector{ValType::i32()});
  Sink s;
  s.block(ValType::i32());
  s.i32_const(1);
  s.br(0);
  s.op(Op::I32Add);
  s.end();
  s.loop({});
  s.br(0);
  s.end();
  s.end();
  e.function(t, {}, s.bytes());
  auto m = Module::compile(engine, e.finish());
  ASSERT_TRUE(m) << m.error().message;
  const std::vector<Instr>& code = m->functions[0].code;
  // Eight instructions come from the Sink calls before the last end, and the ninth is the
  // function's own end.
  ASSERT_EQ(code.size(), 9u);
  // link: an opener's end, an end's opener, a branch's target (its depth is
  // 0 in each); value: a constant's.
  struct Row {
    Op op;
    uint32_t height, link;
    uint8_t arity;
    bool dead;
  };
  // The br at index 2 sits at height 1 after the constant and targets the block at 0. The i32.add
  // after it is unreachable, so it is dead and at height 0. The loop's br and end both link to
  // index 5. The function's final end has no opener, hence kNoIndex.
  const Row rows[] = {
      {Op::Block, 0, 4, 1, false}, {Op::I32Const, 0, 1, 0, false}, {Op::Br, 1, 0, 1, false},
      {Op::I32Add, 0, 0, 0, true}, {Op::End, 1, 0, 1, false},      {Op::Loop, 1, 7, 0, false},
      {Op::Br, 1, 5, 0, false},    {Op::End, 1, 5, 0, false},      {Op::End, 1, kNoIndex, 1, false},
  };
  for (size_t i = 0; i < code.size(); ++i) {
    const Row& r = rows[i];
    const Instr& in = code[i];
    EXPECT_EQ(in.op, r.op) << i;
    EXPECT_EQ(in.height, r.height) << i;
    if (in.is_opener()) {
      EXPECT_EQ(in.end(), r.link) << i;
    }
    if (in.op == Op::End) {
      EXPECT_EQ(in.opener(), r.link) << i;
    }
    if (in.is_branch()) {
      EXPECT_EQ(in.depth(), 0u) << i;
      EXPECT_EQ(in.target(), r.link) << i;
    }
    if (in.op == Op::I32Const) {
      // For a constant, the link column holds its value, 1.
      EXPECT_EQ(in.i32(), int32_t(r.link)) << i;
    }
    EXPECT_EQ(in.arity, r.arity) << i;
    EXPECT_EQ(in.dead, r.dead) << i;
  }
  // At most one value, the block's i32, is ever on the operand stack.
  EXPECT_EQ(m->functions[0].max_height, 1u);
}

TEST(Decode, ModuleParts) {
  Engine engine;
  auto m = Module::compile(engine, samples::valid()[7].bytes); // codegen_shape
  ASSERT_TRUE(m) << m.error().message;
  ASSERT_EQ(m->imports.size(), 2u);
  EXPECT_EQ(m->imports[0].module, "host");
  EXPECT_EQ(m->imports[0].name, "alloc_string");
  EXPECT_EQ(m->imports[1].type, m->functions[0].type);
  ASSERT_EQ(m->exports.size(), 2u);
  EXPECT_EQ(m->exports[0].name, "count");
  EXPECT_EQ(m->exports[0].index, 2u);
  EXPECT_EQ(m->exports[1].kind, ExternKind::Memory);
  EXPECT_EQ(m->declared, std::vector<uint32_t>{1});
  ASSERT_EQ(m->data.size(), 2u);
  EXPECT_EQ(m->data[1].offset, 2u);
  EXPECT_EQ(m->data[1].bytes, std::vector<uint8_t>{'x'});
  ASSERT_TRUE(m->memory);
  EXPECT_EQ(m->memory->min, 1u);
  EXPECT_FALSE(m->memory->max);
  EXPECT_EQ(m->functions[0].locals.size(), 4u);
}

} // namespace
} // namespace orvel::wasm
