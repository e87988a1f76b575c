// The line-oriented text form of the bytecode, for logs and analysis traces.
#pragma once

#include <ostream>
#include <sstream>
#include <string>

#include "bc/types.h"

namespace orvel::bc {

// "x" and the index.
struct LocalName {
  LocalIdx idx;
};
// "bb" and the index.
struct BlockName {
  BasicBlockIdx idx;
};

std::ostream& operator<<(std::ostream& out, LocalName local);
std::ostream& operator<<(std::ostream& out, BlockName block);
std::ostream& operator<<(std::ostream& out, Location location);
std::ostream& operator<<(std::ostream& out, Place place);
std::ostream& operator<<(std::ostream& out, const Operand& operand);
std::ostream& operator<<(std::ostream& out, const Rvalue& rvalue);
std::ostream& operator<<(std::ostream& out, const Statement& statement);
std::ostream& operator<<(std::ostream& out, const Terminator::Kind& kind);
std::ostream& operator<<(std::ostream& out, const Terminator& terminator);
std::ostream& operator<<(std::ostream& out, const BasicBlock& block);
std::ostream& operator<<(std::ostream& out, const Body& body);
std::ostream& operator<<(std::ostream& out, const Function& function);
std::ostream& operator<<(std::ostream& out, const Program& program);

// The text form of anything printable, as a string (for log records).
template <typename T> std::string to_text(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

} // namespace orvel::bc
