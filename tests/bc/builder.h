// Hand-built bytecode functions for the tests of the passes and analyses.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "bc/types.h"

namespace orvel::bc::testing {

// Shared types for test signatures, locals and return slots.
inline const Type int_ = Type::int_();
inline const Type unit = Type::unit();

// Together with `cfloat` and `cstr`, wraps a literal as a constant operand whose type comes from
// the `Const` variant.
inline Operand cint(std::int32_t v) {
  return Operand::constant(ast::Const{v});
}
inline Operand cfloat(float v) {
  return Operand::constant(ast::Const{v});
}
inline Operand cstr(std::string v) {
  return Operand::constant(ast::Const{std::move(v)});
}
// Reads a place as an operand.
inline Operand op(Place p) {
  return Operand::place(p);
}

// A named function as a callee.
inline Operand fn(std::string name, Type ty) {
  // Builds a callee operand from a symbol and a function type that the caller supplies.
  return Operand::func(Symbol::new_(name), ty);
}

// Wraps a single operand as the right-hand side of an assignment.
inline Rvalue use(Operand o) {
  return {std::move(o)};
}
inline Rvalue binop(ast::Binop bop, Operand a, Operand b) {
  return {Rvalue::Binop{bop, std::move(a), std::move(b)}};
}
inline Rvalue call(Operand f, std::vector<Operand> args) {
  return {Rvalue::Call{std::move(f), std::move(args)}};
}
// Always a heap allocation with literal element operands. The escape and dead-code tests start
// from this form.
inline Rvalue alloc(AllocKind kind, std::vector<Operand> ops) {
  return {Rvalue::Alloc{kind, AllocLoc::Heap, {AllocArgs::Lit{std::move(ops)}}}};
}
// Refers to the function by name, together with the operand list it captures.
inline Rvalue closure(std::string f, std::vector<Operand> env) {
  return {Rvalue::Closure{Symbol::new_(f), std::move(env)}};
}

// Locals are laid out in a fixed order. Parameters come first at indices `0..n-1`, the return slot
// is at `n`, and each `local()` call appends after that; with params `{unit, bool}`, the return
// slot is 2 and the first local is 3. Call `block()` before giving that block statements or a
// terminator. Every block needs a terminator before `build()`, which dereferences each optional.
// `jump` and `branch` record the CFG edges, and `ret` records none.
class FunctionBuilder {
public:
  // `params` lists every parameter, the environment first.
  FunctionBuilder(std::string name, std::vector<Type> params, Type ret)
      : name_(std::move(name)), num_params_(params.size()), ret_(ret) {
    for (Type t : params)
      locals_.push_back({t, std::nullopt});
    // The return slot is pushed after the parameters, so its index equals `params.size()`.
    locals_.push_back({ret, std::nullopt});
  }

  Place local(Type ty) {
    locals_.push_back({ty, std::nullopt});
    // Reuses `param` to make a place with no projection for the newly appended index.
    return param(static_cast<LocalIdx>(locals_.size() - 1));
  }
  Place param(LocalIdx i) const { return Place::new_(i, {}, locals_[i].ty); }
  // `p` must have a tuple type, because the element type is read from that tuple. The new place
  // ends with a field projection of that element type.
  static Place field(Place p, std::uint64_t i) {
    Type t = p.ty().as<kind::Tuple>()->elems[i];
    return p.extend_projection({ProjectionElem::field(i, t)}, t);
  }
  // `p` must have an array type. The index operand is stored inside the projection.
  static Place index(Place p, Operand i) {
    Type t = p.ty().as<kind::Array>()->elem;
    return p.extend_projection({ProjectionElem::array_index(std::move(i), t)}, t);
  }

  // Each call appends an empty statement list and an unset terminator. The new block's index is
  // the number of blocks that came before it.
  BasicBlockIdx block() {
    statements_.emplace_back();
    terminators_.emplace_back();
    return static_cast<BasicBlockIdx>(statements_.size() - 1);
  }
  // Each statement gets a span of its own; returns it.
  Span assign(BasicBlockIdx b, Place p, Rvalue rv) {
    // Spans count up across all blocks in the order of the calls. The first assignment gets `{0,
    // 1}`, the next `{1, 2}`, and so on, so each statement can be found by its span.
    Span span{next_span_, next_span_ + 1};
    statements_[b].push_back({p, std::move(rv), span});
    ++next_span_;
    return span;
  }
  // A return records no edge. Terminators always get an empty span.
  void ret(BasicBlockIdx b, Operand o) { terminators_[b] = {Terminator::Return{std::move(o)}, {}}; }
  void jump(BasicBlockIdx b, BasicBlockIdx t) {
    terminators_[b] = {Terminator::Jump{t}, {}};
    edges_.push_back({b, t});
  }
  // The true edge is recorded before the false edge.
  void branch(BasicBlockIdx b, Operand c, BasicBlockIdx t, BasicBlockIdx f) {
    terminators_[b] = {Terminator::CondJump{std::move(c), t, f}, {}};
    edges_.push_back({b, t});
    edges_.push_back({b, f});
  }
  void annotate(std::string a) { annots_.push_back({std::move(a)}); }

  // Moves the statements and terminators out into the graph. Blocks become nodes in index order,
  // so node ids match the `BasicBlockIdx` values handed out.
  Function build() {
    Cfg cfg;
    for (std::size_t b = 0; b < statements_.size(); ++b)
      cfg.add_node({std::move(statements_[b]), std::move(*terminators_[b])});
    for (utils::Edge e : edges_)
      cfg.add_edge(e.source, e.target);
    // The locals are copied into a newly made shared `LocalDomain`, and the annotations are copied
    // as well.
    return {Symbol::new_(name_),        num_params_, std::make_shared<LocalDomain>(locals_), ret_,
            Body::new_(std::move(cfg)), annots_};
  }

private:
  std::string name_;
  // Counts every parameter, including the environment, but not the return slot.
  std::uint64_t num_params_;
  Type ret_;
  std::vector<Local> locals_;
  std::vector<std::vector<Statement>> statements_;
  // Unset until `ret`, `jump` or `branch` is called on the block.
  std::vector<std::optional<Terminator>> terminators_;
  // Kept apart from the terminators and added to the `Cfg` only after all nodes exist.
  std::vector<utils::Edge> edges_;
  std::vector<ast::Annotation> annots_;
  // The start of the next statement span.
  std::uint32_t next_span_ = 0;
};

} // namespace orvel::bc::testing
