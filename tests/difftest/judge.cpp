/*
 * Turns each run's exit status, stderr and stdout into a failure kind, then groups runs whose
 * results match and builds a verdict. judge classifies every outcome, which sit in the same order
 * as configs(). It fails the verdict on a broken run, on any disagreement between groups, or, when
 * all runs agree, on a mismatch with the model's expected result.
 */
#include "judge.h"

#include <optional>

#include "rt/result.h"
#include "wasm/trap.h"

namespace difftest {

namespace {

using orvel::wasm::Trap;

// The trap whose error `line` is, if any.
std::optional<Trap> reported_trap(const std::string& line) {
  // The list comes from the ORVEL_WASM_TRAPS macro, so every trap it names is tried, and the line
  // must equal that trap's message exactly.
  static constexpr Trap traps[] = {
#define DIFFTEST_TRAP(name, text) Trap::name,
      ORVEL_WASM_TRAPS(DIFFTEST_TRAP)
#undef DIFFTEST_TRAP
  };
  for (Trap trap : traps) {
    if (line == orvel::wasm::trap_error(trap).message) return trap;
  }
  return std::nullopt;
}

std::string first_line(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

bool has(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

// Kinds whose wording differs between the tiers by design.
bool worded_by_tier(const std::string& kind) {
  // For these kinds the outcome key leaves out the stderr line, so tiers that report the same
  // fault in different words still share a group.
  return kind == "divide" || kind == "index" || kind == "length" || kind == "stack";
}

// A broken kind fails the verdict on its own, even when every configuration agrees.
bool broken(const std::string& kind) {
  return kind.starts_with("crash") || kind.starts_with("ICE") || kind.starts_with("signal") ||
         kind == "timeout";
}

std::string shorten(const std::string& text) {
  return text.size() > 120 ? text.substr(0, 120) + "..." : text;
}

} // namespace

// The checks run in order: status 0 gives an empty kind, -1 is a timeout, 101 is a crash, and 128
// or more is a signal, so 139 gives "signal 11". Only after that is the "Error: " prefix stripped
// for trap matching.
std::string failure_kind(const Outcome& o) {
  if (o.status == 0) return "";
  if (o.status == -1) return "timeout";
  std::string line = first_line(o.err);
  if (o.status == 101) return "crash: " + line;
  if (o.status >= 128) return "signal " + std::to_string(o.status - 128);
  if (line.starts_with("Error: ")) line = line.substr(7);
  if (auto trap = reported_trap(line)) {
    switch (*trap) {
    case Trap::DivByZero: return "divide";
    case Trap::ArrayOutOfBounds: return "index";
    case Trap::ArrayTooLarge: return "length";
    case Trap::StackExhausted: return "stack";
    default: break;
    }
  }
  // The interpreter's words for a negative index.
  if (line == "negative array index") return "index";
  if (has(line, "ICE")) return "ICE: " + line;
  if (line.starts_with(orvel::rt::kPanicked)) {
    std::string message = line.substr(orvel::rt::kPanicked.size());
    if (message.starts_with("negative array length")) return "length";
    if (message.starts_with("assertion `")) return "assert";
    if (message.starts_with("nth_char:")) return "nth_char";
    if (message.starts_with("putb:")) return "putb";
    if (message.starts_with("No such file")) return "read_file";
    return "panic: " + message;
  }
  return "error " + std::to_string(o.status) + ": " + line;
}

std::string outcome_class(const Outcome& o) {
  return std::to_string(o.status) + " " + failure_kind(o);
}

// Runs agree only when their status, kind, stdout and (for most kinds) first stderr line all
// match.
std::string outcome_key(const Outcome& o) {
  return outcome_class(o) + "\n" + (worded_by_tier(failure_kind(o)) ? "" : first_line(o.err)) +
         "\n" + o.out;
}

Verdict judge(const std::vector<Outcome>& outcomes, const Expected* expected) {
  Verdict v;
  std::vector<std::string> keys;
  for (const Outcome& o : outcomes) {
    std::string kind = failure_kind(o);
    v.classes.push_back(outcome_class(o));
    std::string key = outcome_key(o);
    // Each run's group is the index of the first run with an equal key, so keys A, B, A give
    // groups 0, 1, 0.
    std::size_t group = 0;
    while (group < keys.size() && keys[group] != key)
      ++group;
    if (group == keys.size()) keys.push_back(key);
    v.groups.push_back(int(group));
    if (broken(kind) && !v.failed) {
      v.failed = true;
      // groups.size() - 1 is the current run's index in configs(), and only the first broken run
      // is named.
      v.summary = std::string(configs()[v.groups.size() - 1].name) + ": " + shorten(kind);
    }
  }
  if (keys.size() > 1) {
    std::string text = "disagree:";
    for (std::size_t g = 0; g < keys.size(); ++g) {
      text += g ? " |" : "";
      // The last configuration in the group supplies the class and stdout size shown for it.
      std::size_t example = 0;
      for (std::size_t c = 0; c < outcomes.size(); ++c)
        if (v.groups[c] == int(g)) {
          text += " " + std::string(configs()[c].name);
          example = c;
        }
      text += " [" + v.classes[example] + ", " + std::to_string(outcomes[example].out.size()) +
              " bytes out]";
    }
    if (!v.failed)
      v.summary = text;
    else
      v.summary += "; " + text;
    v.failed = true;
  }
  // This is reached only when one group holds every run, so the first run stands for all of them.
  if (!v.failed && expected) {
    const Outcome& o = outcomes[0];
    std::string kind = failure_kind(o);
    if (kind != expected->failure || o.out != expected->out) {
      v.failed = true;
      v.summary = "model: every configuration gives [" + v.classes[0] + ", " +
                  std::to_string(o.out.size()) + " bytes out], the model expects [" +
                  expected->failure + ", " + std::to_string(expected->out.size()) + " bytes out]";
    }
  }
  return v;
}

bool same_fault(const Verdict& a, const Verdict& b) {
  // Verdicts match on how runs are grouped and classed, not on their summaries or output.
  return a.failed && b.failed && a.groups == b.groups && a.classes == b.classes;
}

} // namespace difftest
