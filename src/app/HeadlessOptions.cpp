/*
 * Turns the batch tool's command line into a HeadlessOptions value and prints its usage and help
 * text. One table of options serves both tasks. parseHeadlessOptions looks up each argument by
 * exact name. When the entry names a value, it takes the next argument as that value and lets the
 * entry's function store it. headlessHelp lays the same table out in two aligned columns. Numbers
 * pass through toInt and the test-run list through toTestRuns, and once every argument has been
 * applied, the directory options are checked against each other.
 */
#include "HeadlessOptions.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace {

// One row of the table: the exact argument name, the placeholder shown in the help, the help text
// and the function that stores the value. The placeholder being present is also what makes the
// parser consume the next argument.
struct Option {
  const char* name;
  const char* value;  // name of the value, or null for a switch
  const char* help;
  // Stores the value (or sets the switch); false when the value is bad.
  bool (*apply)(HeadlessOptions&, const char* value);
};

// Accepts only a whole decimal string. "" fails because nothing was read, "12x" fails because
// parsing stops at x, and so do values outside -2147483647 .. 2147483647 or flagged by strtol
// through errno. errno is cleared first so that an earlier error is not taken for this one.
bool toInt(const char* text, int& out) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || v < -2147483647L || v > 2147483647L)
    return false;
  out = static_cast<int>(v);
  return true;
}

// "default" for the built-in runs, else comma-separated entries
// "name[:elementModel[:seconds]]" (element model 0 .. 5, seconds >= 0).
bool toTestRuns(const std::string& text, std::vector<TestRun>& runs) {
  // "default" replaces runs with the built-in list as a whole.
  if (text == "default") {
    runs = kBuiltInTestRuns;
    return true;
  }
  runs.clear();
  std::istringstream list(text);
  std::string entry;
  // Example: "bunny:2:30,liver" gives two runs: bunny with element model 2 for 30 seconds, and
  // liver with the TestRun defaults of element model 0 and 20 seconds.
  while (std::getline(list, entry, ',')) {
    std::istringstream fields(entry);
    std::string name, model, seconds;
    std::getline(fields, name, ':');
    // The name is read up to the first ':' or the end of the entry. An empty name, as from "a,,b",
    // rejects the whole list.
    TestRun run{name};
    // Model and seconds are each checked only when present. The stream must be at its end
    // afterwards, so a fourth field as in "a:1:2:3" leaves it short of the end and fails.
    if (name.empty() ||
        (std::getline(fields, model, ':') && !(toInt(model.c_str(), run.elementModel) &&
                                               run.elementModel >= 0 && run.elementModel <= 5)) ||
        (std::getline(fields, seconds, ':') &&
         !(toInt(seconds.c_str(), run.seconds) && run.seconds >= 0)) ||
        !fields.eof())
      return false;
    runs.push_back(run);
  }
  // An empty text yields no runs and fails. getline drops a final empty entry, so "a," would parse
  // as "a"; the trailing-comma test refuses it.
  return !runs.empty() && text.back() != ',';
}

// The table order is the help order. A repeated value option keeps its last occurrence, except
// --pin, which appends. --vertex and --pin store V - 1, so vertex 1 becomes index 0. Each switch
// returns the true it has just stored.
const Option kOptions[] = {
    {"--init", "FILE", "read the directories from this init file (default: ZOLT.init)",
     [](HeadlessOptions& o, const char* v) { return !(o.initFile = v).empty(); }},
    {"--models", "DIR", "models directory (needs --caches)",
     [](HeadlessOptions& o, const char* v) { return !(o.modelsDir = v).empty(); }},
    {"--caches", "DIR", "caches directory, created when missing (needs --models)",
     [](HeadlessOptions& o, const char* v) { return !(o.cachesDir = v).empty(); }},
    {"--model", "NAME", "model to load (default: bunnyFurTex)",
     [](HeadlessOptions& o, const char* v) { return !(o.model = v).empty(); }},
    {"--element-model", "N", "element model 0 .. 5 (default: 0)",
     [](HeadlessOptions& o, const char* v) { return toInt(v, o.elementModel); }},
    {"--scheme", "N", "integration scheme 0 .. 5 (default: 0)",
     [](HeadlessOptions& o, const char* v) { return toInt(v, o.scheme); }},
    {"--rebuild", nullptr, "ignore and rewrite the model's caches",
     [](HeadlessOptions& o, const char*) { return o.rebuild = true; }},
    {"--load-only", nullptr, "stop after the model is loaded",
     [](HeadlessOptions& o, const char*) { return o.loadOnly = true; }},
    {"--steps", "N", "compute N time steps after loading",
     [](HeadlessOptions& o, const char* v) { return toInt(v, o.steps) && o.steps >= 0; }},
    {"--print-every", "M", "print \"step <n> maxu <value>\" every M steps",
     [](HeadlessOptions& o, const char* v) { return toInt(v, o.printEvery) && o.printEvery >= 0; }},
    {"--vertex", "V", "also print the displacement of vertex V (1-based, numbered as in the mesh file)",
     [](HeadlessOptions& o, const char* v) { return toInt(v, o.vertex) && o.vertex-- >= 1; }},
    {"--lowest", nullptr,
     "also print \"lowest <y> <y'>\": least y before and after the collision pass",
     [](HeadlessOptions& o, const char*) { return o.lowest = true; }},
    {"--gravity", nullptr, "switch gravity on",
     [](HeadlessOptions& o, const char*) { return o.gravity = true; }},
    {"--forces", nullptr, "apply the model's configured forces",
     [](HeadlessOptions& o, const char*) { return o.forces = true; }},
    {"--force-field", nullptr, "switch the force field on",
     [](HeadlessOptions& o, const char*) { return o.forceField = true; }},
    {"--freeze-at", "N", "freeze the forces before step N",
     [](HeadlessOptions& o, const char* v) { return toInt(v, o.freezeAt); }},
    {"--reset-at", "N", "reset the simulation before step N",
     [](HeadlessOptions& o, const char* v) { return toInt(v, o.resetAt); }},
    {"--pin", "V", "pin vertex V (1-based, numbered as in the mesh file) where it is; repeatable",
     [](HeadlessOptions& o, const char* v) {
       int n = 0;
       // A number below 1 is refused before anything is appended.
       if (!toInt(v, n) || n < 1) return false;
       o.pins.push_back(n - 1);
       return true;
     }},
    {"--solver", "K",
     "solver 0 V-cycle, 1 CG, 2 direct (dense inverse or sparse factor), 3 multigrid CG",
     [](HeadlessOptions& o, const char* v) {
       // Solver K must lie in 0 .. 3; anything else is reported as a bad value.
       return toInt(v, o.solver) && o.solver >= 0 && o.solver <= 3;
     }},
    {"--extra-passes", "K", "extra solves after the inversion check",
     [](HeadlessOptions& o, const char* v) {
       return toInt(v, o.extraPasses) && o.extraPasses >= 0;
     }},
    {"--stress", nullptr, "compute the stress every step",
     [](HeadlessOptions& o, const char*) { return o.stress = true; }},
    {"--residual", nullptr, "compute the residual every step",
     [](HeadlessOptions& o, const char*) { return o.residual = true; }},
    {"--average", nullptr, "average the forces with the previous step",
     [](HeadlessOptions& o, const char*) { return o.average = true; }},
    {"--solver-test", nullptr, "after the steps, run the solver test (writes \"matrix.bin\")",
     [](HeadlessOptions& o, const char*) { return o.solverTest = true; }},
    {"--dump-displacement", "FILE", "write the final displacement, one value a line",
     [](HeadlessOptions& o, const char* v) { return !(o.dumpDisplacement = v).empty(); }},
    {"--benchmark", "S", "time S simulated seconds of stepping instead of --steps",
     [](HeadlessOptions& o, const char* v) {
       return toInt(v, o.benchmarkSeconds) && o.benchmarkSeconds >= 0;
     }},
    {"--run-tests", "LIST",
     "time the models of LIST (\"default\" or name[:elementModel[:seconds]],...)"
     " instead of loading --model",
     [](HeadlessOptions& o, const char* v) { return toTestRuns(v, o.testRuns); }},
    {"--help", nullptr, "print this text",
     [](HeadlessOptions& o, const char*) { return o.help = true; }},
};

}  // namespace

bool parseHeadlessOptions(int argc, const char* const* argv, HeadlessOptions& o,
                          std::string& error) {
  // Arguments are taken left to right from argv[1]. A value option consumes the next argument
  // whatever it looks like, so "--model --steps" sets the model name to "--steps".
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const Option* option = nullptr;
    // Linear search by exact match. Neither prefixes nor "--name=value" forms are recognised.
    for (const Option& candidate : kOptions)
      if (arg == candidate.name) option = &candidate;
    if (!option) {
      error = "unknown argument " + arg;
      return false;
    }
    const char* value = nullptr;
    if (option->value) {
      if (i + 1 >= argc) {
        error = arg + " needs " + option->value;
        return false;
      }
      value = argv[++i];
    }
    // A failed apply may already have changed o, as when an empty string is assigned to a name.
    // The caller gets false and a message quoting the value.
    if (!option->apply(o, value)) {
      error = "bad value for " + arg + ": \"" + (value ? value : "") + "\"";
      return false;
    }
  }
  // These checks run only after all arguments, so argument order does not matter. An init file
  // excludes explicit directories, and --models without --caches (or the reverse) is an error.
  if (!o.initFile.empty() && (!o.modelsDir.empty() || !o.cachesDir.empty())) {
    error = "--init excludes --models and --caches";
    return false;
  }
  if (o.modelsDir.empty() != o.cachesDir.empty()) {
    error = "--models and --caches go together";
    return false;
  }
  return true;
}

std::string headlessUsage() {
  return "usage: zolt_headless [--init FILE | --models DIR --caches DIR] [--model NAME]"
         " [--element-model N] [--scheme N] [--rebuild] [--load-only] [--steps N] [options]"
         " [--help]\n";
}

std::string headlessHelp() {
  std::ostringstream text;
  text << headlessUsage() << "Loads a model without a window.\n";
  auto column = [](const Option& o) {
    return std::string(o.name) + (o.value ? std::string(" ") + o.value : "");
  };
  // Every description starts two blanks after the longest name.
  size_t width = 0;
  // Example: the longest column is "--dump-displacement FILE" with 24 characters. That makes width
  // 26, so every help text follows 28 characters: two blanks plus the padded column.
  for (const Option& o : kOptions) width = std::max(width, column(o).size() + 2);
  for (const Option& o : kOptions) {
    std::string name = column(o);
    // resize pads the column with blanks up to the common width.
    name.resize(width, ' ');
    text << "  " << name << o.help << "\n";
  }
  text << "Exit status: 0 ok, 1 missing or invalid model file, an output not written or a static"
          " problem without a solution, 2 usage error, 3 the state stopped being finite.\n";
  return text.str();
}
