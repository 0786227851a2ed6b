// The scale move in the dense sampler (the project's entry RunDiallelDense): after each
// iteration's draws, every sampled group g is rescaled, beta_g -> c beta_g and tau_g ->
// c^2 tau_g, with c from its conditional (variance/scale_move.h). The dense loop keeps the
// weighted statistics X'WX, X'Wy of the current responses and design rows (after the weight
// update, the sex replay and the imputation of the iteration), so the move's terms come from them
// at O(p^2) a move of all groups; under Student-t noise the log-likelihood of the iteration is
// moved with the residuals, O(n p).
#include "RDiallel/sampler.h"
#include "variance/conditionals.h"

namespace corvane {

namespace {

// r = y - X beta.
void residuals(const SamplerRun& run, double* r) {
  int n = run.nObs, p = run.nBeta, one = 1;
  const double minusOne = -1.0, plusOne = 1.0;
  F77_CALL(dcopy)(&n, REAL(run.sY), &one, r, &one);
  F77_CALL(dgemv)("N", &n, &p, &minusOne, REAL(run.sX), &n, REAL(run.sBeta), &one, &plusOne, r,
                  &one FCONE);
}

}  // namespace

void PrepareScaleMove(SamplerRun& run, SEXP sScaleMove) {
  if (!holdsNumber(sScaleMove))
    Rf_error("sScaleMove must be NULL or a number (0 off, 1 on)");
  const int on = elementAsInt(sScaleMove, 0);
  if (on == NA_INTEGER || (on != 0 && on != 1))
    Rf_error("sScaleMove must be NULL or a number (0 off, 1 on)");
  if (on == 0 || run.ntau == 0) return;
  if (run.fixedPoint != R_NilValue)
    Rf_error("sScaleMove: the scale move samples; it cannot run in fixed-point mode (OldBeta "
             "given)");
  if (run.crossModel != 0)
    Rf_error("sScaleMove: the scale move needs sCrossModel 0 (every prior variance a group's)");

  const int p = run.nBeta, ntau = run.ntau;
  const int L = lengthOf(run.sTauFixed);
  const int rows = rowsOf(run.sDpBeta), cols = colsOf(run.sDpBeta);
  if (rows != p || cols != L + ntau)
    Rf_error("sScaleMove: sDpBeta must be %d x %d for the move", p, L + ntau);
  ScaleMoveWork* m = reinterpret_cast<ScaleMoveWork*>(R_alloc(1, sizeof(ScaleMoveWork)));
  *m = ScaleMoveWork();
  int* classOf = reinterpret_cast<int*>(R_alloc(p, sizeof(int)));
  for (int j = 0; j < p; ++j) {
    classOf[j] = 0;
    int memberships = 0;
    for (int g = 0; g < cols; ++g) {
      const int v = elementAsInt(run.sDpBeta, j + static_cast<R_xlen_t>(g) * rows);
      if (v == 0) continue;
      ++memberships;
      if (g >= L) classOf[j] = g - L + 1;
    }
    if (classOf[j] > 0 && memberships > 1)
      Rf_error("sScaleMove: coefficient %d of a sampled group belongs to %d groups; the move "
               "needs each in one", j + 1, memberships);
  }
  int* members = reinterpret_cast<int*>(R_alloc(ntau, sizeof(int)));
  int* memberStart = reinterpret_cast<int*>(R_alloc(ntau + 1, sizeof(int)));
  int* member = reinterpret_cast<int*>(R_alloc(p, sizeof(int)));
  ListScaleClasses(p, ntau, classOf, members, memberStart, member);
  m->classes.count = ntau;
  m->classes.classOf = classOf;
  m->classes.members = members;
  m->classes.memberStart = memberStart;
  m->classes.member = member;
  m->classes.shape = REAL(run.dftau);
  m->classes.scale = REAL(run.mtau);
  m->powerShift = XLENGTH(sScaleMove) >= 2 ? elementAsInt(sScaleMove, 1) : 0;
  if (m->powerShift == NA_INTEGER) Rf_error("sScaleMove[2] must be a whole number");
  m->statistics = reinterpret_cast<double*>(R_alloc(p, sizeof(double)));
  if (run.tNoise) {
    m->residuals = reinterpret_cast<double*>(R_alloc(run.nObs, sizeof(double)));
    m->moved = reinterpret_cast<double*>(R_alloc(run.nObs, sizeof(double)));
  }
  run.scaleMove = m;
}

int ApplyScaleMove(SamplerRun& run) {
  ScaleMoveWork& m = *run.scaleMove;
  const double sigmaSq = REAL(run.sSigma)[0];
  if (run.tNoise) residuals(run, m.residuals);
  const double change =
      MoveScalesByStatistics(run.nBeta, REAL(run.sXtX), REAL(run.sXtY), m.classes, REAL(run.sBeta),
                          REAL(run.stau), sigmaSq, m.statistics, m.powerShift);
  double* loglik = REAL(run.sLikelihood);
  if (!run.tNoise) {
    loglik[0] += gaussianResidualTerm(change, sigmaSq);
  } else {
    // The t log-likelihood's change, from the residuals before and after the move.
    residuals(run, m.moved);
    double delta = 0.0;
    for (int i = 0; i < run.nObs; ++i) {
      const double before = m.residuals[i] * m.residuals[i] / sigmaSq;
      const double after = m.moved[i] * m.moved[i] / sigmaSq;
      delta += studentLogDensityChange(before, after, run.tDegrees);
    }
    loglik[0] += delta;
  }
  const double* beta = REAL(run.sBeta);
  const double* tau = REAL(run.stau);
  for (int g = 0; g < run.ntau; ++g)
    if (!(tau[g] > 0.0) || !R_FINITE(tau[g])) {
      Rprintf("ScaleMove: group %d has the variance %f after the move\n", g + 1, tau[g]);
      R_FlushConsole();
      return -1;
    }
  for (int j = 0; j < run.nBeta; ++j)
    if (!R_FINITE(beta[j])) {
      Rprintf("ScaleMove: coefficient %d is not finite after the move\n", j + 1);
      R_FlushConsole();
      return -1;
    }
  return 1;
}

}  // namespace corvane
