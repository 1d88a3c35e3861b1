// The rigid layout of LinSimulation: the pieces and sub-bodies of the
// finest mesh, which of their rigid motions the multigrid corrects (those
// soft against their inertia), the static scheme's refusal of a body free
// of strain, and the layout's record in the hierarchy cache.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <string>
#include <typeinfo>

#include "BinaryIO.h"
#include "BlockMatrix.h"
#include "FiniteElement.h"
#include "LinSimulation.h"
#include "Multigrid.h"
#include "PackedMatrix.h"
#include "SimulationSettings.h"
#include "TetHierarchy.h"
#include "Tetrahedron.h"
#include "TimeIntegration.h"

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

// Components of K's block pattern (vertices that share an element; a
// fixed vertex joins nothing); returns their count.
template <int N>
int patternComponents(const BlockMatrix<double, N>& K, std::vector<int>& label) {
  using Block = typename BlockMatrix<double, N>::Block;
  const int blocks = K.nBlockRows;
  label.assign(blocks, -1);
  std::vector<int> stack;
  int count = 0;
  for (int j = 0; j < blocks; ++j) {
    if (label[j] >= 0) continue;
    label[j] = count;
    stack.assign(1, j);
    while (!stack.empty()) {
      const int r = stack.back();
      stack.pop_back();
      for (const Block* b = K.rowStart[r]; b != K.rowStart[r + 1]; ++b)
        if (label[b->col0 / N] < 0) {
          label[b->col0 / N] = count;
          stack.push_back(b->col0 / N);
        }
    }
    ++count;
  }
  return count;
}

// The sub-bodies of the folding pieces: their tetrahedra joined through
// whole faces within a piece. Around a vertex whose surface closes in one
// fan (not pinched) the tetrahedra hang together face to face, so the
// free, unpinched corners of a tetrahedron are joined (union-find over
// blocks); only faces whose three corners are pinched or fixed are matched
// (sorted corner triples), a tetrahedron without a joined corner standing
// for itself. A pinched block takes the sub-body of its first tetrahedron;
// blocks of other pieces get -1.
void faceJoinedBodies(const std::vector<FiniteElement*>& elements, int fixed,
                      const std::vector<char>& pinched, const std::vector<int>& piece,
                      const std::vector<char>& folding, std::vector<int>& subBody) {
  const int blocks = static_cast<int>(piece.size());
  struct Face {
    int corner[3], node, piece;
    bool operator<(const Face& o) const {
      return std::lexicographical_compare(corner, corner + 3, o.corner, o.corner + 3);
    }
    bool sameAs(const Face& o) const { return std::equal(corner, corner + 3, o.corner); }
  };
  // Nodes: the blocks, then one per tetrahedron of pinched or fixed corners.
  std::vector<int> parent(blocks), owner(blocks, -1);
  for (int j = 0; j < blocks; ++j) parent[j] = j;
  std::vector<Face> faces;
  auto root = [&](int i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  };
  for (const FiniteElement* e : elements) {
    if (typeid(*e) != typeid(Tetrahedron)) continue;
    const auto* t = static_cast<const Tetrahedron*>(e);
    int c[4], p = -1, node = -1, closed = 0;
    for (int k = 0; k < 4; ++k) {
      c[k] = t->v[k]->index;
      if (p < 0 && c[k] >= fixed && c[k] - fixed < blocks) p = piece[c[k] - fixed];
    }
    if (p < 0 || !folding[p]) continue;
    bool open[4];
    for (int k = 0; k < 4; ++k) {
      const int j = c[k] - fixed;
      open[k] = j >= 0 && j < blocks && !pinched[c[k]];
      closed += !open[k];
      if (!open[k]) continue;
      if (node < 0)
        node = j;
      else
        parent[root(j)] = root(node);
    }
    if (node < 0) {
      node = static_cast<int>(parent.size());
      parent.push_back(node);
    }
    for (int k = 0; k < 4; ++k) {
      const int j = c[k] - fixed;
      if (!open[k] && j >= 0 && j < blocks && owner[j] < 0) owner[j] = node;
    }
    for (int skip = 0; closed >= 3 && skip < 4; ++skip) {
      if (closed == 3 && !open[skip]) continue;
      Face f{{}, node, p};
      for (int k = 0, m = 0; k < 4; ++k)
        if (k != skip) f.corner[m++] = c[k];
      std::sort(f.corner, f.corner + 3);
      faces.push_back(f);
    }
  }
  std::sort(faces.begin(), faces.end());
  // Tetrahedra of two pieces meet only at a face of fixed corners.
  for (size_t f = 0; f + 1 < faces.size(); ++f)
    if (faces[f].sameAs(faces[f + 1]) && faces[f].piece == faces[f + 1].piece)
      parent[root(faces[f].node)] = root(faces[f + 1].node);
  // Labels 0.. in block order.
  std::vector<int> label(parent.size(), -1);
  int labels = 0;
  subBody.assign(blocks, -1);
  for (int j = 0; j < blocks; ++j) {
    if (!folding[piece[j]]) continue;
    const int node = owner[j] >= 0 ? owner[j] : j;
    int& l = label[root(node)];
    if (l < 0) l = labels++;
    subBody[j] = l;
  }
}

// The finest rest positions by block.
std::vector<double> rest(const std::vector<Vertex*>& finest, int fixed, int blocks, int dim) {
  std::vector<double> positions(static_cast<size_t>(blocks) * dim);
  for (const Vertex* v : finest) {
    const int j = v->index - fixed;
    if (j >= 0 && j < blocks)
      for (int k = 0; k < dim; ++k) positions[dim * j + k] = v->restPosition[k];
  }
  return positions;
}

// Marks the vertices around which the surface faces (three vertices each,
// wound outward) do not close in one fan: where two parts share a vertex
// or an edge (or the surface is open).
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
    // One cycle: from each edge's end exactly one edge goes on.
    int at = first, steps = 0;
    do {
      int next = -1, leaving = 0;
      for (int e = first; e < last; ++e)
        if (from[e] == to[at]) {
          next = e;
          ++leaving;
        }
      if (leaving != 1) {
        steps = -1;
        break;
      }
      at = next;
      ++steps;
    } while (at != first && steps <= last - first);
    if (steps != last - first) bad[v] = 1;
  }
}

// Sums over a sub-body's blocks of w, w q_b and w q_b q_c (b <= c; q the
// block's rest position, w a weight per block), from which Z^T w Z follows
// for its rigid modes once the positions are taken about a centre.
struct Moments {
  double s0 = 0.0, s1[3] = {}, s2[3][3] = {};
  template <int N>
  void add(double w, const double* q) {
    s0 += w;
    for (int b = 0; b < N; ++b) {
      const double wq = w * q[b];
      s1[b] += wq;
      for (int c = b; c < N; ++c) s2[b][c] += wq * q[c];
    }
  }
  // The sums of arms (q - centre) / radius in place of q.
  void centre(const double* c, double radius, int d) {
    for (int b = 0; b < d; ++b)
      for (int e = b; e < d; ++e)
        s2[b][e] = (s2[b][e] - c[b] * s1[e] - c[e] * s1[b] + c[b] * c[e] * s0) / (radius * radius);
    for (int b = 0; b < d; ++b) s1[b] = (s1[b] - c[b] * s0) / radius;
  }
  // factor Z^T w Z added to the modes x modes block at g (rows `stride`
  // apart): each mode is t + r q, linear in the arm.
  void gram(int d, int modes, double factor, double* g, size_t stride) const {
    double t[6][3], r[6][3][3];
    const double zero[3] = {};
    for (int k = 0; k < modes; ++k) {
      Multigrid<double>::rigidMode(d, k, zero, t[k]);
      for (int b = 0; b < d; ++b) {
        double unit[3] = {}, z[3];
        unit[b] = 1.0;
        Multigrid<double>::rigidMode(d, k, unit, z);
        for (int a = 0; a < d; ++a) r[k][a][b] = z[a] - t[k][a];
      }
    }
    for (int k = 0; k < modes; ++k)
      for (int l = 0; l < modes; ++l) {
        double v = 0.0;
        for (int a = 0; a < d; ++a) {
          v += t[k][a] * t[l][a] * s0;
          for (int b = 0; b < d; ++b) {
            v += (t[k][a] * r[l][a][b] + t[l][a] * r[k][a][b]) * s1[b];
            for (int c = 0; c < d; ++c)
              v += r[k][a][b] * r[l][a][c] * s2[std::min(b, c)][std::max(b, c)];
          }
        }
        g[k * stride + l] += factor * v;
      }
  }
};

// Per system the stiffness of its sub-bodies' rigid modes, Z^T K Z without
// the inertia term, and (weights the lumped masses, factor c) the inertia
// c Z^T diag(m) Z, or (weights K's diagonal, factor 1) its scale, each
// with a block's mean weight over its unknowns; size
// (sub-bodies x modes)^2 by rows. Z K Z only gathers rows next to a fixed
// or pinned vertex or another sub-body (marked): on any other row a rigid
// mode of the row's own sub-body strains nothing.
template <int N>
void rigidGrams(const BlockMatrix<double, N>& K, const PackedMatrix<double>* consistent,
                const Vector<double>& lumped, double c, bool againstDiagonal,
                const std::vector<double>& rest, const std::vector<int>& body,
                const std::vector<int>& firstBody, const std::vector<char>& marked,
                std::vector<std::vector<double>>& stiff, std::vector<std::vector<double>>& other) {
  constexpr int M = N == 3 ? 6 : 3;
  const int systems = static_cast<int>(firstBody.size()) - 1, bodies = firstBody.back();
  std::vector<int> systemOf(bodies);
  for (int q = 0; q < systems; ++q) {
    const size_t size = static_cast<size_t>(firstBody[q + 1] - firstBody[q]) * M;
    stiff[q].assign(size * size, 0.0);
    other[q].assign(size * size, 0.0);
    for (int s = firstBody[q]; s < firstBody[q + 1]; ++s) systemOf[s] = q;
  }
  // Per sub-body its centre and root mean square arm (as the correction
  // takes them), and the moments of the weights.
  std::vector<Moments> moments(bodies), unit(bodies);
  for (int j = 0; j < K.nBlockRows; ++j) {
    const int t = body[j];
    if (t < 0) continue;
    double w = 0.0;
    if (againstDiagonal) {
      const auto* diag = K.findBlock(N * j, N * j);
      for (int a = 0; a < N && diag; ++a) w += diag->values[a * N + a];
    } else {
      for (int a = 0; a < N; ++a) w += lumped.data[N * j + a];
    }
    moments[t].add<N>(w / N, &rest[N * j]);
    unit[t].add<N>(1.0, &rest[N * j]);
  }
  std::vector<double> centre(static_cast<size_t>(bodies) * N), radius(bodies);
  for (int t = 0; t < bodies; ++t) {
    const double members = std::max(unit[t].s0, 1.0);
    double spread = 0.0;
    for (int a = 0; a < N; ++a) {
      centre[t * N + a] = unit[t].s1[a] / members;
      spread += unit[t].s2[a][a] / members - centre[t * N + a] * centre[t * N + a];
    }
    radius[t] = std::sqrt(std::max(spread, 0.0));
    if (!(radius[t] > 0.0)) radius[t] = 1.0;
  }
  std::vector<double> arms(static_cast<size_t>(K.nBlockRows) * N);
  auto arm = [&](int j) {
    for (int a = 0; a < N; ++a)
      arms[N * j + a] = (rest[N * j + a] - centre[body[j] * N + a]) / radius[body[j]];
    return &arms[N * j];
  };
  std::vector<double> row;
  for (int j = 0; j < K.nBlockRows; ++j) {
    const int s = body[j];
    if (s < 0 || !marked[j]) continue;
    arm(j);
    for (auto* b = K.rowStart[j]; b != K.rowStart[j + 1]; ++b)
      if (body[b->col0 / N] >= 0) arm(b->col0 / N);
    // Row j of (K - c M) Z (M lumped, or consistent) by the columns of the
    // system's modes, then Z_j^T times it.
    const int q = systemOf[s], first = firstBody[q];
    const size_t size = static_cast<size_t>(firstBody[q + 1] - first) * M;
    row.assign(N * size, 0.0);
    // The consistent rows of the block row, walked along K's blocks (M lies
    // in K's pattern).
    const MatrixEntry<double>* e[N];
    const MatrixEntry<double>* end[N];
    for (int a = 0; a < N && consistent; ++a) {
      e[a] = consistent->rowStart[N * j + a];
      end[a] = e[a] + consistent->rowLen[N * j + a];
    }
    for (auto* b = K.rowStart[j]; b != K.rowStart[j + 1]; ++b) {
      const int col = b->col0 / N;
      double values[N * N];
      std::copy(b->values, b->values + N * N, values);
      for (int a = 0; a < N; ++a) {
        if (!consistent) {
          if (col == j) values[a * N + a] -= c * lumped[N * j + a];
          continue;
        }
        for (; e[a] != end[a] && e[a]->col < b->col0 + N; ++e[a])
          if (e[a]->col >= b->col0) values[a * N + e[a]->col - b->col0] -= c * e[a]->val;
      }
      if (body[col] < 0) continue;
      double zc[M][N];
      for (int l = 0; l < M; ++l) Multigrid<double>::rigidMode(N, l, &arms[col * N], zc[l]);
      double* w = &row[static_cast<size_t>(body[col] - first) * M];
      for (int a = 0; a < N; ++a)
        for (int l = 0; l < M; ++l) {
          double v = 0.0;
          for (int f = 0; f < N; ++f) v += values[a * N + f] * zc[l][f];
          w[a * size + l] += v;
        }
    }
    double zr[M][N];
    for (int k = 0; k < M; ++k) Multigrid<double>::rigidMode(N, k, &arms[j * N], zr[k]);
    double* g = &stiff[q][static_cast<size_t>(s - first) * M * size];
    for (int k = 0; k < M; ++k)
      for (int a = 0; a < N; ++a)
        if (zr[k][a] != 0.0)
          for (size_t l = 0; l < size; ++l) g[k * size + l] += zr[k][a] * row[a * size + l];
  }
  for (int s = 0; s < bodies; ++s) {
    const int q = systemOf[s], first = firstBody[q];
    const size_t size = static_cast<size_t>(firstBody[q + 1] - first) * M;
    moments[s].centre(&centre[s * N], radius[s], N);
    moments[s].gram(N, M, againstDiagonal ? 1.0 : c,
                    &other[q][static_cast<size_t>(s - first) * M * size + (s - first) * M], size);
  }
}

}  // namespace

void LinSimulation::correctFreeBody() {
  const int n = K->nRow;
  if (n == 0 || n % dim != 0 || !integrator) return;
  if (!layoutRead) findRigidLayout();
  layoutRead = false;
  applyRigidLayout();
}

void LinSimulation::findRigidLayout() {
  RigidLayout& out = rigidLayout;
  out = RigidLayout();
  const int n = K->nRow;
  const int blocks = n / dim, fixed = settings->fixedCount;
  const std::vector<Vertex*>& finest = hierarchy->vertices[hierarchy->nLevels - 1];
  const int count = static_cast<int>(finest.size());
  auto* K3 = dim == 3 ? static_cast<BlockMatrix<double, 3>*>(K.get()) : nullptr;
  auto* K2 = dim == 3 ? nullptr : static_cast<BlockMatrix<double, 2>*>(K.get());
  // f(c) for the blocks c of row j of K's pattern.
  auto forRow = [&](int j, auto f) {
    if (K3)
      for (auto* b = K3->rowStart[j]; b != K3->rowStart[j + 1]; ++b) f(b->col0 / 3);
    else
      for (auto* b = K2->rowStart[j]; b != K2->rowStart[j + 1]; ++b) f(b->col0 / 2);
  };
  std::vector<int> piece;
  const int pieces = K3 ? patternComponents(*K3, piece) : patternComponents(*K2, piece);
  // Blocks next to a fixed vertex, and the surface faces.
  std::vector<char> marked(blocks, 0);
  std::vector<Vertex*> faces;
  auto markHeld = [&](const Vertex* const* v, int corners) {
    bool held = false;
    for (int k = 0; k < corners; ++k) held = held || v[k]->index < fixed;
    for (int k = 0; held && k < corners; ++k)
      if (v[k]->index >= fixed && v[k]->index - fixed < blocks) marked[v[k]->index - fixed] = 1;
  };
  for (const FiniteElement* e : hierarchy->elements[hierarchy->nLevels - 1]) {
    if (typeid(*e) == typeid(Tetrahedron)) {
      const auto* t = static_cast<const Tetrahedron*>(e);
      if (fixed > 0 && std::min(std::min(t->v[0]->index, t->v[1]->index),
                                std::min(t->v[2]->index, t->v[3]->index)) < fixed)
        markHeld(t->v, 4);
      if (dim == 3 && (t->faceMask & 15) != 0) t->collectBoundaryFaces(faces);
      continue;
    }
    const Vertex* v[27];
    const int corners = std::min(e->degreeOfFreedom(), 27);
    for (int k = 0; k < corners; ++k) v[k] = e->getVertex(k);
    markHeld(v, corners);
  }
  // Sub-bodies: parts of a piece may turn about a vertex around which the
  // surface does not close in one fan; only such pieces match faces.
  std::vector<int> subBody;
  std::vector<char> foldingPiece(pieces, 0), badFan;
  bool folds = false;
  if (dim == 3) {
    badFan.assign(count, 0);
    surfaceFans(faces, count, badFan);
    for (const Vertex* v : finest) {
      const int j = v->index - fixed;
      if (j < 0 || j >= blocks || !badFan[v->index]) continue;
      foldingPiece[piece[j]] = 1;
      folds = true;
    }
  }
  if (folds)
    faceJoinedBodies(hierarchy->elements[hierarchy->nLevels - 1], fixed, badFan, piece,
                     foldingPiece, subBody);
  // Number the sub-bodies piece by piece (one per piece where it does not
  // fold, or past kMostSubBodies); pinned blocks and vertices of no element
  // (no mass) are corrected in none and mark their neighbours.
  std::vector<int> body(blocks, -1), firstBody(1, 0), pieceBodies(pieces, -1);
  std::vector<char> mixed(pieces, 0), outside(blocks, 0);
  for (int j = 0; j < blocks; ++j) outside[j] = !((*lumpedMass)[dim * j] > 0.0);
  for (const Vertex* v : finest) {
    const int j = v->index - fixed;
    if (j >= 0 && j < blocks && v->fixed) outside[j] = 1;
  }
  // Per folding piece its sub-body labels, numbered 0.. in order of
  // appearance (slot); a piece of one label, or of too many, is one body.
  std::vector<int> slot, labels(folds ? pieces : 0, 0);
  if (folds) {
    slot.assign(blocks + 1, -1);
    for (int j = 0; j < blocks; ++j)
      if (subBody[j] >= 0 && !outside[j] && slot[subBody[j]] < 0)
        slot[subBody[j]] = labels[piece[j]]++;
  }
  auto split = [&](int p) {
    return folds && labels[p] > 1 && labels[p] <= kMostSubBodies ? labels[p] : 1;
  };
  for (int j = 0; j < blocks; ++j) {
    const int p = piece[j];
    if (outside[j]) {
      mixed[p] = 1;
      continue;
    }
    if (pieceBodies[p] < 0) {
      pieceBodies[p] = firstBody.back();
      firstBody.push_back(firstBody.back() + split(p));
      mixed[p] = mixed[p] || split(p) > 1;
    }
    body[j] = pieceBodies[p] + (split(p) > 1 && subBody[j] >= 0 ? slot[subBody[j]] : 0);
  }
  const int systems = static_cast<int>(firstBody.size()) - 1;
  // Systems are numbered in the order of their pieces' first blocks.
  const bool isStatic = integrator->scheme == static_cast<int>(IntegrationScheme::Static);
  out.pieces = pieces;
  out.piece = piece;
  out.body = body;
  out.firstBody = firstBody;
  out.soft.assign(systems, 0);
  if (systems == 0) return;
  // One free piece over every block: the plain correction.
  if (systems == 1 && firstBody[1] == 1 && fixed == 0 && !mixed[0] && !isStatic) {
    out.plain = true;
    out.soft[0] = 1;
    return;
  }
  for (int j = 0; j < blocks; ++j)
    if (mixed[piece[j]] && !marked[j] && body[j] >= 0)
      forRow(j, [&](int c) { marked[j] = marked[j] || body[c] != body[j]; });
  const std::vector<double> restPositions = rest(finest, fixed, blocks, dim);
  const PackedMatrix<double>* consistent = integrator->lumped() ? nullptr : M.get();
  std::vector<std::vector<double>> stiff(systems), other(systems);
  if (K3)
    rigidGrams(*K3, consistent, *lumpedMass, integrator->inertia, isStatic, restPositions, body,
               firstBody, marked, stiff, other);
  else
    rigidGrams(*K2, consistent, *lumpedMass, integrator->inertia, isStatic, restPositions, body,
               firstBody, marked, stiff, other);
  // Soft systems are corrected; statically, a free one is refused.
  const int modes = dim == 3 ? 6 : 3;
  std::vector<int> systemOf(firstBody.back());
  for (int q = 0; q < systems; ++q)
    for (int s = firstBody[q]; s < firstBody[q + 1]; ++s) systemOf[s] = q;
  std::vector<char>& soft = out.soft;
  for (int q = 0; q < systems; ++q) {
    const int size = (firstBody[q + 1] - firstBody[q]) * modes;
    const std::vector<double> lambda =
        Multigrid<double>::generalisedEigenvalues(stiff[q], other[q], size);
    if (lambda.empty()) continue;
    if (!isStatic) {
      soft[q] = lambda[0] < kSoft;
      continue;
    }
    const int free = static_cast<int>(
        std::count_if(lambda.begin(), lambda.end(), [](double l) { return l < kFree; }));
    if (free == 0 || !out.refusal.empty()) continue;
    int first = -1;
    for (int i = 0; i < count && first < 0; ++i) {
      const int j = finest[i]->index - fixed;
      if (j >= 0 && j < blocks && body[j] >= 0 && systemOf[body[j]] == q) first = i;
    }
    out.refusal = "[LinSimulation, static] Error: the body of vertex " + std::to_string(first + 1) +
                  " can still move without strain (" + std::to_string(free) + " free rigid " +
                  (free == 1 ? "motion" : "motions") + "); the static scheme has no solution";
  }
}

void LinSimulation::applyRigidLayout() {
  const RigidLayout& layout = rigidLayout;
  const int blocks = K->nRow / dim;
  integrator->setPieces(layout.piece, layout.pieces);
  const std::vector<Vertex*>& finest = hierarchy->vertices[hierarchy->nLevels - 1];
  const std::vector<double> positions = rest(finest, settings->fixedCount, blocks, dim);
  if (layout.plain) {
    multigrid->correctRigidMotions(dim, positions.data());
    return;
  }
  const std::vector<int>& firstBody = layout.firstBody;
  const std::vector<char>& soft = layout.soft;
  const int systems = static_cast<int>(firstBody.size()) - 1;
  std::vector<int> keep(blocks, -1), keptFirst(1, 0), shift(systems, 0), systemOf(firstBody.back());
  for (int q = 0; q < systems; ++q) {
    shift[q] = keptFirst.back() - firstBody[q];
    for (int s = firstBody[q]; s < firstBody[q + 1]; ++s) systemOf[s] = q;
    if (soft[q]) keptFirst.push_back(keptFirst.back() + firstBody[q + 1] - firstBody[q]);
  }
  if (keptFirst.size() == 1) {
    multigrid->correctRigidMotions(0, nullptr);
    return;
  }
  for (int j = 0; j < blocks; ++j) {
    const int b = layout.body[j];
    if (b >= 0 && soft[systemOf[b]]) keep[j] = b + shift[systemOf[b]];
  }
  multigrid->correctBodies(dim, positions.data(), keep.data(), keptFirst);
}

namespace {

// The sub-body of each block when a model is one piece of one sub-body:
// every block with mass (no pins at load).
std::vector<int> oneBody(const Vector<double>& lumped, int dim, int bodies) {
  std::vector<int> body(static_cast<size_t>(lumped.n / dim), -1);
  for (size_t j = 0; bodies == 1 && j < body.size(); ++j)
    if (lumped[static_cast<int>(j) * dim] > 0.0) body[j] = 0;
  return body;
}

}  // namespace

// u8 plain, i32 pieces, i32 systems, their i32 first sub-bodies (systems +
// 1), u8 soft per system, i32 length and bytes of the refusal, u8 arrays;
// with arrays, i32 piece and i32 sub-body per block (without: one piece,
// its sub-body every block with mass).
void LinSimulation::writeRigidLayout(std::ostream& out) const {
  using namespace zolt::bin;
  const RigidLayout& l = rigidLayout;
  const int systems = static_cast<int>(l.firstBody.size()) - 1;
  writeU8(out, l.plain);
  writeI32(out, l.pieces);
  writeI32(out, systems);
  for (int f : l.firstBody) writeI32(out, f);
  for (char soft : l.soft) writeU8(out, static_cast<uint8_t>(soft));
  writeI32(out, static_cast<int32_t>(l.refusal.size()));
  out.write(l.refusal.data(), static_cast<std::streamsize>(l.refusal.size()));
  const bool arrays = l.pieces > 1 || l.body != oneBody(*lumpedMass, dim, l.firstBody.back());
  writeU8(out, arrays);
  if (!arrays) return;
  for (int p : l.piece) writeI32(out, p);
  for (int b : l.body) writeI32(out, b);
}

bool LinSimulation::readRigidLayout(std::istream& in) {
  using namespace zolt::bin;
  RigidLayout l;
  const int blocks = K->nRow / dim;
  uint8_t plain = 0, arrays = 0;
  int32_t systems = 0, length = 0;
  if (!readU8(in, plain) || !readI32(in, l.pieces) || !readI32(in, systems) || systems < 0 ||
      systems > blocks || l.pieces < (blocks > 0) || l.pieces > blocks)
    return false;
  l.plain = plain != 0;
  l.firstBody.resize(static_cast<size_t>(systems) + 1);
  for (int32_t& f : l.firstBody)
    if (!readI32(in, f) || f < (&f == l.firstBody.data() ? 0 : *(&f - 1) + 1) || f > blocks)
      return false;
  if (l.firstBody[0] != 0) return false;
  l.soft.resize(systems);
  for (char& soft : l.soft) {
    uint8_t v = 0;
    if (!readU8(in, v) || v > 1) return false;
    soft = static_cast<char>(v);
  }
  if (!readI32(in, length) || length < 0 || length > 4096) return false;
  l.refusal.resize(static_cast<size_t>(length));
  if (!in.read(&l.refusal[0], length) || !readU8(in, arrays) || arrays > 1) return false;
  const int bodies = l.firstBody.back();
  if (arrays) {
    l.piece.resize(blocks);
    l.body.resize(blocks);
    for (int& p : l.piece)
      if (!readI32(in, p) || p < 0 || p >= l.pieces) return false;
    for (int& b : l.body)
      if (!readI32(in, b) || b < -1 || b >= bodies) return false;
  } else {
    if (l.pieces > 1 || bodies > 1) return false;
    l.piece.assign(blocks, 0);
    l.body = oneBody(*lumpedMass, dim, bodies);
  }
  if (l.plain && (systems != 1 || bodies != 1)) return false;
  rigidLayout = std::move(l);
  return true;
}
