/*
 * Builds the global stiffness K, consistent mass M, stress operator S and lumped mass vector from
 * the finest-level elements, with the element range split between the calling thread and one
 * helper thread. assemble() either hands three-dimensional tetrahedral meshes to assembleLinear()
 * or allocates the global matrices, marks the vertices of the caller's range, runs the upper range
 * on the helper and the lower range on the caller, then merges the helper's block map and replays
 * its deferred rows. removeDofs() then cuts the fixed degrees of freedom and packs M and S.
 * generateShapeFunctions() splits element preparation the same way. A mutex-guarded registry of
 * running helpers lets stopHelpers() stop and join them from anywhere.
 */
#include "MatrixAssembler.h"

#include <sys/time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <mutex>
#include <memory>
#include <new>

#include "FiniteElement.h"
#include "IntegrationDomain.h"
#include "ProgressBar.h"
#include "ProgressBarRoute.h"
#include "Tetrahedron.h"
#include "Vertex.h"
#include "ZoltAssert.h"

using zolt::isNonZero;

namespace {

using P = Polynom<double>;

// Key 0 holds the constant term, so a polynomial without that key counts as 0.
double constantTerm(const P& p) {
  auto it = p.terms.find(0);
  return it == p.terms.end() ? 0.0 : it->second;
}

// Absolute wall time in microseconds; only the difference of two calls is used.
double wallMicroseconds() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<double>(tv.tv_sec) * 1e6 + static_cast<double>(tv.tv_usec);
}

// Reads the constant terms of B into c; false when an entry has any other
// term.
bool constantEntries(const FullMatrix<P>& B, std::vector<double>& c) {
  // c must hold nRow*nCol values; on a non-constant entry it returns at once and leaves c partly
  // written.
  const int n = B.nRow * B.nCol;
  for (int k = 0; k < n; ++k) {
    const P& p = B.data[k];
    if (p.empty()) {
      c[k] = 0.0;
    } else if (p.size() == 1 && p.terms.begin()->first == 0) {
      c[k] = p.terms.begin()->second;
    } else {
      return false;
    }
  }
  return true;
}

// s += q with the rules of a constant polynomial: a zero (or NaN) product
// adds nothing and a sum that comes out zero (or NaN) is no term at all.
inline void accumulate(double& s, double q) {
  if (!isNonZero(q)) return;
  s += q;
  if (!isNonZero(s)) s = 0.0;
}

// Assemblers whose helper thread runs.
std::mutex helpersMutex;
// Guarded by helpersMutex; holds each assembler whose worker was started and not yet joined.
std::vector<MatrixAssembler*> runningHelpers;

}  // namespace

MatrixAssembler::ProgressBarFactory MatrixAssembler::progressBarFactory = ProgressBarRoute::create;
void (*MatrixAssembler::helperStarts)(const MatrixAssembler&) = nullptr;

bool MatrixAssembler::startWorker(Threads::Routine routine, void* arg) {
  std::lock_guard<std::mutex> lock(helpersMutex);
  runningHelpers.reserve(runningHelpers.size() + 1);  // no throw once it runs
  // On failure the registry is left as it was and the caller does the worker's share itself.
  if (!worker.start(routine, arg)) return false;
  runningHelpers.push_back(this);
  return true;
}

void MatrixAssembler::joinWorker() {
  std::lock_guard<std::mutex> lock(helpersMutex);
  // Joining under the lock keeps stopHelpers() from joining the same thread at the same time.
  worker.join();
  runningHelpers.erase(std::remove(runningHelpers.begin(), runningHelpers.end(), this),
                       runningHelpers.end());
}

// Each helper loop checks stopped() once per element, so setting the flag before the join ends it
// after its current element.
void MatrixAssembler::stopHelpers() {
  std::lock_guard<std::mutex> lock(helpersMutex);
  for (MatrixAssembler* a : runningHelpers) {
    a->stopping = true;
    a->worker.join();
  }
  runningHelpers.clear();
}

void MatrixAssembler::helperBegins() const {
  if (helperStarts) helperStarts(*this);
}

MatrixAssembler::MatrixAssembler(std::vector<FiniteElement*>* elements,
                                 MaterialProperties* material, int nNodes, uint8_t dim)
    : elements(elements), material(material), nNodes(nNodes), dim(dim) {}

// Example lambda 1, mu 0.5: diag is 2, so the normal block has 2 on its diagonal and 1 elsewhere,
// and each shear row gets 0.5 on the diagonal only; no other entries are set.
void buildElasticityMatrix(const MatrixAssembler& a, Matrix<Polynom<double>>& D) {
  const double lambda = a.material->lambda;
  const double mu = a.material->mu;
  const double diag = (mu + mu) + lambda;
  if (a.dim == 3) {
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) D.setElem(i, j, P(i == j ? diag : lambda));
    for (int i = 3; i < 6; ++i) D.setElem(i, i, P(mu));
  } else {
    D.setElem(0, 0, P(diag));
    D.setElem(0, 1, P(lambda));
    D.setElem(1, 0, P(lambda));
    D.setElem(1, 1, P(diag));
    D.setElem(2, 2, P(mu));
  }
}

int MatrixAssembler::elementCount() const {
  return elements ? static_cast<int>(elements->size()) : 0;
}

Matrix<double>* MatrixAssembler::getStiffnessMatrix() const {
  if (K3) return K3;
  return K2;
}

void MatrixAssembler::assembleRange(int from, int to) { assembleElements(from, to, false); }

// With callerEnd = min(n/2+1, n) the worker takes the elements from there to n-1; n=10 gives the
// caller 0..5 and the worker 6..9, and n=1 leaves the worker an empty range. bad_alloc is caught
// into workerOutOfMemory rather than leaving the thread routine.
void* MatrixAssembler::assembleThread(void* arg) {
  auto* a = static_cast<MatrixAssembler*>(arg);
  a->helperBegins();
  const int n = a->elementCount();
  try {
    a->assembleElements(n / 2 + 1, n, true);
  } catch (const std::bad_alloc&) {
    a->workerOutOfMemory = true;
  }
  pthread_exit(nullptr);
}

// Here the worker takes the first half, 0..n/2-1, and the caller the rest; e.g. n=7 gives the
// worker 0..2 and the caller 3..6.
void* MatrixAssembler::shapeFunctionThread(void* arg) {
  auto* a = static_cast<MatrixAssembler*>(arg);
  a->helperBegins();
  try {
    a->prepareElements(0, a->elementCount() / 2, nullptr);
  } catch (const std::bad_alloc&) {
    a->workerOutOfMemory = true;
  }
  pthread_exit(nullptr);
}

void MatrixAssembler::prepareElements(int from, int to, ProgressBar* bar) {
  IntegrationDomain dom;
  // One IntegrationDomain is reused for every element; the loop also ends early once stopHelpers()
  // has run.
  for (int i = from; i < to && !stopped(); ++i) {
    FiniteElement* e = (*elements)[i];
    // Tetrahedra only prepare their volume, with the gradients when asked; the other element types
    // build shape functions, domain, load matrix and gradients here.
    if (auto* t = dynamic_cast<Tetrahedron*>(e)) {
      double grad[4][3];
      if (calcGradients)
        t->prepareVolume(true, grad);
      else
        t->prepareVolume();
      if (bar) bar->step();
      continue;
    }
    e->computeShapeFunctions();
    e->computeIntegrationDomain(dom);
    e->computeLoadMatrix(dom);
    if (calcGradients) e->computeGradients(dom);
    if (bar) bar->step();
  }
}

void MatrixAssembler::generateShapeFunctions(bool gradients) {
  calcGradients = gradients;
  const int n = elementCount();
  // The bar first: nothing may throw between the worker's start and its join.
  std::unique_ptr<ProgressBar> bar(progressBarFactory("Generating Shape Functions", n - n / 2));
  const bool threaded = useWorker && startWorker(shapeFunctionThread, this);
  runBesideWorker([this] { joinWorker(); }, &workerOutOfMemory, [&] {
    bar->start();
    prepareElements(n / 2, n, bar.get());
    bar->finish();
  });
  // Without a worker the calling thread takes its share as well.
  if (!threaded) prepareElements(0, n / 2, nullptr);
}

void MatrixAssembler::assembleElements(int from, int to, bool asWorker) {
  if (from >= to) return;
  ZOLT_ASSERT(dim >= 1 && dim <= 3);
  ZOLT_ASSERT(!asWorker || static_cast<int>(callerVertex.size()) == nNodes);
  const std::vector<FiniteElement*>& el = *elements;
  const int d = dim;
  const int nStrain = d == 3 ? 6 : 3;
  SparseMatrix<P> D(nStrain, nStrain);
  buildElasticityMatrix(*this, D);
  // Sizes come from el[0] once, so every element in the range must have the same
  // degreeOfFreedom(); that value serves as the vertex count per element. Example npe=4 in three
  // dimensions: nd=12, B is 6x12 and K is 12x12.
  const int npe = el[0]->degreeOfFreedom();
  const int nd = d * npe;

  FullMatrix<P> B(nStrain, nd), DB(nStrain, nd), Kp(nd, nd);
  FullMatrix<double> Me(nd, nd);
  IntegrationDomain dom;
  // The element's integral of the constant 1, as integrateMatrix gives it.
  FullMatrix<P> unit(1, 1);
  std::vector<double> bc(nStrain * nd), dbc(nStrain * nd), kc(nd * nd);
  // D's stored entries, in storage order, as constants.
  std::vector<std::vector<MatrixEntry<double>>> dRows(nStrain);
  for (int r = 0; r < nStrain; ++r)
    for (const MatrixEntry<P>& entry : D.rows[r])
      dRows[r].push_back({entry.col, constantTerm(entry.val)});
  std::vector<PairContribution> pairs(npe * npe);
  std::vector<int> index(npe);

  ProgressBar* bar = nullptr;
  // Only a range starting at element 0, i.e. the caller's share, shows a bar; its total is the
  // number of elements in that range.
  if (from == 0) {
    bar = progressBarFactory("Generating Stiffness Matrix", static_cast<unsigned int>(to));
    bar->start();
  }
  // Each vertex gets an equal share of the element's mass: volume 0.6, density 2 and npe 4 give m
  // = 0.25*0.6*2 = 0.3 per component.
  const double w = 1.0 / npe;

  for (int i = from; i < to && !stopped(); ++i) {
    FiniteElement* e = el[i];
    e->computeShapeFunctions();
    e->computeStrainMatrix(B);
    const float stiffness = e->getStiffness();

    if (!forceSymbolic && constantEntries(B, bc)) {
      // Constant strains (the linear tetrahedron): the products of the
      // polynomial path below on plain doubles, operation for operation,
      // without creating a polynomial per product.
      for (int j = 0; j < nd; ++j)
        for (int r = 0; r < nStrain; ++r) {
          double s = 0.0;
          for (const MatrixEntry<double>& entry : dRows[r]) {
            const double b = bc[entry.col * nd + j];
            if (isNonZero(b)) accumulate(s, b * entry.val);
          }
          dbc[r * nd + j] = s;
        }
      // kc is B^T*(D*B): kc[r][j] sums B(k,r)*DB(k,j) over the strain components k.
      for (int j = 0; j < nd; ++j)
        for (int r = 0; r < nd; ++r) {
          double s = 0.0;
          for (int k = 0; k < nStrain; ++k) {
            const double a = bc[k * nd + r], b = dbc[k * nd + j];
            if (isNonZero(a) && isNonZero(b)) accumulate(s, a * b);
          }
          kc[r * nd + j] = s;
        }
      if (stiffness != 1.0f) {
        const double sv = static_cast<double>(stiffness);
        for (double& v : kc) {
          // A zero stiffness zeros every entry; otherwise each nonzero entry is scaled and a
          // product that falls to zero is stored as 0.
          if (!isNonZero(sv)) {
            v = 0.0;
          } else if (isNonZero(v)) {
            v *= sv;
            if (!isNonZero(v)) v = 0.0;
          }
        }
      }
      e->computeIntegrationDomain(dom);
      // Reset to 1 in place: no new polynomial per element.
      P& one = unit.data[0];
      if (one.size() == 1 && one.terms.begin()->first == 0)
        one.terms.begin()->second = 1.0;
      else
        one = P(1.0);
      e->integrateMatrix(unit, dom);
      // The integrands are constants here, so multiplying by f, the element's integral of 1,
      // stands in for integrating each entry of kc and dbc.
      const double f = constantTerm(unit.data[0]);
      for (double& v : kc) v = isNonZero(v) ? v * f : 0.0;
      for (double& v : dbc) v = isNonZero(v) ? v * f : 0.0;
    } else {
      // The general path forms DB = D*B and Kp = B^T*DB as polynomials and integrates both; only
      // their constant terms are read afterwards.
      D.mult_m_right(B, DB);
      DB.mult_m_transpose_left(B, Kp);
      if (stiffness != 1.0f) Kp.scale(P(static_cast<double>(stiffness)));
      e->computeIntegrationDomain(dom);
      e->integrateMatrix(Kp, dom);
      e->integrateMatrix(DB, dom);
      for (int k = 0; k < nd * nd; ++k) kc[k] = constantTerm(Kp.data[k]);
      for (int k = 0; k < nStrain * nd; ++k) dbc[k] = constantTerm(DB.data[k]);
    }

    e->computeLoadMatrix(dom);
    e->computeMassMatrix(Me, dom);
    const float density = e->getDensity();
    if (density != 1.0f) Me.scale(static_cast<double>(density));
    // Mass entries strictly inside (-1e-9, 1e-9) become exact zeros, stiffness entries inside
    // [-1e-9, 1e-9] below.
    for (int k = 0; k < nd * nd; ++k)
      if (Me.data[k] > -1e-9 && Me.data[k] < 1e-9) Me.data[k] = 0.0;
    if (calcGradients) e->computeGradients(dom);
    const double volume = e->getVolume();

    for (int k = 0; k < nd * nd; ++k)
      if (kc[k] >= -1e-9 && kc[k] <= 1e-9) kc[k] = 0.0;
    if (elementStiffness) {
      // Indexed by the global element number i, so the caller's array must hold one matrix per
      // element.
      FullMatrix<double>& Ke = elementStiffness[i];
      Ke.symmetric = true;
      for (int r = 0; r < nd; ++r)
        for (int c = 0; c < nd; ++c) Ke.setElem(r, c, kc[r * nd + c]);
    }

    for (int a = 0; a < npe; ++a) {
      index[a] = e->getVertex(a)->index;
      ZOLT_ASSERT(index[a] >= 0 && index[a] < nNodes);
    }
    // The pair (a, b) takes the d x d block at rows d*a.., columns d*b.. of kc and Me; e.g. d=3,
    // a=1, b=2, d1=0, d2=1 reads kc[3*nd + 7]. Its S part is column block b of dbc, whichever
    // vertex a is.
    for (int a = 0; a < npe; ++a)
      for (int b = 0; b < npe; ++b) {
        PairContribution& c = pairs[a * npe + b];
        c.ia = index[a];
        c.ib = index[b];
        for (int s = 0; s < nStrain; ++s)
          for (int k = 0; k < d; ++k) c.s[s * d + k] = dbc[s * nd + d * b + k];
        for (int d1 = 0; d1 < d; ++d1)
          for (int d2 = 0; d2 < d; ++d2) {
            c.k[d1 * d + d2] = kc[(d * a + d1) * nd + d * b + d2];
            c.m[d1 * d + d2] = Me(d * a + d1, d * b + d2);
          }
      }
    const double m = (w * volume) * static_cast<double>(density);

    if (!asWorker) {
      for (const PairContribution& c : pairs) addPair(c, K3, K2);
      for (int a = 0; a < npe; ++a) addLumped(index[a], m);
    } else {
      // Rows of the calling thread's vertices wait for the join; all other
      // rows are this thread's alone.
      for (const PairContribution& c : pairs) {
        // addPair writes only rows that belong to c.ia in M, S and K, so that vertex decides
        // whether the pair must wait.
        if (callerVertex[c.ia])
          deferredPairs.push_back(c);
        else
          addPair(c, workerK3, workerK2);
      }
      for (int a = 0; a < npe; ++a) {
        if (callerVertex[index[a]])
          deferredLumped.push_back({index[a], m});
        else
          addLumped(index[a], m);
      }
    }
    if (bar) bar->step();
  }
  // The factory's caller owns the bar, so it is deleted here.
  if (bar) {
    bar->finish();
    delete bar;
  }
}

void MatrixAssembler::reportDegenerate(int n, const std::function<double(int)>& volumeOf) const {
  if (stopped()) return;
  int count = 0;
  double smallest = 0.0;
  for (int i = 0; i < n; ++i) {
    const double volume = volumeOf(i);
    // Volumes 0.5, -0.1, 0 give count 2 and smallest -0.1; count++ runs only for volumes below
    // 1e-9, and the first of them sets smallest.
    if (volume < 1e-9 && (count++ == 0 || volume < smallest)) smallest = volume;
  }
  if (count == 1) std::cout << "Degenerated Element, vol=" << smallest << std::endl;
  if (count > 1)
    std::cout << "Degenerated Elements: " << count << ", smallest vol=" << smallest << std::endl;
}

void MatrixAssembler::addPair(const PairContribution& c, BlockMatrix<double, 3>* k3,
                              BlockMatrix<double, 2>* k2) {
  const int d = dim;
  const int nStrain = d == 3 ? 6 : 3;
  // Example dim 3, ia=2, ib=5: S rows 12..17 at columns 15..17, and the M and K blocks at rows
  // 6..8, columns 15..17.
  for (int s = 0; s < nStrain; ++s)
    for (int k = 0; k < d; ++k) Ssparse->addElem(nStrain * c.ia + s, d * c.ib + k, c.s[s * d + k]);
  for (int d1 = 0; d1 < d; ++d1)
    for (int d2 = 0; d2 < d; ++d2) Msparse->addElem(d * c.ia + d1, d * c.ib + d2, c.m[d1 * d + d2]);
  if (k3)
    k3->addElemBlock(d * c.ia, d * c.ib, c.k);
  else if (k2)
    k2->addElemBlock(d * c.ia, d * c.ib, c.k);
}

void MatrixAssembler::addLumped(int ia, double m) {
  // Adds m to each of the dim components of vertex ia.
  for (int k = 0; k < dim; ++k) lumpedMass->data[dim * ia + k] += m;
}

void MatrixAssembler::applyDeferred() {
  // The worker's own blocks have rows the calling thread never touched.
  if (workerK3) {
    // Moves the worker's map nodes into K; a key that K already held would stay in the source,
    // which the assertion rules out.
    K3->buildMap->merge(*workerK3->buildMap);
    ZOLT_ASSERT(workerK3->buildMap->empty());
  }
  if (workerK2) {
    K2->buildMap->merge(*workerK2->buildMap);
    ZOLT_ASSERT(workerK2->buildMap->empty());
  }
  delete workerK3;
  delete workerK2;
  workerK3 = nullptr;
  workerK2 = nullptr;
  // Deferred entries come after all of the caller's contributions and in the worker's element
  // order, so each entry sums in element order.
  for (const PairContribution& c : deferredPairs) addPair(c, K3, K2);
  for (const LumpedContribution& c : deferredLumped) addLumped(c.ia, c.m);
  deferredPairs.clear();
  deferredPairs.shrink_to_fit();
  deferredLumped.clear();
  deferredLumped.shrink_to_fit();
}

void MatrixAssembler::assemble(int firstDof, int nDofs, FullMatrix<double>* stiffnessPerElement,
                               bool gradients) {
  elementStiffness = stiffnessPerElement;
  calcGradients = gradients;
  const int n = elementCount();
  const int N = dim * nNodes;
  const int nStrain = dim == 3 ? 6 : 3;
  // dim 2 and 3 need whole vertices, so a block key lies either wholly inside the removed range or
  // wholly outside it.
  ZOLT_ASSERT(firstDof >= 0 && nDofs >= 0 && firstDof + nDofs <= N);
  if (dim == 2 || dim == 3) ZOLT_ASSERT(firstDof % dim == 0 && nDofs % dim == 0);

  if (linearTetrahedra()) {
    try {
      assembleLinear(firstDof, nDofs);
    } catch (const std::bad_alloc&) {
      // Nobody has taken the results over yet.
      delete K3;
      delete M;
      delete S;
      delete lumpedMass;
      K3 = nullptr;
      M = S = nullptr;
      lumpedMass = nullptr;
      throw;
    }
    return;
  }

  if (dim == 3)
    K3 = new BlockMatrix<double, 3>(N, N);
  else if (dim == 2)
    K2 = new BlockMatrix<double, 2>(N, N);
  lumpedMass = new Vector<double>(N);
  Msparse = new SparseMatrix<double>(N, N);
  // S has one row per strain component of each vertex and one column per degree of freedom.
  Ssparse = new SparseMatrix<double>(nStrain * nNodes, N);

  // The calling thread takes 0 .. n/2, the worker the rest.
  const int callerEnd = std::min(n / 2 + 1, n);
  // Without a worker the flags stay empty; only the worker path reads them.
  callerVertex.assign(useWorker ? nNodes : 0, 0);
  if (useWorker)
    for (int i = 0; i < callerEnd; ++i) {
      FiniteElement* e = (*elements)[i];
      for (int a = 0; a < e->degreeOfFreedom(); ++a) {
        const int v = e->getVertex(a)->index;
        ZOLT_ASSERT(v >= 0 && v < nNodes);
        callerVertex[v] = 1;
      }
    }

  if (useWorker && K3) workerK3 = new BlockMatrix<double, 3>(N, N);
  if (useWorker && K2) workerK2 = new BlockMatrix<double, 2>(N, N);

  const double t0 = wallMicroseconds();
  const bool threaded = useWorker && startWorker(assembleThread, this);
  runBesideWorker([this] { joinWorker(); }, &workerOutOfMemory, [&] { assembleRange(0, callerEnd); });
  // Without a thread the worker maps go unused, and the caller also assembles callerEnd..n-1
  // directly.
  if (threaded) {
    applyDeferred();
  } else {
    delete workerK3;
    delete workerK2;
    workerK3 = nullptr;
    workerK2 = nullptr;
    assembleRange(callerEnd, n);
  }
  callerVertex.clear();
  callerVertex.shrink_to_fit();
  reportDegenerate(n, [this](int i) { return (*elements)[i]->getVolume(); });
  const double t = wallMicroseconds() - t0;
  // t*0.001 is milliseconds, and integer division by 1000 truncates to whole seconds: 2,345,678 us
  // prints 2.
  std::cout << "    Time needed: " << static_cast<int>(std::floor(t * 0.001)) / 1000 << " sec"
            << std::endl;

  removeDofs(firstDof, nDofs);
}

void MatrixAssembler::removeDofs(int firstDof, int nDofs) {
  const int N = dim * nNodes;
  const int last = firstDof + nDofs;

  // Example N=12, firstDof 3, nDofs 3: entries 0..2 stay and 6..11 move to 3..8.
  auto* shrunk = new Vector<double>(N - nDofs);
  for (int k = 0; k < firstDof; ++k) shrunk->data[k] = lumpedMass->data[k];
  for (int k = last; k < N; ++k) shrunk->data[k - nDofs] = lumpedMass->data[k];
  delete lumpedMass;
  lumpedMass = shrunk;

  // The column pass and the zero pass in one sweep: entries of removed
  // columns and values strictly between -1e-9 and 1e-9 go, later columns
  // move down, the rest keeps its order.
  auto compactRow = [&](std::vector<MatrixEntry<double>>& row) {
    size_t out = 0;
    for (MatrixEntry<double> entry : row) {
      if (entry.col >= firstDof && entry.col < last) continue;
      if (entry.val > -1e-9 && entry.val < 1e-9) continue;
      if (entry.col >= last) entry.col -= nDofs;
      row[out++] = entry;
    }
    row.resize(out);
  };

  if (nDofs > 0) {
    // Swapping each row with the one nDofs below moves the rows kept up in order and leaves the
    // removed rows at the tail, where they are freed.
    for (int r = firstDof; r + nDofs < N; ++r) Msparse->rows[r].swap(Msparse->rows[r + nDofs]);
    for (int r = N - nDofs; r < N; ++r) std::vector<MatrixEntry<double>>().swap(Msparse->rows[r]);
  }
  Msparse->nRow -= nDofs;
  Msparse->nCol -= nDofs;
  for (int r = 0; r < Msparse->nRow; ++r) compactRow(Msparse->rows[r]);
  std::cout << "  Pack Mass matrix ... " << std::endl;
  M = new PackedMatrix<double>(*Msparse);
  delete Msparse;
  Msparse = nullptr;

  // S keeps all its rows; only its columns shrink.
  Ssparse->nCol -= nDofs;
  for (int r = 0; r < Ssparse->nRow; ++r) compactRow(Ssparse->rows[r]);
  std::cout << "  Pack stress matrix ... " << std::endl;
  S = new PackedMatrix<double>(*Ssparse);
  delete Ssparse;
  Ssparse = nullptr;

  if (K3)
    removeBlockDofs(*K3, firstDof, nDofs);
  else if (K2)
    removeBlockDofs(*K2, firstDof, nDofs);
  else
    return;
  printFillRatios();
}

template <int BS>
void MatrixAssembler::removeBlockDofs(BlockMatrix<double, BS>& K, int firstDof, int nDofs) {
  using Map = typename BlockMatrix<double, BS>::BuildMap;
  const int last = firstDof + nDofs;
  if (nDofs > 0) {
    // A uniform shift keeps the blocks' order: the nodes move over to the
    // new map in order, re-keyed, without a copy.
    Map& old = *K.buildMap;
    Map kept;
    while (!old.empty()) {
      auto node = old.extract(old.begin());
      int r0 = node.key().first, c0 = node.key().second;
      if ((r0 >= firstDof && r0 < last) || (c0 >= firstDof && c0 < last)) continue;
      // Removed rows and columns were skipped just above, so a key at or past firstDof lies at or
      // past last and moves down by nDofs.
      if (r0 >= firstDof) r0 -= nDofs;
      if (c0 >= firstDof) c0 -= nDofs;
      node.key() = {r0, c0};
      node.mapped().row0 = r0;
      node.mapped().col0 = c0;
      kept.insert(kept.end(), std::move(node));
    }
    old.swap(kept);
  }
  K.nRow -= nDofs;
  K.nCol -= nDofs;
  // The data structures are rebuilt for the new size before M is added in.
  K.buildDataStructs();
  K.addScaled(*M, 1e-32);
  K.symmetric = true;
}

void MatrixAssembler::printFillRatios() const {
  int nBlocks = 0;
  int64_t nBlockCells = 0;
  if (K3) {
    nBlocks = static_cast<int>(K3->blocks.size());
    nBlockCells = static_cast<int64_t>(K3->nBlockRows) * K3->nBlockCols;
  } else if (K2) {
    nBlocks = static_cast<int>(K2->blocks.size());
    nBlockCells = static_cast<int64_t>(K2->nBlockRows) * K2->nBlockCols;
  }
  // The share of block cells that hold a block, in percent: 50 blocks in a 10x10 block grid give
  // 50%.
  const float fillK = nBlockCells == 0 ? 0.0f : nBlocks * 100.0f / static_cast<float>(nBlockCells);
  float stored = 0.0f;
  for (int r = 0; r < M->nRow; ++r) stored += static_cast<float>(M->rowLen[r]);
  const int64_t cells = static_cast<int64_t>(M->nRow) * M->nCol;
  const float fillM = cells == 0 ? 0.0f : stored * 100.0f / static_cast<float>(cells);
  std::cout << "    Fillratio of K  = " << fillK << "% ,    M = " << fillM << "%" << std::endl;
}

PackedMatrix<double>* MatrixAssembler::packStiffnessMatrix() {
  std::cout << "  Pack stiffness matrix ... " << std::endl;
  Matrix<double>* K = getStiffnessMatrix();
  if (!K) return nullptr;
  SparseMatrix<double> sparse(K->nRow, K->nCol);
  // Copies each block's BS*BS values into the sparse matrix; with BS=3, k=5 goes to row0+1,
  // col0+2.
  auto collect = [&sparse](auto& blockMatrix) {
    blockMatrix.buildDataStructs();
    constexpr int BS = std::remove_reference_t<decltype(blockMatrix)>::N;
    for (const auto& block : blockMatrix.blocks)
      for (int k = 0; k < BS * BS; ++k)
        sparse.setElem(block.row0 + k / BS, block.col0 + k % BS, block.values[k]);
  };
  if (K3)
    collect(*K3);
  else
    collect(*K2);
  auto* packed = new PackedMatrix<double>(sparse);
  // K3 and K2 are freed and nulled, so getStiffnessMatrix() returns null afterwards.
  delete K3;
  delete K2;
  K3 = nullptr;
  K2 = nullptr;
  return packed;
}
