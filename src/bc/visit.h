// Visitors over bytecode functions, bound at compile time (CRTP): a visitor
// derives from Visit<Self> or VisitMut<Self> and defines the operations it
// overrides under the same names; the defaults walk blocks in block order.
#pragma once

#include "bc/types.h"

namespace orvel::bc {

template <typename Derived> class Visit {
public:
  void visit_function(const Function& function) {
    const Body& body = function.body;
    for (BasicBlockIdx b : body.block_order) {
      const BasicBlock& block = body.data(b);
      for (std::uint64_t i = 0; i < block.statements.size(); ++i)
        self().visit_statement(block.statements[i], Location{b, i});
      self().visit_terminator(block.terminator, Location{b, block.statements.size()});
    }
  }

  void visit_statement(const Statement& statement, Location location) {
    self().visit_place(statement.place, location);
    self().visit_rvalue(statement.rvalue, location);
  }

  void visit_rvalue(const Rvalue& rvalue, Location location) {
    rvalue.for_each_operand([&](const Operand& op) { self().visit_operand(op, location); });
  }

  void visit_terminator(const Terminator& terminator, Location location) {
    if (const Operand* op = terminator.operand()) self().visit_operand(*op, location);
  }

  void visit_operand(const Operand& operand, Location location) {
    if (const Place* place = operand.as_place()) self().visit_place(*place, location);
  }

  void visit_place(Place place, Location location) {
    for (const ProjectionElem& elem : place.projection())
      if (const auto* index = elem.as_array_index()) self().visit_operand(index->index, location);
  }

private:
  Derived& self() { return static_cast<Derived&>(*this); }
};

template <typename Derived> class VisitMut {
public:
  void visit_function(Function& function) {
    for (BasicBlockIdx b : function.body.block_order)
      self().visit_basic_block(function.body.data_mut(b), b);
  }

  void visit_basic_block(BasicBlock& block, BasicBlockIdx b) {
    for (std::uint64_t i = 0; i < block.statements.size(); ++i) {
      Statement& statement = block.statements[i];
      Location location{b, i};
      visit_target(statement.place, location);
      statement.rvalue.for_each_operand_mut(
          [&](Operand& op) { self().visit_operand(op, location); });
    }
    if (Operand* op = block.terminator.operand_mut())
      self().visit_operand(*op, Location{b, block.statements.size()});
  }

  void visit_operand(Operand&, Location) {}

private:
  // The index operands of a target place, on a copy: when one changes, the
  // target becomes the place with the new projection.
  void visit_target(Place& place, Location location) {
    std::vector<ProjectionElem> projection = place.projection();
    bool changed = false;
    for (ProjectionElem& elem : projection) {
      if (auto* index = std::get_if<ProjectionElem::ArrayIndex>(&elem.kind)) {
        Operand before = index->index;
        self().visit_operand(index->index, location);
        changed |= !(before == index->index);
      }
    }
    if (changed) place = Place::new_(place.local(), std::move(projection), place.ty());
  }

  Derived& self() { return static_cast<Derived&>(*this); }
};

} // namespace orvel::bc
