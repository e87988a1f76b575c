// Compares the outcomes of one program in every configuration with each
// other and with what the model expects. Failures are compared by kind,
// since compiled code meets as an engine trap what the interpreter reports
// in its own words; every other message must match exactly.
#pragma once
#include <string>
#include <vector>

#include "model.h"
#include "runner.h"

namespace difftest {

// "" for a successful run; "divide", "index", "length", "stack", "assert",
// "nth_char", "putb", "read_file"; or a text naming anything else (a crash,
// an internal error, a signal, a timeout, another message).
std::string failure_kind(const Outcome& outcome);

// A configuration's status and failure kind ("0 ", "1 divide").
std::string outcome_class(const Outcome& outcome);
// What two configurations must share to agree: the class, the message where
// its wording is not the tier's own, and the output.
std::string outcome_key(const Outcome& outcome);

struct Verdict {
  bool failed = false;
  std::string summary;              // one line
  std::vector<int> groups;          // per configuration: its group of equal outcomes
  std::vector<std::string> classes; // per configuration: status and failure kind
};

// `expected` may be null (a program that is not generated).
Verdict judge(const std::vector<Outcome>& outcomes, const Expected* expected);

// The same configurations disagree in the same way (for the reducer).
bool same_fault(const Verdict& a, const Verdict& b);

} // namespace difftest
