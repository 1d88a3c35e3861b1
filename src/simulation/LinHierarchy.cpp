// The multigrid hierarchy of the linear simulation: the hierarchy cache
// (scheme, material, restrictions, coarse matrices, coarse inverse), its
// construction, and pinning vertices afterwards.
//
// Hierarchy cache, little-endian: u32 format word; u64 fingerprint of the
// model files and configuration entries (as in the mesh and matrix caches);
// i32 level count; i32 scheme; six f64 material (after the scheme may have
// shortened the time step); the restriction records; for
// each coarse level L-2 .. 0 an i32 basis kind and the level matrix; i32
// coarse-solver kind (0 Invert, followed by the inverse; 1 CGPreDiag;
// 2 GaussSeidel; 3 sparse Cholesky, factored again at each load rather
// than stored: 0.2 s for 16,000 unknowns and 1.1 s for 52,000, against 36
// and 200 MB more cache to write). The file ends with its seal
// (SealedFile.h).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <string>

#include "BinaryIO.h"
#include "BlockMatrix.h"
#include "CacheFiles.h"
#include "FiniteElement.h"
#include "Iteration.h"
#include "LinSimulation.h"
#include "MatrixAssembler.h"
#include "Multigrid.h"
#include "ProgressBar.h"
#include "SealedFile.h"
#include "SimulationSettings.h"
#include "TetHierarchy.h"
#include "TimeIntegration.h"

namespace {

// The first format began with the scheme and named no model.
constexpr uint32_t kHierarchyMagic = 0x7A91C002;

enum BasisKind : int32_t { kPacked = 0, kBlock3 = 1, kBlock2 = 2 };
enum CoarseKind : int32_t { kInvert = 0, kDiagonalCG = 1, kGaussSeidel = 2, kSparseCholesky = 3 };
const char* const kBadRecord = "Bad record";

void materialValues(const MaterialProperties& m, double* v) {
  const double all[6] = {m.lambda, m.mu, m.density, m.damping, m.friction, m.timeStep};
  std::copy(all, all + 6, v);
}

// Lame parameters match within 1e-9 of the larger magnitude (zero matches
// zero); the other four values exactly.
bool sameMaterial(const double* stored, const double* cur) {
  for (int k = 0; k < 2; ++k)
    if (!(std::fabs(stored[k] - cur[k]) <=
          1e-9 * std::fmax(std::fabs(stored[k]), std::fabs(cur[k]))))
      return false;
  for (int k = 2; k < 6; ++k)
    if (!(stored[k] == cur[k])) return false;
  return true;
}

// d_i = 1 / A(i, i), replaced by 1 where its magnitude exceeds 1.
void refreshInverseDiagonal(CGPreDiag<double>& cg, const Matrix<double>& A) {
  Vector<double>& d = *cg.invDiag;
  for (int i = 0; i < d.n; ++i) {
    const double v = 1.0 / A(i, i);
    d[i] = std::fabs(v) > 1.0 ? 1.0 : v;
  }
}

template <int BS>
void pinRow(BlockMatrix<double, BS>& K, int dof, double E) {
  const int r = dof % BS;
  const int blockRow = dof / BS;
  using Block = typename BlockMatrix<double, BS>::Block;
  for (Block *b = K.rowStart[blockRow], *e = K.rowStart[blockRow + 1]; b != e; ++b) {
    std::fill(b->values + r * BS, b->values + (r + 1) * BS, 0.0);
    if (b->col0 == b->row0) b->values[r * BS + r] = E;
  }
}

// Moves the pinned columns of K on the free rows to the load,
// pinLoad -= K(:, c) x_c, and clears them there.
template <int BS>
void movePinnedColumns(BlockMatrix<double, BS>& K, const std::vector<char>& pinned,
                       const Vector<double>& x, std::vector<double>& pinLoad) {
  for (auto& b : K.blocks)
    for (int s = 0; s < BS; ++s) {
      const int c = b.col0 + s;
      if (!pinned[static_cast<size_t>(c)]) continue;
      for (int a = 0; a < BS; ++a) {
        const auto row = static_cast<size_t>(b.row0 + a);
        if (pinned[row]) continue;  // its row is E x_c = E x_pinned already
        pinLoad[row] -= b.values[a * BS + s] * x[c];
        b.values[a * BS + s] = 0.0;
      }
    }
}

}  // namespace

int LinSimulation::levelUnknowns(int l) const { return hierarchy->unknowns(l, dim); }

void LinSimulation::createMultigrid() {
  const int L = hierarchy->nLevels;
  restrictionView.assign(hierarchy->restriction, hierarchy->restriction + (L - 1));
  const int sweeps = settings->fixedCount != 0 ? 1 : 3;
  multigrid = std::make_unique<Multigrid<double>>(*K, restrictionView.data(), *rightSide,
                                                  *displacement, 1e-4, L, sweeps, sweeps, true);
  // Symmetric cycles: one cycle per implicit step stays bounded without
  // damping, where forward post-sweeps let undamped models blow up.
  multigrid->backwardPostSweeps = true;
  correctFreeBody();
  // A held body that can still turn is smoothed as a free one.
  if (multigrid->rigidBlock != 0) multigrid->nu1 = multigrid->nu2 = 3;
}

namespace {

// Above this many sub-bodies a piece is corrected over its own six modes.
constexpr int kMostSubBodies = 32;
// A system's rigid motions are soft when their stiffness is below this
// share of their inertia (smallest eigenvalue of Z^T K Z against
// c Z^T M Z): a few held vertices (1e-3 of it and less for a unit cube at
// a step of 0.01 s) or a shared vertex or edge (0). The clamped samples lie
// at 0.2 to 4.
constexpr double kSoft = 0.05;
// Static: a motion whose stiffness is below this share of the diagonal's
// (Z^T diag(K) Z) is free of strain, up to the rounding of float rest
// positions.
constexpr double kFree = 1e-10;

// Pieces: the components of K's block pattern (vertices that share an
// element; a fixed vertex joins nothing). Returns the count.
template <int N>
int patternComponents(const BlockMatrix<double, N>& K, std::vector<int>& piece) {
  const int blocks = K.nBlockRows;
  piece.assign(blocks, -1);
  std::vector<int> stack;
  int pieces = 0;
  for (int j = 0; j < blocks; ++j) {
    if (piece[j] >= 0) continue;
    piece[j] = pieces;
    stack.push_back(j);
    while (!stack.empty()) {
      const int r = stack.back();
      stack.pop_back();
      for (auto* b = K.rowStart[r]; b != K.rowStart[r + 1]; ++b) {
        const int c = b->col0 / N;
        if (piece[c] < 0) {
          piece[c] = pieces;
          stack.push_back(c);
        }
      }
    }
    ++pieces;
  }
  return pieces;
}

// Whether the surface faces (three vertices each, wound outward) close
// around every vertex in one fan: true for a body whose elements all hang
// together by faces. A vertex or an edge that two parts share, or a
// surface that is not closed, gives false for the vertices there (bad).
void surfaceFans(const std::vector<Vertex*>& faces, int count, std::vector<char>& bad) {
  std::vector<int> start(count + 1, 0);
  for (const Vertex* v : faces) ++start[v->index + 1];
  for (int i = 0; i < count; ++i) start[i + 1] += start[i];
  std::vector<int> from(faces.size()), to(faces.size()), fill(start.begin(), start.end() - 1);
  for (size_t f = 0; f + 2 < faces.size(); f += 3)
    for (int k = 0; k < 3; ++k) {
      const int at = fill[faces[f + k]->index]++;
      from[at] = faces[f + (k + 1) % 3]->index;
      to[at] = faces[f + (k + 2) % 3]->index;
    }
  for (int v = 0; v < count; ++v) {
    const int first = start[v], last = start[v + 1];
    if (first == last) continue;
    // One cycle: from each edge's end the one edge that starts there.
    int at = first, steps = 0;
    do {
      int next = -1;
      for (int e = first; e < last; ++e)
        if (from[e] == to[at]) {
          if (next >= 0) next = last;  // two edges leave that vertex
          if (next < 0) next = e;
        }
      if (next < 0 || next == last) {
        steps = -1;
        break;
      }
      at = next;
      ++steps;
    } while (at != first && steps <= last - first);
    if (steps != last - first) bad[v] = 1;
  }
}

// Sub-bodies of the elements given (all of pieces that may fold): elements
// that share a face are joined (faces as sorted vertex numbers, sorted).
// elementBody receives each element's sub-body root (an element index).
void faceComponents(const std::vector<const FiniteElement*>& elements,
                    std::vector<int>& elementBody) {
  const int count = static_cast<int>(elements.size());
  struct Face {
    int a, b, c, element;
  };
  std::vector<Face> faces;
  faces.reserve(static_cast<size_t>(count) * 4);
  for (int e = 0; e < count; ++e) {
    int v[4];
    for (int k = 0; k < 4; ++k) v[k] = elements[e]->getVertex(k)->index;
    std::sort(v, v + 4);
    for (int skip = 0; skip < 4; ++skip) {
      int f[3], m = 0;
      for (int k = 0; k < 4; ++k)
        if (k != skip) f[m++] = v[k];
      faces.push_back({f[0], f[1], f[2], e});
    }
  }
  std::sort(faces.begin(), faces.end(), [](const Face& x, const Face& y) {
    return x.a != y.a ? x.a < y.a : x.b != y.b ? x.b < y.b : x.c < y.c;
  });
  elementBody.resize(count);
  for (int e = 0; e < count; ++e) elementBody[e] = e;
  auto find = [&](int e) {
    while (elementBody[e] != e) e = elementBody[e] = elementBody[elementBody[e]];
    return e;
  };
  for (size_t f = 1; f < faces.size(); ++f) {
    const Face &x = faces[f - 1], &y = faces[f];
    if (x.a == y.a && x.b == y.b && x.c == y.c) elementBody[find(y.element)] = find(x.element);
  }
  for (int e = 0; e < count; ++e) elementBody[e] = find(e);
}

// Per system the stiffness and inertia of its sub-bodies' rigid modes
// (stiff = Z^T K Z without the inertia term, inertia = c Z^T diag(m) Z,
// scale = Z^T diag(K) Z), size (sub-bodies x modes)^2 by rows. Z K Z only
// gathers rows next to a fixed or pinned vertex or another sub-body: on
// any other row a rigid mode of the row's own sub-body strains nothing.
template <int N>
void rigidGrams(const BlockMatrix<double, N>& K, const PackedMatrix<double>* consistent,
                const Vector<double>& lumped, double c, const std::vector<double>& arms,
                const std::vector<int>& body, const std::vector<int>& firstBody,
                const std::vector<char>& nearHeld, std::vector<std::vector<double>>& stiff,
                std::vector<std::vector<double>>& inertia, std::vector<std::vector<double>>& scale) {
  constexpr int M = N == 3 ? 6 : 3;
  const int systems = static_cast<int>(firstBody.size()) - 1;
  std::vector<int> systemOf(firstBody.back());
  for (int q = 0; q < systems; ++q) {
    const size_t size = static_cast<size_t>(firstBody[q + 1] - firstBody[q]) * M;
    stiff[q].assign(size * size, 0.0);
    inertia[q].assign(size * size, 0.0);
    scale[q].assign(size * size, 0.0);
    for (int s = firstBody[q]; s < firstBody[q + 1]; ++s) systemOf[s] = q;
  }
  auto modes = [&](int j, double (*z)[N]) {
    for (int k = 0; k < M; ++k) Multigrid<double>::rigidMode(N, k, &arms[j * N], z[k]);
  };
  for (int j = 0; j < K.nBlockRows; ++j) {
    const int s = body[j];
    if (s < 0) continue;
    const int q = systemOf[s], first = firstBody[q];
    const size_t size = static_cast<size_t>(firstBody[q + 1] - first) * M;
    double zr[M][N];
    modes(j, zr);
    // The diagonal parts.
    const auto* diag = K.findBlock(N * j, N * j);
    const double* K0 = diag ? diag->values : nullptr;
    for (int k = 0; k < M; ++k)
      for (int l = 0; l < M; ++l) {
        double m = 0.0, d = 0.0;
        for (int a = 0; a < N; ++a) {
          m += lumped[N * j + a] * zr[k][a] * zr[l][a];
          if (K0) d += K0[a * N + a] * zr[k][a] * zr[l][a];
        }
        const size_t at = ((s - first) * M + k) * size + (s - first) * M + l;
        inertia[q][at] += c * m;
        scale[q][at] += d;
      }
    bool marked = nearHeld[j];
    for (auto* b = K.rowStart[j]; !marked && b != K.rowStart[j + 1]; ++b)
      marked = body[b->col0 / N] != s;
    if (!marked) continue;
    // Row j of K Z minus its inertia c M Z (lumped on the diagonal, else
    // the consistent rows).
    for (auto* b = K.rowStart[j]; b != K.rowStart[j + 1]; ++b) {
      const int col = b->col0 / N, t = body[col];
      if (t < 0) continue;
      double zc[M][N];
      modes(col, zc);
      for (int k = 0; k < M; ++k)
        for (int l = 0; l < M; ++l) {
          double v = 0.0;
          for (int a = 0; a < N; ++a)
            for (int e = 0; e < N; ++e) v += zr[k][a] * b->values[a * N + e] * zc[l][e];
          stiff[q][((s - first) * M + k) * size + (t - first) * M + l] += v;
        }
    }
    for (int a = 0; a < N; ++a) {
      const int row = N * j + a;
      if (!consistent) {
        for (int k = 0; k < M; ++k)
          for (int l = 0; l < M; ++l)
            stiff[q][((s - first) * M + k) * size + (s - first) * M + l] -=
                c * lumped[row] * zr[k][a] * zr[l][a];
        continue;
      }
      const MatrixEntry<double>* e = consistent->rowStart[row];
      for (int p = 0; p < consistent->rowLen[row]; ++p) {
        const int col = e[p].col / N, t = body[col];
        if (t < 0) continue;
        double zc[M][N];
        modes(col, zc);
        for (int k = 0; k < M; ++k)
          for (int l = 0; l < M; ++l)
            stiff[q][((s - first) * M + k) * size + (t - first) * M + l] -=
                c * zr[k][a] * e[p].val * zc[l][e[p].col % N];
      }
    }
  }
}

}  // namespace

void LinSimulation::correctFreeBody() {
  staticRefusal.clear();
  const int n = K->nRow;
  if (n == 0 || n % dim != 0 || !integrator) return;
  const int blocks = n / dim, fixed = settings->fixedCount;
  const std::vector<Vertex*>& finest = hierarchy->vertices[hierarchy->nLevels - 1];
  const int count = static_cast<int>(finest.size());
  std::vector<int> piece;
  const int pieces = dim == 3 ? patternComponents(static_cast<BlockMatrix<double, 3>&>(*K), piece)
                              : patternComponents(static_cast<BlockMatrix<double, 2>&>(*K), piece);
  integrator->setPieces(piece, pieces);
  // Rest positions, pins and mesh-file places by block.
  std::vector<double> rest(n);
  std::vector<int> place(blocks, -1);
  std::vector<char> pinned(blocks, 0);
  for (int i = 0; i < count; ++i) {
    const Vertex* v = finest[i];
    const int j = v->index - fixed;
    if (j < 0 || j >= blocks) continue;
    for (int k = 0; k < dim; ++k) rest[dim * j + k] = v->restPosition[k];
    place[j] = i;
    pinned[j] = v->fixed;
  }
  // Blocks next to a fixed vertex, and the surface faces.
  std::vector<char> nearHeld(blocks, 0);
  std::vector<Vertex*> faces;
  const std::vector<FiniteElement*>& elements = hierarchy->elements[hierarchy->nLevels - 1];
  for (const FiniteElement* e : elements) {
    const int corners = e->degreeOfFreedom();
    bool held = false;
    for (int k = 0; k < corners && !held; ++k) held = e->getVertex(k)->index < fixed;
    for (int k = 0; held && k < corners; ++k) {
      const int j = e->getVertex(k)->index - fixed;
      if (j >= 0 && j < blocks) nearHeld[j] = 1;
    }
    if (dim == 3 && corners == 4 && (e->getFaceMask() & 15) != 0) e->collectBoundaryFaces(faces);
  }
  // Sub-bodies: a piece whose surface does not close in one fan around
  // each vertex may fold; its elements are joined by shared faces.
  std::vector<char> folds(pieces, 0), badFan(count, 0);
  if (dim == 3) {
    surfaceFans(faces, count, badFan);
    for (int i = 0; i < count; ++i) {
      const int j = finest[i]->index - fixed;
      if (badFan[finest[i]->index] && j >= 0 && j < blocks) folds[piece[j]] = 1;
    }
    if (faces.empty()) std::fill(folds.begin(), folds.end(), 1);
  }
  std::vector<int> subBody(blocks, -1);  // a root per block, an element or block number
  if (std::find(folds.begin(), folds.end(), 1) != folds.end()) {
    std::vector<const FiniteElement*> folding;
    for (const FiniteElement* e : elements) {
      if (e->degreeOfFreedom() != 4) continue;
      for (int k = 0; k < 4; ++k) {
        const int j = e->getVertex(k)->index - fixed;
        if (j >= 0 && j < blocks && folds[piece[j]]) {
          folding.push_back(e);
          break;
        }
      }
    }
    std::vector<int> root;
    faceComponents(folding, root);
    for (size_t e = 0; e < folding.size(); ++e)
      for (int k = 0; k < 4; ++k) {
        const int j = folding[e]->getVertex(k)->index - fixed;
        if (j >= 0 && j < blocks && subBody[j] < 0) subBody[j] = root[e];  // the first one's
      }
  }
  // Number the sub-bodies piece by piece; pinned blocks and vertices of no
  // element (no mass) are corrected in none.
  std::vector<std::vector<int>> members(pieces);
  for (int j = 0; j < blocks; ++j)
    if (!pinned[j] && (*lumpedMass)[dim * j] > 0.0) members[piece[j]].push_back(j);
  std::vector<int> body(blocks, -1), firstBody(1, 0);
  for (int p = 0; p < pieces; ++p) {
    if (members[p].empty()) continue;
    std::vector<int> roots;
    for (int j : members[p]) roots.push_back(subBody[j]);
    std::sort(roots.begin(), roots.end());
    roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
    const bool split = roots.size() > 1 && static_cast<int>(roots.size()) <= kMostSubBodies;
    for (int j : members[p])
      body[j] = firstBody.back() +
                (split ? static_cast<int>(std::lower_bound(roots.begin(), roots.end(), subBody[j]) -
                                          roots.begin())
                       : 0);
    firstBody.push_back(firstBody.back() + (split ? static_cast<int>(roots.size()) : 1));
  }
  const int systems = static_cast<int>(firstBody.size()) - 1;
  if (systems == 0) {
    multigrid->correctRigidMotions(0, nullptr);
    return;
  }
  // One free piece over every block: the plain correction.
  if (systems == 1 && firstBody[1] == 1 && fixed == 0 &&
      std::count(body.begin(), body.end(), 0) == blocks &&
      integrator->scheme != static_cast<int>(IntegrationScheme::Static)) {
    multigrid->correctRigidMotions(dim, rest.data());
    return;
  }
  std::vector<double> arms;
  Multigrid<double>::bodyArms(dim, rest.data(), body.data(), blocks, firstBody.back(), arms);
  const bool isStatic = integrator->scheme == static_cast<int>(IntegrationScheme::Static);
  const PackedMatrix<double>* consistent = integrator->lumped() ? nullptr : M.get();
  std::vector<std::vector<double>> stiff(systems), inertia(systems), scale(systems);
  if (dim == 3)
    rigidGrams(static_cast<BlockMatrix<double, 3>&>(*K), consistent, *lumpedMass,
               integrator->inertia, arms, body, firstBody, nearHeld, stiff, inertia, scale);
  else
    rigidGrams(static_cast<BlockMatrix<double, 2>&>(*K), consistent, *lumpedMass,
               integrator->inertia, arms, body, firstBody, nearHeld, stiff, inertia, scale);
  // Soft systems are corrected; statically, a free one is refused.
  const int modes = dim == 3 ? 6 : 3;
  std::vector<int> keep(blocks, -1), keptFirst(1, 0);
  for (int q = 0; q < systems; ++q) {
    const int size = (firstBody[q + 1] - firstBody[q]) * modes;
    const std::vector<double> lambda = Multigrid<double>::generalisedEigenvalues(
        stiff[q], isStatic ? scale[q] : inertia[q], size);
    if (lambda.empty()) continue;
    if (isStatic) {
      const int free = static_cast<int>(
          std::count_if(lambda.begin(), lambda.end(), [](double l) { return l < kFree; }));
      if (free > 0 && staticRefusal.empty()) {
        int first = -1;
        for (int j = 0; j < blocks && first < 0; ++j)
          if (body[j] >= firstBody[q] && body[j] < firstBody[q + 1]) first = place[j];
        staticRefusal = "[LinSimulation, static] Error: the body of vertex " +
                        std::to_string(first + 1) + " can still move without strain (" +
                        std::to_string(free) + " free rigid " + (free == 1 ? "motion" : "motions") +
                        "); the static scheme has no solution";
      }
      continue;
    }
    if (!(lambda[0] < kSoft)) continue;
    for (int j = 0; j < blocks; ++j)
      if (body[j] >= firstBody[q] && body[j] < firstBody[q + 1])
        keep[j] = body[j] - firstBody[q] + keptFirst.back();
    keptFirst.push_back(keptFirst.back() + firstBody[q + 1] - firstBody[q]);
  }
  if (keptFirst.size() == 1) {
    multigrid->correctRigidMotions(0, nullptr);
    return;
  }
  multigrid->correctBodies(dim, rest.data(), keep.data(), keptFirst);
}

void LinSimulation::setUpHierarchy(bool generate, int scheme) {
  std::vector<std::unique_ptr<Matrix<double>>> levels;
  std::unique_ptr<FullMatrix<double>> inverse;
  int coarseKind = kInvert;
  bool reuse = false;
  // Not a file: treated as missing, the writer says why it cannot cache.
  const std::string& path = settings->hierarchyCachePath;
  if (!generate && zolt::notAFile(path).empty()) {
    std::ifstream file(path, std::ios::binary);
    zolt::SealedInBuf sealed(*file.rdbuf());
    std::istream in(&sealed);
    const std::string stale = file ? hierarchyCacheStale(in, scheme) : "is missing";
    if (!stale.empty()) {
      if (!file || sealed.verify())
        std::cout << "[LinSimulation, setUpHierarchy] Hierarchy cache \"" << path << "\" " << stale
                  << "; the hierarchy is rebuilt." << std::endl;
      else
        std::cout << "[LinSimulation, readHierarchyCache] Error: Checksum mismatch in \"" << path
                  << "\"; the hierarchy is rebuilt." << std::endl;
    } else {
      std::cout << "Reading Interpolation & Restriction ........." << std::endl;
      const std::string why = readHierarchyCache(in, levels, coarseKind, inverse);
      const bool sound = sealed.verify();
      if (sound && !why.empty() && why != kBadRecord)
        std::cout << "[LinSimulation, setUpHierarchy] Hierarchy cache \"" << path << "\" " << why
                  << "; the hierarchy is rebuilt." << std::endl;
      else if (!why.empty() || !sound)
        std::cout << "[LinSimulation, readHierarchyCache] Error: "
                  << (sound ? "Bad record" : "Checksum mismatch") << " in \"" << path
                  << "\"; the hierarchy is rebuilt." << std::endl;
      reuse = why.empty() && sound;
    }
  }
  if (!reuse) return buildHierarchy(scheme);

  createMultigrid();
  std::cout << "Reading Matrix Hierarchy ........." << std::endl;
  Multigrid<double>& mg = *multigrid;
  mg.ownsLevelMatrices = true;
  mg.basisType = dim == 3 ? kBlock3 : kBlock2;
  for (int l = 0; l < hierarchy->nLevels - 1; ++l) mg.A[l] = levels[l].release();
  if (coarseKind == kInvert) {
    delete mg.coarse;
    mg.coarse = new Invert<double>(*mg.A[0], mg.rhs[0], mg.sol[0], inverse.release());
    mg.coarseSolverType = kInvert;
  } else {
    installCoarseSolver(coarseKind);
  }
}

void LinSimulation::installCoarseSolver(int kind) {
  Multigrid<double>& mg = *multigrid;
  const bool factors = Multigrid<double>::coarseSolverFor(kind, mg.A[0]->nRow) == kSparseCholesky;
  std::unique_ptr<ProgressBar> bar(
      factors ? MatrixAssembler::progressBarFactory("Factoring Coarsest Level", 2) : nullptr);
  mg.setCoarseSolver(kind, bar.get());
}

std::string LinSimulation::hierarchyCacheStale(std::istream& in, int scheme) const {
  using namespace zolt::bin;
  uint32_t magic = 0, low = 0, high = 0;
  int32_t levels = 0, stored = 0;
  double storedMaterial[6], cur[6];
  bool complete = readU32(in, magic);
  if (complete && magic != kHierarchyMagic) return "has another format";
  complete = complete && readU32(in, low) && readU32(in, high) && readI32(in, levels) &&
             readI32(in, stored);
  for (double& v : storedMaterial) complete = complete && readF64(in, v);
  if (!complete) return "is truncated";
  if ((uint64_t(high) << 32 | low) != settings->sourceFingerprint)
    return "was written for another model";
  if (levels != hierarchy->nLevels)
    return "was written for " + std::to_string(levels) +
           (levels == 1 ? " level, not " : " levels, not ") + std::to_string(hierarchy->nLevels);
  if (stored != scheme)
    return "was written for integration scheme " + std::to_string(stored) + ", not " +
           std::to_string(scheme);
  materialValues(*settings->material, cur);
  if (!sameMaterial(storedMaterial, cur)) return "was written for other material values";
  return std::string();
}

std::string LinSimulation::readHierarchyCache(std::istream& in,
                                              std::vector<std::unique_ptr<Matrix<double>>>& levels,
                                              int& coarseKind,
                                              std::unique_ptr<FullMatrix<double>>& inverse) {
  const int L = hierarchy->nLevels;
  if (!hierarchy->readRestrictions(in)) return kBadRecord;
  for (int l = 0; l < L - 1; ++l)
    if (hierarchy->restriction[l]->nRow != levelUnknowns(l)) return kBadRecord;
  if (L > 1 && hierarchy->restriction[L - 2]->nCol != K->nRow) return kBadRecord;

  levels.resize(L - 1);
  const int32_t basis = dim == 3 ? kBlock3 : kBlock2;
  for (int l = L - 2; l >= 0; --l) {
    int32_t kind;
    if (!zolt::bin::readI32(in, kind) || kind != basis) return kBadRecord;
    const int n = hierarchy->restriction[l]->nRow;
    if (dim == 3)
      levels[l] = zolt::cache::readBlockRecord<3>(in, n);
    else
      levels[l] = zolt::cache::readBlockRecord<2>(in, n);
    if (!levels[l]) return kBadRecord;
  }

  int32_t kind;
  if (!zolt::bin::readI32(in, kind) || kind < kInvert || kind > kSparseCholesky) return kBadRecord;
  coarseKind = kind;
  // The dense inverse and the sparse factor each belong on their side of
  // the dense limit; a cache from the other side is rebuilt.
  const int n = L > 1 ? hierarchy->restriction[0]->nRow : K->nRow;
  if ((kind == kInvert || kind == kSparseCholesky) &&
      kind != Multigrid<double>::coarseSolverFor(kInvert, n))
    return std::string("was written for a ") + (kind == kInvert ? "dense" : "sparse") +
           " coarse solve";
  if (kind == kInvert) {
    inverse = std::make_unique<FullMatrix<double>>(0, 0);
    if (!inverse->readFromFile(in) || inverse->nRow != n || inverse->nCol != n) return kBadRecord;
  }
  return zolt::bin::bytesLeft(in) == 0 ? std::string() : kBadRecord;
}

void LinSimulation::buildHierarchy(int scheme) {
  const std::string& path = settings->hierarchyCachePath;
  zolt::AtomicFile file(path);
  if (!file.is_open()) {
    const std::string& why = file.why();
    std::cout << "[LinSimulation, buildHierarchy] Error: Could not create \"" << path << "\""
              << (why.empty() ? "" : " (it " + why + ")") << "; the hierarchy is not cached."
              << std::endl;
  }
  zolt::SealedOutBuf sealed(*file.stream().rdbuf());
  std::ostream out(&sealed);
  double material[6];
  materialValues(*settings->material, material);
  zolt::bin::writeU32(out, kHierarchyMagic);
  zolt::bin::writeU32(out, static_cast<uint32_t>(settings->sourceFingerprint));
  zolt::bin::writeU32(out, static_cast<uint32_t>(settings->sourceFingerprint >> 32));
  zolt::bin::writeI32(out, hierarchy->nLevels);
  zolt::bin::writeI32(out, scheme);
  for (double v : material) zolt::bin::writeF64(out, v);
  std::cout << "Generating Interpolation & Restriction ........." << std::endl;
  hierarchy->generateRestrictions(0, settings->fixedCount * dim, dim, 0.005f);
  hierarchy->writeRestrictions(out);

  createMultigrid();
  Multigrid<double>& mg = *multigrid;
  std::cout << "Generating Matrix Hierarchy ........." << std::endl;
  std::unique_ptr<ProgressBar> bar(
      MatrixAssembler::progressBarFactory("Generate Matrix Hierarchy", 1));
  mg.calcHierarchy(bar.get());
  bar.reset();
  installCoarseSolver(kInvert);
  if (file.is_open())
    std::cout << "Caching Matrix Hierarchy in file \"" << path << "\"" << std::endl;
  for (int l = hierarchy->nLevels - 2; l >= 0; --l) {
    zolt::bin::writeI32(out, mg.basisType);
    mg.A[l]->writeToFile(out);
  }
  zolt::bin::writeI32(out, mg.coarseSolverType);
  if (mg.coarseSolverType == kInvert) mg.coarse->writeToFile(out);
  if (!sealed.seal() || !out) file.stream().setstate(std::ios::failbit);
  zolt::cache::commit(file, "LinSimulation, buildHierarchy");
}

void LinSimulation::updateHierarchy() {
  if (!K || !multigrid) return;
  // 1. Back to the unconstrained operator; the first call keeps a copy and
  // gives the coarse level a solver that follows value changes.
  if (unconstrainedK) {
    if (dim == 3)
      static_cast<BlockMatrix<double, 3>&>(*K).structuredCopy(
          static_cast<BlockMatrix<double, 3>&>(*unconstrainedK));
    else
      static_cast<BlockMatrix<double, 2>&>(*K).structuredCopy(
          static_cast<BlockMatrix<double, 2>&>(*unconstrainedK));
    K->symmetric = unconstrainedK->symmetric;
  } else {
    if (dim == 3)
      unconstrainedK =
          std::make_unique<BlockMatrix<double, 3>>(static_cast<BlockMatrix<double, 3>&>(*K));
    else
      unconstrainedK =
          std::make_unique<BlockMatrix<double, 2>>(static_cast<BlockMatrix<double, 2>&>(*K));
    multigrid->setCoarseSolver(kDiagonalCG);
  }

  // 2.-3. Rows of pinned unknowns become E x = E x_pinned; their columns
  // move to the load, so that K stays symmetric for the CG solvers, the
  // sparse factor and the rigid correction.
  prescribed.clear();
  pinLoad.clear();
  const MaterialProperties& m = *settings->material;
  const double E = ((3.0 * m.lambda + (m.mu + m.mu)) * m.mu) / (m.lambda + m.mu);
  pinModulus = E;
  std::vector<char> pinned(static_cast<size_t>(K->nRow), 0);
  for (const Vertex* v : hierarchy->vertices[hierarchy->nLevels - 1]) {
    const int i = v->index - settings->fixedCount;
    if (!v->fixed || i < 0) continue;
    for (int k = 0; k < dim; ++k) {
      const int dof = dim * i + k;
      pinned[static_cast<size_t>(dof)] = 1;
      prescribed.push_back({dof, E * (*displacement)[dof]});
      if (dim == 3)
        pinRow(static_cast<BlockMatrix<double, 3>&>(*K), dof, E);
      else
        pinRow(static_cast<BlockMatrix<double, 2>&>(*K), dof, E);
    }
  }
  if (!prescribed.empty()) {
    pinLoad.assign(static_cast<size_t>(K->nRow), 0.0);
    if (dim == 3)
      movePinnedColumns(static_cast<BlockMatrix<double, 3>&>(*K), pinned, *displacement, pinLoad);
    else
      movePinnedColumns(static_cast<BlockMatrix<double, 2>&>(*K), pinned, *displacement, pinLoad);
  }

  // 4. Coarse levels of every multigrid on K; a diagonal CG follows K, a
  // direct solver is built anew.
  refreshCoarseLevels(*multigrid);
  // A pinned piece turns about its pins only.
  correctFreeBody();
  if (auto* cg = dynamic_cast<CGPreMgrid<double>*>(solver.get())) {
    refreshCoarseLevels(*cg->multigrid);
    cg->multigrid->copyRigidCorrection(*multigrid);
  } else if (auto* cg = dynamic_cast<CGPreDiag<double>*>(solver.get())) {
    refreshInverseDiagonal(*cg, *K);
  } else if (solverKind() == 2) {
    setSolver(2);
  }
}

void LinSimulation::refreshCoarseLevels(Multigrid<double>& mg) {
  for (int l = mg.levels - 2; l >= 0; --l) {
    Matrix<double>& fine = *mg.A[l + 1];
    Matrix<double>& coarse = *mg.A[l];
    auto& R = static_cast<PackedMatrix<double>&>(*mg.restriction[l]);
    coarse.symmetric = fine.symmetric;
    switch (mg.basisType) {
      case kPacked:
        Multigrid<double>::galerkinProduct(static_cast<PackedMatrix<double>&>(fine), R,
                                           static_cast<PackedMatrix<double>&>(coarse), false);
        break;
      case kBlock3:
        Multigrid<double>::galerkinProduct(static_cast<BlockMatrix<double, 3>&>(fine), R,
                                           static_cast<BlockMatrix<double, 3>&>(coarse), false);
        break;
      case kBlock2:
        Multigrid<double>::galerkinProduct(static_cast<BlockMatrix<double, 2>&>(fine), R,
                                           static_cast<BlockMatrix<double, 2>&>(coarse), false);
        break;
      default:
        std::cout.flush();
        std::cerr << "[Multigrid, updateHierarchy]: Error: Neither PackedMatrix nor BlockMatrix "
                     "is used as Basis!!"
                  << std::endl;
        std::exit(1);
    }
  }
  if (auto* cg = dynamic_cast<CGPreDiag<double>*>(mg.coarse)) refreshInverseDiagonal(*cg, *mg.A[0]);
}
