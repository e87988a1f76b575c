/*
 * Checks the JSON form of lowered programs and the writing of dump files. Two hand-built typed
 * programs are lowered and their JSON text is compared with stored files, and the same text must
 * come out whatever number of worker threads lowering gets. file_stem and dump_ir are then checked
 * inside a fixture that runs each test in its own temporary working directory. A dump lands there
 * under the source's stem plus a suffix and replaces any older file. A directory in the way, a
 * full device or a read-only directory each come back as an error value.
 */
#include "bc/dump.h"
#include "bc/json.h"
#include "bc/lower.h"
#include "tir_builder.h"
#include "utils/json.h"

#include <gtest/gtest.h>

#include "files.h"
#include <tbb/task_arena.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace orvel::bc {
namespace {

using namespace test;
using ast::Binop;
namespace fs = std::filesystem;

// Each call uses a fresh writer and moves its buffer out, so every call gives its own string.
std::string json_text(const Program& program) {
  utils::JsonWriter out;
  write_json(out, program);
  return std::move(out.text());
}

// A function of every rvalue and terminator kind that lowering makes.
tir::Program everything() {
  Type int_t = Type::int_(), float_t = Type::float_(), floats = Type::array(float_t);
  Type pair = Type::tuple({int_t, floats});
  Type fn = Type::func({unit(), float_t}, float_t);
  auto cast = make({x::Cast{box(var("i", int_t)), float_t}}, float_t);
  // The copied array holds the float constant, with length 3 given as the second operand; it
  // becomes field 1 of the tuple p.
  auto copy =
      make({x::ArrayCopy{box(make({x::Const{ast::Const{0.1f}}}, float_t)), box(int_(3))}}, floats);
  auto closure = make({x::Closure{Symbol::new_("g"), list(unit_value())}}, fn);
  // Field 1 of p is both the assignment target, indexed by i, and the value read in the else arm,
  // so projection and indexing show up as a place and as an rvalue.
  tir::Expr body = let(
      "p", tuple(list(int_(1), std::move(copy)), pair),
      seq(assign(index(project(var("p", pair), 1, floats), var("i", int_t), float_t),
                 std::move(cast)),
          let("h", std::move(closure),
              if_(binop(Binop::Lt, var("i", int_t), int_(2), Type::bool_()),
                  call(var("h", fn), list(make({x::Const{ast::Const{1.0f}}}, float_t)), float_t),
                  index(project(var("p", pair), 1, floats), var("i", int_t), float_t)))));
  tir::Function f = func("main", {{"i", int_t}}, float_t, std::move(body));
  // Two annotations, so the output carries a non-empty annotation list.
  f.annots = {{"jit"}, {"secure"}};
  tir::Program program;
  program.functions.push_back(std::move(f));
  return program;
}

tir::Program constant() {
  tir::Program program;
  program.functions.push_back(func("five", {}, Type::int_(), int_(5)));
  // The string holds a double quote, which the JSON writer has to escape.
  program.functions.push_back(
      func("text", {}, Type::string(),
           make({x::Const{ast::Const{std::string("a\"b")}}}, Type::string())));
  return program;
}

TEST(Json, GoldenFiles) {
  struct Case {
    const char* name;
    tir::Program program;
  };
  std::vector<Case> cases;
  cases.push_back({"constant", constant()});
  cases.push_back({"everything", everything()});
  tir::Tcx tcx;
  // Only the presence of the variable counts, not its value; when set, each stored file is
  // rewritten before the comparison, which then passes trivially.
  bool regenerate = std::getenv("ORVEL_REGENERATE_GOLDEN") != nullptr;
  for (Case& c : cases) {
    fs::path golden = fs::path(ORVEL_BC_GOLDEN_DIR) / (std::string(c.name) + ".json");
    // lower consumes the case's program, and one tcx serves both cases.
    std::string actual = json_text(lower(tcx, std::move(c.program)));
    // Binary mode avoids newline translation, so the file holds exactly the bytes compared.
    if (regenerate) std::ofstream(golden, std::ios::binary) << actual;
    EXPECT_EQ(actual, test_support::read_file(golden)) << c.name;
  }
}

TEST(Json, SameDumpWhateverTheNumberOfWorkers) {
  // Built anew for each dump because lower consumes it: odd i adds the one function of
  // everything() and even i the two of constant(), so 150 + 300 = 450 functions.
  auto program = [] {
    tir::Program p;
    for (int i = 0; i < 300; ++i)
      for (auto& f : (i % 2 ? everything() : constant()).functions)
        p.functions.push_back(std::move(f));
    return p;
  };
  tir::Tcx tcx;
  auto dump_with = [&](int workers) {
    // The arena limits lower to the given number of threads while execute runs, so the three dumps
    // differ only in parallelism.
    tbb::task_arena arena(workers);
    return arena.execute([&] { return json_text(lower(tcx, program())); });
  };
  std::string one = dump_with(1);
  // Matching the single-worker text shows the output order does not depend on how the work was
  // split.
  EXPECT_EQ(one, dump_with(4));
  EXPECT_EQ(one, dump_with(8));
}

TEST(Dump, FileStems) {
  struct Case {
    const char* path;
    const char* stem;
  };
  // The stem is the last path component minus its last extension: "a.b.c" loses only ".c", a name
  // that starts with a dot keeps it, a trailing dot is dropped, and a dot in a directory name has
  // no effect.
  for (auto c : std::vector<Case>{{"prog", "prog"},
                                  {"a.b.c", "a.b"},
                                  {".hidden", ".hidden"},
                                  {"prog.", "prog"},
                                  {"examples/prog.src", "prog"},
                                  {"dir.d/x\xff.src", "x\xef\xbf\xbd"}})
    EXPECT_EQ(file_stem(c.path), c.stem) << c.path;
}

// Runs each test in a fresh working directory.
class DumpDir : public ::testing::Test {
protected:
  void SetUp() override {
    // The process id keeps test processes apart, and remove_all first clears anything a run that
    // stopped before TearDown left behind.
    dir_ = fs::temp_directory_path() / ("orvel-dump-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    old_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(old_);
    // Gives the owner full rights on the directory again so that remove_all can delete what is
    // inside.
    fs::permissions(dir_, fs::perms::owner_all);
    fs::remove_all(dir_);
  }
  // A fresh tcx for each call; the constant program lowers to the two functions five and text.
  Program program() { return lower(tir::Tcx{}, constant()); }

  fs::path dir_, old_;
};

TEST_F(DumpDir, WritesIntoTheWorkingDirectoryAndOverwrites) {
  // A 20000-byte file, longer than the dump, shows that the file is truncated and not just
  // overwritten at its start.
  std::ofstream("prog.bc-unopt.json") << std::string(20000, 'x');
  Program p = program();
  // Only the stem prog and the suffix name the file; the examples directory of the source path
  // plays no part.
  ASSERT_TRUE(dump_ir(p, "examples/prog.src", "bc-unopt"));
  EXPECT_EQ(test_support::read_file("prog.bc-unopt.json"), json_text(p));
  EXPECT_FALSE(fs::exists("examples"));
}

TEST_F(DumpDir, FailuresAreErrorValues) {
  Program p = program();
  // A directory with the exact name of the dump file makes opening it fail.
  fs::create_directory("prog.bc-opt.json");
  auto in_the_way = dump_ir(p, "prog.src", "bc-opt");
  ASSERT_FALSE(in_the_way);
  EXPECT_EQ(in_the_way.error().debug(),
            "Os { code: 21, kind: IsADirectory, message: \"Is a directory\" }");

  // A write that fails at the end of a short dump is still reported.
  fs::create_symlink("/dev/full", "full.bc-opt.json");
  // Opening /dev/full succeeds, but every write to it fails for lack of space, which dump_ir must
  // report with the kind StorageFull.
  auto full = dump_ir(p, "full.src", "bc-opt");
  ASSERT_FALSE(full);
  EXPECT_STREQ(full.error().kind(), "StorageFull");

  fs::create_directory("ro");
  // Read and execute only, so the directory can be entered but no file can be created in it.
  fs::permissions("ro", fs::perms::owner_read | fs::perms::owner_exec);
  if (::access("ro", W_OK) != 0) { // root may write anyway
    fs::current_path("ro");
    auto read_only = dump_ir(p, "prog.src", "bc-opt");
    ASSERT_FALSE(read_only);
    EXPECT_STREQ(read_only.error().kind(), "PermissionDenied");
    // Back in the test directory, so the relative name "ro" below resolves.
    fs::current_path(dir_);
  }
  // Restored even when the check was skipped, so TearDown can delete ro.
  fs::permissions("ro", fs::perms::owner_all);
}

} // namespace
} // namespace orvel::bc
