/*
 * Tests for MatrixAssembler on linear tetrahedra. They check the elasticity matrix D, closed-form
 * element stiffness, its rigid-body null space and rotation invariance, and the global stiffness
 * K3, consistent mass M, stress matrix S and lumped mass vector. They also cover bit-for-bit
 * agreement between single-thread and worker runs, closed-form versus symbolic assembly, removal
 * of a degree-of-freedom range, console lines, progress bars and failure paths. The helper
 * assemble() runs one assembly and hands the raw outputs the assembler leaves in K3, M, S and
 * lumpedMass to a Result. Tests that install their own progressBarFactory set it back to silentBar
 * afterwards, because the factory is static and shared by every later test.
 */
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Capture.h"
#include "MatrixAssembler.h"
#include "ProgressBar.h"
#include "SilentProgress.h"
#include "TestMeshes.h"
#include "TetHierarchy.h"
#include "Tetrahedron.h"
#include "Vertex.h"

using P = Polynom<double>;
using zolt::test::restVolume;

using zolt::test::captureStdout;

using zolt::test::silentBar;

namespace {

// ------------------------------------------------------------------ helpers

// Records every bar the assembler makes.
struct BarRecord {
  // Title passed to the factory when the bar was made.
  std::string title;
  // Total passed to the factory, i.e. how many steps the bar was created for.
  unsigned int total;
  // Counted by RecordingBar::step, so it can be compared with total.
  int steps;
  // Set by RecordingBar::finish.
  bool finished;
};
// Shared by every RecordingBar; tests clear it before each run so that bars[0] is the first bar of
// that run.
std::vector<BarRecord> bars;

// Refers to its record by index (slot) rather than by reference, because push_back in recordingBar
// may reallocate bars and move the records.
class RecordingBar : public ProgressBar {
 public:
  // Index into bars of this bar's record.
  size_t slot;
  // The base step runs first, so the bar keeps its own bookkeeping while the record counts calls.
  void step() override {
    ProgressBar::step();
    ++bars[slot].steps;
  }
  // Only records the call; the base finish is not invoked.
  void finish() override { bars[slot].finished = true; }
};

// Has the progressBarFactory signature; appends a record, so slot is the index of that new record,
// then sets the total on the bar itself.
ProgressBar* recordingBar(const char* title, unsigned int total) {
  auto* bar = new RecordingBar;
  bar->slot = bars.size();
  // Records title, total, zero steps and unfinished.
  bars.push_back({title, total, 0, false});
  bar->setTotal(total);
  return bar;
}

// Quiet progress bars for every test unless it installs its own.
class Environment : public testing::Environment {
 public:
  // A global environment's SetUp runs once before the first test, so this sets the default that
  // tests restore after replacing it.
  void SetUp() override { MatrixAssembler::progressBarFactory = silentBar; }
};
// Registration at static initialisation, before main runs the tests; googletest takes ownership of
// the environment.
const auto* const kEnvironment = testing::AddGlobalTestEnvironment(new Environment);

// Has the shape of pthread_create and fails as it does when resources are short, with EAGAIN,
// without starting anything.
int failWithEagain(pthread_t*, const pthread_attr_t*, Threads::Routine, void*) { return EAGAIN; }

// Replaces the Threads::createThread hook for the lifetime of the object and puts pthread_create
// back on destruction, so later tests start threads normally.
struct FailingCreation {
  FailingCreation() { Threads::createThread = failWithEagain; }
  ~FailingCreation() { Threads::createThread = pthread_create; }
};

// Compares the object representation, so 0.0 and -0.0 differ and a NaN equals itself; EXPECT_EQ on
// doubles would decide both the other way.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Sets only lambda and mu; every other field keeps its default.
MaterialProperties material(double lambda, double mu) {
  MaterialProperties m;
  m.lambda = lambda;
  m.mu = mu;
  return m;
}

// The results of one assembly, owned.
struct Result {
  // Global stiffness in 3 x 3 blocks, one block row per vertex.
  std::unique_ptr<BlockMatrix<double, 3>> K;
  // Consistent mass and stress matrix; S has six rows per vertex and one column per kept degree of
  // freedom.
  std::unique_ptr<PackedMatrix<double>> M, S;
  // One entry per kept degree of freedom.
  std::unique_ptr<Vector<double>> lumped;
};

// Runs one 3D assembly, checks that only the 3D outputs exist, and moves the four raw output
// pointers into a Result. nDofs dofs from firstDof are removed; useWorker and forceSymbolic choose
// the path. perElement, when not null, receives the element stiffness matrices. The final false
// passed to assemble leaves gradients unrequested.
Result assemble(std::vector<FiniteElement*>& elements, int nNodes, const MaterialProperties& mat,
                int firstDof = 0, int nDofs = 0, bool useWorker = true, bool symbolic = false,
                FullMatrix<double>* perElement = nullptr) {
  // The assembler takes a pointer to non-const material, so a local copy is passed.
  MaterialProperties m = mat;
  MatrixAssembler a(&elements, &m, nNodes, 3);
  a.useWorker = useWorker;
  a.forceSymbolic = symbolic;
  // Console output of the assembly is swallowed so the test log stays readable.
  captureStdout([&] { a.assemble(firstDof, nDofs, perElement, false); });
  EXPECT_EQ(a.getStiffnessMatrix(), a.K3);
  EXPECT_EQ(a.K2, nullptr);
  EXPECT_EQ(a.Msparse, nullptr);
  EXPECT_EQ(a.Ssparse, nullptr);
  // From here the Result is responsible for deleting the four matrices.
  Result r;
  r.K.reset(a.K3);
  r.M.reset(a.M);
  r.S.reset(a.S);
  r.lumped.reset(a.lumpedMass);
  return r;
}

// Every stored value of both, bit for bit.
void expectIdentical(const Result& a, const Result& b) {
  // Block counts must agree before the loop indexes both block lists with the same k.
  ASSERT_EQ(a.K->blocks.size(), b.K->blocks.size());
  for (size_t k = 0; k < a.K->blocks.size(); ++k) {
    const auto& x = a.K->blocks[k];
    const auto& y = b.K->blocks[k];
    ASSERT_EQ(x.row0, y.row0);
    ASSERT_EQ(x.col0, y.col0);
    // Each block holds 3 x 3 = 9 values.
    for (int v = 0; v < 9; ++v) ASSERT_TRUE(sameBits(x.values[v], y.values[v])) << k << " " << v;
  }
  // M and S are checked the same way, as pairs of raw pointers.
  for (const auto& [x, y] :
       {std::make_pair(a.M.get(), b.M.get()), std::make_pair(a.S.get(), b.S.get())}) {
    ASSERT_EQ(x->nRow, y->nRow);
    ASSERT_EQ(x->nCol, y->nCol);
    ASSERT_EQ(x->nnz, y->nnz);
    // rowStart[r] points at row r's entries and rowLen[r] is their count, so columns and values
    // are compared in stored order.
    for (int r = 0; r < x->nRow; ++r) {
      ASSERT_EQ(x->rowLen[r], y->rowLen[r]);
      for (int k = 0; k < x->rowLen[r]; ++k) {
        ASSERT_EQ(x->rowStart[r][k].col, y->rowStart[r][k].col);
        ASSERT_TRUE(sameBits(x->rowStart[r][k].val, y->rowStart[r][k].val)) << r << " " << k;
      }
    }
  }
  ASSERT_EQ(a.lumped->n, b.lumped->n);
  // Lumped masses, bit for bit.
  for (int i = 0; i < a.lumped->n; ++i) ASSERT_TRUE(sameBits((*a.lumped)[i], (*b.lumped)[i])) << i;
}

// The same patterns and every value within rel times the largest value of
// its matrix (the lumped vector entry by entry).
void expectClose(const Result& a, const Result& b, double rel) {
  ASSERT_EQ(a.K->blocks.size(), b.K->blocks.size());
  // The tolerance scales with the reference's largest entry: rel 1e-12 and a largest entry of 5
  // allow 5e-12 on every entry of K.
  const double kScale = b.K->maxAbs();
  for (size_t k = 0; k < a.K->blocks.size(); ++k) {
    const auto& x = a.K->blocks[k];
    const auto& y = b.K->blocks[k];
    ASSERT_EQ(x.row0, y.row0);
    ASSERT_EQ(x.col0, y.col0);
    for (int v = 0; v < 9; ++v) ASSERT_NEAR(x.values[v], y.values[v], rel * kScale) << k;
  }
  for (const auto& [x, y] :
       {std::make_pair(a.M.get(), b.M.get()), std::make_pair(a.S.get(), b.S.get())}) {
    ASSERT_EQ(x->nRow, y->nRow);
    ASSERT_EQ(x->nnz, y->nnz);
    // Each matrix gets its own scale, so the small mass entries are not judged against stiffness
    // sizes.
    const double scale = y->maxAbs();
    for (int r = 0; r < x->nRow; ++r) {
      ASSERT_EQ(x->rowLen[r], y->rowLen[r]);
      for (int k = 0; k < x->rowLen[r]; ++k) {
        ASSERT_EQ(x->rowStart[r][k].col, y->rowStart[r][k].col);
        ASSERT_NEAR(x->rowStart[r][k].val, y->rowStart[r][k].val, rel * scale) << r;
      }
    }
  }
  ASSERT_EQ(a.lumped->n, b.lumped->n);
  // Relative to each entry alone: a zero reference entry must be matched exactly.
  for (int i = 0; i < a.lumped->n; ++i)
    ASSERT_NEAR((*a.lumped)[i], (*b.lumped)[i], rel * std::fabs((*b.lumped)[i])) << i;
}

// Elements on vertices owned here, for hand-made meshes.
struct Mesh {
  // Vertices are owned here; elements hold raw pointers to them and are deleted by the destructor.
  std::vector<std::unique_ptr<Vertex>> vertices;
  std::vector<FiniteElement*> elements;
  Mesh() = default;
  // Copying would make two meshes delete the same elements.
  Mesh(const Mesh&) = delete;
  // The body runs before members are destroyed, so elements go before the vertices they point to.
  ~Mesh() {
    for (FiniteElement* e : elements) delete e;
  }
  // The returned number equals the vertex's index; coordinates are rounded to float, as the mesh
  // stores them.
  int addVertex(double x, double y, double z) {
    auto v = std::make_unique<Vertex>();
    v->index = static_cast<int>(vertices.size());
    v->restPosition[0] = static_cast<float>(x);
    v->restPosition[1] = static_cast<float>(y);
    v->restPosition[2] = static_cast<float>(z);
    vertices.push_back(std::move(v));
    return static_cast<int>(vertices.size()) - 1;
  }
  // Arguments are vertex numbers returned by addVertex; the element keeps pointers into vertices.
  void addElement(int a, int b, int c, int d) {
    elements.push_back(new Tetrahedron(vertices[a].get(), vertices[b].get(), vertices[c].get(),
                                       vertices[d].get(), 0));
  }
  // Used as nNodes for the assembler.
  int nNodes() const { return static_cast<int>(vertices.size()); }
};

// The unit tetrahedron with corners (0,0,0), (1,0,0), (0,1,0), (0,0,1) in
// this order.
void unitElement(Mesh& m) {
  // Its volume is 1/6; the closed forms in later tests rely on this order and volume.
  m.addVertex(0, 0, 0);
  m.addVertex(1, 0, 0);
  m.addVertex(0, 1, 0);
  m.addVertex(0, 0, 1);
  m.addElement(0, 1, 2, 3);
}

using Mat12 = Eigen::Matrix<double, 12, 12>;

// The element stiffness through the assembler's per-element output.
Mat12 elementStiffness(const std::array<std::array<double, 3>, 4>& corners,
                       const MaterialProperties& mat) {
  // A one-element mesh: the 12 x 12 result is the element matrix in the order (x, y, z) of corner
  // 0, then corner 1, and so on.
  Mesh m;
  for (const auto& p : corners) m.addVertex(p[0], p[1], p[2]);
  m.addElement(0, 1, 2, 3);
  // The assembler writes the element matrix into Ke through the perElement argument.
  FullMatrix<double> Ke(12, 12);
  assemble(m.elements, 4, mat, 0, 0, true, false, &Ke);
  // The assembler marks the element matrix symmetric.
  EXPECT_TRUE(Ke.symmetric);
  Mat12 K;
  for (int r = 0; r < 12; ++r)
    for (int c = 0; c < 12; ++c) K(r, c) = Ke(r, c);
  return K;
}

// A box mesh whose inner vertices are moved at random, so that elements
// differ in shape and volume.
std::unique_ptr<TetHierarchy> irregularBox(int k, int levels, unsigned seed) {
  // Vertices of the finest level f are moved; amplitude 0.1 / 2^f halves with each further level,
  // e.g. ±0.05 for two levels.
  auto h = zolt::test::box(k, k, k, 1.0f, levels);
  const int f = levels - 1;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-0.1f / (1 << f), 0.1f / (1 << f));
  for (Vertex* v : h->vertices[f]) {
    bool inner = true;
    // Only vertices strictly inside (0, k) on all three axes move, so the outer faces stay flat
    // and the box keeps its volume.
    for (int d = 0; d < 3; ++d)
      inner = inner && v->restPosition[d] > 1e-3f && v->restPosition[d] < k - 1e-3f;
    if (!inner) continue;
    for (int d = 0; d < 3; ++d) v->restPosition[d] += u(rng);
  }
  // Every element keeps a positive volume, so the random moves inverted no tetrahedron.
  for (FiniteElement* e : h->elements[f]) EXPECT_GT(restVolume(*e), 0.0);
  return h;
}

}  // namespace

// ------------------------------------------------------- elasticity matrix

TEST(ElasticityMatrix, ThreeDimensionalEntries) {
  // With lambda 1.5 and mu 0.25 the normal block has lambda + 2 mu = 2.0 on its diagonal and
  // lambda = 1.5 off it, and each shear row carries mu = 0.25.
  MaterialProperties mat = material(1.5, 0.25);
  std::vector<FiniteElement*> none;
  MatrixAssembler a(&none, &mat, 0, 3);
  // D's entries are constant polynomials, compared against P of the expected number.
  SparseMatrix<P> D(6, 6);
  buildElasticityMatrix(a, D);
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) {
      double expected = 0.0;
      if (i < 3 && j < 3) expected = i == j ? 2.0 : 1.5;
      if (i >= 3 && i == j) expected = 0.25;
      EXPECT_EQ(D(i, j), P(expected)) << i << " " << j;
    }
}

// Zero entries of D are left out of storage; in 2D D is 3 x 3 with lambda + 2 mu = 3 + 2 * 0.5 = 4
// on the normal diagonal.
TEST(ElasticityMatrix, ZeroLambdaIsNotStoredAndTwoDimensionsIsThreeByThree) {
  MaterialProperties mat = material(0.0, 1.0);
  std::vector<FiniteElement*> none;
  MatrixAssembler a(&none, &mat, 0, 3);
  SparseMatrix<P> D(6, 6);
  buildElasticityMatrix(a, D);
  // Row 0 stores only its diagonal: the lambda couplings were zero.
  EXPECT_EQ(D.rows[0].size(), 1u);
  EXPECT_EQ(D(0, 0), P(2.0));

  mat = material(3.0, 0.5);
  MatrixAssembler b(&none, &mat, 0, 2);
  SparseMatrix<P> D2(3, 3);
  buildElasticityMatrix(b, D2);
  const double expected[3][3] = {{4, 3, 0}, {3, 4, 0}, {0, 0, 0.5}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(D2(i, j), P(expected[i][j])) << i << " " << j;
}

// ---------------------------------------------------------- unit element

TEST(MatrixAssemblerUnitElement, StiffnessClosedForms) {
  // For the unit tetrahedron each entry is the volume 1/6 times a product of the constant corner
  // gradients. Corner 0 has gradient (-1,-1,-1), so K(0,0) = ((lambda + 2 mu) + mu + mu) / 6 = 5/6
  // here. Corner 1 has gradient (1,0,0), giving (lambda + 2 mu) / 6 for x and mu / 6 for y and z.
  const double lambda = 2.0, mu = 0.75;
  Mat12 K = elementStiffness({{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, material(lambda, mu));
  EXPECT_NEAR(K(0, 0), (lambda + 4 * mu) / 6, 1e-15);
  EXPECT_NEAR(K(3, 3), (lambda + 2 * mu) / 6, 1e-15);
  EXPECT_NEAR(K(4, 4), mu / 6, 1e-15);
  EXPECT_NEAR(K(5, 5), mu / 6, 1e-15);
  // x of corner 0 against y of corner 0: lambda + mu.
  EXPECT_NEAR(K(0, 1), (lambda + mu) / 6, 1e-15);
  // x of corner 1 against y of corner 2: lambda.
  EXPECT_NEAR(K(3, 7), lambda / 6, 1e-15);
  // x of corner 1 against x of corner 2: gradients (1,0,0) and (0,1,0) share no component, so the
  // entry is exactly zero.
  EXPECT_EQ(K(3, 6), 0.0);
}

// Consistent mass of a linear tetrahedron of volume V is V/10 on the diagonal and V/20 between
// corners for the same component: 1/60 and 1/120 here. Each row sums to 1/60 + 3/120 = 1/24 = V/4,
// the lumped value.
TEST(MatrixAssemblerUnitElement, GlobalMatricesOfOneElement) {
  Mesh m;
  unitElement(m);
  const double lambda = 2.0, mu = 0.75;
  FullMatrix<double> Ke(12, 12);
  Result r = assemble(m.elements, 4, material(lambda, mu), 0, 0, true, false, &Ke);
  EXPECT_TRUE(r.K->symmetric);
  ASSERT_EQ(r.K->nRow, 12);
  // One 3 x 3 block for each of the 4 x 4 vertex pairs.
  EXPECT_EQ(r.K->blocks.size(), 16u);
  for (int i = 0; i < 12; ++i)
    for (int j = 0; j < 12; ++j) {
      const double mass = i % 3 == j % 3 ? (i / 3 == j / 3 ? 1.0 / 60 : 1.0 / 120) : 0.0;
      EXPECT_NEAR((*r.M)(i, j), mass, 1e-16) << i << " " << j;
      // K also carries 1e-32 M.
      EXPECT_TRUE(sameBits((*r.K)(i, j), Ke(i, j) + 1e-32 * (*r.M)(i, j))) << i << " " << j;
    }
  for (int i = 0; i < 12; ++i) EXPECT_NEAR((*r.lumped)[i], 1.0 / 24, 1e-16);
  // Integrated D B: column 3 (x of corner 1) is D's first column / 6, and
  // every corner's rows receive it.
  ASSERT_EQ(r.S->nRow, 24);
  ASSERT_EQ(r.S->nCol, 12);
  // D's first column scaled by the gradient x of corner 1 (1) and the volume 1/6.
  const double a = lambda + 2 * mu;
  for (int v = 0; v < 4; ++v) {
    EXPECT_NEAR((*r.S)(6 * v + 0, 3), a / 6, 1e-15);
    EXPECT_NEAR((*r.S)(6 * v + 1, 3), lambda / 6, 1e-15);
    EXPECT_NEAR((*r.S)(6 * v + 2, 3), lambda / 6, 1e-15);
    EXPECT_EQ((*r.S)(6 * v + 3, 3), 0.0);
    // y of corner 1 only shears: xy row carries mu.
    EXPECT_NEAR((*r.S)(6 * v + 3, 4), mu / 6, 1e-15);
  }
}

// ------------------------------------------------------- element stiffness

TEST(MatrixAssemblerElementStiffness, NullSpaceIsExactlyTheRigidBodyModes) {
  // Fixed seed, so every run tests the same ten shapes.
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-0.2, 0.2);
  for (int trial = 0; trial < 10; ++trial) {
    // A nondegenerate base tetrahedron; jitter of ±0.2 per coordinate leaves it well shaped.
    std::array<std::array<double, 3>, 4> p = {
        {{0, 0, 0}, {1, 0, 0}, {0.5, 0, 0.9}, {0.5, 0.9, 0.3}}};
    for (auto& q : p)
      for (double& c : q) c += u(rng);
    Mat12 K = elementStiffness(p, material(1.2, 0.8));
    Eigen::SelfAdjointEigenSolver<Mat12> eig(K);
    // Sorted ascending, so the six smallest are the candidates for rigid-body modes.
    const auto& ev = eig.eigenvalues();  // ascending
    const double top = ev(11);
    // Six eigenvalues vanish relative to the largest, and the other six stay clearly positive.
    for (int k = 0; k < 6; ++k) EXPECT_LT(std::fabs(ev(k)), 1e-12 * top) << trial << " " << k;
    for (int k = 6; k < 12; ++k) EXPECT_GT(ev(k), 1e-4 * top) << trial << " " << k;
    // Translations and infinitesimal rotations about the three axes.
    for (int mode = 0; mode < 6; ++mode) {
      Eigen::Matrix<double, 12, 1> w;
      for (int i = 0; i < 4; ++i) {
        // Coordinates are rounded to float as the mesh stores them; with the unrounded doubles the
        // rotation modes would miss the element's positions by float rounding.
        const Eigen::Vector3d x(static_cast<float>(p[i][0]), static_cast<float>(p[i][1]),
                                static_cast<float>(p[i][2]));
        Eigen::Vector3d d = Eigen::Vector3d::Zero();
        if (mode < 3)
          d(mode) = 1.0;
        else
          d = Eigen::Vector3d::Unit(mode - 3).cross(x);
        w.segment<3>(3 * i) = d;
      }
      EXPECT_LT((K * w).norm(), 1e-12 * top) << trial << " " << mode;
    }
  }
}

TEST(MatrixAssemblerElementStiffness, InvariantUnderRotatingTheElement) {
  const std::array<std::array<double, 3>, 4> p = {
      {{0.1, 0, 0}, {1, 0.2, 0}, {0.4, 0.1, 0.8}, {0.3, 0.9, 0.2}}};
  const MaterialProperties mat = material(1.0, 0.6);
  Mat12 K = elementStiffness(p, mat);
  // Rotation by 0.7 rad about the axis (1,2,3).
  const Eigen::Matrix3d Q =
      (Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, 2, 3).normalized())).toRotationMatrix();
  std::array<std::array<double, 3>, 4> q;
  for (int i = 0; i < 4; ++i) {
    const Eigen::Vector3d x = Q * Eigen::Vector3d(p[i][0], p[i][1], p[i][2]);
    for (int d = 0; d < 3; ++d) q[i][d] = x(d);
  }
  Mat12 Kr = elementStiffness(q, mat);
  // Each corner's displacement triple is rotated by Q, so the rotated stiffness must equal R K Rᵀ.
  Mat12 R = Mat12::Zero();
  for (int i = 0; i < 4; ++i) R.block<3, 3>(3 * i, 3 * i) = Q;
  // Positions are floats: agreement to single precision.
  EXPECT_LT((Kr - R * K * R.transpose()).norm(), 1e-5 * K.norm());
}

// ----------------------------------------------------------- global matrices

// An affine displacement gives no force at any inner degree of freedom, and
// its stress sums are the constant stress times the volume around a vertex.
TEST(MatrixAssemblerPatchTest, AffineDisplacementIsInEquilibriumInside) {
  // A 3 x 3 x 3 box on one level with its inner vertices jittered.
  auto h = irregularBox(3, 1, 5);
  auto& elements = h->elements[0];
  const auto& vs = h->vertices[0];
  const double lambda = 1.3, mu = 0.7;
  Result r = assemble(elements, static_cast<int>(vs.size()), material(lambda, mu));
  // u = A x + c gives the same strain in every element.
  const double A[3][3] = {{0.01, 0.02, -0.03}, {0.015, -0.02, 0.005}, {0.0, 0.01, 0.025}};
  const double c[3] = {0.3, -0.1, 0.2};
  Vector<double> u(3 * static_cast<int>(vs.size())), f(u.n);
  for (const Vertex* v : vs)
    for (int d = 0; d < 3; ++d) {
      double s = c[d];
      for (int e = 0; e < 3; ++e) s += A[d][e] * v->restPosition[e];
      u[3 * v->index + d] = s;
    }
  // f = K u: the internal forces of the affine field.
  r.K->mult(u, f);
  double scale = 0, boundary = 0;
  int inner = 0;
  for (const Vertex* v : vs) {
    bool isInner = true;
    for (int d = 0; d < 3; ++d)
      isInner = isInner && v->restPosition[d] > 0.5f && v->restPosition[d] < 2.5f;
    for (int d = 0; d < 3; ++d) {
      scale = std::max(scale, std::fabs(f[3 * v->index + d]));
      if (!isInner) boundary = std::max(boundary, std::fabs(f[3 * v->index + d]));
    }
    if (!isInner) continue;
    ++inner;
    for (int d = 0; d < 3; ++d) EXPECT_NEAR(f[3 * v->index + d], 0.0, 1e-12) << v->index;
  }
  // 2 x 2 x 2 inner vertices.
  EXPECT_EQ(inner, 8);
  EXPECT_GT(boundary, 1e-3);  // the boundary carries the load

  // S u: per vertex the stress D eps times the volume of its elements.
  const double eps[6] = {A[0][0],           A[1][1],           A[2][2],
                         A[0][1] + A[1][0], A[0][2] + A[2][0], A[1][2] + A[2][1]};
  const double tr = eps[0] + eps[1] + eps[2];
  const double sigma[6] = {lambda * tr + 2 * mu * eps[0],
                           lambda * tr + 2 * mu * eps[1],
                           lambda * tr + 2 * mu * eps[2],
                           mu * eps[3],
                           mu * eps[4],
                           mu * eps[5]};
  // Sum of rest volumes of the elements touching each vertex.
  std::vector<double> around(vs.size(), 0.0);
  for (const FiniteElement* e : elements)
    for (int a = 0; a < 4; ++a) around[e->getVertex(a)->index] += restVolume(*e);
  Vector<double> stress(r.S->nRow);
  r.S->mult(u, stress);
  for (size_t v = 0; v < vs.size(); ++v)
    for (int s = 0; s < 6; ++s) EXPECT_NEAR(stress[6 * v + s], sigma[s] * around[v], 1e-6) << v;
}

// Each component's mass entries sum to the sum of density times volume, so M and the lumped vector
// both sum to three times that.
TEST(MatrixAssemblerMass, ConsistentAndLumpedMassSumToVolumeTimesDensity) {
  auto h = irregularBox(3, 1, 9);
  auto& elements = h->elements[0];
  std::mt19937 rng(2);
  std::uniform_real_distribution<float> d(0.5f, 3.0f);
  double weighted = 0;
  for (FiniteElement* e : elements) {
    // Random densities in [0.5, 3).
    e->setDensity(d(rng));
    weighted += restVolume(*e) * e->getDensity();
  }
  Result r = assemble(elements, static_cast<int>(h->vertices[0].size()), material(1, 1));
  double total = 0;
  for (int k = 0; k < r.M->nnz; ++k) total += r.M->entries[k].val;
  EXPECT_NEAR(total, 3 * weighted, 1e-9 * weighted);
  double lumped = 0;
  for (int i = 0; i < r.lumped->n; ++i) lumped += (*r.lumped)[i];
  EXPECT_NEAR(lumped, 3 * weighted, 1e-9 * weighted);
  // Without density factors: three times the body's volume (27).
  for (FiniteElement* e : elements) e->setDensity(1.0f);
  Result plain = assemble(elements, static_cast<int>(h->vertices[0].size()), material(1, 1));
  total = 0;
  for (int k = 0; k < plain.M->nnz; ++k) total += plain.M->entries[k].val;
  // Only inner vertices moved, so the box still has volume 27, and three components give 81.
  EXPECT_NEAR(total, 81.0, 1e-9);
}

// Random stiffness and density factors, so a difference in how threads add contributions would
// show in the bits.
TEST(MatrixAssemblerThreads, TwoThreadsEqualOneThreadBitForBit) {
  auto h = irregularBox(4, 2, 21);
  auto& elements = h->elements[1];
  const int nNodes = static_cast<int>(h->vertices[1].size());
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> factor(0.5f, 2.0f);
  for (FiniteElement* e : elements) {
    e->setStiffness(factor(rng));
    e->setDensity(factor(rng));
  }
  const MaterialProperties mat = material(1.7, 0.9);
  // useWorker false runs everything on the calling thread.
  Result one = assemble(elements, nNodes, mat, 0, 0, false);
  Result two = assemble(elements, nNodes, mat, 0, 0, true);
  expectIdentical(one, two);
  // A second worker run must repeat the first, so the split gives a fixed order of additions.
  Result again = assemble(elements, nNodes, mat, 0, 0, true);
  expectIdentical(two, again);
  // Also with the degrees of freedom of the first 81 vertices removed.
  const int nFixed = 9 * 9;
  // 3 * 81 dofs starting at 0 are removed on both paths.
  Result oneFixed = assemble(elements, nNodes, mat, 0, 3 * nFixed, false);
  Result twoFixed = assemble(elements, nNodes, mat, 0, 3 * nFixed, true);
  expectIdentical(oneFixed, twoFixed);
}

// The closed forms of linear tetrahedra give what the general polynomial
// products and the exact integration give, within rounding.
TEST(MatrixAssemblerThreads, ClosedFormsGiveThePolynomialMatrices) {
  auto h = irregularBox(3, 2, 33);
  auto& elements = h->elements[1];
  const int nNodes = static_cast<int>(h->vertices[1].size());
  // Zero stiffness, a large factor and zero density on three elements cover the factor handling on
  // both paths.
  elements[5]->setStiffness(0.0f);
  elements[6]->setStiffness(3.5f);
  elements[7]->setDensity(0.0f);
  const MaterialProperties mat = material(0.0, 1.1);  // lambda 0: D has no coupling
  expectClose(assemble(elements, nNodes, mat, 0, 0, true, false),
              assemble(elements, nNodes, mat, 0, 0, true, true), 1e-12);
  const MaterialProperties mat2 = material(2.5, 0.4);
  expectClose(assemble(elements, nNodes, mat2, 0, 0, true, false),
              assemble(elements, nNodes, mat2, 0, 0, false, true), 1e-12);
  // Removed vertices at the front, and across the middle where the two
  // threads split the rows; the element stiffness matrices as well, one
  // 12 x 12 matrix per element in a contiguous array.
  auto perElement = [&] {
    // Raw storage with placement new, because FullMatrix needs (12, 12) in its constructor and the
    // assembler takes a contiguous array.
    auto* m = static_cast<FullMatrix<double>*>(
        ::operator new(elements.size() * sizeof(FullMatrix<double>)));
    for (size_t k = 0; k < elements.size(); ++k) new (&m[k]) FullMatrix<double>(12, 12);
    // The deleter destroys each matrix before freeing the storage allocated with operator new.
    return std::shared_ptr<FullMatrix<double>>(m, [n = elements.size()](FullMatrix<double>* p) {
      for (size_t k = 0; k < n; ++k) p[k].~FullMatrix();
      ::operator delete(p);
    });
  };
  auto closed = perElement(), symbolic = perElement();
  // Massless elements among the first rows: their mass entries drop out.
  for (FiniteElement* e : elements) {
    // An element whose vertices all have index below 100 loses its mass.
    int highest = 0;
    for (int a = 0; a < 4; ++a) highest = std::max(highest, e->getVertex(a)->index);
    if (highest < 100) e->setDensity(0.0f);
  }
  // 60 vertices (180 dofs) are removed starting at vertex 0 or vertex 150.
  for (int first : {0, 150}) {
    SCOPED_TRACE(first);
    const Result two =
        assemble(elements, nNodes, mat2, 3 * first, 3 * 60, true, false, closed.get());
    expectClose(two,
                assemble(elements, nNodes, mat2, 3 * first, 3 * 60, true, true, symbolic.get()),
                1e-12);
    // Closed forms with the worker equal closed forms on one thread bit for bit, with removal as
    // well.
    expectIdentical(two, assemble(elements, nNodes, mat2, 3 * first, 3 * 60, false, false));
  }
  for (size_t k = 0; k < elements.size(); ++k) {
    // Each element matrix is compared relative to its own largest symbolic entry.
    const double scale = symbolic.get()[k].maxAbs();
    for (int i = 0; i < 12; ++i)
      for (int j = 0; j < 12; ++j)
        ASSERT_NEAR(closed.get()[k](i, j), symbolic.get()[k](i, j), 1e-12 * scale) << k;
  }
}

// With thread creation failing with EAGAIN the assembly runs to the same bits and writes nothing
// to stderr.
TEST(MatrixAssemblerThreads, FailedThreadStartStillAssemblesEverything) {
  auto h = irregularBox(3, 1, 8);
  auto& elements = h->elements[0];
  const int nNodes = static_cast<int>(h->vertices[0].size());
  const MaterialProperties mat = material(1.0, 0.5);
  Result normal = assemble(elements, nNodes, mat);
  Result failed;
  {
    FailingCreation failing;
    testing::internal::CaptureStderr();
    failed = assemble(elements, nNodes, mat);
    // The work goes on on this thread with the same result: nothing to say.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
  expectIdentical(normal, failed);
}

// The same failure during generateShapeFunctions: every element still gets its load matrix,
// gradients and volume.
TEST(MatrixAssemblerThreads, FailedThreadStartStillPreparesEveryElement) {
  auto h = zolt::test::box(2, 2, 2);
  auto& elements = h->elements[0];
  MaterialProperties mat = material(1, 1);
  MatrixAssembler a(&elements, &mat, static_cast<int>(h->vertices[0].size()), 3);
  {
    FailingCreation failing;
    testing::internal::CaptureStderr();
    a.generateShapeFunctions(true);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
  // The failed start leaves the worker marked as not running.
  EXPECT_FALSE(a.worker.running);
  for (FiniteElement* e : elements) {
    EXPECT_NE(e->getLoadMatrix(), nullptr);
    EXPECT_NE(e->getGradients(), nullptr);
    // The unit box's cube is split into tetrahedra of volume 1/6.
    EXPECT_NEAR(e->getVolume(), 1.0 / 6, 1e-12);
  }
}

// A progress bar that cannot be made ends the step with std::bad_alloc, and
// the worker is joined first: it must not outlive the assembler.
TEST(MatrixAssemblerThreads, AProgressBarOutOfMemoryLeavesNoWorkerRunning) {
  auto h = zolt::test::box(2, 2, 2);
  auto& elements = h->elements[0];
  MaterialProperties mat = material(1, 1);
  // Every bar request throws, so each step fails at its first bar.
  MatrixAssembler::progressBarFactory = [](const char*, unsigned int) -> ProgressBar* {
    throw std::bad_alloc();
  };
  const std::function<void(MatrixAssembler&)> steps[] = {
      [](MatrixAssembler& a) { a.generateShapeFunctions(true); },
      [](MatrixAssembler& a) { a.assemble(0, 0, nullptr, false); },
  };
  for (const auto& step : steps) {
    // A fresh assembler per step, so the second step is not affected by the first.
    MatrixAssembler a(&elements, &mat, static_cast<int>(h->vertices[0].size()), 3);
    EXPECT_THROW(step(a), std::bad_alloc);
    EXPECT_FALSE(a.worker.running);
    EXPECT_EQ(a.K3, nullptr);  // nothing half built is left
  }
  // Restored here only if both steps behaved as expected.
  MatrixAssembler::progressBarFactory = silentBar;
}

// ---------------------------------------------------- fixed degrees of freedom

TEST(MatrixAssemblerFixedDofs, RemovalKeepsSizesAndRenumbers) {
  // 3 x 3 x 3 vertices (27) on one level, so N = 81 dofs.
  auto h = irregularBox(2, 1, 12);
  auto& elements = h->elements[0];
  const int nNodes = static_cast<int>(h->vertices[0].size());  // 27
  const int N = 3 * nNodes;
  const MaterialProperties mat = material(1.0, 0.4);
  Result full = assemble(elements, nNodes, mat);
  // The bottom face (the lowest nine indices) is fixed, then an inner range.
  for (const auto& [first, count] : {std::make_pair(0, 27), std::make_pair(6, 9)}) {
    // (0, 27) removes the dofs of vertices 0..8; (6, 9) removes dofs 6..14, the vertices 2..4.
    Result red = assemble(elements, nNodes, mat, first, count);
    const int n = N - count;
    ASSERT_EQ(red.K->nRow, n);
    ASSERT_EQ(red.K->nCol, n);
    // Removal keeps whole vertices, so block rows stay n / 3: 18 or 24.
    EXPECT_EQ(red.K->nBlockRows, n / 3);
    EXPECT_TRUE(red.K->symmetric);
    ASSERT_EQ(red.M->nRow, n);
    ASSERT_EQ(red.M->nCol, n);
    ASSERT_EQ(red.S->nRow, 6 * nNodes);  // every stress row stays
    ASSERT_EQ(red.S->nCol, n);
    ASSERT_EQ(red.lumped->n, n);
    // Structured bindings are captured by copy: C++17 lambdas cannot name them.
    auto old = [&, first = first, count = count](int i) { return i < first ? i : i + count; };
    for (int i = 0; i < n; ++i) {
      EXPECT_TRUE(sameBits((*red.lumped)[i], (*full.lumped)[old(i)])) << i;
      for (int j = 0; j < n; ++j) {
        ASSERT_TRUE(sameBits((*red.K)(i, j), (*full.K)(old(i), old(j)))) << i << " " << j;
        ASSERT_TRUE(sameBits((*red.M)(i, j), (*full.M)(old(i), old(j)))) << i << " " << j;
      }
    }
    // S keeps every row and loses only the removed columns.
    for (int i = 0; i < 6 * nNodes; ++i)
      for (int j = 0; j < n; ++j)
        ASSERT_TRUE(sameBits((*red.S)(i, j), (*full.S)(i, old(j)))) << i << " " << j;
    // No block of a removed row or column survives.
    size_t expectedBlocks = 0;
    // row0 and col0 are dof indices, compared with the removed dof range.
    for (const auto& b : full.K->blocks)
      if ((b.row0 < first || b.row0 >= first + count) &&
          (b.col0 < first || b.col0 >= first + count))
        ++expectedBlocks;
    EXPECT_EQ(red.K->blocks.size(), expectedBlocks);
  }
}

// All 12 dofs of the unit element are removed: K and M are empty, and S keeps its 24 rows with no
// columns.
TEST(MatrixAssemblerFixedDofs, RemovingEveryDofLeavesEmptyMatrices) {
  Mesh m;
  unitElement(m);
  MaterialProperties mat = material(1, 1);
  MatrixAssembler a(&m.elements, &mat, 4, 3);
  // The fill ratio line is still printed, with 0% for both.
  const std::string out = captureStdout([&] { a.assemble(0, 12, nullptr, false); });
  std::unique_ptr<BlockMatrix<double, 3>> K(a.K3);
  std::unique_ptr<PackedMatrix<double>> M(a.M), S(a.S);
  std::unique_ptr<Vector<double>> lumped(a.lumpedMass);
  EXPECT_EQ(K->nRow, 0);
  EXPECT_EQ(K->blocks.size(), 0u);
  EXPECT_EQ(M->nRow, 0);
  EXPECT_EQ(S->nRow, 24);
  EXPECT_EQ(S->nCol, 0);
  EXPECT_EQ(lumped->n, 0);
  EXPECT_NE(out.find("    Fillratio of K  = 0% ,    M = 0%\n"), std::string::npos) << out;
}

// --------------------------------------------------------- console and bars

TEST(MatrixAssemblerConsole, ExactLinesOfAnAssembly) {
  // A 2 x 1 x 1 box: 12 vertices.
  auto h = zolt::test::box(2, 1, 1);
  auto& elements = h->elements[0];
  const int nNodes = static_cast<int>(h->vertices[0].size());  // 12
  // Oracle for the fill ratios: the distinct vertex pairs of the elements
  // are K's blocks; M holds three entries per pair.
  std::set<std::pair<int, int>> pairs;
  for (const FiniteElement* e : elements)
    for (int a = 0; a < 4; ++a)
      for (int b = 0; b < 4; ++b) pairs.insert({e->getVertex(a)->index, e->getVertex(b)->index});
  // Blocks over all n² possible blocks in percent; M has three of nine entries per block, so fillM
  // is fillK / 3.
  const float fillK = static_cast<int>(pairs.size()) * 100.0f / (nNodes * nNodes);
  const float fillM = static_cast<float>(3 * pairs.size()) * 100.0f / (9 * nNodes * nNodes);
  std::ostringstream fill;
  fill << "    Fillratio of K  = " << fillK << "% ,    M = " << fillM << "%\n";

  // A bar that prints its title and percentages to stdout, so the captured text shows the bar
  // lines.
  MatrixAssembler::progressBarFactory = [](const char* title, unsigned int total) -> ProgressBar* {
    auto* bar = new ProgressBarIO;
    bar->setTitle(title);
    bar->setTotal(total);
    return bar;
  };
  MaterialProperties mat = material(1, 1);
  MatrixAssembler a(&elements, &mat, nNodes, 3);
  const std::string out = captureStdout([&] { a.assemble(0, 0, nullptr, false); });
  MatrixAssembler::progressBarFactory = silentBar;
  // Not taken by a Result, so deleted here.
  delete a.K3;
  delete a.M;
  delete a.S;
  delete a.lumpedMass;

  // The first line the stiffness bar prints.
  const std::string start = "==>  Generating Stiffness Matrix    0.0 %";
  EXPECT_EQ(out.substr(0, start.size()), start) << out;
  const std::string tail =
      "100.0 %\n    Time needed: 0 sec\n  Pack Mass matrix ... \n"
      "  Pack stress matrix ... \n" +
      fill.str();
  // Guards substr from going past the start of a short output.
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << out;
}

// One line for one degenerate element, and one with the count and the
// smallest volume for several (slivers of volume h / 6), on both paths.
TEST(MatrixAssemblerConsole, DegeneratedElementIsReportedAndAssembled) {
  // 0 gives only the flat element; 2 and -2 add two slivers, and a negative value selects symbolic
  // assembly.
  for (int slivers : {0, 2, -2}) {  // below 0: symbolic assembly
    Mesh m;
    unitElement(m);
    // Vertex 4 at (1,1,0) lies in the plane of the unit element's base.
    m.addVertex(1, 1, 0);
    m.addElement(0, 1, 2, 4);  // flat: all four corners in z = 0
    // Vertices 5 and 6 give slivers over the unit base triangle (area 1/2), of volume h / 6: 1e-10
    // and 1e-12.
    for (double h : {6e-10, 6e-12}) m.addVertex(0, 0, h);
    for (int i = 0; i < std::abs(slivers); ++i) m.addElement(0, 1, 2, 5 + i);
    MaterialProperties mat = material(1, 1);
    // nNodes is 7 in every case, since vertices 5 and 6 are always added.
    MatrixAssembler a(&m.elements, &mat, 7, 3);
    a.useWorker = false;
    a.forceSymbolic = slivers < 0;
    const std::string out = captureStdout([&] { a.assemble(0, 0, nullptr, false); });
    const std::string line =
        slivers ? "Degenerated Elements: 3, smallest vol=0\n" : "Degenerated Element, vol=0\n";
    EXPECT_NE(out.find(line), std::string::npos) << out;
    // Only one degenerate report appears.
    EXPECT_EQ(out.find("Degenerated", out.find("Degenerated") + 1), std::string::npos) << out;
    // Its corner 4 has a block and no lumped mass.
    EXPECT_NE(a.K3->findBlock(12, 12), nullptr);
    EXPECT_EQ((*a.lumpedMass)[12], 0.0);
    delete a.K3;
    delete a.M;
    delete a.S;
    delete a.lumpedMass;
  }
}

TEST(MatrixAssemblerWorkSplit, FiveElementsAndOneElement) {
  // box(1,1,1) has six elements; five give an odd count for the split.
  auto h = zolt::test::box(1, 1, 1);  // six elements; use five of them
  std::vector<FiniteElement*> five(h->elements[0].begin(), h->elements[0].begin() + 5);
  MaterialProperties mat = material(1, 1);
  MatrixAssembler::progressBarFactory = recordingBar;

  bars.clear();
  MatrixAssembler a(&five, &mat, 8, 3);
  // Every element gets a load matrix, though the bar counts only three of the five.
  a.generateShapeFunctions(false);
  ASSERT_EQ(bars.size(), 1u);
  EXPECT_EQ(bars[0].title, "Generating Shape Functions");
  EXPECT_EQ(bars[0].total, 3u);  // elements 2..4
  EXPECT_EQ(bars[0].steps, 3);
  EXPECT_TRUE(bars[0].finished);
  for (FiniteElement* e : five) EXPECT_NE(e->getLoadMatrix(), nullptr);

  bars.clear();
  MatrixAssembler b(&five, &mat, 8, 3);
  captureStdout([&] { b.assemble(0, 0, nullptr, false); });
  ASSERT_EQ(bars.size(), 1u);
  EXPECT_EQ(bars[0].title, "Generating Stiffness Matrix");
  // The stiffness bar also covers three elements, but a different three from the shape-function
  // bar.
  EXPECT_EQ(bars[0].total, 3u);  // elements 0..2
  EXPECT_EQ(bars[0].steps, 3);
  EXPECT_TRUE(bars[0].finished);
  delete b.K3;
  delete b.M;
  delete b.S;
  delete b.lumpedMass;

  std::vector<FiniteElement*> one(h->elements[0].begin(), h->elements[0].begin() + 1);
  bars.clear();
  // A single element: its bar counts that one element and K gets all 16 blocks.
  MatrixAssembler c(&one, &mat, 8, 3);
  captureStdout([&] { c.assemble(0, 0, nullptr, false); });
  ASSERT_EQ(bars.size(), 1u);
  EXPECT_EQ(bars[0].total, 1u);
  EXPECT_EQ(bars[0].steps, 1);
  EXPECT_EQ(c.K3->blocks.size(), 16u);
  delete c.K3;
  delete c.M;
  delete c.S;
  delete c.lumpedMass;
  MatrixAssembler::progressBarFactory = silentBar;
}

// -------------------------------------------------------------- edge cases

TEST(MatrixAssemblerEdgeCases, EmptyElementListGivesEmptyMatricesOfTheRightSize) {
  // 5 vertices less 3 removed dofs: 12 rows; S has 6 * 5 = 30 rows.
  std::vector<FiniteElement*> none;
  Result r = assemble(none, 5, material(1, 1), 0, 3);
  EXPECT_EQ(r.K->nRow, 12);
  EXPECT_EQ(r.K->blocks.size(), 0u);
  EXPECT_EQ(r.M->nRow, 12);
  EXPECT_EQ(r.M->nnz, 0);
  EXPECT_EQ(r.S->nRow, 30);
  EXPECT_EQ(r.S->nCol, 12);
  ASSERT_EQ(r.lumped->n, 12);
  for (int i = 0; i < 12; ++i) EXPECT_EQ((*r.lumped)[i], 0.0);
  MaterialProperties mat = material(1, 1);
  MatrixAssembler a(&none, &mat, 5, 3);
  // Must return without touching elements, since there are none.
  a.generateShapeFunctions(true);  // nothing to do, nothing read
}

TEST(MatrixAssemblerEdgeCases, StiffnessAndDensityFactors) {
  Mesh m;
  unitElement(m);
  const MaterialProperties mat = material(1.5, 0.5);
  FullMatrix<double> Ke(12, 12);
  Result base = assemble(m.elements, 4, mat, 0, 0, true, false, &Ke);

  // Zero stiffness leaves K exactly 1e-32 M, yet all 16 blocks are still inserted.
  m.elements[0]->setStiffness(0.0f);
  Result soft = assemble(m.elements, 4, mat);
  EXPECT_EQ(soft.K->blocks.size(), 16u);  // blocks inserted all the same
  for (int i = 0; i < 12; ++i)
    for (int j = 0; j < 12; ++j)
      EXPECT_TRUE(sameBits((*soft.K)(i, j), 0.0 + 1e-32 * (*soft.M)(i, j))) << i << " " << j;
  // The stress matrix ignores the stiffness factor.
  for (int i = 0; i < soft.S->nnz; ++i)
    EXPECT_TRUE(sameBits(soft.S->entries[i].val, base.S->entries[i].val));

  m.elements[0]->setStiffness(2.5f);
  Result stiff = assemble(m.elements, 4, mat);
  for (int i = 0; i < 12; ++i)
    for (int j = 0; j < 12; ++j) EXPECT_NEAR((*stiff.K)(i, j), 2.5 * Ke(i, j), 1e-14);
  // Set back so the density cases run at the base stiffness.
  m.elements[0]->setStiffness(1.0f);

  // Zero mass entries are not stored, so nnz is 0.
  m.elements[0]->setDensity(0.0f);
  Result light = assemble(m.elements, 4, mat);
  EXPECT_EQ(light.M->nnz, 0);
  for (int i = 0; i < 12; ++i) EXPECT_EQ((*light.lumped)[i], 0.0);

  // Density 4 scales 1/60 to 4/60 and the lumped 1/24 to 4/24.
  m.elements[0]->setDensity(4.0f);
  Result heavy = assemble(m.elements, 4, mat);
  EXPECT_NEAR((*heavy.M)(0, 0), 4.0 / 60, 1e-15);
  EXPECT_NEAR((*heavy.lumped)[5], 4.0 / 24, 1e-15);
}

// Requesting gradients during assembly leaves them on every element; volume and load matrix match
// a later generateShapeFunctions(false) bit for bit.
TEST(MatrixAssemblerEdgeCases, GradientsOnRequestAndPreparationMatchesAssembly) {
  auto h = irregularBox(2, 1, 14);
  auto& elements = h->elements[0];
  const int nNodes = static_cast<int>(h->vertices[0].size());
  MaterialProperties mat = material(1, 1);
  MatrixAssembler a(&elements, &mat, nNodes, 3);
  captureStdout([&] { a.assemble(0, 0, nullptr, true); });
  std::vector<double> volumes, loads;
  for (FiniteElement* e : elements) {
    ASSERT_NE(e->getGradients(), nullptr);
    volumes.push_back(e->getVolume());
    loads.push_back((*e->getLoadMatrix())(0, 0));
  }
  delete a.K3;
  delete a.M;
  delete a.S;
  delete a.lumpedMass;

  // The same seed gives the same vertex positions.
  auto fresh = irregularBox(2, 1, 14);  // same positions
  MatrixAssembler b(&fresh->elements[0], &mat, nNodes, 3);
  b.generateShapeFunctions(false);
  for (size_t i = 0; i < elements.size(); ++i) {
    FiniteElement* e = fresh->elements[0][i];
    // Not requested, so none are made.
    EXPECT_EQ(e->getGradients(), nullptr);
    EXPECT_TRUE(sameBits(e->getVolume(), volumes[i])) << i;
    EXPECT_TRUE(sameBits((*e->getLoadMatrix())(0, 0), loads[i])) << i;
  }
}

// Packing K after removing 6 dofs (two vertices) keeps exactly its nonzeros, columns ascending in
// each row.
TEST(MatrixAssemblerPack, PackedStiffnessHoldsEveryNonZeroOfK) {
  auto h = zolt::test::box(2, 1, 1);
  auto& elements = h->elements[0];
  const int nNodes = static_cast<int>(h->vertices[0].size());
  MaterialProperties mat = material(1, 1);
  MatrixAssembler a(&elements, &mat, nNodes, 3);
  captureStdout([&] { a.assemble(0, 6, nullptr, false); });
  std::unique_ptr<PackedMatrix<double>> M(a.M), S(a.S);
  std::unique_ptr<Vector<double>> lumped(a.lumpedMass);
  // A copy is taken first, as after packing getStiffnessMatrix returns null.
  std::unique_ptr<BlockMatrix<double, 3>> K(new BlockMatrix<double, 3>(*a.K3));
  PackedMatrix<double>* packed = nullptr;
  const std::string out = captureStdout([&] { packed = a.packStiffnessMatrix(); });
  std::unique_ptr<PackedMatrix<double>> owned(packed);
  EXPECT_EQ(out, "  Pack stiffness matrix ... \n");
  EXPECT_EQ(a.getStiffnessMatrix(), nullptr);
  ASSERT_EQ(packed->nRow, K->nRow);
  int nonZeros = 0;
  for (int i = 0; i < K->nRow; ++i) {
    // Columns strictly increase within each row.
    for (int k = 1; k < packed->rowLen[i]; ++k)
      EXPECT_LT(packed->rowStart[i][k - 1].col, packed->rowStart[i][k].col);
    for (int j = 0; j < K->nCol; ++j) {
      const double v = (*K)(i, j);
      // Counts nonzeros without comparing floats for equality; a NaN would not be counted.
      if (v < 0 || v > 0) ++nonZeros;
      EXPECT_TRUE(sameBits((*packed)(i, j), v)) << i << " " << j;
    }
  }
  // Only nonzero values are stored.
  EXPECT_EQ(packed->nnz, nonZeros);
}

// ------------------------------------------------------------ broken input

TEST(MatrixAssemblerDeathTest, VertexIndexBeyondTheNodeCountStops) {
  // The threadsafe style re-runs the test binary for the child, which suits code that starts
  // threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Mesh m;
  unitElement(m);
  MaterialProperties mat = material(1, 1);
  // nNodes 3 while corner 3 has index 3, so the range assertion fires on the worker path and on
  // the single-thread path.
  MatrixAssembler a(&m.elements, &mat, 3, 3);  // corner 3 has index 3
  EXPECT_DEATH(a.assemble(0, 0, nullptr, false), "Assertion `v >= 0 && v < nNodes' failed\\.");
  MatrixAssembler b(&m.elements, &mat, 3, 3);
  b.useWorker = false;
  EXPECT_DEATH(b.assemble(0, 0, nullptr, false), "Assertion `v >= 0 && v < nNodes' failed\\.");
}

TEST(MatrixAssemblerDeathTest, RemovedRangeOutsideTheMatrixStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Mesh m;
  unitElement(m);
  MaterialProperties mat = material(1, 1);
  MatrixAssembler a(&m.elements, &mat, 4, 3);
  // 15 dofs exceed N = 4 * 3 = 12.
  EXPECT_DEATH(a.assemble(0, 15, nullptr, false),
               "Assertion `firstDof >= 0 && nDofs >= 0 && firstDof \\+ nDofs <= N' failed\\.");
  // The range must start and end on whole vertices: 1 is not a multiple of 3.
  EXPECT_DEATH(a.assemble(1, 3, nullptr, false),
               "Assertion `firstDof % dim == 0 && nDofs % dim == 0' failed\\.");
}
