/*
 * Implements the time integration schemes behind TimeIntegration. The constructor sets each
 * scheme's coefficients and, for the implicit schemes, adds a multiple of the mass to K once. The
 * explicit scheme instead shortens the material's time step and checks the step against a Lanczos
 * estimate of the largest mode. Each step calls calcRightSide: it computes the friction offsets,
 * lets eulerRightSide or newmarkRightSide overwrite xPrev with the weighted history, and
 * finishRightSide multiplies that by the mass into b and copies x into xPrev. The solve, or
 * explicitUpdate for the explicit scheme, follows; setPieces may run at any time before a step.
 */
#include "TimeIntegration.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <vector>

#include "Matrix.h"
#include "PackedMatrix.h"

namespace {

// The three schemes whose mass enters as the diagonal of lumped masses; Static and None count as
// not lumped.
bool isLumped(int scheme) {
  return scheme == static_cast<int>(IntegrationScheme::EulerLump) ||
         scheme == static_cast<int>(IntegrationScheme::NewmarkLump) ||
         scheme == static_cast<int>(IntegrationScheme::Explizit);
}

}  // namespace

TimeIntegration::TimeIntegration(int s, PackedMatrix<double>* mass, Vector<double>* lumped,
                                 Matrix<double>& K, Vector<double>* xv, Vector<double>* bv,
                                 MaterialProperties* mat, uint8_t d)
    : scheme(s), M(mass), lumpedMass(lumped), x(xv), b(bv), material(mat), dim(d) {
  // xPrev is sized like x and is the only kept vector every scheme needs.
  const int n = x->n;
  xPrev = std::make_unique<Vector<double>>(n);

  const double rho = material->density;
  const double damping = material->damping;
  const double mu = material->friction;
  double dt = material->timeStep;
  frictionOn = zolt::isNonZero(mu);
  // The mean runs over n / 3 unknowns whatever dim is.
  frictionRate = (mu - damping) * rho / dt;
  // n / 3 is integer division: for n = 300 the offset is the summed change times frictionRate /
  // 100, even with dim 2.
  frictionFactor = frictionRate / (n / 3);

  switch (static_cast<IntegrationScheme>(scheme)) {
    case IntegrationScheme::Euler:
    case IntegrationScheme::EulerLump: {
      if (scheme == static_cast<int>(IntegrationScheme::Euler))
        std::cout << "Initialize Euler time integration scheme ...." << std::endl;
      else
        std::cout << "Initialize Euler time integration scheme with lumped mass matrix ..."
                  << std::endl;
      // Centred Euler: with rho 1, dt 0.1 and no damping, c = 100, c0 = 200 and c1 = -100, so the
      // history is 100 (2 x - xPrev) against K + 100 M.
      const double c = rho / (dt * dt) + rho * damping / (2.0 * dt);
      addMass(K, c);
      inertia = c;
      c0 = 2.0 * rho / (dt * dt);
      c1 = rho * damping / (2.0 * dt) - rho / (dt * dt);
      break;
    }
    case IntegrationScheme::Newmark:
    case IntegrationScheme::NewmarkLump: {
      if (scheme == static_cast<int>(IntegrationScheme::Newmark))
        std::cout << "Initialize Newmark time integration scheme ...." << std::endl;
      else
        std::cout << "Initialize Newmark time integration scheme with lumped mass matrix ...."
                  << std::endl;
      velocity = std::make_unique<Vector<double>>(n);
      acceleration = std::make_unique<Vector<double>>(n);
      previousAcceleration = std::make_unique<Vector<double>>(n);
      // With beta 1.2 and gamma 1 the step matrix is K + c M; a0..a7 drive the acceleration and
      // velocity updates of newmarkRightSide.
      const double c = rho / (beta * dt * dt) + rho * damping * gamma / (beta * dt);
      addMass(K, c);
      inertia = c;
      c0 = c;
      cv = rho / (beta * dt) + rho * damping * (gamma / beta - 1.0);
      ca = rho * (0.5 - beta) / beta + rho * damping * dt * (0.5 * gamma / beta - 1.0);
      a0 = 1.0 / (beta * dt * dt);
      a2 = 1.0 / (beta * dt);
      a3 = (0.5 - beta) / beta;
      a6 = (1.0 - gamma) * dt;
      a7 = gamma * dt;
      break;
    }
    case IntegrationScheme::Explizit: {
      std::cout << "Initialize explizit Euler time integration scheme with lumped mass matrix ..."
                << std::endl;
      // The stored step becomes a fifth of the configured one and is written back to the material,
      // so later readers of timeStep see it; dt 0.1 becomes 0.02.
      const double configured = dt;
      dt *= 0.2;
      material->timeStep = dt;
      c0 = 2.0 * rho / (dt * dt);
      c1 = rho * damping / (2.0 * dt) - rho / (dt * dt);
      // a0 is the negative reciprocal of the explicit inertia coefficient, so explicitUpdate can
      // multiply by it. No mass is added to K, which stays the plain stiffness the update needs.
      a0 = -1.0 / (rho / (dt * dt) + rho * damping / (2.0 * dt));
      implicit = false;
      // The limit is only reported: construction goes on even above it.
      const double limit = explicitStepLimit(K, *lumpedMass, rho);
      if (dt > limit)
        std::cerr << "[TimeIntegration, TimeIntegration] Warning: the explicit scheme steps " << dt
                  << " (a fifth of the time step " << configured << "), above its stability limit "
                  << limit << ": the motion grows without bound (time steps below " << limit / 0.2
                  << " are stable)" << std::endl;
      break;
    }
    // Static and None add nothing to K, so inertia stays 0 and the per-step coefficients stay 0.
    default:  // static, or no scheme: K stays as it is
      break;
  }
}

TimeIntegration::~TimeIntegration() = default;

void TimeIntegration::addMass(Matrix<double>& K, double c) const {
  if (isLumped(scheme))
    K.addDiag(*lumpedMass, c);
  else
    K.addScaled(*M, c);
}

bool TimeIntegration::lumped() const { return isLumped(scheme); }

// The vectors are cleared first, so any early return leaves frictionPiece empty and calcRightSide
// falls back to one offset for the whole model.
void TimeIntegration::setPieces(const std::vector<int>& piece, int pieces) {
  frictionPiece.clear();
  pieceFactor.clear();
  pieceOffset.clear();
  if (pieces < 2 || piece.size() * dim != static_cast<size_t>(x->n)) return;
  std::vector<int> blocks(pieces, 0);
  for (int p : piece) {
    if (p < 0 || p >= pieces) return;
    ++blocks[p];
  }
  for (int p = 0; p < pieces; ++p)
    pieceFactor.push_back(frictionRate / std::max(blocks[p] * dim / 3, 1));
  frictionPiece = piece;
  // dim offsets per piece, indexed by piece * dim + axis.
  pieceOffset.assign(static_cast<size_t>(pieces) * dim, 0.0);
}

// Accepts indices 0 to 5. None (6) is refused, since it is never stepped.
bool TimeIntegration::checkScheme(int s) {
  if (s >= static_cast<int>(IntegrationScheme::Euler) &&
      s <= static_cast<int>(IntegrationScheme::Explizit))
    return true;
  std::cout << "[TimeIntegration, checkScheme] Error: Unknown integration scheme " << s
            << " (0 to 5 are defined)!" << std::endl;
  return false;
}

// Friction f adds -(f - d) rho (u_n - u_n-1) / dt to the right-hand side,
// d being the damping; on a free body's mean motion (no stiffness) each
// scheme then becomes a linear recurrence in F = (f - d) dt whose root
// leaves the unit circle through -1 at:
//   Euler pair:   (1 + d dt / 2) v' = (1 - d dt / 2 - F) v, so F = 2;
//   Newmark pair: F = (2 + d dt) / (4 beta - 2) (gamma 1);
//   explicit:     as Euler on its step 0.2 dt, so F = 2 / 0.04 = 50.
// Stiffness only moves the roots inwards.
double TimeIntegration::maxFriction(int scheme, double damping, double dt) {
  // With dt 0.01 and no damping the limits are 200 (Euler), 2 / 0.028 ≈ 71.4 (Newmark, 4 * 1.2 - 2
  // = 2.8) and 5000 (explicit).
  switch (static_cast<IntegrationScheme>(scheme)) {
    case IntegrationScheme::Euler:
    case IntegrationScheme::EulerLump:
      return damping + 2.0 / dt;
    case IntegrationScheme::Newmark:
    case IntegrationScheme::NewmarkLump:
      return damping + (2.0 + damping * dt) / ((4.0 * kBeta - 2.0) * dt);
    case IntegrationScheme::Explizit:
      return damping + 50.0 / dt;
    default:
      return std::numeric_limits<double>::infinity();
  }
}

double TimeIntegration::explicitStepLimit(const Matrix<double>& K, const Vector<double>& lumpedMass,
                                          double density) {
  // A zero, negative or NaN estimate means no positive mode, so there is no limit. With density
  // 1000 and lambda 1e7 the limit is 2 sqrt(1e-4) = 0.02.
  const double lambda = largestMassEigenvalue(K, lumpedMass);
  if (!(lambda > 0.0)) return std::numeric_limits<double>::infinity();
  return 2.0 * std::sqrt(density / lambda);
}

namespace {

// Eigenvalues below x of the symmetric tridiagonal matrix (a, b), b[i]
// coupling i and i + 1 (Sturm count of the LDL^T pivots).
int countBelow(const std::vector<double>& a, const std::vector<double>& b, double x) {
  // d starts at 1 so that the first pivot is just a[0] - x. Each negative pivot is one eigenvalue
  // below x.
  int below = 0;
  double d = 1.0;
  for (size_t i = 0; i < a.size(); ++i) {
    d = a[i] - x - (i > 0 ? b[i - 1] * b[i - 1] / d : 0.0);
    // A zero pivot would divide by zero on the next row, so it is replaced by a tiny negative one.
    if (!zolt::isNonZero(d)) d = -1e-300;  // x is an eigenvalue: counted below
    if (d < 0.0) ++below;
  }
  return below;
}

// The largest eigenvalue of that matrix, by bisection between the
// Gershgorin bounds.
double largestTridiagonal(const std::vector<double>& a, const std::vector<double>& b) {
  // Every eigenvalue lies in some interval a_i ± (|b_i-1| + |b_i|); lo and hi span all of them.
  // With an empty a both stay 0, which is returned.
  double lo = 0.0, hi = 0.0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double r = (i > 0 ? std::abs(b[i - 1]) : 0.0) + (i < b.size() ? std::abs(b[i]) : 0.0);
    lo = i == 0 ? a[i] - r : std::min(lo, a[i] - r);
    hi = i == 0 ? a[i] + r : std::max(hi, a[i] + r);
  }
  const int n = static_cast<int>(a.size());
  for (int k = 0; k < 200 && hi - lo > 1e-14 * std::max(std::abs(lo), std::abs(hi)); ++k) {
    const double mid = 0.5 * (lo + hi);
    // When all n eigenvalues lie below mid, so does the largest, and hi moves down. hi thus stays
    // an upper end within the relative tolerance of 1e-14 or 200 halvings.
    if (countBelow(a, b, mid) == n)
      hi = mid;
    else
      lo = mid;
  }
  return hi;
}

}  // namespace

double TimeIntegration::largestMassEigenvalue(const Matrix<double>& K,
                                              const Vector<double>& lumpedMass) {
  const int n = lumpedMass.n;
  constexpr int kMaxSteps = 120;
  // A zero scale drops a massless unknown from both the product input v and its output w.
  std::vector<double> scale(static_cast<size_t>(n), 0.0);  // m^-1/2, 0 without mass
  Vector<double> q(n), previous(n), v(n), w(n);
  double length = 0.0;
  // A fixed start with a share of every mode: entries of pseudo-random size
  // and sign.
  uint32_t seed = 12345u;
  for (int i = 0; i < n; ++i) {
    const double m = lumpedMass.data[i];
    if (!(m > 0.0)) continue;
    scale[static_cast<size_t>(i)] = 1.0 / std::sqrt(m);
    seed = seed * 1664525u + 1013904223u;
    // The top 24 bits of the linear congruential seed, scaled into [-0.5, 0.5).
    q.data[i] = (seed >> 8) * (1.0 / 16777216.0) - 0.5;
    length += q.data[i] * q.data[i];
  }
  // No unknown has mass; explicitStepLimit turns this 0 into an infinite limit.
  if (!(length > 0.0)) return 0.0;
  for (int i = 0; i < n; ++i) q.data[i] /= std::sqrt(length);

  std::vector<double> alpha, beta;
  double top = 0.0;
  // Lanczos three-term recurrence: w = S K S q_j - beta_j-1 q_j-1 - alpha_j q_j with S =
  // diag(scale). alpha and beta form the tridiagonal whose top eigenvalue estimates lambda. It
  // runs at most min(n, 120) steps.
  for (int j = 0; j < std::min(n, kMaxSteps); ++j) {
    for (int i = 0; i < n; ++i) v.data[i] = scale[static_cast<size_t>(i)] * q.data[i];
    K.mult(v, w);
    double a = 0.0;
    for (int i = 0; i < n; ++i) {
      w.data[i] *= scale[static_cast<size_t>(i)];
      if (j > 0) w.data[i] -= beta.back() * previous.data[i];
      a += w.data[i] * q.data[i];
    }
    double b = 0.0;
    for (int i = 0; i < n; ++i) {
      w.data[i] -= a * q.data[i];
      b += w.data[i] * w.data[i];
    }
    b = std::sqrt(b);
    alpha.push_back(a);
    // A vanishing or non-finite residual means the Krylov space is exhausted. Otherwise the
    // estimate is checked only every tenth step, against the one ten steps earlier.
    const bool done = !(b > 1e-12 * std::abs(a)) || !std::isfinite(b);
    if (done || (j + 1) % 10 == 0) {
      const double next = largestTridiagonal(alpha, beta);
      const bool settled = std::abs(next - top) <= 1e-5 * std::abs(next);
      top = next;
      if (done || settled) break;
    }
    // Reached only when not done, so b > 0 and the division below is defined.
    beta.push_back(b);
    for (int i = 0; i < n; ++i) {
      previous.data[i] = q.data[i];
      q.data[i] = w.data[i] / b;
    }
  }
  // After a break beta already has one entry fewer than alpha. Only when the loop runs out of
  // steps does its last coupling have to be dropped.
  beta.resize(alpha.size() - 1);
  // Covers the steps taken since the last check.
  return std::max(top, largestTridiagonal(alpha, beta));
}

TimeIntegration* TimeIntegration::create(int s, PackedMatrix<double>* mass, Vector<double>* lumped,
                                         Matrix<double>& K, Vector<double>* xv, Vector<double>* bv,
                                         MaterialProperties* mat, uint8_t d) {
  if (!checkScheme(s)) return nullptr;
  return new TimeIntegration(s, mass, lumped, K, xv, bv, mat, d);
}

void TimeIntegration::calcRightSide(bool useForces, const Vector<double>& forces) {
  const int n = x->n;
  const double* X = x->data;
  double* P = xPrev->data;
  const double* f = useForces ? forces.data : nullptr;

  // Each axis offset is frictionFactor times the summed change of that axis over all unknowns
  // since the previous step.
  if (frictionOn && frictionPiece.empty()) {
    for (int k = 0; k < dim; ++k) frictionOffset[k] = 0.0;
    for (int i = 0; i < n; ++i) frictionOffset[i % dim] += X[i] - P[i];
    for (int k = 0; k < dim; ++k) frictionOffset[k] *= frictionFactor;
  } else if (frictionOn) {
    std::fill(pieceOffset.begin(), pieceOffset.end(), 0.0);
    // Unknown i lies in block i / dim; its offset slot is that block's piece times dim plus its
    // axis.
    for (int i = 0; i < n; ++i) pieceOffset[frictionPiece[i / dim] * dim + i % dim] += X[i] - P[i];
    for (size_t q = 0; q < pieceOffset.size(); ++q) pieceOffset[q] *= pieceFactor[q / dim];
  }
  // A pushed unknown enters the step without a displacement history.
  if (useForces)
    for (int i = 0; i < n; ++i)
      if (zolt::isNonZero(f[i])) P[i] = X[i];

  // The explicit scheme shares the Euler history. Static only zeroes b and does not advance xPrev,
  // and any other index leaves b untouched.
  switch (static_cast<IntegrationScheme>(scheme)) {
    case IntegrationScheme::Euler:
    case IntegrationScheme::EulerLump:
    case IntegrationScheme::Explizit:
      eulerRightSide(useForces, f);
      break;
    case IntegrationScheme::Newmark:
    case IntegrationScheme::NewmarkLump:
      newmarkRightSide(useForces, f);
      break;
    case IntegrationScheme::Static:
      std::fill(b->data, b->data + b->n, 0.0);
      break;
    default:
      break;
  }
}

// xPrev is read and overwritten index by index, so it can serve as the work vector. Only Euler
// uses the consistent mass; EulerLump and Explizit use the lumped masses.
void TimeIntegration::eulerRightSide(bool useForces, const double* f) {
  const int n = x->n;
  const double* X = x->data;
  double* w = xPrev->data;
  const bool oneOffset = frictionOn && frictionPiece.empty();
  for (int i = 0; i < n; ++i) {
    double v = c1 * w[i] + c0 * X[i];
    if (useForces) v += c0 * f[i];
    if (oneOffset) v -= frictionOffset[i % dim];
    w[i] = v;
  }
  subtractPieceOffsets();
  finishRightSide(scheme == static_cast<int>(IntegrationScheme::Euler));
}

// The old acceleration is saved before the new one is formed from the displacement change. The
// velocity update needs both, and the history uses the updated velocity and acceleration.
void TimeIntegration::newmarkRightSide(bool useForces, const double* f) {
  const int n = x->n;
  const double* X = x->data;
  double* w = xPrev->data;
  double* v = velocity->data;
  double* a = acceleration->data;
  double* aPrev = previousAcceleration->data;
  const bool oneOffset = frictionOn && frictionPiece.empty();
  for (int i = 0; i < n; ++i) {
    aPrev[i] = a[i];
    double ai = a0 * (X[i] - w[i]) - a2 * v[i] - a3 * aPrev[i];
    if (useForces) ai += a0 * f[i];
    a[i] = ai;
    v[i] += a6 * aPrev[i] + a7 * ai;
    double wi = c0 * X[i] + cv * v[i] + ca * ai;
    if (useForces) wi += c0 * f[i];
    if (oneOffset) wi -= frictionOffset[i % dim];
    w[i] = wi;
  }
  subtractPieceOffsets();
  finishRightSide(scheme == static_cast<int>(IntegrationScheme::Newmark));
}

void TimeIntegration::subtractPieceOffsets() {
  if (!frictionOn || frictionPiece.empty()) return;
  double* w = xPrev->data;
  for (int i = 0; i < x->n; ++i) w[i] -= pieceOffset[frictionPiece[i / dim] * dim + i % dim];
}

// x is copied only after b is formed, so the next call sees this step's starting displacement as
// xPrev.
void TimeIntegration::finishRightSide(bool consistent) {
  const int n = x->n;
  if (consistent) {
    M->mult(*xPrev, *b);
  } else {
    const double* m = lumpedMass->data;
    for (int i = 0; i < n; ++i) b->data[i] = xPrev->data[i] * m[i];
  }
  std::copy(x->data, x->data + n, xPrev->data);
}

// xPrev holds the step's starting displacement (copied by finishRightSide), and x first receives K
// xPrev. Since a0 is negative, (K xPrev - b) a0 / m equals (b - K xPrev) / (c m).
void TimeIntegration::explicitUpdate(const Matrix<double>& K) {
  K.mult(*xPrev, *x);
  const int n = x->n;
  double* X = x->data;
  const double* m = lumpedMass->data;
  for (int i = 0; i < n; ++i)
    X[i] = zolt::isNonZero(m[i]) ? (X[i] - b->data[i]) * a0 / m[i] : xPrev->data[i];
}

// c0 differs by scheme: 2 rho / dt^2 for Euler and the explicit step, and the inertia multiple c
// for Newmark. The explicit scheme therefore uses its shortened step.
void TimeIntegration::forceToLoad(const Vector<double>& f, Vector<double>& y) const {
  const int n = y.n;
  switch (static_cast<IntegrationScheme>(scheme)) {
    case IntegrationScheme::Euler:
    case IntegrationScheme::Newmark:
      M->mult(f, y);
      for (int i = 0; i < n; ++i) y.data[i] *= c0;
      break;
    case IntegrationScheme::EulerLump:
    case IntegrationScheme::NewmarkLump:
    case IntegrationScheme::Explizit:
      for (int i = 0; i < n; ++i) y.data[i] = f.data[i] * lumpedMass->data[i] * c0;
      break;
    default:
      std::fill(y.data, y.data + n, 0.0);
      break;
  }
}
