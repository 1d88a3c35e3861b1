/*
 * Solves A x = b with a multigrid hierarchy. Level levels-1 is the caller's fine matrix, with b
 * and x; calcHierarchy builds each coarser A[l] from restriction[l] and the level above. Each
 * level has rhs, sol and res vectors; coarse ones live in one shared pool. A V-cycle pre-smooths
 * with Gauss-Seidel, restricts the residual, runs the solver chosen by setCoarseSolver on level 0,
 * then prolongs the correction and post-smooths. So calcHierarchy and setCoarseSolver must run
 * before vCycle or fullMultigrid. Optionally, correctRigidMotions or correctBodies set up a
 * correction x += Z G^-1 Z^T (b - A x) over rigid modes, applied by applyRigidCorrection.
 */
#include "Multigrid.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <new>

#include "BlockMatrix.h"
#include "MemoryLimits.h"
#include "SparseCholesky.h"
#include "SparseMatrix.h"
#include "ZoltAssert.h"

// eps is stored squared because smoothing compares it with the squared change each sweep reports.
// nu1 and nu2 are the pre- and post-sweep counts, and the trailing bool is ignored.
template <class T>
Multigrid<T>::Multigrid(Matrix<T>& fine, Matrix<T>** restr, Vector<T>& b, Vector<T>& x, T eps,
                        int nLevels, int n1, int n2, bool)
    : restriction(restr),
      eps2(eps * eps),
      levels(nLevels),
      nu1(n1),
      nu2(n2),
      maxAbsA(fine.maxAbs()) {
  // If allocate throws half way, the destructor never runs for an object whose construction
  // failed, so release frees whatever was already obtained before the exception goes on.
  try {
    allocate(fine, b, x);
  } catch (const std::bad_alloc&) {
    release();
    throw;
  }
}

template <class T>
void Multigrid<T>::allocate(Matrix<T>& fine, Vector<T>& b, Vector<T>& x) {
  // work gets its own storage sized like b. The finest rhs and sol only view b's and x's storage,
  // so the solution is written straight into the caller's x.
  work = new Vector<T>(b.n);
  A = new Matrix<T>*[levels];
  rhs = new Vector<T>[levels];
  sol = new Vector<T>[levels];
  res = new Vector<T>[levels];
  // Coarse matrices start null; calcHierarchy fills them, and until then its null check on F
  // catches an unbuilt level.
  for (int l = 0; l < levels; ++l) A[l] = nullptr;
  A[levels - 1] = &fine;
  rhs[levels - 1].view(b.data, b.n);
  sol[levels - 1].view(x.data, x.n);

  // A missing restriction leaves its level empty; calcHierarchy reports it.
  auto coarseRows = [&](int l) { return restriction && restriction[l] ? restriction[l]->nRow : 0; };
  // The pool holds the fine residual plus rhs, sol and res for each coarser level. For example, a
  // 300-row fine level with restrictions of 90 and 30 rows gives 300 + 3*90 + 3*30 = 660 values.
  size_t mem_size = static_cast<size_t>(fine.nRow);
  for (int l = 0; l < levels - 1; ++l) mem_size += 3 * static_cast<size_t>(coarseRows(l));
  // Value-initialised, so every coarse vector starts at zero.
  T* mem_pool = new T[mem_size]();
  pool = mem_pool;
  T* mem_ptr = mem_pool;
  res[levels - 1].view(mem_ptr, fine.nRow);
  mem_ptr += fine.nRow;
  // Slices are handed out from the level just below the fine one down to level 0. Each level takes
  // rhs, sol and res in that order, matching the size sum above.
  for (int l = levels - 2; l >= 0; --l) {
    const int n = coarseRows(l);
    for (Vector<T>* v : {&rhs[l], &sol[l], &res[l]}) {
      v->view(mem_ptr, n);
      mem_ptr += n;
    }
  }
  // The slices must use the pool exactly; a restriction whose row count changed between the two
  // passes would break this.
  ZOLT_ASSERT(mem_ptr == mem_pool + mem_size);

  if (levels > 1) {
    // Zero-initialised: slot 0 is never used, and any level whose restriction does not qualify
    // stays null. prolongAndCorrect then falls back to multTransposed.
    prolongation = new PackedMatrix<T>*[levels]();
    for (int l = 1; l < levels; ++l) {
      const auto* R =
          restriction ? dynamic_cast<const PackedMatrix<T>*>(restriction[l - 1]) : nullptr;
      // Only a packed, non-symmetric R whose rows match the coarse level and whose columns match
      // the fine level gets an explicit transpose. Its rows run over fine unknowns, so
      // prolongation and the fused residual restriction can gather row by row.
      if (R && R->nRow == rhs[l - 1].n && R->nCol == rhs[l].n && !R->symmetric)
        prolongation[l] = PackedMatrix<T>::transposed(*R);
    }
  }
}

template <class T>
Multigrid<T>::~Multigrid() {
  release();
}

template <class T>
void Multigrid<T>::release() {
  // Coarse matrices are owned only after calcHierarchy has built them; A[levels-1] is the caller's
  // matrix and is never deleted here.
  if (ownsLevelMatrices)
    for (int l = 0; l < levels - 1; ++l) delete A[l];
  delete[] A;
  delete[] rhs;
  delete[] sol;
  delete[] res;
  delete[] pool;
  delete coarse;
  delete work;
  if (prolongation)
    for (int l = 1; l < levels; ++l) delete prolongation[l];
  delete[] prolongation;
}

// Builds levels from levels-2 down to 0, each from the one above, so the fine matrix must already
// be in place. Any level whose restriction is not packed, or whose matrix above is not packed or a
// 3- or 2-block matrix, ends the process.
template <class T>
void Multigrid<T>::calcHierarchy(ProgressBar* pb) {
  if (A[levels - 1]->symmetric) std::cout << "  Symmetry Optimizations enabled! " << std::endl;
  ownsLevelMatrices = true;
  for (int l = levels - 2; l >= 0; --l) {
    std::cout << "  Calc Level " << l << " .... ";
    auto* P = restriction ? dynamic_cast<PackedMatrix<T>*>(restriction[l]) : nullptr;
    Matrix<T>* F = A[l + 1];
    auto* packed = F ? dynamic_cast<PackedMatrix<T>*>(F) : nullptr;
    auto* block3 = F ? dynamic_cast<BlockMatrix<T, 3>*>(F) : nullptr;
    auto* block2 = F ? dynamic_cast<BlockMatrix<T, 2>*>(F) : nullptr;
    if (!P || !(packed || block3 || block2)) {
      std::cout.flush();
      std::cerr
          << "[Multigrid, calcHierarchy]: Error: Neither PackedMatrix nor BlockMatrix is used "
             "as Basis!!"
          << std::endl;
      std::exit(1);
    }
    const int n = P->nRow;
    float ratio = 0.0f;
    if (packed) {
      basisType = 0;
      SparseMatrix<T> tmp(n, n);
      // The coarse matrix is the n x n product formed by mult_m_left_m_transpose_right from P and
      // the finer packed matrix.
      packed->mult_m_left_m_transpose_right(*P, tmp, pb);
      long kept = 0;
      for (int i = 0; i < n; ++i) {
        auto& row = tmp.rows[i];
        // Entries with magnitude under 1e-4 are dropped before packing. A NaN fails both
        // comparisons and is dropped too.
        row.erase(std::remove_if(
                      row.begin(), row.end(),
                      [](const MatrixEntry<T>& e) { return !(e.val >= 1e-4 || e.val <= -1e-4); }),
                  row.end());
        kept += static_cast<long>(row.size());
      }
      auto* C = new PackedMatrix<T>(tmp);
      C->symmetric = packed->symmetric;
      A[l] = C;
      double cells = static_cast<double>(n) * n;
      // The fill ratio is kept entries over n squared, as a percentage: n = 1000 with 50000 kept
      // entries gives 5%.
      if (cells > 0) ratio = static_cast<float>((kept * 100.0) / cells);
    } else {
      auto build = [&](auto* fineBlock) {
        using B = std::remove_pointer_t<decltype(fineBlock)>;
        // The unique_ptr frees the new matrix if the product or buildDataStructs throws; A[l]
        // takes it only after both succeed.
        auto owned = std::make_unique<B>(n, n);
        B* C = owned.get();
        C->symmetric = fineBlock->symmetric;
        fineBlock->mult_m_left_m_transpose_right(*P, *C, pb);
        C->buildDataStructs();
        A[l] = owned.release();
        double cells = static_cast<double>(C->nBlockRows) * C->nBlockCols;
        // For block matrices the ratio counts stored blocks against block rows times block
        // columns.
        if (cells > 0) ratio = static_cast<float>((C->blocks.size() * 100.0) / cells);
      };
      if (block3) {
        basisType = 1;
        build(block3);
      } else {
        basisType = 2;
        build(block2);
      }
    }
    std::cout << "  Fillratio of A[" << l << "] = " << ratio << "%" << std::endl;
  }
}

template <class T>
int Multigrid<T>::coarseSolverFor(int type, int64_t n) {
  // Beyond the dense limit the sparse factor builds and solves quicker than
  // the inverse (and stays within memory); it takes its place.
  return type == 0 && !denseInverseFits(n) ? 3 : type;
}

// Replaces any earlier coarse solver. A sparse factor that fails is deleted and level 0 falls back
// to type 1. Its error text goes into failure when one is given, else to standard output, and
// failure is cleared first so empty means success.
template <class T>
void Multigrid<T>::setCoarseSolver(int type, ProgressBar* pb, std::string* failure) {
  delete coarse;
  coarse = nullptr;
  type = coarseSolverFor(type, A[0]->nRow);
  if (failure) failure->clear();
  if (type == 3) {
    std::cout << "  Factoring coarsest level (" << A[0]->nRow << " unknowns, sparse Cholesky)"
              << std::endl;
    auto* direct = new SparseCholesky(*A[0], rhs[0], sol[0], pb);
    if (direct->ok()) {
      coarse = direct;
      coarseSolverType = 3;
      return;
    }
    if (failure)
      *failure = direct->factor->error();
    else
      std::cout << "[Multigrid, setCoarseSolver] Error: " << direct->factor->error()
                << "; the coarsest level is solved with the diagonal CG" << std::endl;
    delete direct;
    type = 1;
  }
  coarseSolverType = type;
  // The coarse tolerance never drops below 1e-12, so an eps of zero still lets the iterative
  // solvers stop.
  const T coarseEps = std::max(eps2, T(1e-12));
  if (type == 0) {
    coarse = new Invert<T>(*A[0], rhs[0], sol[0]);
  } else if (type == 1) {
    // rhs[0].n / 4 is passed as the CG's count, so a 400-unknown coarse level gets 100.
    coarse = new CGPreDiag<T>(*A[0], rhs[0], sol[0], rhs[0].n / 4, coarseEps);
    coarse->absolute = true;
  } else {
    coarse = new GaussSeidel<T>(*A[0], rhs[0], sol[0], 10, coarseEps, T(1.7));
    coarse->absolute = true;
  }
}

namespace {

// A forward sweep that also leaves the residual of the new x in r, for a
// symmetric frozen block matrix; false (and nothing done) for any other.
template <class T, int N>
bool trySweepResidual(Matrix<T>* A, Vector<T>& x, const Vector<T>& b, T omega, T& change,
                      Vector<T>& r) {
  // The fused sweep needs a symmetric, frozen block matrix whose rows are exactly whole blocks and
  // a residual vector of the same length. Anything else is refused before any sweep is done.
  auto* blockA = dynamic_cast<BlockMatrix<T, N>*>(A);
  if (!blockA || !blockA->symmetric || !blockA->frozen() ||
      blockA->nRow != blockA->nBlockRows * N || r.n != blockA->nRow)
    return false;
  blockA->gaussSeidelStepResidual(x, b, omega, change, r);
  return true;
}

}  // namespace

template <class T>
bool Multigrid<T>::smooth(int l, int count, T omega, bool backward, bool wantResidual) {
  // No smoothing at all when eps2 is 1 or more, or NaN.
  if (count <= 0 || !(eps2 < 1.0)) return false;
  T change = 1.0;
  bool residual = false;
  // Sweeps stop early once the reported change falls to eps2. The fused path's conditions are the
  // same on every sweep, so when it was taken, res holds the residual of the final x.
  for (int s = 0; s < count; ++s) {
    if (backward)
      A[l]->gaussSeidelBackStep(sol[l], rhs[l], omega, change);
    else if (wantResidual && (trySweepResidual<T, 3>(A[l], sol[l], rhs[l], omega, change, res[l]) ||
                              trySweepResidual<T, 2>(A[l], sol[l], rhs[l], omega, change, res[l])))
      residual = true;
    else
      A[l]->gaussSeidelStep(sol[l], rhs[l], omega, change);
    if (change <= eps2) break;
  }
  return residual;
}

namespace {

// rc = P^T (b - A x) in one pass over A: each block row's residual goes
// straight into the coarse entries its fine rows feed. For every coarse
// entry the terms arrive in ascending fine order, as R's rows hold them.
template <class T, int N>
void blockResidualRestrict(const BlockMatrix<T, N>& A, const PackedMatrix<T>& P, const T* x,
                           const T* b, T* rc, int nc) {
  // rc is only accumulated into, so it must start at zero.
  std::fill(rc, rc + nc, T(0));
  for (int rb = 0; rb < A.nBlockRows; ++rb) {
    T t[N];
    // t receives the N residual entries of block row rb. Each feeds the coarse entries listed in
    // the prolongation rows of its fine unknowns, so rc = R r without storing r.
    BlockMatrix<T, N>::rowResidual(A.rowStart[rb], A.rowStart[rb + 1], x, b + rb * N, t);
    for (int k = 0; k < N; ++k) {
      const MatrixEntry<T>* e = P.rowStart[rb * N + k];
      const int len = P.rowLen[rb * N + k];
      for (int q = 0; q < len; ++q) rc[e[q].col] = rc[e[q].col] + e[q].val * t[k];
    }
  }
}

template <class T, int N>
bool tryBlockResidualRestrict(Matrix<T>* A, const PackedMatrix<T>* P, const Vector<T>& x,
                              const Vector<T>& b, Vector<T>& rc) {
  auto* blockA = dynamic_cast<BlockMatrix<T, N>*>(A);
  if (!blockA || !blockA->frozen() || blockA->nRow != blockA->nBlockRows * N) return false;
  blockResidualRestrict<T, N>(*blockA, *P, x.data, b.data, rc.data, rc.n);
  return true;
}

}  // namespace

// Leaves the restricted residual of level l in rhs[l-1]. When smoothing already left the residual
// in res[l], only the restriction remains. Otherwise the fused block pass is tried with the
// explicit transpose, and the general path computes res[l] and then restricts it.
template <class T>
void Multigrid<T>::restrictResidual(int l, bool haveResidual) {
  if (haveResidual) {
    restriction[l - 1]->mult(res[l], rhs[l - 1]);
    return;
  }
  const PackedMatrix<T>* P = prolongation ? prolongation[l] : nullptr;
  if (P && A[l]->nRow == P->nRow &&
      (tryBlockResidualRestrict<T, 3>(A[l], P, sol[l], rhs[l], rhs[l - 1]) ||
       tryBlockResidualRestrict<T, 2>(A[l], P, sol[l], rhs[l], rhs[l - 1])))
    return;
  A[l]->residuum(sol[l], rhs[l], res[l]);
  restriction[l - 1]->mult(res[l], rhs[l - 1]);
}

// Row i of P^T gathers in ascending coarse order, the order in which the
// transposed product of R would scatter into entry i, so the sums are the
// same.
template <class T>
void Multigrid<T>::prolongAndCorrect(int l) {
  const PackedMatrix<T>* P = prolongation ? prolongation[l] : nullptr;
  if (!P) {
    // Without an explicit transpose, res[l] serves as scratch for the interpolated correction; its
    // residual is no longer needed at this point.
    restriction[l - 1]->multTransposed(sol[l - 1], res[l]);
    for (int i = 0; i < sol[l].n; ++i) sol[l].data[i] += res[l].data[i];
    return;
  }
  const T* xc = sol[l - 1].data;
  T* x = sol[l].data;
  for (int i = 0; i < P->nRow; ++i) {
    const MatrixEntry<T>* e = P->rowStart[i];
    const int len = P->rowLen[i];
    T s = T(0);
    for (int q = 0; q < len; ++q) s = s + e[q].val * xc[e[q].col];
    x[i] += s;
  }
}

template <class T>
void Multigrid<T>::vCycleFrom(int top, T omega) {
  // Each coarser level starts from a zero guess, since it solves for a correction of the level
  // above. With top = 0 only the coarse solver runs.
  for (int l = top; l >= 1; --l) {
    restrictResidual(l, smooth(l, nu1, omega, false, true));
    std::fill(sol[l - 1].data, sol[l - 1].data + sol[l - 1].n, T(0));
  }
  // The coarse solver was bound to rhs[0] and sol[0] in setCoarseSolver, so it reads the residual
  // just restricted there.
  coarse->solve();
  for (int l = 1; l <= top; ++l) {
    prolongAndCorrect(l);
    // Pre-sweeps always run forward, while post-sweeps run backward when backwardPostSweeps is
    // set.
    smooth(l, nu2, omega, backwardPostSweeps, false);
  }
}

template <class T>
void Multigrid<T>::vCycle(T omega) {
  vCycleFrom(levels - 1, omega);
  // The rigid correction runs once per cycle, on the fine level only, after the whole V-cycle.
  if (rigidInCycle) applyRigidCorrection();
}


template <class T>
bool Multigrid<T>::correctRigidMotions(int d, const T* rest) {
  // All earlier rigid state is cleared first, so any refusal below leaves the correction off
  // (rigidBlock 0). d <= 0 is a request to turn it off and counts as success.
  rigidBlock = rigidModes = 0;
  rigidArms.clear();
  rigidImage.clear();
  rigidImageStart.clear();
  rigidImageBody.clear();
  rigidSystems.clear();
  rigidBody.clear();
  rigidWeights.clear();
  rigidSums.clear();
  const Matrix<T>& F = *A[levels - 1];
  const int n = F.nRow;
  if (d <= 0) return true;
  // Requires 1 to 3 unknowns per block, whole blocks and a square symmetric fine matrix;
  // rigidTerms relies on that symmetry.
  if (d > 3 || n == 0 || n % d != 0 || F.nCol != n || !F.symmetric) return false;
  // Arms about the mean rest position, scaled to a unit root mean square so
  // that the rotations weigh like the translations in Z^T A Z.
  std::vector<T> arms;
  if (rest && d > 1) {
    T centre[3] = {}, radius2 = 0;
    const int blocks = n / d;
    // Sums each coordinate over all blocks to get the mean position.
    for (int i = 0; i < n; ++i) centre[i % d] += rest[i];
    for (int k = 0; k < d; ++k) centre[k] /= blocks;
    arms.resize(n);
    for (int i = 0; i < n; ++i) {
      arms[i] = rest[i] - centre[i % d];
      radius2 += arms[i] * arms[i];
    }
    // The radius is the root mean square arm length. For example, with d = 2 and points (0,0) and
    // (2,0), the centre is (1,0), the arms are (-1,0) and (1,0), and the radius is sqrt(2/2) = 1.
    // All points at one spot give radius 0 and refusal.
    const T radius = std::sqrt(radius2 / blocks);
    if (!(radius > T(0))) return false;
    for (T& a : arms) a /= radius;
  }
  // Without rest positions, or with d = 1, only the d translations are used. With arms, d = 2 adds
  // one rotation (3 modes) and d = 3 adds three (6 modes).
  const int m = arms.empty() ? d : d == 3 ? 6 : 3;
  std::vector<T> image(static_cast<size_t>(m) * n);
  std::vector<T> modes(static_cast<size_t>(m) * n);
  Vector<T> z(n), az(n);
  for (int k = 0; k < m; ++k) {
    for (int i = 0; i < n; i += d) rigidMode(d, k, arms.empty() ? nullptr : &arms[i], &z[i]);
    std::copy(z.data, z.data + n, modes.begin() + static_cast<size_t>(k) * n);
    F.mult(z, az);
    // A Z is stored unknown by unknown, m values per unknown, so rigidTerms reads one block's rows
    // contiguously.
    for (int i = 0; i < n; ++i) image[static_cast<size_t>(i) * m + k] = az[i];
  }
  T G[36] = {};
  for (int k = 0; k < m; ++k)
    for (int c = 0; c < m; ++c)
      for (int i = 0; i < n; ++i)
        G[k * m + c] +=
            modes[static_cast<size_t>(k) * n + i] * image[static_cast<size_t>(i) * m + c];
  // G = Z^T A Z must be positive definite; a singular G (for example, modes that A does not see)
  // turns the correction down. rigidInverse holds up to 6 x 6 values.
  if (!symmetricInverse(std::vector<T>(G, G + m * m), m, rigidInverse)) return false;
  rigidArms = std::move(arms);
  rigidImage = std::move(image);
  rigidBlock = d;
  rigidModes = m;
  return true;
}

namespace {

// Block i's share of Z^T b.
template <class T, int D, int M>
inline void rigidLoad(const T* b, const T* arms, int i, T* t) {
  for (int k = 0; k < D; ++k) t[k] = b[i + k];
  if constexpr (M > D) {
    // Z^T b of the rotations: the torque q x b.
    const T* q = arms + i;
    if constexpr (D == 3) {
      t[3] = q[1] * b[i + 2] - q[2] * b[i + 1];
      t[4] = q[2] * b[i] - q[0] * b[i + 2];
      t[5] = q[0] * b[i + 1] - q[1] * b[i];
    } else {
      t[2] = q[0] * b[i + 1] - q[1] * b[i];
    }
  }
}

// Block i's share of Z^T (b - A x) with Z^T A x = (A Z)^T x (A symmetric).
template <class T, int D, int M>
inline void rigidTerms(const T* b, const T* x, const T* az, const T* arms, int i, T* t) {
  rigidLoad<T, D, M>(b, arms, i, t);
  for (int r = 0; r < D; ++r)
    for (int k = 0; k < M; ++k) t[k] -= az[(static_cast<long>(i) + r) * M + k] * x[i + r];
}

// Block i of x += Z y.
template <class T, int D, int M>
inline void rigidUpdate(T* x, const T* arms, int i, const T* y) {
  // With translations only, Z y just adds y to each block.
  if constexpr (M == D) {
    for (int k = 0; k < D; ++k) x[i + k] += y[k];
  } else if constexpr (D == 3) {
    // x += t + w x q
    const T* q = arms + i;
    x[i] += y[0] + (y[4] * q[2] - y[5] * q[1]);
    x[i + 1] += y[1] + (y[5] * q[0] - y[3] * q[2]);
    x[i + 2] += y[2] + (y[3] * q[1] - y[4] * q[0]);
  } else {
    const T* q = arms + i;
    x[i] += y[0] - y[2] * q[1];
    x[i + 1] += y[1] + y[2] * q[0];
  }
}

// x += Z G^-1 Z^T (b - A x): one pass over b, x, the arms and A Z (stored
// unknown by unknown) instead of a residual. Two sums per mode, over
// alternate blocks, halve the chains of dependent additions. M = D:
// translations only.
template <class T, int D, int M>
void rigidStep(const T* b, T* x, const T* az, const T* arms, const T* inverse, int n) {
  T s[2][M] = {};
  // p alternates 0 and 1 by block, so even and odd blocks sum separately and are added only when y
  // is formed.
  for (int i = 0, p = 0; i < n; i += D, p ^= 1) {
    T t[M];
    rigidTerms<T, D, M>(b, x, az, arms, i, t);
    for (int k = 0; k < M; ++k) s[p][k] += t[k];
  }
  T y[M] = {};
  for (int i = 0; i < M; ++i)
    for (int k = 0; k < M; ++k) y[i] += inverse[i * M + k] * (s[0][k] + s[1][k]);
  // x is updated only after all sums are taken, so every block's terms use the x from before the
  // step.
  for (int i = 0; i < n; i += D) rigidUpdate<T, D, M>(x, arms, i, y);
}

// The same over sub-bodies coupled in systems: with the sums of every
// sub-body's modes in sums[s * M ..], y_q = W_q sums_q for each system q
// (its sub-bodies first .. first + count), then x += Z y block by block. A Z
// is stored per block as entries (sub-body, D x M values): a block near
// another sub-body holds one entry for each it touches.
template <class T, int D, int M>
void bodyStep(const T* b, T* x, const T* image, const int* imageStart, const int* imageBody,
              const T* arms, const int* body, const int* firstBody, const T* weights, T* sums,
              int systems, int bodies, int n) {
  // rigidSums holds 2 * bodies * M values: the sums first, then y for every sub-body.
  T* y = sums + static_cast<size_t>(bodies) * M;
  std::fill(sums, y, T(0));
  // Blocks of no sub-body (body -1) add no load; they have no image entries either, since
  // correctBodies skips them.
  for (int i = 0, j = 0; i < n; i += D, ++j) {
    const int s = body[j];
    if (s >= 0) {
      T t[M];
      rigidLoad<T, D, M>(b, arms, i, t);
      for (int k = 0; k < M; ++k) sums[s * M + k] += t[k];
    }
    for (int e = imageStart[j]; e < imageStart[j + 1]; ++e) {
      const T* az = image + static_cast<size_t>(e) * D * M;
      T* out = sums + imageBody[e] * M;
      for (int r = 0; r < D; ++r)
        for (int k = 0; k < M; ++k) out[k] -= az[r * M + k] * x[i + r];
    }
  }
  const T* w = weights;
  for (int q = 0; q < systems; ++q) {
    // Each system's inverse has side (sub-bodies in it) * M and is stored right after the previous
    // system's. For example, with M = 6 and systems of 2 and 1 sub-bodies, that is 144 then 36
    // values.
    const int first = firstBody[q], m = (firstBody[q + 1] - first) * M;
    const T* in = sums + first * M;
    for (int i = 0; i < m; ++i) {
      T v = 0;
      for (int k = 0; k < m; ++k) v += w[i * m + k] * in[k];
      y[first * M + i] = v;
    }
    w += static_cast<size_t>(m) * m;
  }
  // Blocks of no sub-body are left untouched.
  for (int i = 0, j = 0; i < n; i += D, ++j)
    if (body[j] >= 0) rigidUpdate<T, D, M>(x, arms, i, y + body[j] * M);
}

// Cholesky of the symmetric m x m matrix a in place (lower triangle; the
// upper one is left as it was); false when it is not positive definite.
template <class T>
bool cholesky(std::vector<T>& a, int m) {
  // The positivity test is relative to the largest diagonal entry, so a pivot at or below 1e-12 of
  // it, or NaN, counts as not positive definite. Only entries below and on the diagonal are read.
  T largest = 0;
  for (int k = 0; k < m; ++k) largest = std::max(largest, std::abs(a[k * m + k]));
  for (int j = 0; j < m; ++j) {
    T diag = a[j * m + j];
    for (int k = 0; k < j; ++k) diag -= a[j * m + k] * a[j * m + k];
    if (!(diag > T(1e-12) * largest)) return false;
    a[j * m + j] = std::sqrt(diag);
    for (int i = j + 1; i < m; ++i) {
      T v = a[i * m + j];
      for (int k = 0; k < j; ++k) v -= a[i * m + k] * a[j * m + k];
      a[i * m + j] = v / a[j * m + j];
    }
  }
  return true;
}

}  // namespace

// Writes mode k for one block. k < d is a unit translation along k. For d = 3, k = 3..5 is the
// axis e_(k-3) crossed with the arm q; for example, k = 3 gives (0, -q[2], q[1]). For d = 2, k = 2
// is the arm turned a quarter.
template <class T>
void Multigrid<T>::rigidMode(int d, int k, const T* q, T* z) {
  std::fill(z, z + d, T(0));
  if (k < d) {
    z[k] = T(1);
  } else if (d == 2) {
    z[0] = -q[1];
    z[1] = q[0];
  } else {
    const int a = k - d, i = (a + 1) % 3, j = (a + 2) % 3;
    z[i] = -q[j];
    z[j] = q[i];
  }
}

template <class T>
void Multigrid<T>::bodyArms(int d, const T* rest, const int* body, int blocks, int bodies,
                            std::vector<T>& arms) {
  // Arms are measured from each sub-body's own centre and scaled by that sub-body's root mean
  // square radius. Blocks of no sub-body keep zero arms.
  std::vector<T> centre(static_cast<size_t>(bodies) * d), radius(bodies);
  std::vector<int> members(bodies);
  arms.assign(static_cast<size_t>(blocks) * d, T(0));
  for (int j = 0; j < blocks; ++j) {
    if (body[j] < 0) continue;
    ++members[body[j]];
    for (int k = 0; k < d; ++k) centre[body[j] * d + k] += rest[j * d + k];
  }
  for (int s = 0; s < bodies; ++s)
    for (int k = 0; k < d; ++k) centre[s * d + k] /= std::max(members[s], 1);
  for (int j = 0; j < blocks; ++j)
    for (int k = 0; body[j] >= 0 && k < d; ++k) {
      arms[j * d + k] = rest[j * d + k] - centre[body[j] * d + k];
      radius[body[j]] += arms[j * d + k] * arms[j * d + k];
    }
  // A sub-body without extent (one vertex) keeps unit arms: its turns
  // vanish and its G is singular.
  for (int s = 0; s < bodies; ++s) {
    radius[s] = std::sqrt(radius[s] / std::max(members[s], 1));
    if (!(radius[s] > T(0))) radius[s] = T(1);
  }
  for (int j = 0; j < blocks; ++j)
    for (int k = 0; body[j] >= 0 && k < d; ++k) arms[j * d + k] /= radius[body[j]];
}

// a is taken by value and factored in place. Each column c of the inverse comes from a forward
// solve with L and a back solve with L^T on the unit vector e_c.
template <class T>
bool Multigrid<T>::symmetricInverse(std::vector<T> a, int m, T* inverse) {
  if (!cholesky(a, m)) return false;
  std::vector<T> y(m);
  for (int c = 0; c < m; ++c) {
    for (int i = 0; i < m; ++i) {
      T v = i == c ? T(1) : T(0);
      for (int k = 0; k < i; ++k) v -= a[i * m + k] * y[k];
      y[i] = v / a[i * m + i];
    }
    for (int i = m - 1; i >= 0; --i) {
      T v = y[i];
      for (int k = i + 1; k < m; ++k) v -= a[k * m + i] * y[k];
      y[i] = v / a[i * m + i];
    }
    for (int i = 0; i < m; ++i) inverse[i * m + c] = y[i];
  }
  return true;
}

template <class T>
std::vector<T> Multigrid<T>::generalisedEigenvalues(const std::vector<T>& a, std::vector<T> b,
                                                    int m) {
  // Eigenvalues of A v = lambda B v for symmetric A and positive definite B, sorted ascending. The
  // result is empty when B is not positive definite.
  if (!cholesky(b, m)) return {};
  // C = L^-1 A L^-T, then cyclic Jacobi rotations.
  std::vector<T> c(a);
  // Forward substitution on every column gives L^-1 A; the loop after it does the same on every
  // row to apply L^-T.
  for (int col = 0; col < m; ++col)
    for (int i = 0; i < m; ++i) {
      T v = c[i * m + col];
      for (int k = 0; k < i; ++k) v -= b[i * m + k] * c[k * m + col];
      c[i * m + col] = v / b[i * m + i];
    }
  for (int row = 0; row < m; ++row)
    for (int i = 0; i < m; ++i) {
      T v = c[row * m + i];
      for (int k = 0; k < i; ++k) v -= b[i * m + k] * c[row * m + k];
      c[row * m + i] = v / b[i * m + i];
    }
  for (int sweep = 0; sweep < 60; ++sweep) {
    T off = 0, all = 0;
    for (int i = 0; i < m; ++i)
      for (int j = 0; j < m; ++j) (i == j ? all : off) += c[i * m + j] * c[i * m + j];
    // Stops when the off-diagonal share falls under 1e-30 of the total, or after 60 sweeps. The
    // diagonal then holds the eigenvalues; no eigenvectors are kept.
    if (!(off > T(1e-30) * (all + off))) break;
    for (int p = 0; p < m; ++p)
      for (int q = p + 1; q < m; ++q) {
        const T apq = c[p * m + q];
        if (apq == T(0)) continue;
        const T theta = (c[q * m + q] - c[p * m + p]) / (2 * apq);
        const T t = (theta >= 0 ? T(1) : T(-1)) / (std::abs(theta) + std::sqrt(theta * theta + 1));
        const T cs = 1 / std::sqrt(t * t + 1), sn = t * cs;
        for (int k = 0; k < m; ++k) {
          const T kp = c[k * m + p], kq = c[k * m + q];
          c[k * m + p] = cs * kp - sn * kq;
          c[k * m + q] = sn * kp + cs * kq;
        }
        for (int k = 0; k < m; ++k) {
          const T pk = c[p * m + k], qk = c[q * m + k];
          c[p * m + k] = cs * pk - sn * qk;
          c[q * m + k] = sn * pk + cs * qk;
        }
      }
  }
  std::vector<T> values(m);
  for (int i = 0; i < m; ++i) values[i] = c[i * m + i];
  std::sort(values.begin(), values.end());
  return values;
}

template <class T>
bool Multigrid<T>::correctBodies(int d, const T* rest, const int* body,
                                 const std::vector<int>& firstBody) {
  // Clears all earlier rigid state before checking anything, so a refusal leaves the correction
  // off.
  correctRigidMotions(0, nullptr);
  const Matrix<T>& F = *A[levels - 1];
  const int n = F.nRow;
  const int systems = static_cast<int>(firstBody.size()) - 1;
  if (d < 2 || d > 3 || !rest || !body || systems < 1 || n == 0 || n % d != 0 || F.nCol != n ||
      !F.symmetric)
    return false;
  const int blocks = n / d, bodies = firstBody.back();
  const int m = d == 3 ? 6 : 3;
  // body entries must lie in -1 .. bodies-1, and firstBody must rise strictly so every system has
  // at least one sub-body.
  for (int j = 0; j < blocks; ++j)
    if (body[j] < -1 || body[j] >= bodies) return false;
  std::vector<int> systemOf(bodies, -1);
  for (int q = 0; q < systems; ++q) {
    if (firstBody[q + 1] <= firstBody[q]) return false;
    for (int s = firstBody[q]; s < firstBody[q + 1]; ++s) systemOf[s] = q;
  }
  std::vector<T> arms;
  bodyArms(d, rest, body, blocks, bodies, arms);
  // A Z by rank r: the modes of the r-th sub-body of every system at once
  // (A couples no two systems), m products into one buffer. A block keeps
  // the entries, not zero there, of its own system's sub-bodies; a block of
  // no sub-body is coupled to none.
  int widest = 0;
  for (int q = 0; q < systems; ++q) widest = std::max(widest, firstBody[q + 1] - firstBody[q]);
  std::vector<T> products(static_cast<size_t>(m) * n), values;
  std::vector<int> entryBlock, entryBody;
  Vector<T> z(n);
  // Rank r covers one sub-body from every system that has one; with firstBody {0, 2, 3}, rank 0
  // covers sub-bodies 0 and 2 and rank 1 covers sub-body 1. Each rank needs m products with A.
  for (int r = 0; r < widest; ++r) {
    for (int k = 0; k < m; ++k) {
      for (int j = 0; j < blocks; ++j) {
        const int s = body[j];
        if (s >= 0 && s - firstBody[systemOf[s]] == r)
          rigidMode(d, k, &arms[j * d], &z[j * d]);
        else
          std::fill(&z[j * d], &z[j * d] + d, T(0));
      }
      Vector<T> out;
      out.view(&products[static_cast<size_t>(k) * n], n);
      F.mult(z, out);
    }
    for (int j = 0; j < blocks; ++j) {
      if (body[j] < 0) continue;
      const int q = systemOf[body[j]];
      // A system with fewer than r+1 sub-bodies has nothing at this rank.
      if (r >= firstBody[q + 1] - firstBody[q]) continue;
      // 18 values is the largest block entry, 3 unknowns times 6 modes.
      T v[18];
      bool any = false;
      for (int a = 0; a < d; ++a)
        for (int k = 0; k < m; ++k) {
          v[a * m + k] = products[static_cast<size_t>(k) * n + j * d + a];
          any = any || v[a * m + k] != T(0);
        }
      if (!any) continue;
      entryBlock.push_back(j);
      entryBody.push_back(firstBody[q] + r);
      values.insert(values.end(), v, v + d * m);
    }
  }
  // Grouped by block, each block's entries in the order of their ranks.
  std::vector<int> start(blocks + 1, 0), which(entryBlock.size());
  std::vector<T> image(values.size());
  // A counting sort: start becomes the prefix sums of entries per block, and fill places each
  // entry at its block's next slot, keeping rank order.
  for (int j : entryBlock) ++start[j + 1];
  for (int j = 0; j < blocks; ++j) start[j + 1] += start[j];
  std::vector<int> fill(start.begin(), start.end() - 1);
  for (size_t e = 0; e < entryBlock.size(); ++e) {
    const int at = fill[entryBlock[e]]++;
    which[at] = entryBody[e];
    std::copy(&values[e * d * m], &values[e * d * m] + d * m, &image[static_cast<size_t>(at) * d * m]);
  }
  // Per system G = Z^T A Z (its sub-bodies' modes), in one pass over the
  // blocks, and its inverse.
  std::vector<std::vector<T>> grams(systems);
  for (int q = 0; q < systems; ++q) {
    const size_t size = static_cast<size_t>(firstBody[q + 1] - firstBody[q]) * m;
    grams[q].assign(size * size, T(0));
  }
  for (int j = 0; j < blocks; ++j) {
    const int s = body[j];
    if (s < 0) continue;
    const int q = systemOf[s], first = firstBody[q], size = (firstBody[q + 1] - first) * m;
    std::vector<T>& G = grams[q];
    for (int e = start[j]; e < start[j + 1]; ++e)
      for (int k = 0; k < m; ++k) {
        T zk[3];
        rigidMode(d, k, &arms[j * d], zk);
        for (int a = 0; a < d; ++a)
          for (int c = 0; c < m; ++c)
            G[((s - first) * m + k) * size + (which[e] - first) * m + c] +=
                zk[a] * image[(static_cast<size_t>(e) * d + a) * m + c];
      }
  }
  std::vector<T> weights;
  bool sound = true;
  for (int q = 0; q < systems; ++q) {
    const int size = (firstBody[q + 1] - firstBody[q]) * m;
    const size_t at = weights.size();
    weights.resize(at + static_cast<size_t>(size) * size);
    // A system whose G is not invertible gets zero weights, so its y is zero and it is never
    // corrected. The others still apply, and the call returns false.
    if (!symmetricInverse(std::move(grams[q]), size, &weights[at])) {
      sound = false;
      std::fill(weights.begin() + at, weights.end(), T(0));  // this system stays as it is
    }
  }
  rigidArms = std::move(arms);
  rigidImage = std::move(image);
  rigidImageStart = std::move(start);
  rigidImageBody = std::move(which);
  rigidBody.assign(body, body + blocks);
  rigidSystems = firstBody;
  rigidWeights = std::move(weights);
  // Zeroed scratch for bodyStep's sums and y.
  rigidSums.assign(static_cast<size_t>(2) * bodies * m, T(0));
  rigidBlock = d;
  rigidModes = m;
  return sound;
}

template <class T>
void Multigrid<T>::copyRigidCorrection(const Multigrid& other) {
  rigidBlock = rigidModes = 0;
  // Resets first, so a source without a correction, or with a different fine size, leaves this one
  // off.
  if (other.rigidBlock == 0 || other.sol[other.levels - 1].n != sol[levels - 1].n) return;
  rigidArms = other.rigidArms;
  rigidImage = other.rigidImage;
  std::copy(other.rigidInverse, other.rigidInverse + 36, rigidInverse);
  rigidBody = other.rigidBody;
  rigidImageStart = other.rigidImageStart;
  rigidImageBody = other.rigidImageBody;
  rigidSystems = other.rigidSystems;
  rigidWeights = other.rigidWeights;
  rigidSums = other.rigidSums;
  rigidBlock = other.rigidBlock;
  rigidModes = other.rigidModes;
}

template <class T>
void Multigrid<T>::applyRigidCorrection() {
  applyRigidCorrection(rhs[levels - 1], sol[levels - 1]);
}

template <class T>
void Multigrid<T>::applyRigidCorrection(const Vector<T>& bv, Vector<T>& xv) {
  // Does nothing when no correction is set, when the fine matrix is not symmetric, or when b or x
  // does not have the fine length.
  if (rigidBlock == 0 || !A[levels - 1]->symmetric) return;
  const int n = sol[levels - 1].n;
  if (bv.n != n || xv.n != n) return;
  const T* b = bv.data;
  T* x = xv.data;
  const T* az = rigidImage.data();
  const T* q = rigidArms.data();
  if (!rigidBody.empty()) {
    const int bodies = rigidSystems.back();
    const int systems = static_cast<int>(rigidSystems.size()) - 1;
    if (rigidBlock == 3)
      bodyStep<T, 3, 6>(b, x, az, rigidImageStart.data(), rigidImageBody.data(), q,
                        rigidBody.data(), rigidSystems.data(), rigidWeights.data(),
                        rigidSums.data(), systems, bodies, n);
    else
      bodyStep<T, 2, 3>(b, x, az, rigidImageStart.data(), rigidImageBody.data(), q,
                        rigidBody.data(), rigidSystems.data(), rigidWeights.data(),
                        rigidSums.data(), systems, bodies, n);
    return;
  }
  const T* inv = rigidInverse;
  // rigidModes and rigidBlock together pick the instance. 6 modes means 3D with rotations; 3 modes
  // is 2D with rotation when blocks are 2, else 3D translations; 2 is 2D translations and anything
  // else is 1D.
  if (rigidModes == 6)
    rigidStep<T, 3, 6>(b, x, az, q, inv, n);
  else if (rigidModes == 3 && rigidBlock == 2)
    rigidStep<T, 2, 3>(b, x, az, q, inv, n);
  else if (rigidModes == 3)
    rigidStep<T, 3, 3>(b, x, az, q, inv, n);
  else if (rigidModes == 2)
    rigidStep<T, 2, 2>(b, x, az, q, inv, n);
  else
    rigidStep<T, 1, 1>(b, x, az, q, inv, n);
}

template <class T>
void Multigrid<T>::fullMultigrid(int cycles, T omega) {
  // Restricts the fine right-hand side down every level first, so each level's rhs describes the
  // same problem.
  for (int l = levels - 1; l >= 1; --l) restriction[l - 1]->mult(rhs[l], rhs[l - 1]);
  std::fill(sol[0].data, sol[0].data + sol[0].n, T(0));
  for (int k = 0; k < levels; ++k) {
    for (int c = 0; c < cycles; ++c) vCycleFrom(k, omega);
    // Interpolation overwrites sol[k+1], so whatever x held on entry is replaced by the coarse
    // approximation.
    if (k < levels - 1) restriction[k]->multTransposed(sol[k], sol[k + 1]);
  }
}

// Only double is instantiated here.
template class Multigrid<double>;
