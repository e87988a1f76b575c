// Deeply nested programs (as deep as the parser accepts) are checked,
// rewritten and printed without exhausting the pipeline's large stack.
#include <sstream>

#include <gtest/gtest.h>

#include "build.h"
#include "tir/print.h"
#include "tir/tcx.h"
#include "utils/large_stack.h"

namespace orvel::tir {
namespace {

using namespace build;

constexpr int DEPTH = 30000;

TEST(Deep, NestedExpressionsAndBlocks) {
  utils::run_with_large_stack([] {
    // \() -> while true { let x = 1 in ... 1 + (1 + ...) }, DEPTH levels of each.
    ast::Expr body = int_(0);
    for (int i = 0; i < DEPTH; ++i)
      body = bin(ast::Binop::Add, int_(1), std::move(body));
    for (int i = 0; i < DEPTH; ++i)
      body = let("x", {}, var("y"), std::move(body));
    body = let("y", {}, int_(1), std::move(body));
    ast::Expr loops = unit();
    for (int i = 0; i < 1000; ++i)
      loops = while_(bool_(true), std::move(loops));
    auto ast =
        program(fn("main", {}, Type::int_(),
                   seq(std::move(loops), call(lambda({}, Type::int_(), std::move(body)), {}))));
    auto result = typecheck(ast);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    std::ostringstream out;
    out << result->second;
    EXPECT_NE(out.str().find("let x29999: int = y in"), std::string::npos);
  });
}

} // namespace
} // namespace orvel::tir
