// The JSON form of the bytecode, as written by the IR dumps: records as
// objects keyed by field name, enumerations with data externally tagged.
#pragma once

#include <nlohmann/json.hpp>

#include "bc/types.h"

namespace orvel::bc {

void to_json(nlohmann::ordered_json& json, const Program& program);
void to_json(nlohmann::ordered_json& json, const Function& function);
void to_json(nlohmann::ordered_json& json, const Body& body);
void to_json(nlohmann::ordered_json& json, const BasicBlock& block);
void to_json(nlohmann::ordered_json& json, const Statement& statement);
void to_json(nlohmann::ordered_json& json, const Terminator& terminator);
void to_json(nlohmann::ordered_json& json, const Rvalue& rvalue);
void to_json(nlohmann::ordered_json& json, const Operand& operand);
void to_json(nlohmann::ordered_json& json, Place place);
void to_json(nlohmann::ordered_json& json, const ProjectionElem& elem);
void to_json(nlohmann::ordered_json& json, const Local& local);
void to_json(nlohmann::ordered_json& json, Location location);
void to_json(nlohmann::ordered_json& json, AllocKind kind);
void to_json(nlohmann::ordered_json& json, AllocLoc loc);
void to_json(nlohmann::ordered_json& json, const AllocArgs& args);

} // namespace orvel::bc
