/*
 * Serializes a bytecode Function or Program as JSON through a streaming utils::JsonWriter.
 * FunctionWriter walks a function top-down (locals, return type, control-flow graph, annotations),
 * with one method per bytecode construct. Each method emits exactly one complete JSON value, so
 * the calls nest the same way the data does. Enumerations with data are externally tagged through
 * `tagged`, as a one-key object such as {"Jump": 2}. Syntax-tree values go out whole through
 * `out_.value`, and each distinct type's tree is cached in `types_` for the life of the writer.
 */
#include "bc/json.h"

#include <unordered_map>

namespace orvel::bc {

namespace {

using Json = nlohmann::ordered_json;

// Writes one function. The syntax-tree values inside (types, spans,
// constants) have only a tree form; types recur often, so each one's tree is
// built once.
class FunctionWriter {
public:
  explicit FunctionWriter(utils::JsonWriter& out) : out_(out) {}

  void function(const Function& function);

private:
  // {"name": ...}: an enumeration variant with data, written by `content`.
  template <typename F> void tagged(const char* name, F&& content) {
    // The wrapping object has exactly one key, the variant name, so `content` must write exactly
    // one value after it.
    out_.begin_object();
    out_.key(name);
    content();
    out_.end();
  }
  template <typename T, typename F> void list(const T& items, F&& item) {
    // Every element is passed to `item`, which must emit one value per call for the array to stay
    // well formed.
    out_.begin_array();
    for (const auto& x : items)
      item(x);
    out_.end();
  }
  template <typename Domain, typename F> void domain(const Domain& domain, F&& value) {
    // An indexed collection becomes {"domain": [...]}: the list of its elements, in index order,
    // wrapped under a single key.
    out_.begin_object();
    out_.key("domain");
    list(domain, value);
    out_.end();
  }

  void type(Type ty);
  void body(const Body& body);
  void block(const BasicBlock& block);
  void statement(const Statement& statement);
  void terminator(const Terminator& terminator);
  void rvalue(const Rvalue& rvalue);
  void operand(const Operand& operand);
  void operands(const std::vector<Operand>& ops);
  void place(Place place);
  void projection_elem(const ProjectionElem& elem);
  void local(const Local& local);
  void location(Location location);
  void alloc_args(const AllocArgs& args);

  utils::JsonWriter& out_;
  // Filled lazily by `type`; keyed by value, so equal types met anywhere in the function share one
  // stored tree.
  std::unordered_map<Type, Json> types_;
};

void FunctionWriter::type(Type ty) {
  // try_emplace inserts an empty Json only when `ty` is new. The conversion to a tree runs just
  // then, and every later occurrence reuses the stored tree.
  auto [it, added] = types_.try_emplace(ty);
  if (added) it->second = ty;
  out_.value(it->second);
}

void FunctionWriter::function(const Function& function) {
  // Keys come in a fixed order: name, num_params, locals, ret_ty, body, annots. The ordered_json
  // alias keeps the same insertion order for trees built here.
  out_.begin_object();
  out_.key("name");
  out_.string(function.name.text());
  out_.key("num_params");
  out_.unsigned_(function.num_params);
  out_.key("locals");
  domain(*function.locals, [&](const Local& l) { local(l); });
  out_.key("ret_ty");
  type(function.ret_ty);
  out_.key("body");
  body(function.body);
  out_.key("annots");
  list(function.annots, [&](const ast::Annotation& annot) { out_.value(annot); });
  out_.end();
}

void FunctionWriter::body(const Body& body) {
  out_.begin_object();
  out_.key("cfg");
  // The graph is an object holding nodes, an empty node_holes array, the string "directed", and
  // edges. Nodes are written in storage order, so an edge's numbers are positions in that array.
  out_.begin_object();
  out_.key("nodes");
  list(body.cfg.nodes(), [&](const BasicBlock& b) { block(b); });
  out_.key("node_holes");
  out_.begin_array();
  out_.end();
  out_.key("edge_property");
  out_.string("directed");
  out_.key("edges");
  list(body.cfg.edges(), [&](const utils::Edge& edge) {
    // Each edge is a three-element array. For an edge from block 0 to block 2 the output is [0, 2,
    // null].
    out_.begin_array();
    out_.unsigned_(edge.source);
    out_.unsigned_(edge.target);
    out_.null();
    out_.end();
  });
  out_.end();
  out_.key("locations");
  // Each location follows the graph as a {block, instr} pair of numbers.
  domain(*body.locations, [&](Location l) { location(l); });
  out_.end();
}

void FunctionWriter::block(const BasicBlock& block) {
  out_.begin_object();
  out_.key("statements");
  list(block.statements, [&](const Statement& s) { statement(s); });
  out_.key("terminator");
  terminator(block.terminator);
  out_.end();
}

void FunctionWriter::statement(const Statement& statement) {
  out_.begin_object();
  out_.key("place");
  place(statement.place);
  out_.key("rvalue");
  rvalue(statement.rvalue);
  out_.key("span");
  out_.value(statement.span);
  out_.end();
}

void FunctionWriter::terminator(const Terminator& terminator) {
  out_.begin_object();
  out_.key("kind");
  std::visit(
      [&](const auto& curr) {
        using T = std::decay_t<decltype(curr)>;
        // Return holds its operand bare and Jump holds its target index bare. Any other terminator
        // kind falls to the last branch and is written as CondJump.
        if constexpr (std::is_same_v<T, Terminator::Return>) {
          tagged("Return", [&] { operand(curr.op); });
        } else if constexpr (std::is_same_v<T, Terminator::Jump>) {
          tagged("Jump", [&] { out_.unsigned_(curr.target); });
        } else {
          tagged("CondJump", [&] {
            out_.begin_object();
            out_.key("cond");
            operand(curr.cond);
            out_.key("true_");
            out_.unsigned_(curr.true_);
            out_.key("false_");
            out_.unsigned_(curr.false_);
            out_.end();
          });
        }
      },
      terminator.kind);
  out_.key("span");
  out_.value(terminator.span);
  out_.end();
}

void FunctionWriter::rvalue(const Rvalue& rvalue) {
  // {"name": {fields}}, the fields written by `fields`.
  auto record = [&](const char* name, auto&& fields) {
    // Unlike a plain `tagged`, the payload is an object of named fields. A cast, for example,
    // becomes {"Cast": {"op": ..., "ty": ...}}.
    tagged(name, [&] {
      out_.begin_object();
      fields();
      out_.end();
    });
  };
  std::visit(
      [&](const auto& curr) {
        using T = std::decay_t<decltype(curr)>;
        if constexpr (std::is_same_v<T, Operand>) {
          tagged("Operand", [&] { operand(curr); });
        } else if constexpr (std::is_same_v<T, Rvalue::Cast>) {
          record("Cast", [&] {
            out_.key("op");
            operand(curr.op);
            out_.key("ty");
            type(curr.ty);
          });
        } else if constexpr (std::is_same_v<T, Rvalue::Closure>) {
          record("Closure", [&] {
            out_.key("f");
            out_.string(curr.f.text());
            out_.key("env");
            operands(curr.env);
          });
        } else if constexpr (std::is_same_v<T, Rvalue::Alloc>) {
          record("Alloc", [&] {
            out_.key("kind");
            // The kind and location go out as the strings `name` gives them, not as numbers.
            out_.string(name(curr.kind));
            out_.key("loc");
            out_.string(name(curr.loc));
            out_.key("args");
            alloc_args(curr.args);
          });
        } else if constexpr (std::is_same_v<T, Rvalue::Binop>) {
          record("Binop", [&] {
            out_.key("op");
            out_.value(curr.op);
            out_.key("left");
            operand(curr.left);
            out_.key("right");
            operand(curr.right);
          });
        } else if constexpr (std::is_same_v<T, Rvalue::Call>) {
          record("Call", [&] {
            out_.key("f");
            operand(curr.f);
            out_.key("args");
            operands(curr.args);
          });
        } else {
          // Every rvalue kind not matched above is written as MethodCall. Its `method` is a slot
          // number written unsigned, not a name.
          record("MethodCall", [&] {
            out_.key("receiver");
            operand(curr.receiver);
            out_.key("method");
            out_.unsigned_(curr.method);
            out_.key("args");
            operands(curr.args);
          });
        }
      },
      rvalue.kind);
}

void FunctionWriter::operand(const Operand& operand) {
  std::visit(
      [&](const auto& curr) {
        using T = std::decay_t<decltype(curr)>;
        if constexpr (std::is_same_v<T, Place>) {
          tagged("Place", [&] { place(curr); });
        } else if constexpr (std::is_same_v<T, ast::Const>) {
          tagged("Const", [&] { out_.value(curr); });
        } else {
          // Every operand that is neither a place nor a constant is written as Func: the
          // function's name text and its type.
          tagged("Func", [&] {
            out_.begin_object();
            out_.key("f");
            out_.string(curr.f.text());
            out_.key("ty");
            type(curr.ty);
            out_.end();
          });
        }
      },
      operand.kind);
}

void FunctionWriter::operands(const std::vector<Operand>& ops) {
  list(ops, [&](const Operand& op) { operand(op); });
}

void FunctionWriter::place(Place place) {
  out_.begin_object();
  out_.key("local");
  // A place is its local index, then its projection list (outermost first, as stored), then its
  // type.
  out_.unsigned_(place.local());
  out_.key("projection");
  list(place.projection(), [&](const ProjectionElem& elem) { projection_elem(elem); });
  out_.key("ty");
  type(place.ty());
  out_.end();
}

void FunctionWriter::projection_elem(const ProjectionElem& elem) {
  const auto* field = std::get_if<ProjectionElem::Field>(&elem.kind);
  // Any element that is not a field is read as an array index. Both forms share the {index, ty}
  // shape, but a field's index is a number and an array index's index is a full operand.
  tagged(field ? "Field" : "ArrayIndex", [&] {
    out_.begin_object();
    out_.key("index");
    if (field)
      out_.unsigned_(field->index);
    else
      operand(elem.as_array_index()->index);
    out_.key("ty");
    type(elem.ty());
    out_.end();
  });
}

void FunctionWriter::local(const Local& local) {
  out_.begin_object();
  out_.key("ty");
  type(local.ty);
  out_.key("name");
  // A local with no name gets null, so every local object carries the same two keys.
  if (local.name)
    out_.string(local.name->text());
  else
    out_.null();
  out_.end();
}

void FunctionWriter::location(Location location) {
  out_.begin_object();
  out_.key("block");
  out_.unsigned_(location.block);
  out_.key("instr");
  out_.unsigned_(location.instr);
  out_.end();
}

void FunctionWriter::alloc_args(const AllocArgs& args) {
  if (const auto* lit = std::get_if<AllocArgs::Lit>(&args.kind)) {
    // Lit is written as a bare operand array. Any other args are taken as Copy, written as an
    // object holding the value operand and the length operand.
    tagged("Lit", [&] { operands(lit->ops); });
  } else {
    const auto& copy = std::get<AllocArgs::Copy>(args.kind);
    tagged("Copy", [&] {
      out_.begin_object();
      out_.key("value");
      operand(copy.value);
      out_.key("len");
      operand(copy.len);
      out_.end();
    });
  }
}

} // namespace

void write_json(utils::JsonWriter& out, const Program& program) {
  out.begin_array();
  // Functions are written in program order, one array element each.
  for (const Function& function : program.functions)
    write_json(out, function);
  out.end();
}

void write_json(utils::JsonWriter& out, const Function& function) {
  // A fresh writer per function means the type cache starts empty for each function and is never
  // shared between them.
  FunctionWriter(out).function(function);
}

} // namespace orvel::bc
