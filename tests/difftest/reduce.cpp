/*
 * Shrinks a failing source text by whole lines. reduce first judges the full source to get the
 * target verdict. It then deletes runs of lines and keeps each deletion that same_fault says fails
 * like the target. split_lines and join convert between text and lines, and join ends every line
 * with a newline.
 */
#include "reduce.h"

#include <chrono>
#include <sstream>

#include "judge.h"

namespace difftest {

namespace {

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

std::string join(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines)
    text += line + "\n";
  return text;
}

} // namespace

std::string reduce(const Tools& tools, const std::string& source, const std::filesystem::path& work,
                   int seconds) {
  const Verdict target = judge(run_all(tools, source, work), nullptr);
  if (!target.failed) return source;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::vector<std::string> lines = split_lines(source);
  // Chunks start at half the lines: 10 lines give 5, and an empty or one-line source still gets a
  // chunk of 1.
  std::size_t chunk = std::max<std::size_t>(lines.size() / 2, 1);
  for (;;) {
    bool changed = false;
    // start moves on only when a deletion is rejected; after a kept one, the following lines have
    // slid into position start and are tried there.
    for (std::size_t start = 0; start < lines.size();) {
      if (std::chrono::steady_clock::now() > deadline) return join(lines);
      std::vector<std::string> candidate(lines.begin(), lines.begin() + std::ptrdiff_t(start));
      candidate.insert(candidate.end(),
                       lines.begin() + std::ptrdiff_t(std::min(start + chunk, lines.size())),
                       lines.end());
      if (same_fault(judge(run_all(tools, join(candidate), work), nullptr), target)) {
        lines = std::move(candidate);
        changed = true;
      } else {
        start += chunk;
      }
    }
    // A pass that deleted anything repeats at the same size; only a fruitless pass halves the
    // chunk, and a fruitless pass at 1 ends the search.
    if (changed) continue;
    if (chunk == 1) break;
    chunk /= 2;
  }
  return join(lines);
}

} // namespace difftest
