// Fast forms of the regression core's per-iteration kernels.
//
// The conjugate draw of the coefficients needs, per iteration, only the Cholesky factor L of the
// posterior precision Q = L L': the mean Q^-1 X'Y and the noise sigma L^-T z follow from two
// triangular solves, beta = L^-T (L^-1 X'Y + sigma z). The explicit inverses L^-1 and Q^-1 that
// the standard draw leaves in its two work matrices are therefore not formed each iteration: the
// factor of the last successful draw is kept in one of the two work matrices (they take turns,
// so that the previous factor survives a failed factorisation) and FillDrawInverses turns it
// into the inverses once, when the run ends. Between draws and fills the work matrices hold the
// factor and scratch; after the fill they hold exactly what the standard draw leaves.
//
// The weighted cross products X'WX are formed by one symmetric rank-k update (dsyrk) of a
// sqrt(w)-scaled copy of X kept in a work buffer that the caller allocates once per run.
#ifndef CORVANE_FAST_DRAW_H
#define CORVANE_FAST_DRAW_H

#include "views.h"

namespace corvane {

// Which work matrix holds the Cholesky factor of the last fast draw whose inverses are not yet
// formed (held), and its order (n). Kept by the caller for the whole run; starts as {0, 0}.
struct FastDrawState {
  int held = 0;  // kNoFactorHeld, kFactorInOutiChol or kFactorInI
  int n = 0;     // order of the held factor
  int ld = 0;    // leading dimension of the work matrices (0: n)
};
enum : int { kNoFactorHeld = 0, kFactorInOutiChol = 1, kFactorInI = 2 };

// The standard-form coefficient draw (same random numbers, console messages, results in beta
// and status as DrawCoefficients) without forming the inverses: on success the factor is left
// in outiChol or inv as recorded in *state, and FillDrawInverses must be called before
// outiChol and inv are read. On a failed factorisation, for an empty model and when the views
// do not have the fast form's shapes, the pending inverses are filled first and the call is
// handed to DrawCoefficients, so that every outcome (messages, diagonal fallback, the contents
// of outiChol and inv) is that of the standard draw.
int FastDrawCoefficients(ConstMatrix Q, ConstDoubleVec XtY, ConstDoubleVec sigmaSq,
                         Matrix outiChol, Matrix inv, DoubleVec beta, FastDrawState* state);

// The blocked-form coefficient draw (same random numbers, messages, results and status as
// DrawCoefficientsBlocked) with one blocked factorisation and three triangular products per
// block. The inverses of the blocks before the last two are never formed; those of the last
// block (and of the one before it, where the last block is shorter and leaves part of the block
// matrices as the block before wrote them) are formed at the end of the sweep, so that
// miniOutiChol and miniI hold on return what the blocked draw leaves and *state holds no
// factor. A failed block factorisation falls back as the blocked draw does; a single block
// (B >= nBeta) and block matrices of another order than B are handed to the blocked draw.
int FastDrawCoefficientsBlocked(ConstMatrix XtX, ConstMatrix Q, ConstDoubleVec XtY,
                                ConstDoubleVec sigmaSq, DoubleVec resid, Matrix miniOutiChol,
                                Matrix miniI, DoubleVec beta, CountCell blockLen,
                                CountCell blockStart, FastDrawState* state);

// Forms the inverses of the held factor: the lower triangle of outiChol receives L^-1, that of
// inv receives Q^-1, and both strict upper triangles the strict upper triangle of the Q that was
// factorised, as the standard draw leaves them. Nothing happens when no factor is held. Returns
// 0 on success (also when nothing was held), -1 when the buffers no longer have the size of
// the held factor (they are then left alone), else the LAPACK status. Clears *state. Allocates
// nothing and raises no R error, so that it may run in clean-up code.
int FillDrawInverses(DoubleVec outiChol, DoubleVec inv, FastDrawState* state);

// WeightedCrossProducts with the same results (XtX both triangles, XtY, sumYSq, and fW left
// holding the weighted last column), computing X'WX with dsyrk on sqrt(w)-scaled rows of X
// written into scaledX (at least rows x columns of X elements, allocated once by the caller).
// Falls back to WeightedCrossProducts when scaledX is too short (or empty), when a weight is
// negative or not a number (its square root is undefined), and for empty or short views.
int FastWeightedCrossProducts(ConstDoubleVec y, ConstMatrix X, ConstDoubleVec w, DoubleVec fW,
                              DoubleVec XtY, DoubleVec XtX, DoubleVec sumYSq,
                              DoubleVec scaledX);

// Copies the strict lower triangle of the n x n column-major matrix a into its strict upper
// triangle, so that a is symmetric; in tiles, so that both sides of a large matrix stay in cache.
void MirrorLowerTriangle(double* a, int n);

}  // namespace corvane

#endif
