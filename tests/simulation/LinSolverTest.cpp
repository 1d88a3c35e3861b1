// The time step and its solvers against physics: a tension patch test whose
// exact solution every solver reaches, extra solves bounded by the pass
// count with the residual of the final right-hand side, and implicit Euler
// bounded at large and small time steps.

#include <gtest/gtest.h>

#include <Eigen/Sparse>
#include <array>
#include <cmath>
#include <cstdio>

#include "BlockMatrix.h"
#include "FiniteElement.h"
#include "Iteration.h"
#include "LinearModel.h"
#include "MemoryLimits.h"
#include "Multigrid.h"
#include "SparseCholesky.h"
#include "StructuredGrids.h"
#include "TimeIntegration.h"

using namespace zolt::test;

namespace {

constexpr int kStatic = static_cast<int>(IntegrationScheme::Static);

bool atRoot(const float* p) { return p[0] == 0.0f; }

// A 1 x 0.25 x 0.25 bar along x, clamped at x = 0, Poisson ratio 0, pulled
// at x = 1 by the traction sigma: the exact field u = (sigma x / E, 0, 0)
// is linear, so the elements reproduce it.
struct Bar : LinearModel {
  static constexpr double kE = 1e6, kSigma = 1000.0;
  Bar() : LinearModel(4, 1, 1, 0.25f, 2, atRoot) {
    settings.material->lambda = 0.0;
    settings.material->mu = kE / 2;
  }
  // Consistent loads: a third of each end triangle's force per corner.
  void pullEnd(FEMSimulation& sim) {
    for (const FiniteElement* e : h->elements[1]) {
      std::vector<const float*> p;
      for (int j = 0; j < 4; ++j)
        if (e->getVertex(j)->restPosition[0] == 1.0f) p.push_back(e->getVertex(j)->restPosition);
      if (p.size() != 3) continue;
      const double area = 0.5 * std::fabs((p[1][1] - p[0][1]) * (p[2][2] - p[0][2]) -
                                          (p[1][2] - p[0][2]) * (p[2][1] - p[0][1]));
      for (int j = 0; j < 4; ++j)
        if (e->getVertex(j)->restPosition[0] == 1.0f)
          (*sim.staticLoad)[3 * (e->getVertex(j)->index - settings.fixedCount)] +=
              kSigma * area / 3;
    }
  }
  double error(const FEMSimulation& sim) {
    double worst = 0.0;
    for (const Vertex* v : finest())
      for (int k = 0, i = v->index - settings.fixedCount; i >= 0 && k < 3; ++k) {
        const double exact = k == 0 ? kSigma * v->restPosition[0] / kE : 0.0;
        worst = std::max(worst, std::fabs((*sim.displacement)[3 * i + k] - exact));
      }
    return worst / (kSigma / kE);  // relative to the end's sigma L / E
  }
};

}  // namespace

TEST(LinSolver, EverySolverReachesThePatchTestSolution) {
  struct Row {
    int kind;
    const char* message;
    int steps;
    double tolerance;
    uint64_t (*memory)() = LinSimulation::availableMemory;
    int64_t crossover = denseInverseCrossover;  // solver 2: dense up to it, else the factor
  } rows[] = {
      {2, "Solving LGS  with Matrix-Pre-Inversion\n", 1, 1e-9},
      {2, "Solving LGS  with Matrix-Pre-Inversion\n", 1, 1e-9, LinSimulation::availableMemory,
       2250},
      // Available memory unknown: nothing to refuse the inverse for.
      {2, "Solving LGS  with Matrix-Pre-Inversion\n", 1, 1e-9, [] { return uint64_t(0); }, 2250},
      {0, "Solving LGS  with Multigrid Approach\n", 200, 1e-7},
      {1, "Solving LGS  with Conjugate Gradient Method (Diagonal Preconditioner)\n", 5, 1e-7},
      // One preconditioned step per solve, from the last cycle's start value.
      {3, "Solving LGS  with Conjugate Gradient Method (Multigrid Preconditioner)\n", 200, 1e-6},
      {7, "", 200, 1e-7},  // any other kind: the V-cycle, silently
  };
  for (const Row& r : rows) {
    Bar bar;
    auto sim = bar.load(true, kStatic);
    captureStdout([&] { sim->setSolver(3); });  // replaced by the row's choice
    const auto machine = LinSimulation::availableMemory;
    LinSimulation::availableMemory = r.memory;
    const int64_t rule = denseInverseCrossover;
    denseInverseCrossover = r.crossover;
    const std::string out = captureStdout([&] { sim->setSolver(r.kind); });
    denseInverseCrossover = rule;
    LinSimulation::availableMemory = machine;
    EXPECT_EQ(*r.message ? out.substr(0, out.find('\n') + 1) : out, r.message);
    EXPECT_EQ(sim->solver == nullptr, r.kind == 0 || r.kind == 7) << r.kind;
    if (r.kind == 2) {  // the 216 unknowns: a dense inverse only under the raised crossover
      EXPECT_EQ(dynamic_cast<Invert<double>*>(sim->solver.get()) != nullptr,
                sim->K->nRow <= r.crossover)
          << r.crossover;
    }
    if (r.kind != 2) sim->setSolverParameters(1e-10f, 1, 1);
    bar.pullEnd(*sim);
    for (int s = 0; s < r.steps && bar.error(*sim) > r.tolerance; ++s)
      sim->computeStep(false, false, 0, false);
    EXPECT_LE(bar.error(*sim), r.tolerance) << r.kind;
  }
  // A direct solve that does not fit is refused; the V-cycle solves.
  Bar bar;
  auto sim = bar.load(true, kStatic);
  auto saved = LinSimulation::availableMemory;
  LinSimulation::availableMemory = [] { return uint64_t(1) << 10; };
  const std::string out = captureStdout([&] { sim->setSolver(2); });
  LinSimulation::availableMemory = saved;
  EXPECT_EQ(out.rfind("[LinSimulation, setSolver] Error: ", 0), 0u) << out;
  EXPECT_EQ(sim->solver, nullptr);
  bar.pullEnd(*sim);
  for (int s = 0; s < 200; ++s) sim->computeStep(false, false, 0, false);
  EXPECT_LE(bar.error(*sim), 1e-6);
}

namespace {

// Counts solves; each may throw the last vertex back through the bar, so
// that an element is inverted after every solve.
class InvertingSolver : public Iteration<double> {
 public:
  int solves = 0;
  bool invert;
  InvertingSolver(LinSimulation& sim, bool invert)
      : Iteration<double>(*sim.K, *sim.rightSide, *sim.displacement, 0, 0.0), invert(invert) {}
  void solve() override {
    ++solves;
    if (invert) (*x)[x->n - 3] = -3.0;
  }
};

}  // namespace

TEST(LinSolver, ExtraPassesAreBoundedAndTheResidualUsesTheFinalRightSide) {
  struct Row {
    int passes;
    bool inverts;
    int solves;
  } rows[] = {{0, true, 1}, {1, true, 2}, {3, true, 4}, {-2, true, 1}, {3, false, 1}};
  for (const Row& r : rows) {
    Bar bar;
    auto sim = bar.load(true, static_cast<int>(IntegrationScheme::EulerLump));
    auto* counter = new InvertingSolver(*sim, r.inverts);
    sim->solver.reset(counter);
    sim->addGravity();
    sim->computeStep(false, true, r.passes, false);
    EXPECT_EQ(counter->solves, r.solves) << r.passes << " " << r.inverts;
    Vector<double> Kx(sim->K->nRow);
    sim->K->mult(*sim->displacement, Kx);
    for (int i = 0; i < Kx.n; ++i)
      ASSERT_NEAR((*sim->residual)[i], (*sim->rightSide)[i] - Kx[i], 1e-9 * (std::fabs(Kx[i]) + 1))
          << r.passes << " " << i;
  }
}

// Undamped implicit Euler, one V-cycle per step, from rest under gravity:
// finite and within the swing 1 - cos (twice the static sag); at dt = 1 s,
// far above the stiff bar's first period (about 0.1 s), within the sag
// itself. Forward post-sweeps blew the soft bar up at the small step.
TEST(LinSolver, ImplicitEulerIsBoundedAtLargeAndSmallTimeSteps) {
  const struct {
    double lambda, mu, dt, bound;
    int steps;
  } rows[] = {{4e7, 3e7, 1.0, 1.05, 500}, {7.3e5, 3.8e5, 0.005, 2.05, 400}};
  for (const auto& r : rows) {
    auto load = [&](LinearModel& m, int scheme) {
      *m.settings.material = {r.lambda, r.mu, 1000.0, 0.0, 0.0, r.dt};
      auto sim = m.load(true, scheme);
      sim->addGravity();
      return sim;
    };
    LinearModel still(4, 1, 1, 0.25f, 2, atRoot), swinging(4, 1, 1, 0.25f, 2, atRoot);
    auto statics = load(still, kStatic);
    captureStdout([&] { statics->setSolver(2); });
    statics->computeStep(false, false, 0, false);
    const double sag = statics->maxVertexNorm();
    ASSERT_GT(sag, 0.0);
    auto sim = load(swinging, static_cast<int>(IntegrationScheme::Euler));
    double largest = 0.0;
    for (int s = 0; s < r.steps; ++s) {
      sim->computeStep(false, false, 0, false);
      ASSERT_TRUE(std::isfinite(sim->maxVertexNorm())) << r.dt << " " << s;
      largest = std::max(largest, sim->maxVertexNorm());
    }
    EXPECT_LE(largest, r.bound * sag) << r.dt;
    if (r.dt < 1.0) continue;  // the large step settles on the sag
    EXPECT_NEAR(sim->maxVertexNorm(), sag, 1e-3 * sag);
  }
}

namespace {

// An irregular box of (k + 1)^3 vertices refined to `levels`; clamped at its
// floor, its coarsest level is far above the dense-inverse limit.
std::unique_ptr<TetHierarchy> irregularMesh(int k, int levels) {
  std::vector<Point> positions;
  std::vector<Corners> corners;
  irregularBox(k, 1.0f / k, 11, positions, corners);
  return meshFromCorners(positions, corners, levels);
}

Eigen::Map<const Eigen::VectorXd> map(const Vector<double>& v) { return {v.data, v.n}; }

}  // namespace

// 3,375 vertices at one level: one static step with the default solver or
// the pre-inverted one is the solution of an independent sparse LDL^T of K.
TEST(LinSolver, OneStaticStepOnALargeIrregularMeshIsTheDirectSolution) {
  for (int kind : {0, 2}) {
    LinearModel model(irregularMesh(14, 1), onFloor);
    auto sim = model.load(true, kStatic);
    const Matrix<double>& K = *sim->K;
    ASSERT_FALSE(denseInverseFits(K.nRow)) << K.nRow;
    ASSERT_NE(dynamic_cast<SparseCholesky*>(sim->multigrid->coarse), nullptr);
    const std::string out = captureStdout([&] { sim->setSolver(kind); });
    EXPECT_EQ(contains(out, "sparse Cholesky factor of the"), kind == 2) << out;
    fillRandom(*sim->staticLoad, 3);
    sim->computeStep(false, false, 0, false);

    std::vector<Eigen::Triplet<double>> entries;
    for (const auto& b : static_cast<const BlockMatrix<double, 3>&>(K).blocks)
      for (int q = 0; q < 9; ++q) entries.emplace_back(b.row0 + q / 3, b.col0 + q % 3, b.values[q]);
    Eigen::SparseMatrix<double> E(K.nRow, K.nCol);
    E.setFromTriplets(entries.begin(), entries.end());
    Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> ldlt(E);
    ASSERT_EQ(ldlt.info(), Eigen::Success);
    const Eigen::VectorXd e = ldlt.solve(map(*sim->rightSide));
    EXPECT_LT((map(*sim->displacement) - e).norm(), 1e-9 * e.norm()) << kind;
  }
}

// 2,744 coarse vertices refined once: each V-cycle over the exact coarse
// solve at least halves the residual.
TEST(LinSolver, VCycleOverASparseFactoredCoarseLevelHalvesTheResidual) {
  LinearModel model(irregularMesh(13, 2), onFloor);
  auto sim = model.load(true, kStatic);
  // Three pre- and post-sweeps, as a model without fixed vertices gets them
  // (one each gives about 0.6 to 0.77 here).
  sim->setSolverParameters(1e-4f, 3, 3);
  Multigrid<double>& mg = *sim->multigrid;
  ASSERT_FALSE(denseInverseFits(mg.A[0]->nRow));
  ASSERT_NE(dynamic_cast<SparseCholesky*>(mg.coarse), nullptr);
  Vector<double>&b = *sim->rightSide, &x = *sim->displacement, r(b.n);
  fillRandom(b, 5);
  std::fill(x.data, x.data + x.n, 0.0);
  double before = map(b).norm();
  for (int cycle = 1; cycle <= 8; ++cycle) {
    mg.vCycle(1.7);
    sim->K->residuum(x, b, r);
    EXPECT_LE(map(r).norm(), 0.5 * before) << cycle;
    before = map(r).norm();
  }
}

namespace {

enum class Body { Free, Stray, OnePin, TwoPins, TwoPieces };
enum class Load { Gravity, Couple, Push };

// The unit box of 2 x 2 x 2 cubes refined to 3 levels; Stray adds a vertex
// of no element at (3, 3, 3), TwoPieces a second box 3 apart along x.
std::unique_ptr<TetHierarchy> bodyMesh(Body body) {
  auto one = box(2, 2, 2, 0.5f, 1);
  std::vector<Point> positions;
  std::vector<Corners> corners;
  for (const Vertex* v : one->vertices[0])
    positions.push_back({v->restPosition[0], v->restPosition[1], v->restPosition[2]});
  for (const FiniteElement* e : one->elements[0])
    corners.push_back({e->getVertex(0)->index, e->getVertex(1)->index, e->getVertex(2)->index,
                       e->getVertex(3)->index});
  const int n = static_cast<int>(positions.size()), m = static_cast<int>(corners.size());
  if (body == Body::TwoPieces) {
    for (int i = 0; i < n; ++i)
      positions.push_back({positions[i][0] + 3.0f, positions[i][1], positions[i][2]});
    for (int i = 0; i < m; ++i)
      corners.push_back(
          {corners[i][0] + n, corners[i][1] + n, corners[i][2] + n, corners[i][3] + n});
  }
  if (body == Body::Stray) positions.push_back({3.0f, 3.0f, 3.0f});
  return meshFromCorners(positions, corners, 3);
}

// The held vertices: the stray one; the origin; the origin and (1, 0, 0).
Where heldAt(Body body) {
  switch (body) {
    case Body::Stray:
      return [](const float* p) { return p[0] == 3.0f; };
    case Body::OnePin:
      return [](const float* p) { return p[0] == 0.0f && p[1] == 0.0f && p[2] == 0.0f; };
    case Body::TwoPins:
      return [](const float* p) {
        return (p[0] == 0.0f || p[0] == 1.0f) && p[1] == 0.0f && p[2] == 0.0f;
      };
    default:
      return nullptr;
  }
}

// The rigid motions the body can make, by unknowns: per piece (x < 2 or
// beyond) the translations, then the turns e x (p - c) about its centre;
// about the origin (one pin), about the x axis (two pins).
std::vector<Vector<double>> allowedMotions(LinearModel& m, Body body, int n) {
  std::vector<Vector<double>> modes;
  const int pieces = body == Body::TwoPieces ? 2 : 1;
  for (int q = 0; q < pieces; ++q)
    for (int k = 0; k < 6; ++k) {
      const bool turn = k >= 3 || body == Body::OnePin || body == Body::TwoPins;
      if (body == Body::OnePin && k >= 3) break;
      if (body == Body::TwoPins && k >= 1) break;
      const int axis = k % 3;
      const double c[3] = {body == Body::OnePin || body == Body::TwoPins ? 0.0 : 0.5 + 3.0 * q,
                           body == Body::OnePin || body == Body::TwoPins ? 0.0 : 0.5,
                           body == Body::OnePin || body == Body::TwoPins ? 0.0 : 0.5};
      Vector<double> z(n);
      for (const Vertex* v : m.finest()) {
        const int i = v->index - m.settings.fixedCount;
        const float* p = v->restPosition;
        if (i < 0 || (p[0] < 2.0f) != (q == 0)) continue;
        const double e[3] = {axis == 0 ? 1.0 : 0.0, axis == 1 ? 1.0 : 0.0, axis == 2 ? 1.0 : 0.0};
        for (int a = 0; a < 3; ++a)
          z[3 * i + a] = !turn ? e[a]
                               : e[(a + 1) % 3] * (p[(a + 2) % 3] - c[(a + 2) % 3]) -
                                     e[(a + 2) % 3] * (p[(a + 1) % 3] - c[(a + 1) % 3]);
      }
      modes.push_back(std::move(z));
    }
  return modes;
}

// The body's simulation in the test material, under gravity or pushed +z
// at (1, 0.5, 0.5), for a couple with -z at (0, 0.5, 0.5) too: about y.
std::unique_ptr<LinSimulation> loadBody(LinearModel& m, double damping, double friction,
                                        IntegrationScheme scheme, Load load) {
  *m.settings.material = {115385.0, 76923.0, 1000.0, damping, friction, 0.01};
  std::unique_ptr<LinSimulation> sim = m.load(true, static_cast<int>(scheme));
  if (load == Load::Gravity) sim->addGravity();
  for (const Vertex* v : m.finest()) {
    const float* p = v->restPosition;
    const int i = v->index - m.settings.fixedCount;
    if (load != Load::Gravity && i >= 0 && p[1] == 0.5f && p[2] == 0.5f &&
        (p[0] == 1.0f || (p[0] == 0.0f && load == Load::Couple)))
      (*sim->staticLoad)[3 * i + 2] = p[0] == 1.0f ? 1.0 : -1.0;
  }
  return sim;
}

void solveDirectly(LinSimulation& s) {
  s.solver = std::make_unique<SparseCholesky>(*s.K, *s.rightSide, *s.displacement, nullptr);
}

}  // namespace

// A body from rest, one V-cycle per step (or one multigrid CG step),
// against the direct solve of the same steps: falling under gravity (its
// exact motion a translation), turned by a couple, or pushed off its centre
// at (1, 0.5, 0.5). The momenta of every rigid mode it can make are exact
// after the first step, later within a share of the driven one, and the
// whole field within 2 % (1 % for the CG). The sweeps after the coarse
// correction shifted the mean motion by some 7 % a step and to one side
// (groundDrop fell at a third of the pace), and a couple's turn kept under
// a third of its angle; without stiffness nothing took that back. A vertex
// of no element (held, as the model set-up holds it) switched the
// correction off, and so did a pin about which the body still turns; two
// pieces shared one set of modes, so a push on one moved the other.
TEST(LinSolver, AFreeBodyFallsAndTurnsAsTheDirectSolve) {
  using S = IntegrationScheme;
  const struct {
    double damping, friction;
    S scheme;
    int steps;
    Load load;
    int mode;       // the allowed motion it drives
    double within;  // share of its momentum after the first step
    Body body = Body::Free;
    int solver = 0;
  } rows[] = {
      {300.0, 2.0, S::Euler, 100, Load::Gravity, 1,
       0.01},  // groundDrop's material before its friction
      {5.0, 2.0, S::Euler, 60, Load::Gravity, 1, 0.01},
      {10.0, 10.0, S::EulerLump, 60, Load::Gravity, 1, 0.01},
      {5.0, 2.0, S::Newmark, 60, Load::Gravity, 1, 0.01},
      {5.0, 2.0, S::Euler, 60, Load::Couple, 4, 0.01},  // about y
      // groundDrop's material: friction follows the unweighted mean of each
      // step's displacement change, so the cycle's error in the deformation
      // moves the body a little (up to 1.6 % of the turn's momentum).
      {300.0, 20.0, S::Euler, 60, Load::Couple, 4, 0.02},
      {300.0, 20.0, S::Euler, 100, Load::Gravity, 1, 0.01, Body::Stray},
      {5.0, 2.0, S::Euler, 100, Load::Couple, 4, 0.01, Body::Stray},
      {5.0, 2.0, S::Euler, 100, Load::Push, 1, 0.01, Body::OnePin},   // turns about y and x
      {5.0, 2.0, S::Euler, 100, Load::Push, 0, 0.01, Body::TwoPins},  // about the x axis
      // Without friction, which follows the mean motion of every piece.
      {5.0, 0.0, S::Euler, 100, Load::Couple, 4, 0.01, Body::TwoPieces},
      {5.0, 0.0, S::Euler, 100, Load::Push, 2, 0.01, Body::TwoPieces},
      {300.0, 20.0, S::Euler, 100, Load::Gravity, 1, 0.01, Body::Free, 3},
      {5.0, 2.0, S::Euler, 100, Load::Couple, 4, 0.01, Body::Stray, 3},
      {5.0, 2.0, S::Euler, 100, Load::Push, 1, 0.01, Body::OnePin, 3},
      {5.0, 2.0, S::Euler, 100, Load::Push, 0, 0.01, Body::TwoPins, 3},
      {5.0, 0.0, S::Euler, 100, Load::Push, 2, 0.01, Body::TwoPieces, 3},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message()
                 << r.damping << " " << static_cast<int>(r.scheme) << " "
                 << static_cast<int>(r.load) << " " << static_cast<int>(r.body) << " " << r.solver);
    LinearModel cycled(bodyMesh(r.body), heldAt(r.body)), solved(bodyMesh(r.body), heldAt(r.body));
    const auto cycledSim = loadBody(cycled, r.damping, r.friction, r.scheme, r.load);
    const auto directSim = loadBody(solved, r.damping, r.friction, r.scheme, r.load);
    LinSimulation &sim = *cycledSim, &direct = *directSim;
    if (r.solver != 0) captureStdout([&] { sim.setSolver(r.solver); });
    solveDirectly(direct);
    // The momenta (M Z_k) . x of the allowed motions, with the mass of the
    // step's operator.
    const int n = sim.displacement->n;
    std::vector<Vector<double>> MZ = allowedMotions(cycled, r.body, n);
    for (Vector<double>& z : MZ) {
      Vector<double> mz(n);
      sim.M->mult(z, mz);
      for (int i = 0; i < n; ++i)
        mz[i] = r.scheme == S::EulerLump ? (*sim.lumpedMass)[i] * z[i] : mz[i];
      z = std::move(mz);
    }
    auto momenta = [&](const LinSimulation& s) {
      std::vector<double> p(MZ.size());
      for (size_t k = 0; k < MZ.size(); ++k)
        for (int i = 0; i < n; ++i) p[k] += MZ[k][i] * (*s.displacement)[i];
      return p;
    };
    for (int step = 1; step <= r.steps; ++step) {
      sim.computeStep(false, false, 0, false);
      direct.computeStep(false, false, 0, false);
      const auto u = momenta(sim), e = momenta(direct);
      ASSERT_GT(std::fabs(e[r.mode]), 0.0);
      if (r.load == Load::Gravity) {
        ASSERT_LT(e[1], 0.0) << step;  // the direct body falls
      }
      const double tolerance = (step == 1 ? 1e-9 : r.within) * std::fabs(e[r.mode]);
      ASSERT_NEAR(u[r.mode], e[r.mode], tolerance) << step;
      double others = 0.0;
      for (size_t k = 0; k < u.size(); ++k)
        if (static_cast<int>(k) != r.mode) others = std::hypot(others, u[k] - e[k]);
      ASSERT_LT(others, tolerance) << step;
    }
    double diff = 0.0, norm = 0.0, second = 0.0;
    for (const Vertex* v : cycled.finest())
      for (int k = 0, i = v->index - cycled.settings.fixedCount; i >= 0 && k < 3; ++k) {
        const double u = (*sim.displacement)[3 * i + k], e = (*direct.displacement)[3 * i + k];
        diff = std::hypot(diff, u - e);
        norm = std::hypot(norm, e);
        if (v->restPosition[0] > 2.0f) second = std::max(second, std::fabs(u));
      }
    EXPECT_LT(diff, (r.solver == 0 ? 0.02 : 0.01) * norm);  // the whole field
    if (r.body == Body::TwoPieces) {
      EXPECT_LT(second, 1e-9 * norm);  // the other piece stays
    }
  }
}

// A free body pinned where it stands (a vertex's fixed flag, then
// updateHierarchy, as a click in the window pins it) moves as the same body
// with those vertices fixed in its model, solved directly: it turns about
// the pin or the axis of two, with each solver chosen before the pin. The
// pinned rows left K unsymmetric, which switched the rigid correction off
// (the V-cycle and the multigrid CG kept 50 to 80 % of the field), and the
// direct solver kept the factor of the unpinned K. Pinned after 20 steps,
// where it has moved, it goes on as the free body solved directly with
// those vertices held where they stood by a penalty (1e12 on their
// diagonal, its load on theirs): the load of the pinned columns counts.
TEST(LinSolver, APinnedBodyMovesAsTheSameBodyFixedThere) {
  for (int pinAt : {0, 20})
    for (Body body : {Body::OnePin, Body::TwoPins})
      for (int solver : {0, 3, 2}) {
        SCOPED_TRACE(testing::Message() << pinAt << " " << static_cast<int>(body) << " " << solver);
        // Of the field; the penalty holds the pins to some 1e-10.
        const double within = solver == 0 ? 0.02 : solver == 3 ? 0.01 : pinAt ? 1e-7 : 1e-9;
        const Body reference = pinAt ? Body::Free : body;
        LinearModel pinnedModel(bodyMesh(Body::Free), nullptr),
            fixedModel(bodyMesh(reference), heldAt(reference));
        // No friction: it follows the mean motion of the unknowns, which the
        // pinned ones join.
        const auto pinnedSim =
            loadBody(pinnedModel, 5.0, 0.0, IntegrationScheme::Euler, Load::Push);
        const auto directSim = loadBody(fixedModel, 5.0, 0.0, IntegrationScheme::Euler, Load::Push);
        LinSimulation &sim = *pinnedSim, &direct = *directSim;
        captureStdout([&] { sim.setSolver(solver); });
        solveDirectly(direct);
        for (int step = 0; step < pinAt + 100; ++step) {
          if (step == pinAt) {
            captureStdout([&] {
              for (Vertex* v : pinnedModel.finest()) v->fixed = heldAt(body)(v->restPosition);
              sim.updateHierarchy();
            });
            Vector<double> penalty(direct.K->nRow);
            for (const Vertex* v : pinnedModel.finest())
              for (int k = 0; v->fixed && pinAt && k < 3; ++k) {
                const int dof = 3 * v->index + k;
                ASSERT_GT(std::fabs((*sim.displacement)[dof]), 0.0);
                penalty[dof] = 1e12;
                (*direct.staticLoad)[dof] += 1e12 * (*sim.displacement)[dof];
              }
            direct.K->addDiag(penalty, 1.0);
            solveDirectly(direct);
          }
          sim.computeStep(false, false, 0, false);
          direct.computeStep(false, false, 0, false);
        }
        // Vertex by vertex: both models keep the mesh's order in finest().
        double diff = 0.0, norm = 0.0, atPins = 0.0;
        for (size_t j = 0; j < pinnedModel.finest().size(); ++j) {
          const Vertex* v = pinnedModel.finest()[j];
          const int i = v->index,
                    e = fixedModel.finest()[j]->index - fixedModel.settings.fixedCount;
          for (int k = 0; k < 3; ++k) {
            const double u = (*sim.displacement)[3 * i + k];
            const double d = e >= 0 ? (*direct.displacement)[3 * e + k] : 0.0;
            if (v->fixed) atPins = std::max(atPins, std::fabs(u - (pinAt ? d : 0.0)));
            diff = std::hypot(diff, u - d);
            norm = std::hypot(norm, d);
          }
        }
        EXPECT_GT(norm, 0.0);
        EXPECT_LE(atPins, pinAt ? 1e-8 * norm : 0.0);
        EXPECT_LT(diff, within * norm);
      }
}

namespace {

// Unit cubes of 2 x 2 x 2 cells (edge 0.5) at the given corners, vertices
// at one position merged: bodies that share a vertex or an edge. moved
// shifts the coarse vertex at `from` to `to`.
std::unique_ptr<TetHierarchy> cubes(const std::vector<Point>& origins, int levels,
                                    Point from = {-9, -9, -9}, Point to = {-9, -9, -9}) {
  auto one = box(2, 2, 2, 0.5f, 1);
  std::vector<Point> positions;
  std::vector<Corners> corners;
  for (const Point& o : origins) {
    std::vector<int> number;
    for (const Vertex* v : one->vertices[0]) {
      Point p = {v->restPosition[0] + o[0], v->restPosition[1] + o[1], v->restPosition[2] + o[2]};
      if (p == from) p = to;
      const auto at = std::find(positions.begin(), positions.end(), p);
      number.push_back(static_cast<int>(at - positions.begin()));
      if (at == positions.end()) positions.push_back(p);
    }
    for (const FiniteElement* e : one->elements[0])
      corners.push_back({number[e->getVertex(0)->index], number[e->getVertex(1)->index],
                         number[e->getVertex(2)->index], number[e->getVertex(3)->index]});
  }
  return meshFromCorners(positions, corners, levels);
}

Where atPoints(std::vector<Point> points) {
  return [points](const float* p) {
    return std::find(points.begin(), points.end(), Point{p[0], p[1], p[2]}) != points.end();
  };
}

// |u - e| / |e| over the whole field, vertex by vertex (both models keep
// the mesh's order); a vertex fixed in one model only counts as 0 there.
double fieldError(LinearModel& a, const LinSimulation& sa, LinearModel& b,
                  const LinSimulation& sb) {
  double diff = 0.0, norm = 0.0;
  for (size_t j = 0; j < a.finest().size(); ++j) {
    const int i = a.finest()[j]->index - a.settings.fixedCount;
    const int e = b.finest()[j]->index - b.settings.fixedCount;
    for (int k = 0; k < 3; ++k) {
      const double u = i >= 0 ? (*sa.displacement)[3 * i + k] : 0.0;
      const double d = e >= 0 ? (*sb.displacement)[3 * e + k] : 0.0;
      diff = std::hypot(diff, u - d);
      norm = std::hypot(norm, d);
    }
  }
  return norm > 0.0 ? diff / norm : 1.0;
}

}  // namespace

// Bodies held at a few vertices, pinned there, or of cubes that share a
// vertex (a ball joint) or an edge (a chain, a hinge): one V-cycle a step
// (or the multigrid CG) against the direct solve of the same steps. Their
// rigid motions are soft: the held vertices barely resist them, which the
// coarse levels (holding larger patches) do not see, and the cubes turn
// about what they share. Held off a line by 1e-3 or at three corners the
// body moved 50-90 % off; the joined cubes shared one set of six modes and
// folded at a tenth to two thirds of the pace.
TEST(LinSolver, HeldAndJointedBodiesMoveAsTheDirectSolve) {
  const Point o = {0, 0, 0}, x = {1, 0, 0}, y = {0, 1, 0}, mid = {0.5f, 0, 0},
              off = {0.5f, 1e-3f, 0}, far = {1, 1, 1};
  const struct {
    const char* body;
    std::vector<Point> origins;
    Where held;
    bool pin;  // held by pins after the load, not in the model
    bool gravity;
    Point pushed;
    int steps;
    Point from = {-9, -9, -9}, to = {-9, -9, -9};
  } rows[] = {
      {"edge, one vertex off", {o}, atPoints({o, off, x}), false, false, far, 100, mid, off},
      {"edge", {o}, atPoints({o, mid, x}), false, false, far, 100},
      {"face corners", {o}, atPoints({o, x, y}), false, false, far, 100},
      {"face corners pinned", {o}, atPoints({o, x, y}), true, false, far, 100},
      {"ball joint", {o, far}, nullptr, false, false, {2, 2, 2}, 100},
      {"chain", {o, {1, 1, 0}, {2, 0, 0}}, nullptr, false, false, {3, 0, 1}, 100},
      {"hinge", {o, {1, 1, 0}}, atRoot, false, true, {-9, -9, -9}, 100},
  };
  for (const auto& r : rows)
    for (int solver : {0, 3}) {
      SCOPED_TRACE(testing::Message() << r.body << " " << solver);
      LinearModel model(cubes(r.origins, 3, r.from, r.to), r.pin ? nullptr : r.held),
          direct(cubes(r.origins, 3, r.from, r.to), r.held);
      for (LinearModel* m : {&model, &direct})
        *m->settings.material = {115385.0, 76923.0, 1000.0, 5.0, 0.0, 0.01};
      const auto sim = model.load(true), solved = direct.load(true);
      for (auto [m, s] : {std::pair{&model, sim.get()}, std::pair{&direct, solved.get()}}) {
        if (r.gravity) s->addGravity();
        for (const Vertex* v : m->finest())
          if (Point{v->restPosition[0], v->restPosition[1], v->restPosition[2]} == r.pushed)
            (*s->staticLoad)[3 * (v->index - m->settings.fixedCount) + 2] = 500.0;
      }
      captureStdout([&] {
        sim->setSolver(solver);
        if (r.pin) {
          for (Vertex* v : model.finest()) v->fixed = r.held(v->restPosition);
          sim->updateHierarchy();
        }
      });
      solveDirectly(*solved);
      for (int step = 0; step < r.steps; ++step) {
        sim->computeStep(false, false, 0, false);
        solved->computeStep(false, false, 0, false);
      }
      const double error = fieldError(model, *sim, direct, *solved);
      std::printf("%s, solver %d: field error %.3f %%\n", r.body, solver, 100.0 * error);
      EXPECT_LT(error, 0.02);
    }
}

// Two tetrahedra on one face (a bipyramid) with a tetrahedron hanging at
// each corner of that face: every corner is a pinch, yet the two share a
// whole face and are one part.
std::unique_ptr<TetHierarchy> pinchedBipyramid() {
  std::vector<Point> p = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.3f, 0.3f, 1}, {0.3f, 0.3f, -1}};
  std::vector<Corners> tets = {{0, 1, 2, 3}, {0, 2, 1, 4}};
  const float out[3][2] = {{-1, -1}, {1, -1}, {-1, 1}};  // away from the pair, per corner
  for (int c = 0; c < 3; ++c) {
    const float wx = out[c][0], wy = out[c][1];
    const Point q = p[c];
    const int first = static_cast<int>(p.size());
    p.push_back({q[0] + wx - 0.5f * wy, q[1] + wy + 0.5f * wx, q[2]});
    p.push_back({q[0] + wx + 0.5f * wy, q[1] + wy - 0.5f * wx, q[2]});
    p.push_back({q[0] + 0.7f * wx, q[1] + 0.7f * wy, q[2] + 0.8f});
    Corners t = {c, first, first + 1, first + 2};
    const auto d = [&](int k, int a) { return p[t[k]][a] - q[a]; };
    const float volume = d(1, 0) * (d(2, 1) * d(3, 2) - d(2, 2) * d(3, 1)) -
                         d(1, 1) * (d(2, 0) * d(3, 2) - d(2, 2) * d(3, 0)) +
                         d(1, 2) * (d(2, 0) * d(3, 1) - d(2, 1) * d(3, 0));
    if (volume < 0) std::swap(t[1], t[2]);
    tets.push_back(t);
  }
  return meshFromCorners(p, tets, 1);
}

// The corrected sub-bodies are the parts that whole faces join: cubes
// that share a face are one, cubes that share only a vertex or an edge
// are several, and a piece that does not fold is corrected as one. The
// hierarchy cache keeps the pieces, the sub-bodies and which of them are
// corrected: a warm load steps bit for bit as the cold one (friction per
// piece included). This checks the record's round trip, not that the warm
// load skips the search.
TEST(LinSolver, SubBodiesAreThePartsThatFacesJoinAndAWarmLoadKeepsThem) {
  const Point o = {0, 0, 0}, x = {1, 0, 0};
  const struct {
    const char* body;
    std::vector<Point> origins;  // of unit cubes; none: the pinched bipyramid
    Where held;
    int subBodies;
  } rows[] = {
      {"two pieces", {o, {3, 0, 0}}, nullptr, 2},
      {"held at three corners", {o}, atPoints({o, x, {0, 1, 0}}), 1},
      {"two cubes sharing a face", {o, x}, nullptr, 1},
      {"three cubes in an L (a concave edge)", {o, x, {1, 1, 0}}, nullptr, 1},
      {"ball joint", {o, {1, 1, 1}}, nullptr, 2},
      {"chain", {o, {1, 1, 0}, {2, 0, 0}}, nullptr, 3},
      {"face-joined pair and a cube at a vertex", {o, x, {2, 1, 1}}, nullptr, 2},
      {"hinge", {o, {1, 1, 0}}, atRoot, 2},
      {"bipyramid pinched at its shared face's corners", {}, nullptr, 4},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.body);
    LinearModel model(r.origins.empty() ? pinchedBipyramid() : cubes(r.origins, 2), r.held);
    *model.settings.material = {115385.0, 76923.0, 1000.0, 300.0, 20.0, 0.01};
    // One at a time: a load reads the restrictions into the shared hierarchy.
    auto run = [&](bool generate, int* bodies) {
      const auto sim = model.load(generate);
      const Multigrid<double>& mg = *sim->multigrid;
      *bodies = mg.rigidBlock == 0 ? 0 : mg.rigidSystems.empty() ? 1 : mg.rigidSystems.back();
      sim->addGravity();
      for (int step = 0; step < 5; ++step) sim->computeStep(false, false, 0, false);
      const Vector<double>& u = *sim->displacement;
      return std::vector<double>(u.data, u.data + u.n);
    };
    int coldBodies = 0, warmBodies = 0;
    const std::vector<double> cold = run(true, &coldBodies), warm = run(false, &warmBodies);
    ASSERT_FALSE(contains(model.output, "Generating Matrix Hierarchy")) << model.output;
    EXPECT_EQ(coldBodies, r.subBodies);
    EXPECT_EQ(warmBodies, coldBodies);
    EXPECT_EQ(warm, cold);
  }
}

// Friction slows each piece by its own mean motion: of two unconnected
// cubes, the pushed one moves as it does alone and the other stays (one
// offset per model moved it half as far as the pushed one). Under the
// static scheme a body that can move without strain is refused, naming the
// count of its free motions, and no step runs; a held one steps.
TEST(LinSolver, FrictionPerPieceAndTheStaticRefusal) {
  const Point o = {0, 0, 0}, x = {1, 0, 0}, y = {0, 1, 0}, mid = {0.5f, 0, 0}, far = {1, 1, 1};
  LinearModel two(cubes({o, {3, 0, 0}}, 2), nullptr), one(cubes({o}, 2), nullptr);
  for (LinearModel* m : {&two, &one})
    *m->settings.material = {115385.0, 76923.0, 1000.0, 300.0, 20.0, 0.01};
  const auto pair = two.load(true), alone = one.load(true);
  for (auto [m, s] : {std::pair{&two, pair.get()}, std::pair{&one, alone.get()}}) {
    solveDirectly(*s);
    for (const Vertex* v : m->finest())
      if (Point{v->restPosition[0], v->restPosition[1], v->restPosition[2]} == far)
        (*s->staticLoad)[3 * v->index + 2] = 500.0;
  }
  for (int step = 0; step < 100; ++step) {
    pair->computeStep(false, false, 0, false);
    alone->computeStep(false, false, 0, false);
  }
  double diff = 0.0, norm = 0.0, other = 0.0;
  for (size_t j = 0; j < two.finest().size(); ++j)
    for (int k = 0, i = two.finest()[j]->index; k < 3; ++k) {
      const double u = (*pair->displacement)[3 * i + k];
      if (two.finest()[j]->restPosition[0] > 2.0f) {
        other = std::max(other, std::fabs(u));
        continue;
      }
      const int e =
          one.finest()[std::find_if(one.finest().begin(), one.finest().end(),
                                    [&](const Vertex* v) {
                                      return std::equal(v->restPosition, v->restPosition + 3,
                                                        two.finest()[j]->restPosition);
                                    }) -
                       one.finest().begin()]
              ->index;
      diff = std::hypot(diff, u - (*alone->displacement)[3 * e + k]);
      norm = std::hypot(norm, (*alone->displacement)[3 * e + k]);
    }
  EXPECT_GT(norm, 0.0);
  EXPECT_LT(diff, 1e-9 * norm);
  EXPECT_LT(other, 1e-12 * norm);

  const struct {
    std::vector<Point> origins;
    Where held;
    const char* free;  // "": steps
  } rows[] = {
      {{o}, nullptr, "6 free rigid motions"},
      {{o}, atPoints({o}), "3 free rigid motions"},
      {{o}, atPoints({o, mid, x}), "1 free rigid motion)"},
      {{o}, atPoints({o, x, y}), ""},
      {{o, {1, 1, 0}}, atRoot, "1 free rigid motion)"},
      {{o, {3, 0, 0}}, atRoot, "6 free rigid motions"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.free);
    LinearModel model(cubes(r.origins, 2), r.held);
    const auto sim = model.load(true, kStatic);
    sim->addGravity();
    const std::string out = captureStdout([&] {
      sim->computeStep(false, false, 0, false);
      sim->computeStep(false, false, 0, false);
    });
    double moved = 0.0;
    for (int i = 0; i < sim->displacement->n; ++i)
      moved = std::max(moved, std::fabs((*sim->displacement)[i]));
    if (*r.free == '\0') {
      EXPECT_EQ(sim->stepRefusal(), "");
      EXPECT_GT(moved, 0.0);
      continue;
    }
    EXPECT_TRUE(contains(sim->stepRefusal(), r.free)) << sim->stepRefusal();
    EXPECT_EQ(out, sim->stepRefusal() + "\n");  // once
    EXPECT_EQ(moved, 0.0);
  }
}
