/*
 * Unit tests of the Tetrahedron element. They cover construction and surface marking, signed
 * current and displaced volumes, face numbering and winding, the face mask and neighbour search,
 * point location through the shape functions, lazy shape-function setup and its self-test,
 * refinement into eight children, and the element-file reader with its errors. Most tests build
 * one element over hand-placed Corners, give it barycentric shape functions made with linear(),
 * and compare results against values worked out for the unit element. Box meshes from TestMeshes
 * serve as oracles for mask, winding and edge walks. Reader error tests run in death-test
 * children, with standard output sent to standard error.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "Capture.h"
#include "TestMeshes.h"
#include "TetHierarchy.h"
#include "Tetrahedron.h"
#include "Vertex.h"

using zolt::test::restVolume;

using zolt::test::captureStdout;

namespace {

using P = Polynom<double>;

// Four free vertices with the given rest positions, owned by the fixture.
struct Corners {
  // The element keeps pointers into this array, so the Corners object must outlive every
  // Tetrahedron built on it.
  Vertex vs[4];
  // Expects exactly four positions; vertex i gets index i and is otherwise default-constructed.
  Corners(std::initializer_list<std::array<float, 3>> ps) {
    int i = 0;
    for (const auto& p : ps) {
      vs[i].index = i;
      for (int k = 0; k < 3; ++k) vs[i].restPosition[k] = p[k];
      ++i;
    }
  }
  // Gives the address of a stored vertex, which is what the Tetrahedron constructor takes.
  Vertex* operator[](int i) { return &vs[i]; }
};

// The unit tetrahedron in the stored orientation: (0,0,0), (1,0,0),
// (0,0,1), (0,1,0) has positive volume.
Corners unitCorners() { return Corners{{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, 1, 0}}; }

// Term keys 1, 256 and 65536 hold the x, y and z coefficients and key 0 holds the constant. A zero
// coefficient gets no term, so linear(0, 0, 0, 0) is empty and compares equal to computed
// polynomials that have no zero entries.
P linear(double c, double x, double y, double z) {
  P p;
  if (c != 0) p.terms[0] = c;
  if (x != 0) p.terms[1] = x;
  if (y != 0) p.terms[256] = y;
  if (z != 0) p.terms[65536] = z;
  return p;
}

// Barycentric coordinates of the corners of unitCorners().
void setUnitShapeFunctions(Tetrahedron& t) {
  // Each function is 1 at its own corner and 0 at the other three. N2 is z because corner 2 is
  // (0,0,1), and N3 is y because corner 3 is (0,1,0).
  t.N[0] = linear(1, -1, -1, -1);
  t.N[1] = linear(0, 1, 0, 0);
  t.N[2] = linear(0, 0, 0, 1);
  t.N[3] = linear(0, 0, 1, 0);
}

// The normal (b - a) x (c - a) is computed in double. By the right-hand rule, its direction
// follows the winding of a, b, c.
void cross(const float* a, const float* b, const float* c, double n[3]) {
  const double u[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
  const double w[3] = {double(c[0]) - a[0], double(c[1]) - a[1], double(c[2]) - a[2]};
  n[0] = u[1] * w[2] - u[2] * w[1];
  n[1] = u[2] * w[0] - u[0] * w[2];
  n[2] = u[0] * w[1] - u[1] * w[0];
}

}  // namespace

// ---------------------------------------------------------------- construction

TEST(Tetrahedron, ConstructorDefaults) {
  // The face mask is stored exactly as given; every other field starts empty, null, unit or false.
  Corners c = unitCorners();
  Tetrahedron t(c[0], c[1], c[2], c[3], 5);
  EXPECT_EQ(t.flag, 0);
  EXPECT_EQ(t.cut, 0);
  EXPECT_EQ(t.faceMask, 5);
  EXPECT_EQ(t.getFaceMask(), 5);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(t.getVertex(i), c[i]);
    EXPECT_EQ(t.neighbour[i], nullptr);
    EXPECT_TRUE(t.N[i].empty());
  }
  EXPECT_EQ(t.getLoadMatrix(), nullptr);
  EXPECT_EQ(t.getGradients(), nullptr);
  EXPECT_EQ(t.getStiffness(), 1.0f);
  EXPECT_EQ(t.getDensity(), 1.0f);
  EXPECT_FALSE(t.shapeFunctionsReady);
  EXPECT_EQ(t.degreeOfFreedom(), 4);
}

TEST(Tetrahedron, ConstructorMarksCornersOfSurfaceFaces) {
  // A fresh Corners for each mask keeps onSurface marks from earlier masks from leaking in. Face f
  // lies opposite corner f, so corner i is marked when any bit other than bit i is set; mask 1
  // marks corners 1, 2 and 3 but not corner 0.
  for (int mask = 0; mask < 16; ++mask) {
    Corners c = unitCorners();
    Tetrahedron t(c[0], c[1], c[2], c[3], static_cast<uint8_t>(mask));
    for (int i = 0; i < 4; ++i) {
      // Corner i lies on every face except the one opposite it.
      const bool expected = (mask & ~(1 << i) & 15) != 0;
      EXPECT_EQ(c[i]->onSurface != 0, expected) << "mask " << mask << " corner " << i;
    }
  }
}

TEST(Tetrahedron, StiffnessAndDensityAccessors) {
  Corners c = unitCorners();
  // The setters write the public fields directly, with no scaling.
  Tetrahedron t(c[0], c[1], c[2], c[3], 0);
  t.setStiffness(2.5f);
  t.setDensity(0.125f);
  EXPECT_EQ(t.getStiffness(), 2.5f);
  EXPECT_EQ(t.getDensity(), 0.125f);
  EXPECT_EQ(t.stiffness, 2.5f);
  EXPECT_EQ(t.density, 0.125f);
}

// --------------------------------------------------------------------- volumes

TEST(TetrahedronVolume, CurrentVolumeOfUnitElement) {
  Corners c = unitCorners();
  float pos[4][3];
  for (int i = 0; i < 4; ++i) {
    for (int k = 0; k < 3; ++k) pos[i][k] = c[i]->restPosition[k];
    // currentPosition points into pos, so editing pos moves the element without touching the
    // Vertex objects.
    c[i]->currentPosition = pos[i];
  }
  Tetrahedron t(c[0], c[1], c[2], c[3], 0);
  EXPECT_FLOAT_EQ(t.getCurrentVolume(), 1.0f / 6.0f);
  EXPECT_GT(t.getCurrentVolume(), 0.0f);
  // Exchanging two corners flips the sign.
  Tetrahedron flipped(c[0], c[1], c[3], c[2], 0);
  EXPECT_FLOAT_EQ(flipped.getCurrentVolume(), -1.0f / 6.0f);
  // Current, not rest, positions count.
  pos[1][0] = 3.0f;
  // Moving corner 1 from x = 1 to x = 3 triples the base length, giving 3 / 6 = 0.5.
  EXPECT_FLOAT_EQ(t.getCurrentVolume(), 0.5f);
}

TEST(TetrahedronVolume, CurrentVolumeMatchesDeterminantOnGeneralElements) {
  // On general elements the current volume, once current positions are attached, agrees with the
  // rest volume to 1e-7.
  auto h = zolt::test::box(2, 1, 1, 0.75f);
  std::vector<float> storage;
  zolt::test::attachCurrentPositions(*h, 0, storage);
  for (FiniteElement* e : h->elements[0]) {
    EXPECT_NEAR(e->getCurrentVolume(), restVolume(*e), 1e-7);
    EXPECT_GT(e->getCurrentVolume(), 0.0f);
  }
}

TEST(TetrahedronVolume, DisplacedVolumeMovesFreeVerticesOnly) {
  Corners c = unitCorners();
  // Indices: corner 0 -> 0 (fixed with nFixed 1), corners 1..3 -> 1..3,
  // owning blocks 0..2.
  Tetrahedron t(c[0], c[1], c[2], c[3], 0);
  // u is laid out as three doubles per displacement block. A vertex with index i below nFixed
  // stays in place; otherwise it moves by block i - nFixed.
  double u[12] = {0};  // room for nFixed 0
  // With u all zero, every corner stays put and the volume is the rest volume of 1/6.
  EXPECT_FLOAT_EQ(t.getDisplacedVolume(u, 1), 1.0f / 6.0f);
  u[0] = 1.0;  // corner 1 (block 0) moves from x = 1 to x = 2
  EXPECT_FLOAT_EQ(t.getDisplacedVolume(u, 1), 2.0f / 6.0f);
  // With nFixed 0 corner 0 owns block 0 instead and moves to x = 1: the
  // element (1,0,0) (1,0,0) ... is flat.
  EXPECT_FLOAT_EQ(t.getDisplacedVolume(u, 0), 0.0f);
  // Pushing corner 3 (block 2 with nFixed 1) through the opposite face
  // inverts the element.
  double w[12] = {0};
  // w[7] is the y entry of block 2 (w[6..8]); with nFixed 1 that block belongs to corner 3, which
  // goes from y = 1 to y = -1.
  w[7] = -2.0;
  EXPECT_FLOAT_EQ(t.getDisplacedVolume(w, 1), -1.0f / 6.0f);
  // With nFixed 4 every corner is fixed.
  EXPECT_FLOAT_EQ(t.getDisplacedVolume(w, 4), 1.0f / 6.0f);
}

// ----------------------------------------------------------------- topology

TEST(TetrahedronFaces, VertexAndFaceIndex) {
  Corners c = unitCorners();
  Vertex other;
  Tetrahedron t(c[0], c[1], c[2], c[3], 0);
  // vertexIndex compares pointers, so a vertex with the same data that is not a corner gives -1.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(t.vertexIndex(c[i]), i);
  EXPECT_EQ(t.vertexIndex(&other), -1);
  // Face f is the face opposite corner f, and it is found whatever order the three corners are
  // given in.
  EXPECT_EQ(t.faceIndex(c[1], c[2], c[3]), 0);
  EXPECT_EQ(t.faceIndex(c[3], c[0], c[2]), 1);
  EXPECT_EQ(t.faceIndex(c[1], c[3], c[0]), 2);
  EXPECT_EQ(t.faceIndex(c[2], c[1], c[0]), 3);
  EXPECT_EQ(t.faceIndex(c[0], &other, c[1]), -1);
  // Repeated corners span no face: the smallest face without them.
  EXPECT_EQ(t.faceIndex(c[1], c[1], c[1]), 0);
  EXPECT_EQ(t.faceIndex(c[0], c[0], c[1]), 2);
}

TEST(TetrahedronFaces, FaceVertexOrder) {
  Corners c = unitCorners();
  Tetrahedron t(c[0], c[1], c[2], c[3], 0);
  // This table is the stored corner order of each face; the winding test below relies on it.
  const int expected[4][3] = {{1, 3, 2}, {0, 2, 3}, {0, 3, 1}, {0, 1, 2}};
  for (int f = 0; f < 4; ++f)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(t.faceVertex(f, k), c[expected[f][k]]);
  // Any face outside 0 to 3, or any corner slot outside 0 to 2, gives nullptr instead of reading
  // past the table.
  EXPECT_EQ(t.faceVertex(-1, 0), nullptr);
  EXPECT_EQ(t.faceVertex(4, 0), nullptr);
  EXPECT_EQ(t.faceVertex(0, 3), nullptr);
  EXPECT_EQ(t.faceVertex(0, -1), nullptr);
}

// For every face, the normal from faceVertex order points from the element's centroid toward the
// face centroid, so faces wind counter-clockwise seen from outside. On the unit element, face 3
// gives n = (0, -1, 0), and (1/3, 0, 1/3) - (1/4, 1/4, 1/4) has a dot product of 0.25 with it.
TEST(TetrahedronFaces, EveryFaceWindsOutward) {
  auto h = zolt::test::box(2, 2, 1, 0.5f);
  for (FiniteElement* e : h->elements[0]) {
    auto* t = static_cast<Tetrahedron*>(e);
    double centre[3];
    t->centroid(centre);
    for (int f = 0; f < 4; ++f) {
      double n[3], fc[3];
      cross(t->faceVertex(f, 0)->restPosition, t->faceVertex(f, 1)->restPosition,
            t->faceVertex(f, 2)->restPosition, n);
      t->faceCentroid(f, fc);
      const double out =
          n[0] * (fc[0] - centre[0]) + n[1] * (fc[1] - centre[1]) + n[2] * (fc[2] - centre[2]);
      EXPECT_GT(out, 0.0) << "face " << f;
    }
  }
}

TEST(TetrahedronFaces, CentroidsAndAreas) {
  Corners c = unitCorners();
  Tetrahedron t(c[0], c[1], c[2], c[3], 0);
  double m[3];
  t.centroid(m);
  EXPECT_DOUBLE_EQ(m[0], 0.25);
  EXPECT_DOUBLE_EQ(m[1], 0.25);
  EXPECT_DOUBLE_EQ(m[2], 0.25);
  // Face 0 is the slanted face through (1,0,0), (0,0,1), (0,1,0).
  t.faceCentroid(0, m);
  for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(m[k], 1.0 / 3.0);
  t.faceCentroid(3, m);  // (0,0,0), (1,0,0), (0,0,1)
  EXPECT_DOUBLE_EQ(m[0], 1.0 / 3.0);
  EXPECT_DOUBLE_EQ(m[1], 0.0);
  EXPECT_DOUBLE_EQ(m[2], 1.0 / 3.0);
  m[0] = m[1] = m[2] = 7;
  // An invalid face index writes zeros over all three outputs, replacing the 7s.
  t.faceCentroid(4, m);
  EXPECT_EQ(m[0], 0.0);
  EXPECT_EQ(m[1], 0.0);
  EXPECT_EQ(m[2], 0.0);

  // Face 0 joins the three unit axis points, an equilateral triangle with side sqrt 2 and area
  // sqrt 3 / 2; the other faces are right triangles of area 0.5.
  EXPECT_DOUBLE_EQ(t.faceArea(0), std::sqrt(3.0) / 2.0);
  for (int f = 1; f < 4; ++f) EXPECT_DOUBLE_EQ(t.faceArea(f), 0.5);
  EXPECT_EQ(t.faceArea(-1), 0.0);
  EXPECT_EQ(t.faceArea(4), 0.0);
}

// Mask 5 sets bits 1 and 4, so faces 0 and 2 are surface faces and faces 1 and 3 are inner ones.
TEST(TetrahedronFaces, CollectBoundaryAndInnerFacesInFaceOrder) {
  Corners c = unitCorners();
  Tetrahedron t(c[0], c[1], c[2], c[3], 5);  // faces 0 and 2 on the surface
  std::vector<Vertex*> boundary, inner;
  t.collectBoundaryFaces(boundary);
  t.collectInnerFaces(inner);
  // Order bit 8, 4, 1, 2.
  const std::vector<Vertex*> expectedBoundary = {c[0], c[3], c[1], c[1], c[3], c[2]};
  const std::vector<Vertex*> expectedInner = {c[0], c[1], c[2], c[0], c[2], c[3]};
  EXPECT_EQ(boundary, expectedBoundary);
  EXPECT_EQ(inner, expectedInner);

  // With every bit set, all four faces are appended behind the existing entry and no inner face is
  // left.
  Tetrahedron all(c[0], c[1], c[2], c[3], 15);
  std::vector<Vertex*> out = {c[3]};  // appended, not replaced
  all.collectBoundaryFaces(out);
  const std::vector<Vertex*> expectedAll = {c[3], c[0], c[1], c[2], c[0], c[3], c[1],
                                            c[1], c[3], c[2], c[0], c[2], c[3]};
  EXPECT_EQ(out, expectedAll);
  out.clear();
  all.collectInnerFaces(out);
  EXPECT_TRUE(out.empty());
}

// ------------------------------------------------------------------ face mask

TEST(TetrahedronFaceMask, MatchesFaceCountOracle) {
  // The mask is cleared before each call, so the result comes from computeFaceMask alone and is
  // checked against the oracle's count of faces.
  auto h = zolt::test::box(2, 1, 2);
  const auto& elements = h->elements[0];
  const std::vector<uint8_t> oracle = zolt::test::boundaryMasks(elements);
  for (size_t i = 0; i < elements.size(); ++i) {
    auto* t = static_cast<Tetrahedron*>(elements[i]);
    t->faceMask = 0;
    t->computeFaceMask(elements.begin(), elements.end());
    EXPECT_EQ(t->getFaceMask(), oracle[i]) << "element " << i;
  }
}

// sameCorners shares all four corners yet clears no bit, and sharesEdge shares only two. Only
// sharesFace0, with exactly the three corners of face 0, clears bit 1, giving 15 - 1 = 14.
TEST(TetrahedronFaceMask, OnlyElementsSharingThreeCornersCount) {
  Vertex v[6];
  Tetrahedron a(&v[0], &v[1], &v[2], &v[3], 0);
  Tetrahedron sameCorners(&v[3], &v[2], &v[1], &v[0], 0);
  Tetrahedron sharesFace0(&v[1], &v[2], &v[3], &v[4], 0);
  Tetrahedron sharesEdge(&v[0], &v[1], &v[4], &v[5], 0);
  std::vector<FiniteElement*> range = {&a, &sameCorners, &sharesEdge};
  a.computeFaceMask(range.begin(), range.end());
  EXPECT_EQ(a.getFaceMask(), 15);
  range.push_back(&sharesFace0);
  a.computeFaceMask(range.begin(), range.end());
  EXPECT_EQ(a.getFaceMask(), 14);
  // An empty range makes every face a surface face.
  a.computeFaceMask(range.end(), range.end());
  EXPECT_EQ(a.getFaceMask(), 15);
}

// ----------------------------------------------------------------- neighbours

TEST(TetrahedronNeighbours, FindAndCheck) {
  // checkNeighbors prints, with its address, each element in the list that shares a face with this
  // one but is not stored as that face's neighbour. findNeighbors fills those slots, and faces
  // shared with no element stay nullptr.
  Vertex v[6];
  Tetrahedron a(&v[0], &v[1], &v[2], &v[3], 0);
  Tetrahedron b(&v[4], &v[1], &v[2], &v[3], 0);  // across face 0
  Tetrahedron c(&v[0], &v[5], &v[2], &v[3], 0);  // across face 1
  Tetrahedron d(&v[0], &v[1], &v[4], &v[5], 0);  // an edge only
  const std::vector<FiniteElement*> list = {&a, &b, &c, &d};

  std::ostringstream expected;
  expected << "Neighbor missing on face 0: " << static_cast<const void*>(&b) << "\n"
           << "Neighbor missing on face 1: " << static_cast<const void*>(&c) << "\n";
  EXPECT_EQ(captureStdout([&] { a.checkNeighbors(list); }), expected.str());

  a.findNeighbors(list);
  EXPECT_EQ(a.neighbour[0], &b);
  EXPECT_EQ(a.neighbour[1], &c);
  EXPECT_EQ(a.neighbour[2], nullptr);
  EXPECT_EQ(a.neighbour[3], nullptr);
  EXPECT_EQ(captureStdout([&] { a.checkNeighbors(list); }), "");

  // Storing d, which shares only an edge, in slot 0 makes b the missing neighbour of face 0 again.
  a.setNeighbour(0, &d);
  std::ostringstream again;
  again << "Neighbor missing on face 0: " << static_cast<const void*>(&b) << "\n";
  EXPECT_EQ(captureStdout([&] { a.checkNeighbors(list); }), again.str());
}

TEST(TetrahedronNeighbours, CollectAroundEdgeFindsEveryElementOfTheEdge) {
  // Every element needs its neighbours found first, because collectAroundEdge walks from element
  // to element across shared faces.
  auto h = zolt::test::box(2, 2, 2);
  const auto& elements = h->elements[0];
  for (FiniteElement* e : elements) static_cast<Tetrahedron*>(e)->findNeighbors(elements);
  // The body diagonal edge of the middle grid point (1,1,1) to (2,2,2), and
  // an axis edge (1,1,1) - (2,1,1).
  const auto& vs = h->vertices[0];
  // box(2, 2, 2) has a 3 x 3 x 3 grid of vertices, numbered i + 3 (j + 3 k).
  auto id = [](int i, int j, int n) { return i + 3 * (j + 3 * n); };
  const std::pair<int, int> edges[] = {
      {id(1, 1, 1), id(2, 2, 2)}, {id(1, 1, 1), id(2, 1, 1)}, {id(1, 1, 1), id(1, 2, 2)}};
  for (auto [ia, ib] : edges) {
    Vertex* a = vs[ia];
    Vertex* b = vs[ib];
    std::set<FiniteElement*> expected;
    Tetrahedron* start = nullptr;
    // The expected ring is every element holding both ends of the edge, found by brute force; the
    // first one found is where the walk starts.
    for (FiniteElement* e : elements) {
      auto* t = static_cast<Tetrahedron*>(e);
      if (t->vertexIndex(a) >= 0 && t->vertexIndex(b) >= 0) {
        expected.insert(e);
        if (!start) start = t;
      }
    }
    ASSERT_NE(start, nullptr);
    std::vector<FiniteElement*> out;
    start->collectAroundEdge(a, b, out);
    EXPECT_EQ(out.front(), start);
    EXPECT_EQ(std::set<FiniteElement*>(out.begin(), out.end()), expected);
    EXPECT_EQ(out.size(), expected.size());  // each once
  }
}

// ------------------------------------------------------------- point location

TEST(TetrahedronContainsPoint, InsideOutsideAndTolerance) {
  // containsPoint evaluates the four shape functions at the point and accepts it when the smallest
  // is at least -1e-6. (0.5, 0.5, 0.5) gives N0 = -0.5, and (-0.01, 0.1, 0.1) gives N1 = -0.01.
  Corners c = unitCorners();
  Tetrahedron t(c[0], c[1], c[2], c[3], 0);
  setUnitShapeFunctions(t);
  const float inside[3] = {0.1f, 0.2f, 0.3f};
  const float corner[3] = {0.0f, 0.0f, 1.0f};
  const float outside[3] = {0.5f, 0.5f, 0.5f};
  const float negative[3] = {-0.01f, 0.1f, 0.1f};
  EXPECT_TRUE(t.containsPoint(inside));
  EXPECT_TRUE(t.containsPoint(corner));
  EXPECT_FALSE(t.containsPoint(outside));
  EXPECT_FALSE(t.containsPoint(negative));

  // A smallest value of exactly -1e-6 passes, -1.1e-6 does not.
  const float p[3] = {0.0f, 0.25f, 0.25f};
  t.N[1] = linear(-1e-6, 1, 0, 0);
  EXPECT_TRUE(t.containsPoint(p));
  t.N[1] = linear(-1.1e-6, 1, 0, 0);
  EXPECT_FALSE(t.containsPoint(p));
}

// With no shape functions every point is accepted. Once they are set, (10, -10, 5) gives N0 = 1 -
// 10 + 10 - 5 = -4 and is rejected.
TEST(TetrahedronContainsPoint, EmptyShapeFunctionsAreNotTested) {
  Corners c = unitCorners();
  Tetrahedron t(c[0], c[1], c[2], c[3], 0);
  const float far[3] = {10.0f, -10.0f, 5.0f};
  EXPECT_TRUE(t.containsPoint(far));
  setUnitShapeFunctions(t);
  EXPECT_FALSE(t.containsPoint(far));
}

// containsPointBeyondBoundary lets a shape function go negative only on a face whose mask bit is
// set. (0.5, 0.5, 0.5) makes only N0 = -0.5 negative, so it is accepted only with bit 1; (-0.25,
// 0.25, 0.25) makes only N1 negative, so it needs bit 2.
TEST(TetrahedronContainsPoint, BeyondBoundaryAcceptsOnlySurfaceSides) {
  Corners c = unitCorners();
  // Beyond face 0 (the slanted face x + y + z = 1): N0 < 0 only.
  const float beyond0[3] = {0.5f, 0.5f, 0.5f};
  // Beyond face 1 (x = 0): N1 < 0 only.
  const float beyond1[3] = {-0.25f, 0.25f, 0.25f};
  for (int mask = 0; mask < 16; ++mask) {
    Tetrahedron t(c[0], c[1], c[2], c[3], static_cast<uint8_t>(mask));
    setUnitShapeFunctions(t);
    EXPECT_EQ(t.containsPointBeyondBoundary(beyond0), (mask & 1) != 0) << mask;
    EXPECT_EQ(t.containsPointBeyondBoundary(beyond1), (mask & 2) != 0) << mask;
    const float inside[3] = {0.2f, 0.2f, 0.2f};
    EXPECT_TRUE(t.containsPointBeyondBoundary(inside));
  }
  // A value between -1e-6 and 0 counts as 0 even across an inner face.
  Tetrahedron t(c[0], c[1], c[2], c[3], 0);
  setUnitShapeFunctions(t);
  const float p[3] = {0.0f, 0.25f, 0.25f};
  t.N[1] = linear(-0.9e-6, 1, 0, 0);
  EXPECT_TRUE(t.containsPointBeyondBoundary(p));
  t.N[1] = linear(-1.1e-6, 1, 0, 0);
  EXPECT_FALSE(t.containsPointBeyondBoundary(p));
}

// -------------------------------------------------------------- shape functions

namespace {
// The override counts its calls and must set shapeFunctionsReady itself, because that flag is what
// tells getShapeFunctions not to compute again.
class CountingTetrahedron : public Tetrahedron {
 public:
  using Tetrahedron::Tetrahedron;
  int computed = 0;
  void computeShapeFunctions() override {
    ++computed;
    setUnitShapeFunctions(*this);
    shapeFunctionsReady = true;
  }
};
}  // namespace

TEST(TetrahedronShapeFunctions, ComputedOnceOnFirstUse) {
  Corners c = unitCorners();
  CountingTetrahedron t(c[0], c[1], c[2], c[3], 0);
  // The first call triggers the computation and returns the element's own N array, not a copy.
  Polynom<double>* n = t.getShapeFunctions();
  EXPECT_EQ(t.computed, 1);
  EXPECT_EQ(n, t.N);
  EXPECT_EQ(n[1], linear(0, 1, 0, 0));
  EXPECT_EQ(t.getShapeFunctions(), t.N);
  EXPECT_EQ(t.computed, 1);
}

// testSfm checks each N_i against 1 at corner i and 0 at the other corners; a constant of 1e-6
// added to N2 stays inside kShapeTolerance.
TEST(TetrahedronShapeFunctions, SelfTestPassesOnBarycentricFunctions) {
  Corners c = unitCorners();
  Tetrahedron t(c[0], c[1], c[2], c[3], 0);
  setUnitShapeFunctions(t);
  t.testSfm();
  t.N[2] = linear(1e-6, 0, 0, 1);  // within the tolerance
  t.testSfm();
}

TEST(TetrahedronShapeFunctionsDeathTest, SelfTestStopsOnWrongFunctions) {
  // The threadsafe style runs the death test in a freshly started child instead of a forked copy.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Corners c = unitCorners();
  Tetrahedron t(c[0], c[1], c[2], c[3], 0);
  setUnitShapeFunctions(t);
  // After the swap, N2 is 0 at corner 2 instead of 1, so the first comparison already fails the
  // assertion.
  std::swap(t.N[2], t.N[3]);
  EXPECT_DEATH(t.testSfm(),
               "Assertion `std::fabs\\(value - expected\\) <= kShapeTolerance' failed\\.");
  setUnitShapeFunctions(t);
  // A NaN constant fails as well, because fabs(NaN) <= tolerance is false.
  t.N[0].terms[0] = std::nan("");
  EXPECT_DEATH(t.testSfm(),
               "Assertion `std::fabs\\(value - expected\\) <= kShapeTolerance' failed\\.");
}

// ------------------------------------------------------------------ refinement

TEST(TetrahedronRefine, EightChildrenWithMidpointsAndMasks) {
  // The parent has mask 15, and the next level starts with copies of its four corners, which keep
  // their indices 0 to 3.
  auto h = zolt::test::singleTetrahedron(1);
  auto* parent = static_cast<Tetrahedron*>(h->elements[0][0]);
  parent->faceMask = 15;
  // The corner copies as the hierarchy would place them.
  std::vector<Vertex*> next;
  for (Vertex* v : h->vertices[0]) {
    auto* copy = new Vertex(*v);
    next.push_back(copy);
  }
  std::vector<FiniteElement*> children = {nullptr};  // ids follow positions
  EdgeMidpointMap midpoints;
  // Each of the six new edge midpoints takes the next index, so 4 rises to 10.
  int nextIndex = 4;
  parent->refine(children, next, midpoints, nextIndex);
  EXPECT_EQ(nextIndex, 10);
  ASSERT_EQ(midpoints.size(), 6u);
  ASSERT_EQ(children.size(), 9u);

  std::set<int> indices;
  for (const auto& [key, m] : midpoints) {
    Vertex* a = key.first;
    Vertex* b = key.second;
    // Midpoint keys order their two vertices by pointer, so an edge maps to one key whichever
    // element reaches it first.
    EXPECT_TRUE(std::less<Vertex*>()(a, b));
    indices.insert(m->index);
    ASSERT_EQ(m->parents.size(), 2u);
    EXPECT_EQ(m->parents[0].weight, 0.5f);
    EXPECT_EQ(m->parents[1].weight, 0.5f);
    EXPECT_EQ(std::set<Vertex*>({m->parents[0].parent, m->parents[1].parent}),
              std::set<Vertex*>({a, b}));
    for (int k = 0; k < 3; ++k)
      EXPECT_EQ(m->restPosition[k], 0.5f * (a->restPosition[k] + b->restPosition[k]));
    EXPECT_EQ(m->fixed, 0);
    EXPECT_EQ(m->currentPosition, nullptr);
  }
  EXPECT_EQ(indices, std::set<int>({4, 5, 6, 7, 8, 9}));

  const double parentVolume = restVolume(*parent);
  std::set<Vertex*> corners(next.begin(), next.end());
  // Corner children 1 to 4 have every bit but the one opposite their corner (15 - 1, 15 - 2, 15 -
  // 4, 15 - 8): that face lies inside the parent. The four inner children each keep one surface
  // face.
  const uint8_t expectedMasks[8] = {14, 13, 11, 7, 4, 2, 1, 8};
  for (int i = 0; i < 8; ++i) {
    auto* child = static_cast<Tetrahedron*>(children[i + 1]);
    EXPECT_EQ(child->id, i + 1);
    // Each child takes exactly an eighth of the parent's rest volume.
    EXPECT_EQ(restVolume(*child), parentVolume / 8);
    EXPECT_EQ(child->getFaceMask(), expectedMasks[i]);
    // Corner children hold one copied corner, the octahedron children none.
    int nCopies = 0;
    for (int k = 0; k < 4; ++k) nCopies += corners.count(child->getVertex(k));
    EXPECT_EQ(nCopies, i < 4 ? 1 : 0);
  }
  // The test owns the children, the midpoints and the corner copies, and frees each of them once.
  for (int i = 1; i < 9; ++i) delete children[i];
  for (const auto& entry : midpoints) delete entry.second;
  for (Vertex* v : next) delete v;
}

TEST(TetrahedronRefine, SharedEdgeGetsOneMidpoint) {
  // Two elements sharing only the edge v0 - v1.
  auto h = zolt::test::meshFromCorners(
      {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, -1, 0}, {0, 0, -1}},
      {{0, 1, 2, 3}, {0, 1, 4, 5}});
  std::vector<Vertex*> next;
  for (Vertex* v : h->vertices[0]) next.push_back(new Vertex(*v));
  std::vector<FiniteElement*> children;
  EdgeMidpointMap midpoints;
  int nextIndex = 6;
  for (FiniteElement* e : h->elements[0]) e->refine(children, next, midpoints, nextIndex);
  // The elements share one edge, so 6 + 6 - 1 = 11 midpoints are made and nextIndex goes from 6 to
  // 17.
  EXPECT_EQ(midpoints.size(), 11u);
  EXPECT_EQ(nextIndex, 17);
  // makeEdgeKey builds the same ordered key as refine, so the shared midpoint is found whichever
  // corner is given first.
  Vertex* m = midpoints.at(makeEdgeKey(h->vertices[0][0], h->vertices[0][1]));
  int users = 0;
  for (FiniteElement* c : children)
    for (int k = 0; k < 4; ++k) users += c->getVertex(k) == m;
  EXPECT_EQ(users, 8);  // 4 children of each element hold that midpoint
  for (FiniteElement* c : children) delete c;
  for (const auto& entry : midpoints) delete entry.second;
  for (Vertex* v : next) delete v;
}

TEST(TetrahedronRefine, ChildMasksAreParentMasksRestricted) {
  // For each of the 16 parent masks, the child masks are compared with a geometric oracle on the
  // unit element.
  for (int mask = 0; mask < 16; ++mask) {
    auto h = zolt::test::singleTetrahedron(1);
    auto* parent = static_cast<Tetrahedron*>(h->elements[0][0]);
    parent->faceMask = static_cast<uint8_t>(mask);
    std::vector<Vertex*> next;
    for (Vertex* v : h->vertices[0]) next.push_back(new Vertex(*v));
    std::vector<FiniteElement*> children;
    EdgeMidpointMap midpoints;
    int nextIndex = 4;
    parent->refine(children, next, midpoints, nextIndex);
    // A child face is a surface face exactly when it lies in a surface face
    // of the parent: all three corners on that parent face.
    for (FiniteElement* ce : children) {
      auto* child = static_cast<Tetrahedron*>(ce);
      uint8_t expected = 0;
      for (int f = 0; f < 4; ++f) {
        for (int pf = 0; pf < 4; ++pf) {
          if (!(mask & (1 << pf))) continue;
          // Parent face pf: corners with coordinate sum test on the unit
          // element; use barycentric N_pf == 0 instead: the corner opposite.
          bool inFace = true;
          for (int k = 0; k < 3; ++k) {
            const float* p = child->faceVertex(f, k)->restPosition;
            const float* q = parent->getVertex(pf)->restPosition;
            // On the unit element the face opposite a corner is where that
            // corner's barycentric coordinate vanishes.
            double bary;
            // Refined coordinates are only 0, 0.5 or 1, so the exact comparison with 0 below does
            // not suffer from rounding.
            if (q[0] == 1)
              bary = p[0];
            else if (q[1] == 1)
              bary = p[1];
            else if (q[2] == 1)
              bary = p[2];
            else
              bary = 1.0 - p[0] - p[1] - p[2];
            inFace = inFace && bary == 0.0;
          }
          if (inFace) expected |= static_cast<uint8_t>(1 << f);
        }
      }
      EXPECT_EQ(child->getFaceMask(), expected) << "parent mask " << mask;
    }
    for (FiniteElement* c : children) delete c;
    for (const auto& entry : midpoints) delete entry.second;
    for (Vertex* v : next) delete v;
  }
}

// ---------------------------------------------------------------------- reader

namespace {

// A hierarchy of `levels` levels whose level `level` holds the given vertices.
std::unique_ptr<TetHierarchy> withVertices(const std::vector<std::array<float, 3>>& ps,
                                           int levels = 1, int level = 0) {
  // The hierarchy has the given number of levels but no elements; vertex i gets index i on the
  // chosen level.
  auto h = std::make_unique<TetHierarchy>(levels);
  for (size_t i = 0; i < ps.size(); ++i) {
    auto* v = new Vertex;
    v->index = static_cast<int>(i);
    for (int k = 0; k < 3; ++k) v->restPosition[k] = ps[i][k];
    h->vertices[level].push_back(v);
  }
  return h;
}

Tetrahedron* element(TetHierarchy& h, int level, int i) {
  return static_cast<Tetrahedron*>(h.elements[level][i]);
}

}  // namespace

// The header is "count 4 extras", and each record is "id v1 v2 v3 v4" plus an optional mask, with
// vertex numbers counted from 1. The reader keeps the corner order when the orientation value is
// negative and otherwise swaps the last two, so both records end up stored the same way, with
// positive rest volume.
TEST(TetrahedronRead, KeepsNegativeOrientationAndSwapsOtherwise) {
  // Corners 1..4: (0,0,0), (1,0,0), (0,0,1), (0,1,0) have d < 0.
  auto h = withVertices({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, 1, 0}});
  std::istringstream in("2 4 0\n0 1 2 3 4\n1 1 2 4 3\n");
  Tetrahedron::read(in, h.get(), 0, 0);
  ASSERT_EQ(h->elements[0].size(), 2u);
  const auto& vs = h->vertices[0];
  for (int e = 0; e < 2; ++e) {
    Tetrahedron* t = element(*h, 0, e);
    EXPECT_EQ(t->getVertex(0), vs[0]);
    EXPECT_EQ(t->getVertex(1), vs[1]);
    EXPECT_EQ(t->getVertex(2), vs[2]);
    EXPECT_EQ(t->getVertex(3), vs[3]);
    // Element ids count up from 0 as records are read; the record's own id is not used.
    EXPECT_EQ(t->id, e);
    EXPECT_EQ(t->getFaceMask(), 0);
    EXPECT_GT(restVolume(*t), 0.0);
  }
}

TEST(TetrahedronRead, FlatRecordIsSwapped) {
  auto h = withVertices({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}});
  // Four corners on z = 0 make a flat record, which is not negative, so it is swapped; mask 8 is
  // stored as 4.
  std::istringstream in("1 4 1\n7 1 2 3 4 8\n");
  Tetrahedron::read(in, h.get(), 0, 0);
  Tetrahedron* t = element(*h, 0, 0);
  EXPECT_EQ(t->getVertex(2), h->vertices[0][3]);
  EXPECT_EQ(t->getVertex(3), h->vertices[0][2]);
  EXPECT_EQ(t->getFaceMask(), 4);
}

// The swap exchanges corners 2 and 3, so mask bits 4 and 8 (the faces opposite them) trade places
// while bits 1 and 2 stay. For example, 5 = 1 + 4 becomes 1 + 8 = 9.
TEST(TetrahedronRead, SwapExchangesMaskBitsFourAndEight) {
  // Positive orientation: every record is swapped.
  const int masks[][2] = {{12, 12}, {0, 0}, {8, 4}, {4, 8}, {5, 9}, {3, 3}, {15, 15}, {9, 5}};
  for (auto [in, out] : masks) {
    auto h = withVertices({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
    std::istringstream text("1 4 1\n0 1 2 3 4 " + std::to_string(in) + "\n");
    Tetrahedron::read(text, h.get(), 0, 0);
    EXPECT_EQ(element(*h, 0, 0)->getFaceMask(), out) << in;
    EXPECT_GT(restVolume(*element(*h, 0, 0)), 0.0);
  }
  // No swap: the mask stays.
  auto h = withVertices({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, 1, 0}});
  std::istringstream text("1 4 1\n0 1 2 3 4 8\n");
  Tetrahedron::read(text, h.get(), 0, 0);
  EXPECT_EQ(element(*h, 0, 0)->getFaceMask(), 8);
}

// Surface marks come from the stored mask, so the vertex left unmarked is vs[3], the corner
// opposite the surface face after the swap.
TEST(TetrahedronRead, MaskSetsSurfaceVerticesAfterTheSwap) {
  auto h = withVertices({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
  // Bit 8 names face (1, 2, 3) of the record; after the swap it is stored
  // as bit 4 of (V0, V1, V3) = the same three vertices.
  std::istringstream text("1 4 1\n0 1 2 3 4 8\n");
  Tetrahedron::read(text, h.get(), 0, 0);
  const auto& vs = h->vertices[0];
  EXPECT_EQ(vs[0]->onSurface, 1);
  EXPECT_EQ(vs[1]->onSurface, 1);
  EXPECT_EQ(vs[2]->onSurface, 1);
  EXPECT_EQ(vs[3]->onSurface, 0);
}

TEST(TetrahedronRead, OffsetIdsAndStartLevel) {
  // Level 1 of 3 holds 2 unused vertices, then a unit element.
  auto h = withVertices({{5, 5, 5}, {6, 6, 6}, {0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, 1, 0}}, 3, 1);
  // With a vertex offset of 2, record number 1 names vertices[1][2], which skips the two unused
  // vertices.
  std::istringstream first("1 4 0\n1 1 2 3 4\n");
  Tetrahedron::read(first, h.get(), 1, 2);
  std::istringstream second("2 4 0\n1 4 3 2 1\n2 1 2 4 3\n");
  Tetrahedron::read(second, h.get(), 1, 2);
  ASSERT_EQ(h->elements[1].size(), 3u);
  // Reading level 1 of a fresh hierarchy sets startLevel to 1.
  EXPECT_EQ(h->startLevel, 1);
  for (int e = 0; e < 3; ++e) {
    Tetrahedron* t = element(*h, 1, e);
    EXPECT_EQ(t->id, e);
    for (int k = 0; k < 4; ++k) EXPECT_GE(t->getVertex(k)->index, 2);
    EXPECT_GT(restVolume(*t), 0.0);
  }
  EXPECT_EQ(element(*h, 1, 0)->getVertex(0), h->vertices[1][2]);
  // Ids continue from the last element, whatever its value.
  element(*h, 1, 2)->id = 40;
  std::istringstream third("1 4 0\n1 1 2 3 4\n");
  Tetrahedron::read(third, h.get(), 1, 2);
  // A new id is the last element's id plus one, so setting 40 makes the next 41.
  EXPECT_EQ(element(*h, 1, 3)->id, 41);
  // A lower level does not lower the start level.
  auto h0 = withVertices({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, 1, 0}}, 3, 0);
  h0->startLevel = 2;
  // A count of 0 is a valid file: nothing is added.
  std::istringstream fourth("0 4 0\n");
  Tetrahedron::read(fourth, h0.get(), 0, 0);
  EXPECT_EQ(h0->startLevel, 2);
  EXPECT_TRUE(h0->elements[0].empty());
}

namespace {

// Runs the reader on `text` in a child whose standard output goes to
// standard error, where the death test sees it; a refused record ends it.
void readToStderr(const std::string& text, int vertexOffset = 0, const char* source = nullptr) {
  // The reader only runs inside EXPECT_EXIT, so exiting here ends the child and not the test run.
  auto h = withVertices({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, 1, 0}});
  std::istringstream in(text);
  // stdout is flushed before the redirect, so text already buffered is not sent to stderr and
  // matched by mistake.
  std::fflush(stdout);
  dup2(STDERR_FILENO, STDOUT_FILENO);
  // A refused file exits with code 1. A file that reads returns normally, which makes EXPECT_EXIT
  // fail.
  if (!Tetrahedron::read(in, h.get(), 0, vertexOffset, source)) std::exit(1);
}

}  // namespace

// Only 4 vertices per element are accepted; headers declaring 3 or 5 are refused.
TEST(TetrahedronReadDeathTest, WrongNumberOfVertices) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(readToStderr("1 3 0\n0 1 2 3\n"), testing::ExitedWithCode(1),
              "^Error: Wrong number of vertices!\n$");
  EXPECT_EXIT(readToStderr("1 5 0\n0 1 2 3 4 4\n"), testing::ExitedWithCode(1),
              "^Error: Wrong number of vertices!\n$");
}

// Earlier tests read files with 0 or 1 extras; 2 and -1 are refused.
TEST(TetrahedronReadDeathTest, WrongNumberOfExtras) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(readToStderr("1 4 2\n0 1 2 3 4 0 0\n"), testing::ExitedWithCode(1),
              "^Error: Wrong number of extras!\n$");
  EXPECT_EXIT(readToStderr("1 4 -1\n0 1 2 3 4\n"), testing::ExitedWithCode(1),
              "^Error: Wrong number of extras!\n$");
}

// A word in place of a number, or a header that ends before its third field, is refused.
TEST(TetrahedronReadDeathTest, UnreadableHeader) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(readToStderr("one 4 0\n"), testing::ExitedWithCode(1),
              "^Error: Could not read the element header!\n$");
  EXPECT_EXIT(readToStderr("1 4"), testing::ExitedWithCode(1),
              "^Error: Could not read the element header!\n$");
}

TEST(TetrahedronReadDeathTest, NegativeElementCount) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(readToStderr("-1 4 0\n"), testing::ExitedWithCode(1),
              "^Error: Wrong number of elements!\n$");
}

// These are, in turn, a record one number short, a missing mask when one extra is declared, and a
// letter in place of a vertex number.
TEST(TetrahedronReadDeathTest, TruncatedOrGarbledRecord) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(readToStderr("2 4 0\n0 1 2 3 4\n1 1 2 3\n"), testing::ExitedWithCode(1),
              "^Error: Could not read an element!\n$");
  EXPECT_EXIT(readToStderr("1 4 1\n0 1 2 3 4\n"), testing::ExitedWithCode(1),
              "^Error: Could not read an element!\n$");
  EXPECT_EXIT(readToStderr("1 4 0\n0 1 x 3 4\n"), testing::ExitedWithCode(1),
              "^Error: Could not read an element!\n$");
}

// A vertex number of 5 with four vertices is out of range, and 0 adds a hint about counting from
// 0. With offset 1 only three vertices remain, so 4 is out. Numbers near the int limits, with
// offsets 1 and -5, are refused too.
TEST(TetrahedronReadDeathTest, VertexNumberOutOfRange) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(readToStderr("1 4 0\n0 1 2 3 5\n"), testing::ExitedWithCode(1),
              "^Error: Vertex number out of range!\n$");
  EXPECT_EXIT(
      readToStderr("1 4 0\n0 0 2 3 4\n"), testing::ExitedWithCode(1),
      "^Error: Vertex number out of range! \\(vertex numbers start at 1: the file seems to number "
      "them from 0 \\(TetGen's -z\\)\\)\n$");
  EXPECT_EXIT(readToStderr("1 4 0\n0 1 2 3 4\n", 1), testing::ExitedWithCode(1),
              "^Error: Vertex number out of range!\n$");
  EXPECT_EXIT(readToStderr("1 4 0\n0 2 2 3 2147483647\n", 1), testing::ExitedWithCode(1),
              "^Error: Vertex number out of range!\n$");
  EXPECT_EXIT(readToStderr("1 4 0\n0 -2147483647 2 3 4\n", -5), testing::ExitedWithCode(1),
              "^Error: Vertex number out of range!\n$");
}

// With a source given, the message names the file, the level and the record. The second record is
// named element 2, although its id field reads 1.
TEST(TetrahedronReadDeathTest, NumbersCountWithinTheRecordAndMessagesNameTheSource) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Numbers count within the record's own vertices: 0 names none of them.
  EXPECT_EXIT(
      readToStderr("1 4 0\n0 0 1 2 3\n", 1), testing::ExitedWithCode(1),
      "^Error: Vertex number out of range! \\(vertex numbers start at 1: the file seems to number "
      "them from 0 \\(TetGen's -z\\)\\)\n$");
  // With a source the line names the file, the level and the element.
  EXPECT_EXIT(readToStderr("2 4 0\n0 1 2 3 4\n1 1 2 3 5\n", 0, "m.ele"), testing::ExitedWithCode(1),
              "^Error: Vertex number out of range! \\(\"m\\.ele\", level 0, element 2\\)\n$");
}
