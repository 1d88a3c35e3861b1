// Batch stepping on the generated sample models, checked against beam
// theory and against itself.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Files.h"
#include "TestMeshes.h"

using namespace zolt::test;

namespace {

const std::string kModels = ZOLT_MODELS_DIR;

// The model `name` copied into dir/models with its config lines starting
// with a key of `lines` replaced by the line given for it; a lower LEVEL k
// takes the parameter file <name>.level<k>.params.
void copyModel(const TempDir& t, const std::string& name,
               const std::vector<std::pair<std::string, std::string>>& lines = {}) {
  mkdir(t.file("models").c_str(), 0777);
  std::string params = ".params";
  for (const auto& [key, line] : lines)
    if (key == "LEVEL" && exists(kModels + name + ".level" + line.substr(6) + ".params"))
      params = ".level" + line.substr(6) + ".params";
  for (std::string ext : {".node", ".ele", ".params"}) {
    const std::string from = kModels + name + (ext == ".params" ? params : ext);
    if (exists(from)) writeFile(t.file("models/" + name + ext), readFile(from));
  }
  std::istringstream in(readFile(kModels + name + ".config"));
  std::string config, l;
  while (std::getline(in, l)) {
    for (const auto& [key, line] : lines)
      if (l.rfind(key, 0) == 0) l = line;
    config += l + "\n";
  }
  writeFile(t.file("models/" + name + ".config"), config);
}

ProgramResult step(const TempDir& t, const std::string& name, std::vector<std::string> extra) {
  std::vector<std::string> args = {ZOLT_HEADLESS, "--models", "models", "--caches",
                                   "caches",      "--model",  name};
  args.insert(args.end(), extra.begin(), extra.end());
  return runProgram(t.file(""), args);
}

// The maxu values of the "step <n> maxu <value>" lines.
std::vector<double> maxu(const std::string& out) {
  std::vector<double> values;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("step ", 0) == 0)
      values.push_back(std::stod(line.substr(line.find("maxu ") + 5)));
  return values;
}

// Value k (0-based) after the keyword `key`.
double value(const std::string& text, const std::string& key, int k) {
  std::istringstream in(text.substr(text.find(key) + key.size()));
  double v = 0;
  for (int i = 0; i <= k; ++i) in >> v;
  return v;
}

double material(const std::string& config, int k) { return value(config, "MATERIAL", k); }

// beamFine: length 1, square section h = 0.1, E and rho from its config.
struct Beam {
  const std::string config = readFile(kModels + "beamFine.config");
  const double E = material(config, 0), rho = material(config, 2), h = 0.1, I = h * h * h * h / 12;
};

}  // namespace

// Cantilever of length 1 and square section 0.1 clamped at x = 0 under its
// own weight: tip deflection q L^4 / (8 E I), q = rho g A, approached as the
// mesh is refined.
TEST(HeadlessStepping, CantileverMatchesBeamTheory) {
  const Beam b;
  const double oracle = b.rho * 9.81 * b.h * b.h / (8.0 * b.E * b.I);  // L = 1
  double error[2];
  for (int level : {2, 3}) {
    TempDir t;
    copyModel(t, "beamFine", {{"LEVEL", "LEVEL " + std::to_string(level)}});
    const ProgramResult r =
        step(t, "beamFine", {"--gravity", "--scheme", "4", "--steps", "150", "--print-every", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<double> u = maxu(r.out);
    ASSERT_EQ(u.size(), 150u);
    EXPECT_LT(std::fabs(u[149] - u[148]), 1e-10 * oracle) << "not converged at LEVEL " << level;
    error[level - 2] = std::fabs(u.back() - oracle) / oracle;
  }
  EXPECT_LT(error[1], 0.15) << "LEVEL 3";
  EXPECT_LT(error[1], error[0]) << "LEVEL 2 " << error[0];
}

// Undamped implicit Euler from rest at dt = T / 100: the tip swings about
// the static sag; the period is the spacing of its maxima.
TEST(HeadlessStepping, CantileverSwingsWithTheFirstModePeriod) {
  const Beam b;
  // 2 pi / (1.875^2 sqrt(E I / (rho A L^4))) with L = 1.
  const double period =
      2 * M_PI / (1.875104 * 1.875104 * std::sqrt(b.E * b.I / (b.rho * b.h * b.h)));
  char line[96];
  std::snprintf(line, sizeof line, "MATERIAL %g 0.3 %g 0 0 %.9g", b.E, b.rho, period / 100);
  TempDir t;
  copyModel(t, "beamFine", {{"MATERIAL", line}});
  const ProgramResult r =
      step(t, "beamFine", {"--gravity", "--steps", "260", "--print-every", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<double> u = maxu(r.out);
  std::vector<size_t> peaks;
  for (size_t i = 1; i + 1 < u.size(); ++i)
    if (u[i] > u[i - 1] && u[i] >= u[i + 1]) peaks.push_back(i);
  ASSERT_GE(peaks.size(), 3u);
  const double measured = (peaks.back() - peaks.front()) / (peaks.size() - 1.0) / 100.0;
  EXPECT_NEAR(measured, 1.0, 0.15) << "in periods of the oracle";
}

// bar bends under its gravity, across it, as a cantilever of length 1 and
// section 0.2 x 0.2: towards q L^4 / (8 E I), q = rho |g| A, a little less on
// its coarse mesh.
TEST(HeadlessStepping, BarBendsUnderGravity) {
  const std::string config = readFile(kModels + "bar.config");
  const double g = std::hypot(value(config, "GRAVITY", 0), value(config, "GRAVITY", 1),
                              value(config, "GRAVITY", 2));
  const double oracle = material(config, 2) * g * 0.04 / (8.0 * material(config, 0) * 0.0016 / 12);
  TempDir t;
  copyModel(t, "bar");
  const ProgramResult p = step(t, "bar", {"--gravity", "--steps", "100", "--print-every", "100"});
  const std::vector<double> u = maxu(p.out);
  ASSERT_EQ(u.size(), 1u) << p.err;
  EXPECT_GT(u[0], 0.7 * oracle);
  EXPECT_LT(u[0], oracle);
}

// beam's mesh file clamped by its four x = 0 vertices alone: at every LEVEL
// what refinement puts between them is held too, so the static field is
// the sample beam's, whose list names the whole finest face. Refining a
// true clamp stiffens less: the tip sinks further with each LEVEL and stays
// below Timoshenko's cantilever, q L^4 / (8 E I) + q L^2 / (2 k G A).
// Before, LEVEL 3 sank 38 % further than the clamped face.
TEST(HeadlessStepping, AClampOfMeshFileVerticesHoldsAtEveryLevel) {
  const std::string config = readFile(kModels + "beam.config");
  const double E = material(config, 0), nu = material(config, 1), rho = material(config, 2);
  const double A = 0.01, I = 1e-4 / 12, q = rho * 9.81 * A, G = E / (2 * (1 + nu));
  const double kappa = 10 * (1 + nu) / (12 + 11 * nu);
  const double timoshenko = q / (8 * E * I) + q / (2 * kappa * G * A);
  TempDir t;
  const std::vector<std::string> args = {
      "--gravity", "--scheme",      "4",   "--steps",
      "150",       "--print-every", "150", "--dump-displacement"};
  double previous = 0;
  for (int level : {1, 2, 3}) {
    SCOPED_TRACE(level);
    const std::string levelLine = "LEVEL " + std::to_string(level);
    copyModel(t, "beam", {{"LEVEL", levelLine}, {"FORCE_NORM", "GRAVITY 0 -9.81 0"}});
    writeFile(t.file("models/clamp.node"), readFile(kModels + "beam.node"));
    writeFile(t.file("models/clamp.ele"), readFile(kModels + "beam.ele"));
    writeFile(t.file("models/clamp.config"),
              readFile(t.file("models/beam.config")) + "FIXED_VERTICES 4 1 12 23 34\n");
    // The same clamp from a parameter file of the mesh file's counts.
    for (const char* ext : {".node", ".ele", ".config"})
      writeFile(t.file("models/mesh") + ext, readFile(t.file("models/beam") + ext));
    int elements = 0, vertices = 0;
    std::istringstream(readFile(kModels + "beam.ele")) >> elements;
    std::istringstream(readFile(kModels + "beam.node")) >> vertices;
    std::string params = std::to_string(elements) + "\n";
    for (int e = 0; e < elements; ++e) params += "1 1\n";
    writeFile(t.file("models/mesh.params"), params + std::to_string(vertices) + " 4 0 11 22 33\n");
    std::vector<std::string> u[3];
    // At LEVEL 1 the four vertices are the whole face.
    for (int m = level > 1 ? 0 : 1; m < 3; ++m) {
      const char* name = m == 0 ? "beam" : m == 1 ? "clamp" : "mesh";
      std::vector<std::string> a = args;
      a.push_back(t.file(name));
      const ProgramResult r = step(t, name, a);
      ASSERT_EQ(r.status, 0) << r.err;
      if (m == 1 && level > 1) {
        EXPECT_NE(r.out.find("[Run, holdBetweenFixed] "), std::string::npos) << r.out;
      }
      u[m] = {readFile(t.file(name)), std::to_string(maxu(r.out).at(0))};
    }
    if (level > 1) {
      EXPECT_EQ(u[1][0], u[0][0]);
    }
    EXPECT_EQ(u[2], u[1]);
    const double tip = std::stod(u[1][1]);
    EXPECT_GT(tip, previous);
    EXPECT_LT(tip, timoshenko);
    previous = tip;
  }
  EXPECT_GT(previous, 0.7 * timoshenko);
}

// A real model in batch: 100 steps under gravity stay finite and move.
TEST(HeadlessStepping, BunnyUnderGravityStaysFinite) {
  TempDir t;
  copyModel(t, "bunny");
  const ProgramResult r = step(t, "bunny", {"--gravity", "--steps", "100", "--print-every", "10"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<double> u = maxu(r.out);
  ASSERT_EQ(u.size(), 10u);
  for (double v : u) EXPECT_TRUE(std::isfinite(v) && v > 0.0) << v;
  EXPECT_NE(r.out.find("steps 100 total_ms "), std::string::npos);
}

// Reset (which also drops gravity, as the reset action does) returns the
// body to rest; the V-cycle and CG reach the same static state, whose
// largest component is dumped: between |u| / sqrt(3) and |u|.
TEST(HeadlessStepping, OptionsMapToTheSimulationActions) {
  TempDir t;
  copyModel(t, "beam");
  const struct {
    std::vector<std::string> args;
    double expectLast;  // < 0: compare with the V-cycle run
  } runs[] = {
      {{"--scheme", "4", "--steps", "40", "--print-every", "40", "--reset-at", "39"}, 0.0},
      {{"--scheme", "4", "--steps", "100", "--print-every", "100", "--dump-displacement", "u"},
       -1.0},
      {{"--scheme", "4", "--steps", "100", "--print-every", "100", "--solver", "1"}, -1.0},
      // One preconditioned descent step per solve.
      {{"--scheme", "4", "--steps", "1200", "--print-every", "1200", "--solver", "3"}, -1.0},
  };
  double reference = -1.0;
  for (const auto& run : runs) {
    std::vector<std::string> args = run.args;
    args.push_back("--gravity");
    const ProgramResult r = step(t, "beam", args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<double> u = maxu(r.out);
    ASSERT_EQ(u.size(), 1u);
    if (run.expectLast >= 0) {
      EXPECT_EQ(u[0], run.expectLast);
      continue;
    }
    if (reference < 0) reference = u[0];
    EXPECT_NEAR(u[0], reference, 1e-5 * reference);
  }
  std::istringstream in(readFile(t.file("u")));
  double v = 0, largest = 0;
  while (in >> v) largest = std::max(largest, std::fabs(v));
  EXPECT_LE(largest, reference * (1 + 1e-4));
  EXPECT_GE(largest, reference / std::sqrt(3.0) * (1 - 1e-4));
}

namespace {

// "matrix.bin" read on its own: the packed K, then the guess, b and e.
struct SystemFile {
  int n = 0;
  std::vector<std::vector<std::pair<int, double>>> rows;
  std::vector<double> guess, b, e;
  explicit SystemFile(const std::string& bytes) : in(bytes) {
    in.get();  // symmetric flag
    const int nRow = i32(), nCol = i32();
    i32();  // nnz
    if (!in || nRow != nCol || nRow <= 0) return;
    rows.resize(nRow);
    for (auto& row : rows)
      for (int k = i32(); in && k > 0; --k) {
        const int column = i32();
        if (column < 0 || column >= nCol) return;
        row.emplace_back(column, read<double>());
      }
    for (auto* v : {&guess, &b, &e})
      for (int k = i32(); in && k > 0; --k) v->push_back(read<double>());
    n = in && in.peek() == EOF ? nRow : 0;
  }

 private:
  std::istringstream in;
  template <class T>
  T read() {
    T v = 0;
    in.read(reinterpret_cast<char*>(&v), sizeof v);
    return v;
  }
  int i32() { return read<int32_t>(); }
};

}  // namespace

TEST(HeadlessStepping, SolverTestReportsConvergenceAndWritesTheSystem) {
  TempDir t;
  copyModel(t, "beam");
  const ProgramResult r = step(t, "beam", {"--gravity", "--steps", "3", "--solver-test"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* line : {"Exact Solution residual norm = ", "Exact Solution residual maxnorm = ",
                           "rightside norm = ", "Error in guess is: "})
    EXPECT_NE(r.out.find(line), std::string::npos) << line;
  std::vector<double> errors;
  for (int k = 0; k < 15; ++k) {
    const std::string head = "FMG + " + std::to_string(k) + " cycles:  Error in solution is: ";
    const size_t at = r.out.find(head);
    ASSERT_NE(at, std::string::npos) << head;
    errors.push_back(std::stod(r.out.substr(at + head.size())));
    for (const char* rest :
         {" cycles:  Error in solution norm / maxnorm = ", " cycles: Solution time [ms] = "})
      EXPECT_NE(r.out.find("FMG + " + std::to_string(k) + rest), std::string::npos) << k;
    EXPECT_LE(errors[k], errors[k > 0 ? k - 1 : 0]) << k;
  }
  EXPECT_LT(errors.back(), errors.front());

  const SystemFile f(readFile(t.file("matrix.bin")));
  ASSERT_GT(f.n, 0);
  ASSERT_EQ(f.b.size(), static_cast<size_t>(f.n));
  double rr = 0, bb = 0;
  for (int i = 0; i < f.n; ++i) {
    double s = f.b[i];
    for (const auto& [j, v] : f.rows[i]) s -= v * f.e[j];
    rr += s * s;
    bb += f.b[i] * f.b[i];
  }
  EXPECT_LT(std::sqrt(rr / bb), 1e-8);

  // The explicit scheme and a solver object only step.
  for (const auto& [option, value] : {std::pair{"--scheme", "5"}, {"--solver", "1"}}) {
    TempDir quiet;
    copyModel(quiet, "beam");
    const ProgramResult q = step(quiet, "beam", {"--steps", "1", "--solver-test", option, value});
    ASSERT_EQ(q.status, 0) << q.err;
    EXPECT_EQ(q.out.find("Exact Solution"), std::string::npos) << option;
    EXPECT_FALSE(exists(quiet.file("matrix.bin"))) << option;
  }
}

// groundDrop falls onto its ground plane under gravity. After every collision
// pass no drawn vertex is below the ground; the simulated penetration stays
// below a fifth of the finest cube; the body comes to rest on the ground
// within 10 s.
// At rest the pushes on the bottom layer (h / 2H of the mass, each a one-step
// load of 2 rho / dt^2 times mass times push) carry the weight: the mean
// penetration is g dt^2 H / h, the deepest vertex a little deeper.
TEST(HeadlessStepping, GroundDropRestsOnTheGround) {
  const std::string config = readFile(kModels + "groundDrop.config");
  const float ground = static_cast<float>(value(config, "GROUND_BARRIER", 1));
  const double dt = material(config, 5);
  std::istringstream node(readFile(kModels + "groundDrop.node"));
  int n = 0;
  node >> n >> n >> n >> n;
  std::set<double> ys;  // the layers of level 0
  for (double i, x, y, z; node >> i >> x >> y >> z;) ys.insert(y);
  ASSERT_GE(ys.size(), 2u);
  const double height = *ys.rbegin() - *ys.begin(), h0 = *std::next(ys.begin()) - *ys.begin();
  const double gap = *ys.begin() - ground;  // falls at least its own height
  EXPECT_GE(gap, height);
  for (int level : {2, 3}) {
    const double h = h0 / (1 << (level - 1)), oracle = 9.81 * dt * dt * height / h;
    SCOPED_TRACE("LEVEL " + std::to_string(level));
    TempDir t;
    copyModel(t, "groundDrop", {{"LEVEL", "LEVEL " + std::to_string(level)}});
    const ProgramResult r =
        step(t, "groundDrop", {"--gravity", "--steps", "1000", "--print-every", "1", "--lowest"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream out(r.out);
    std::vector<double> u, penetration;
    float drawnLowest = ground;
    for (std::string line, word; std::getline(out, line);) {
      if (line.rfind("step ", 0) != 0) continue;
      std::istringstream in(line.substr(line.find("maxu ") + 5));
      float simulated = 0, drawn = 0;
      u.emplace_back();
      in >> u.back() >> word >> simulated >> drawn;
      ASSERT_EQ(word, "lowest") << line;
      drawnLowest = std::min(drawnLowest, drawn);
      penetration.push_back(ground - simulated);
    }
    ASSERT_EQ(u.size(), 1000u);
    EXPECT_GE(drawnLowest, ground - 1e-6f);
    EXPECT_LT(*std::max_element(penetration.begin(), penetration.end()), h / 5);
    EXPECT_LT(std::fabs(u[999] - u[979]), 5e-5) << "not at rest";  // heavy damping creeps
    EXPECT_GE(u.back(), gap);
    EXPECT_GE(penetration.back(), oracle * 0.99);
    EXPECT_LE(penetration.back(), oracle * 1.15);
  }
}

// An irregular free body of 2,744 vertices at LEVEL 1, far above the dense
// limit: it loads on the sparse factor and steps, loads warm from its
// caches, and rebuilds a damaged or stale cache; every load steps to the
// same displacement as the first.
TEST(HeadlessStepping, ABodyAboveTheDenseLimitLoadsWarmAndRebuildsItsCaches) {
  TempDir t;
  mkdir(t.file("models").c_str(), 0777);
  std::vector<Point> positions;
  std::vector<Corners> corners;
  irregularBox(13, 1.0f / 13, 11, positions, corners);
  writeMeshText(t.file("models/big"), positions, corners);
  const std::string config = "TETRAHEDRON\nLEVEL 1\nMATERIAL 1e6 0.33 1000 5 1 0.05\n";
  writeFile(t.file("models/big.config"), config);
  const std::string hierarchy = t.file("caches/big.cacheCauchy.Mgrid");
  auto flipMiddleByte = [](const std::string& path) {
    std::string bytes = readFile(path);
    bytes[bytes.size() / 2] ^= 0x10;
    writeFile(path, bytes);
  };
  const struct {
    const char* name;
    std::function<void()> before;
    const char* line;  // found in the output
  } rows[] = {
      {"cold", [] {}, "Generating Matrix Hierarchy"},
      {"warm", [] {}, "Reading Matrix Hierarchy"},
      // One level: the file holds the header, the coarse kind and the seal.
      {"damaged hierarchy", [&] { flipMiddleByte(hierarchy); }, "Generating Matrix Hierarchy"},
      {"damaged matrices", [&] { flipMiddleByte(t.file("caches/big.cacheCauchy")); },
       "Checksum mismatch in \"caches/big.cacheCauchy\""},
      {"stale hierarchy",
       [&] {  // cached for another time step
         writeFile(t.file("models/big.config"), "LEVEL 1\nMATERIAL 1e6 0.33 1000 5 1 0.04\n");
         step(t, "big", {"--load-only"});
         writeFile(t.file("models/big.config"), config);
       },
       "Generating Matrix Hierarchy"},
  };
  std::string first;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    row.before();
    const ProgramResult r =
        step(t, "big", {"--gravity", "--steps", "3", "--dump-displacement", "x.txt"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Factoring coarsest level"), std::string::npos);
    EXPECT_NE(r.out.find(row.line), std::string::npos) << r.out;
    const std::string x = readFile(t.file("x.txt"));
    if (first.empty()) first = x;
    EXPECT_EQ(x, first);
  }
  EXPECT_GT(std::count(first.begin(), first.end(), '\n'), 7000);
}

namespace {

// The sample models copied into t with their caches written.
void cachedSamples(const TempDir& t, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    copyModel(t, name);
    ASSERT_EQ(step(t, name, {"--load-only"}).status, 0);
  }
}

// zolt_headless run in t with args under a shell limit ("ulimit -v 204800").
ProgramResult headlessUnder(const TempDir& t, const std::string& limit,
                            std::vector<std::string> args) {
  const std::string shell = limit + " && exec timeout 30 \"$0\" \"$@\"";
  args.insert(args.begin(), {"/bin/sh", "-c", shell, ZOLT_HEADLESS, "--models", "models"});
  return runProgram(t.file(""), args);
}

}  // namespace

// The refusals of a load (the LEVEL estimate and preprocessing) and of
// solver 2, each with the figure and the room it was compared with.
struct Refusal {
  const char *figure, *room, *after;
};
const Refusal kRefusals[] = {{"needs about ", "more than the ", " MB this process may use"},
                             {"BLAS work buffer need ", "but only ", " MB are left"}};

// The figure and the room of a refusal in text; false when it has none.
bool refused(const std::string& text, const Refusal& r, long& figure, long& room) {
  size_t end = 0;
  figure = numberAfter(text, r.figure, 0, &end);
  if (figure < 0) return false;
  room = numberAfter(text, r.room, end, &end);
  return room >= 0 && text.compare(end, std::strlen(r.after), r.after) == 0;
}

// Under every limit on mappings (ulimit -v: address space; ulimit -d: data,
// which counts private writable maps too) a body above the dense limit
// loads and steps, or is refused in one line, or runs out of memory in one
// line; it used to spin inside the BLAS once the BLAS work buffer no longer
// fitted. A refusal names the room left after what the process maps
// already, and the figure the room was compared with: the limit raised by
// their difference lets the load pass the same check. The large samples
// used to abort at some limits (a pooled element released while a
// bad_alloc unwound, or after a refusal); their data-limit row stays below
// the coarse factor, so that no BLAS buffer is asked for.
TEST(HeadlessStepping, EveryLoadUnderAnAddressSpaceLimitEnds) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizer's shadow memory defeats address-space limits";
#endif
  TempDir t;
  mkdir(t.file("models").c_str(), 0777);
  std::vector<Point> positions;
  std::vector<Corners> corners;
  irregularBox(10, 0.1f, 5, positions, corners);  // 3,993 unknowns
  writeMeshText(t.file("models/box"), positions, corners);
  writeFile(t.file("models/box.config"), "TETRAHEDRON\nLEVEL 1\nMATERIAL 1e6 0.33 1000 5 1 0.05\n");
  ASSERT_EQ(step(t, "box", {"--load-only"}).status, 0);
  // groundDrop: solver 2 factors its 14,739 unknowns anew; bunny (LEVEL 2)
  // is checked before and after its refinement.
  cachedSamples(t, {"groundDrop", "bunny", "bunnyLarge", "bunnyFurTex"});
  struct Row {
    std::string model, limit;  // ulimit option
    int kB;
    bool warm;        // caches of an unlimited load
    int status = -1;  // 0: loads; 1: refused by the estimate; -1: either
  };
  std::vector<Row> rows;
  for (int mb = 64; mb <= 448; mb += 32) rows.push_back({"box", "-v", mb * 1024, false});
  // Under the data limit the BLAS spun from 60 to 180 MB, and under
  // groundDrop's solver 2 at 100 and 150 MB.
  rows.insert(rows.end(), {{"box", "-d", 60 * 1024, false},
                           {"box", "-d", 140 * 1024, false},
                           {"box", "-d", 140 * 1024, true},
                           {"box", "-d", 256 * 1024, true},
                           {"groundDrop", "-d", 150 * 1024, true},
                           // Refused before the refinement; raised by the
                           // difference, it used to be refused after it.
                           {"bunny", "-d", 45 * 1024, false},
                           {"bunnyLarge", "-v", 168000, true},
                           {"bunnyLarge", "-v", 204800, true},
                           {"bunnyLarge", "-v", 240000, true},
                           {"bunnyLarge", "-v", 270000, true},
                           {"bunnyLarge", "-d", 150000, true},
                           {"bunnyLarge", "-v", 1100000, false},
                           // A cold load needs 834,843 kB of data: the
                           // estimate refuses it below (it used to until
                           // 976,900 kB) and passes it within 5 %.
                           {"bunnyLarge", "-d", 820000, false, 1},
                           {"bunnyLarge", "-d", 876000, false, 0},
                           {"bunnyFurTex", "-v", 90000, true},
                           {"bunnyFurTex", "-v", 210000, false}});
  auto load = [&](const Row& row, int kB) {
    const std::string caches = row.warm ? "caches" : "caches" + row.limit + std::to_string(kB);
    std::vector<std::string> args = {"--caches",  caches,    "--model", row.model,
                                     "--gravity", "--steps", "2"};
    if (row.model == "groundDrop") args.insert(args.end(), {"--solver", "2"});
    const ProgramResult r =
        headlessUnder(t, "ulimit " + row.limit + " " + std::to_string(kB), args);
    return std::make_pair(r.status, r.out + r.err);
  };
  int ended[2] = {};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.model + " ulimit " + row.limit + " " + std::to_string(row.kB) + " kB" +
                 (row.warm ? " warm" : " cold"));
    const auto [status, all] = load(row, row.kB);
    ASSERT_TRUE(status == 0 || status == 1) << status << "\n" << all;
    ++ended[status];
    long figure, room;
    if (row.status >= 0) {
      EXPECT_EQ(status, row.status) << all;
      EXPECT_EQ(refused(all, kRefusals[0], figure, room), row.status == 1) << all;
    }
    const bool solverRefused = refused(all, kRefusals[1], figure, room);
    EXPECT_EQ(occurrences(all, "Error"), status == 1 || solverRefused ? 1u : 0u) << all;
    for (const Refusal& check : kRefusals) {
      if (!refused(all, check, figure, room)) continue;
      EXPECT_LT(room * 1024, row.kB) << all;
      EXPECT_GT(figure, room) << all;
      // The box's first factor is refused for want of room: its figure
      // includes the BLAS buffer, and says so.
      if (&check == &kRefusals[0] && row.model == "box") {
        EXPECT_NE(all.find("MB for its BLAS work buffer)"), std::string::npos) << all;
      }
      // 4 MB for what the process maps beside the room from run to run.
      const auto [again, out] = load(row, row.kB + (figure - room + 4) * 1024);
      EXPECT_TRUE(again == 0 || again == 1) << again;
      EXPECT_FALSE(refused(out, check, figure, room)) << out;
    }
  }
  EXPECT_GT(ended[0], 0);  // the sweep reaches both sides
  EXPECT_GT(ended[1], 0);
}

// Two models in one process: the second fits after the first is unloaded or
// has run out of memory wherever it fits alone. A helper thread's own malloc
// arena used to keep 64 MB of address space after the first, and its
// cached stack 8 MB more: bunnyFurTex (from its caches) loads alone and after
// cube3 from about 224 MB, and needed 291 MB after it before. A load that
// ran out of memory kept its free element slabs and heap.
TEST(HeadlessStepping, ASecondModelFitsAfterTheFirstIsUnloaded) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizer's shadow memory defeats address-space limits";
#endif
  TempDir t;
  cachedSamples(t, {"cube3", "bunnyFurTex", "bunny", "bunnyLarge"});
  // A free 11 x 11 x 11 grid: a sparse coarse factor of 3,993 unknowns.
  std::vector<Point> positions;
  std::vector<Corners> corners;
  irregularBox(10, 0.1f, 5, positions, corners);
  writeMeshText(t.file("models/box"), positions, corners);
  writeFile(t.file("models/box.config"), "TETRAHEDRON\nLEVEL 1\n");
  ASSERT_EQ(step(t, "box", {"--load-only"}).status, 0);
  // The BLAS buffer an earlier sparse factor mapped stays: the refusal
  // says how much of the limit it holds.
  const std::string held =
      " MB of the limit are held until the process ends by the BLAS work buffer of an earlier"
      " sparse factor)";
  const struct {
    const char* runs;
    int kB;
    const char* last;  // the model that loads
    size_t errors;
    bool blasHeld = false;  // the error names the BLAS buffer
  } rows[] = {{"bunnyFurTex:0:0", 262144, "bunnyFurTex", 0},
              {"cube3:0:0,bunnyFurTex:0:0", 262144, "bunnyFurTex", 0},
              {"bunny:0:0", 204800, "bunny", 0},
              {"bunnyLarge:0:0,bunny:0:0", 204800, "bunny", 1},
              {"bunnyFurTex:0:0", 307200, "bunnyFurTex", 0},
              {"box:0:0,cube3:0:0", 307200, "cube3", 0},
              {"box:0:0,box:0:0", 307200, "box", 0},
              {"box:0:0,bunnyFurTex:0:0", 307200, "box", 1, true}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.runs);
    const ProgramResult p = headlessUnder(t, "ulimit -v " + std::to_string(r.kB),
                                          {"--caches", "caches", "--run-tests", r.runs});
    ASSERT_EQ(p.status, 0) << p.out << p.err;
    EXPECT_EQ(occurrences(p.out + p.err, "Error"), r.errors) << p.out << p.err;
    EXPECT_NE(p.out.find("Timings (" + std::string(r.last) + ")"), std::string::npos) << p.out;
    EXPECT_EQ(p.err.find(held) != std::string::npos, r.blasHeld) << p.err;
  }
}

// A cache larger than `ulimit -f` allows is refused like one that fills the
// disk: one line, no partial file left, and the load steps on uncached to
// the result of an unlimited load. Before, SIGXFSZ killed it (exit 153)
// over a truncated cache.
TEST(HeadlessStepping, ACacheBeyondTheFileSizeLimitIsRemovedAndTheLoadGoesOn) {
  TempDir t;
  copyModel(t, "bunny");
  const std::vector<std::string> args = {"--caches", "caches",        "--model",
                                         "bunny",    "--gravity",     "--steps",
                                         "20",       "--print-every", "20"};
  const ProgramResult limited = headlessUnder(t, "ulimit -f 2048", args);
  ASSERT_EQ(limited.status, 0) << limited.out << limited.err;
  EXPECT_NE((limited.out + limited.err).find("Could not write the cache file"), std::string::npos)
      << limited.out;
  std::vector<std::string> unlimited = {ZOLT_HEADLESS, "--models", "models"};
  unlimited.insert(unlimited.end(), args.begin(), args.end());
  const ProgramResult after = runProgram(t.file(""), unlimited);
  ASSERT_EQ(after.status, 0) << after.out << after.err;
  for (const char* damage : {"Checksum", "truncated", "damaged"})
    EXPECT_EQ((after.out + after.err).find(damage), std::string::npos) << after.out;
  ASSERT_FALSE(maxu(limited.out).empty());
  EXPECT_EQ(maxu(limited.out), maxu(after.out));
}

// A file asked for is written whole or not at all: past the file-size
// limit, or on a device that takes nothing (/dev/full, as a full disk),
// exit 1 with one line naming it; a regular file keeps what it held and no
// temporary file stays. Before, a dump smaller than the stream's buffer
// (written by its destructor) and matrix.bin (unchecked) exited 0, and a
// larger dump was reported but left cut under its name.
TEST(HeadlessStepping, AnOutputThatCannotBeWrittenIsNamedAndNotLeftCut) {
  TempDir t;
  copyModel(t, "beam");
  ASSERT_EQ(step(t, "beam", {"--load-only"}).status, 0);  // the limited runs only read caches
  const struct {
    std::string before, file, old;  // a shell command; what the file holds
    std::vector<std::string> args;
  } rows[] = {{"ulimit -f 64", "u", "old u", {"--gravity", "--dump-displacement", "u"}},
              // No load: all zeros, a dump of 6 kB.
              {"true", "/dev/full", "", {"--dump-displacement", "/dev/full"}},
              {"ulimit -f 64", "matrix.bin", "old K", {"--solver-test"}},
              {"ln -sf /dev/full matrix.bin", "matrix.bin", "", {"--solver-test"}}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.before + " " + r.file);
    if (!r.old.empty()) writeFile(t.file(r.file), r.old);
    std::vector<std::string> args = {"--caches", "caches", "--model", "beam", "--steps", "3"};
    args.insert(args.end(), r.args.begin(), r.args.end());
    const ProgramResult p = headlessUnder(t, r.before, args);
    EXPECT_EQ(p.status, 1) << p.out << p.err;
    EXPECT_EQ(occurrences(p.out + p.err, "write \"" + r.file + "\""), 1u) << p.out << p.err;
    EXPECT_TRUE(r.old.empty() || readFile(t.file(r.file)) == r.old);
    for (const auto& e : std::filesystem::directory_iterator(t.path))
      EXPECT_EQ(e.path().string().find(".tmp."), std::string::npos) << e.path();
  }
}

// Three loads of one model from one caches directory at once (schemes 0,
// 3, 0), first cold, then warm: each cache is replaced whole, so every load
// and the next one read what they find. Before, the caches were written in
// place and the next load met "Checksum mismatch in
// "caches/bunny.cacheCauchy.Mgrid"".
TEST(HeadlessStepping, ConcurrentLoadsLeaveWholeCaches) {
  TempDir t;
  copyModel(t, "bunny");
  const std::string loads =
      "i=0; for s in 0 3 0; do i=$((i+1)); (timeout 60 \"$0\" --models models --caches caches "
      "--model bunny --scheme $s --load-only > out.$i 2>&1; echo $? > code.$i) & done; wait";
  for (const char* trial : {"cold", "warm"}) {
    SCOPED_TRACE(trial);
    ASSERT_EQ(runProgram(t.file(""), {"/bin/sh", "-c", loads, ZOLT_HEADLESS}).status, 0);
    for (const char* i : {"1", "2", "3"}) {
      const std::string out = readFile(t.file(std::string("out.") + i));
      EXPECT_EQ(readFile(t.file(std::string("code.") + i)), "0\n") << out;
      EXPECT_EQ(occurrences(out, "Error"), 0u) << out;
    }
    // The next load with the scheme the hierarchy cache holds reads every
    // cache as it is.
    const std::string mgrid = readFile(t.file("caches/bunny.cacheCauchy.Mgrid"));
    ASSERT_GT(mgrid.size(), 20u);
    const ProgramResult next =
        step(t, "bunny", {"--scheme", std::to_string(int(mgrid[16])), "--load-only"});
    ASSERT_EQ(next.status, 0) << next.err;
    const std::string all = next.out + next.err;
    EXPECT_NE(all.find("Read Mesh from file"), std::string::npos) << all;
    EXPECT_NE(all.find("Reading Matrix Hierarchy"), std::string::npos) << all;
    for (const char* rebuilt : {"Checksum", "rebuilt", "Write Mesh", "Caching", "Error"})
      EXPECT_EQ(all.find(rebuilt), std::string::npos) << rebuilt << "\n" << all;
    for (const auto& e : std::filesystem::directory_iterator(t.file("caches")))
      EXPECT_EQ(e.path().string().find(".tmp."), std::string::npos) << e.path();
  }
}

// --vertex and --pin take the mesh file's vertex number: vertex 11 of beam
// is a tip corner, within 0.1 % of the largest displacement, and pinned
// it stays put.
// Before, both took the solver's number, where 11 lies on the clamped face.
TEST(HeadlessStepping, VertexAndPinTakeTheMeshFileNumber) {
  TempDir t;
  copyModel(t, "beam");
  const struct {
    std::vector<std::string> extra;
    bool pinned;
  } rows[] = {{{"--vertex", "11"}, false}, {{"--pin", "11", "--vertex", "11"}, true}};
  for (const auto& r : rows) {
    std::vector<std::string> args = {"--gravity", "--steps", "40", "--print-every", "40"};
    args.insert(args.end(), r.extra.begin(), r.extra.end());
    const ProgramResult p = step(t, "beam", args);
    ASSERT_EQ(p.status, 0) << p.out << p.err;
    const size_t at = p.out.find(" u ");
    ASSERT_NE(at, std::string::npos) << p.out;
    double u[3] = {0, 0, 0};
    std::istringstream(p.out.substr(at + 3)) >> u[0] >> u[1] >> u[2];
    const double norm = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    ASSERT_FALSE(maxu(p.out).empty());
    if (r.pinned)
      EXPECT_EQ(norm, 0.0) << p.out;
    else
      EXPECT_NEAR(norm, maxu(p.out).back(), 2e-3 * maxu(p.out).back()) << p.out;
  }
  // Under READ_HIERARCHY they count in the first block as FIXED_VERTICES
  // does: vertex 5, held, shows no displacement and pinning it changes nothing.
  ASSERT_EQ(runProgram(t.file(""), {ZOLT_TOOLS_PATH, "slab", "models/s", "3", "0.2"}).status, 0);
  writeFile(t.file("models/s.config"),
            "LEVEL 3\nREAD_HIERARCHY\nFIXED_VERTICES 4 1 2 5 6\nMATERIAL 1e6 0.33 1000 5 1 0.05\n");
  std::vector<std::string> args = {"--gravity",     "--steps", "20",       "--solver", "2",
                                   "--print-every", "20",      "--vertex", "5"};
  const ProgramResult free = step(t, "s", args);
  args.insert(args.end(), {"--pin", "5"});
  EXPECT_NE(free.out.find(" u 0 0 0\n"), std::string::npos) << free.out << free.err;
  EXPECT_GT(maxu(free.out).at(0), 0.0);
  EXPECT_EQ(maxu(step(t, "s", args).out), maxu(free.out));
}

// Two runs that must give the same steps (maxu at every step within 1e-8,
// as printed; the same model: the same field, bit for bit), neither with
// an error line: a pin of a vertex the beam's .params holds is no pin; a
// free cube pinned at three corners of a face, solved statically and
// directly, is the cube clamped there by FIXED_VERTICES; the explicit
// scheme solves nothing, so a solver choice changes nothing. Before, the
// pin replaced the coarse solve by a short CG (the beam sank to half the
// depth), the cube's solver was factored before its pins ("not positive
// definite", then the V-cycle), and the explicit scheme factored the
// chosen solver's matrix.
TEST(HeadlessStepping, PinsAndSolverChoicesGiveTheSameStepsAsTheModel) {
  TempDir t;
  copyModel(t, "beam");
  // The unit cube of 2 x 2 x 2 cubes: held at (0, 0, 0), (1, 0, 0) and
  // (0, 1, 0), nothing lies between them; or at (0, 0, 0).
  const auto cube = box(2, 2, 2, 0.5f);
  for (const auto& [name, held] : {std::pair<std::string, std::string>{"cube", ""},
                                   {"clamped", "FIXED_VERTICES 3 1 3 7\n"},
                                   {"corner", "FIXED_VERTICES 1 1\n"}}) {
    writeMeshText(t.file("models/" + name), *cube);
    writeFile(t.file("models/" + name + ".config"),
              "TETRAHEDRON\nLEVEL 3\nMATERIAL 2e5 0.3 1000 5 0 0.01\n" + held);
  }
  using Run = std::pair<std::string, std::vector<std::string>>;  // model, options
  const std::pair<Run, Run> rows[] = {
      {{"beam", {"--pin", "1"}}, {"beam", {}}},
      {{"cube", {"--scheme", "4", "--solver", "2", "--pin", "1", "--pin", "3", "--pin", "7"}},
       {"clamped", {"--scheme", "4", "--solver", "2"}}},
      {{"corner", {"--scheme", "5", "--solver", "2"}}, {"corner", {"--scheme", "5"}}},
  };
  for (const auto& [first, second] : rows) {
    SCOPED_TRACE(first.first);
    std::vector<double> u[2];
    std::string field[2];
    for (int run = 0; run < 2; ++run) {
      const Run& r = run == 0 ? first : second;
      std::vector<std::string> args = r.second;
      for (const char* a :
           {"--gravity", "--steps", "20", "--print-every", "1", "--dump-displacement"})
        args.push_back(a);
      args.push_back(t.file("field"));
      const ProgramResult p = step(t, r.first, args);
      ASSERT_EQ(p.status, 0) << p.out << p.err;
      EXPECT_EQ(p.out.find("Error"), std::string::npos) << p.out;
      u[run] = maxu(p.out);
      field[run] = readFile(t.file("field"));
    }
    EXPECT_TRUE(first.first != second.first || field[0] == field[1]);
    ASSERT_EQ(u[0].size(), 20u);
    ASSERT_EQ(u[1].size(), 20u);
    EXPECT_GT(u[1].back(), 0.0);
    double worst = 0.0;
    for (size_t s = 0; s < u[0].size(); ++s)
      worst = std::max(worst, std::fabs(u[0][s] - u[1][s]) / u[1][s]);
    EXPECT_LE(worst, 1e-8);
  }
}
