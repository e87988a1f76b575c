#include "bc/json.h"

namespace orvel::bc {

using Json = nlohmann::ordered_json;

namespace {

// {"name": content}: an enumeration variant with data.
Json tagged(const char* name, Json content) {
  Json json = Json::object();
  json[name] = std::move(content);
  return json;
}

std::string text(Symbol symbol) {
  return std::string(symbol.text());
}

template <typename Domain> Json domain(const Domain& domain) {
  Json values = Json::array();
  for (const auto& value : domain)
    values.push_back(value);
  Json json = Json::object();
  json["domain"] = std::move(values);
  return json;
}

Json operands(const std::vector<Operand>& ops) {
  Json json = Json::array();
  for (const Operand& op : ops)
    json.push_back(op);
  return json;
}

} // namespace

void to_json(Json& json, const Program& program) {
  json = Json::array();
  for (const Function& function : program.functions)
    json.push_back(function);
}

void to_json(Json& json, const Function& function) {
  json = Json::object();
  json["name"] = text(function.name);
  json["num_params"] = function.num_params;
  json["locals"] = domain(*function.locals);
  json["ret_ty"] = function.ret_ty;
  json["body"] = function.body;
  Json annots = Json::array();
  for (const auto& annot : function.annots)
    annots.push_back(annot);
  json["annots"] = std::move(annots);
}

void to_json(Json& json, const Body& body) {
  Json nodes = Json::array();
  for (const BasicBlock& block : body.cfg.nodes())
    nodes.push_back(block);
  Json edges = Json::array();
  for (const utils::Edge& edge : body.cfg.edges())
    edges.push_back(Json::array({edge.source, edge.target, nullptr}));
  Json cfg = Json::object();
  cfg["nodes"] = std::move(nodes);
  cfg["node_holes"] = Json::array();
  cfg["edge_property"] = "directed";
  cfg["edges"] = std::move(edges);
  json = Json::object();
  json["cfg"] = std::move(cfg);
  json["locations"] = domain(*body.locations);
}

void to_json(Json& json, const BasicBlock& block) {
  Json statements = Json::array();
  for (const Statement& statement : block.statements)
    statements.push_back(statement);
  json = Json::object();
  json["statements"] = std::move(statements);
  json["terminator"] = block.terminator;
}

void to_json(Json& json, const Statement& statement) {
  json = Json::object();
  json["place"] = statement.place;
  json["rvalue"] = statement.rvalue;
  json["span"] = statement.span;
}

void to_json(Json& json, const Terminator& terminator) {
  Json kind = std::visit(
      [](const auto& curr) -> Json {
        using T = std::decay_t<decltype(curr)>;
        if constexpr (std::is_same_v<T, Terminator::Return>) {
          return tagged("Return", curr.op);
        } else if constexpr (std::is_same_v<T, Terminator::Jump>) {
          return tagged("Jump", curr.target);
        } else {
          Json fields = Json::object();
          fields["cond"] = curr.cond;
          fields["true_"] = curr.true_;
          fields["false_"] = curr.false_;
          return tagged("CondJump", std::move(fields));
        }
      },
      terminator.kind);
  json = Json::object();
  json["kind"] = std::move(kind);
  json["span"] = terminator.span;
}

void to_json(Json& json, const Rvalue& rvalue) {
  json = std::visit(
      [](const auto& curr) -> Json {
        using T = std::decay_t<decltype(curr)>;
        Json fields = Json::object();
        if constexpr (std::is_same_v<T, Operand>) {
          return tagged("Operand", curr);
        } else if constexpr (std::is_same_v<T, Rvalue::Cast>) {
          fields["op"] = curr.op;
          fields["ty"] = curr.ty;
          return tagged("Cast", std::move(fields));
        } else if constexpr (std::is_same_v<T, Rvalue::Closure>) {
          fields["f"] = text(curr.f);
          fields["env"] = operands(curr.env);
          return tagged("Closure", std::move(fields));
        } else if constexpr (std::is_same_v<T, Rvalue::Alloc>) {
          fields["kind"] = curr.kind;
          fields["loc"] = curr.loc;
          fields["args"] = curr.args;
          return tagged("Alloc", std::move(fields));
        } else if constexpr (std::is_same_v<T, Rvalue::Binop>) {
          fields["op"] = curr.op;
          fields["left"] = curr.left;
          fields["right"] = curr.right;
          return tagged("Binop", std::move(fields));
        } else if constexpr (std::is_same_v<T, Rvalue::Call>) {
          fields["f"] = curr.f;
          fields["args"] = operands(curr.args);
          return tagged("Call", std::move(fields));
        } else {
          fields["receiver"] = curr.receiver;
          fields["method"] = curr.method;
          fields["args"] = operands(curr.args);
          return tagged("MethodCall", std::move(fields));
        }
      },
      rvalue.kind);
}

void to_json(Json& json, const Operand& operand) {
  json = std::visit(
      [](const auto& curr) -> Json {
        using T = std::decay_t<decltype(curr)>;
        if constexpr (std::is_same_v<T, Place>) {
          return tagged("Place", curr);
        } else if constexpr (std::is_same_v<T, ast::Const>) {
          return tagged("Const", curr);
        } else {
          Json fields = Json::object();
          fields["f"] = text(curr.f);
          fields["ty"] = curr.ty;
          return tagged("Func", std::move(fields));
        }
      },
      operand.kind);
}

void to_json(Json& json, Place place) {
  Json projection = Json::array();
  for (const ProjectionElem& elem : place.projection())
    projection.push_back(elem);
  json = Json::object();
  json["local"] = place.local();
  json["projection"] = std::move(projection);
  json["ty"] = place.ty();
}

void to_json(Json& json, const ProjectionElem& elem) {
  Json fields = Json::object();
  if (const auto* field = std::get_if<ProjectionElem::Field>(&elem.kind)) {
    fields["index"] = field->index;
    fields["ty"] = field->ty;
    json = tagged("Field", std::move(fields));
  } else {
    const auto& index = std::get<ProjectionElem::ArrayIndex>(elem.kind);
    fields["index"] = index.index;
    fields["ty"] = index.ty;
    json = tagged("ArrayIndex", std::move(fields));
  }
}

void to_json(Json& json, const Local& local) {
  json = Json::object();
  json["ty"] = local.ty;
  json["name"] = local.name ? Json(text(*local.name)) : Json(nullptr);
}

void to_json(Json& json, Location location) {
  json = Json::object();
  json["block"] = location.block;
  json["instr"] = location.instr;
}

void to_json(Json& json, AllocKind kind) {
  json = name(kind);
}
void to_json(Json& json, AllocLoc loc) {
  json = name(loc);
}

void to_json(Json& json, const AllocArgs& args) {
  if (const auto* lit = std::get_if<AllocArgs::Lit>(&args.kind)) {
    json = tagged("Lit", operands(lit->ops));
  } else {
    const auto& copy = std::get<AllocArgs::Copy>(args.kind);
    Json fields = Json::object();
    fields["value"] = copy.value;
    fields["len"] = copy.len;
    json = tagged("Copy", std::move(fields));
  }
}

} // namespace orvel::bc
