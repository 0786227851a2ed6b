// The data-augmentation stages on R objects: the checks of ImputeMissingY and ReplayGender
// (R errors naming the argument, raised before anything is drawn or written), the imputation's
// console report, and the stages of those names, each its checks followed by the stage on
// views (augmentation/).
#include "RDiallel/stages.h"

#include "augmentation/augmentation.h"

namespace corvane {

namespace {

// A censoring bound is present when it is a numeric vector with at least one element.
bool boundPresent(SEXP bound) { return TYPEOF(bound) == REALSXP && XLENGTH(bound) >= 1; }

// The console report of the stage's start at verbosity above 2: the bounds, the positions and
// the degrees of freedom.
void reportStart(SEXP MissingYIndices, SEXP dfTNoise, SEXP LowCensorBound, SEXP UpCensorBound,
                 int Verbose) {
  // At verbosity 2 or less nothing below runs, including the NULL test on MissingYIndices; a NULL
  // vector is then stopped by ReadImputationInputs with a different message.
  if (Verbose <= 2) return;
  Rprintf("ImputeMissingY: Starting now .\n");
  R_FlushConsole();
  Rprintf("ImputeMissingY we're starting \n");
  if (boundPresent(LowCensorBound))
    Rprintf("LowCensorBound = %f\n", REAL(LowCensorBound)[0]);
  else
    Rprintf("LowCensorBound is NULL!");
  R_FlushConsole();
  if (boundPresent(UpCensorBound))
    Rprintf("UpCensorBound = %f\n", REAL(UpCensorBound)[0]);
  else
    Rprintf("UpCensorBound is NULL!");
  R_FlushConsole();
  Rprintf("MissingYIndices = ");
  R_FlushConsole();
  // This stop comes after the lines above have been printed and flushed, so the console shows how
  // far the report got. It also keeps a NULL from being reported as an empty list of positions.
  if (MissingYIndices == R_NilValue)
    Rf_error("ImputeMissingY: Hey, missingYIndices is null, it don't work!\n");
  // Entries of another type cannot be read; the argument checks report them.
  if (isIntOrReal(MissingYIndices)) {
    R_xlen_t count = XLENGTH(MissingYIndices);
    for (R_xlen_t k = 0; k < count; ++k) {
      // Entries are printed through elementAsInt, so positions stored as doubles appear as
      // integers too.
      Rprintf("%d", elementAsInt(MissingYIndices, k));
      // The separator goes between entries only: three positions 4, 7, 9 print as "4,7,9", and an
      // empty vector prints nothing before the newline.
      if (k + 1 < count) {
        Rprintf(",");
        R_FlushConsole();
      }
    }
  }
  Rprintf("\n");
  R_FlushConsole();
}

// The degrees of freedom when dfTNoise gives them (an integer or a double); any other non-NULL
// object is an argument error, because the form of the draw depends on it. The report of the
// value at verbosity above 2 belongs to the stage's start.
bool readDegrees(SEXP dfTNoise, double* df) {
  // The type is settled before the length and the first element are read; Rf_error does not
  // return, so the code below sees only NULL, integer or double.
  if (dfTNoise != R_NilValue && !isIntOrReal(dfTNoise))
    Rf_error("Error, ImputeMissingY, dfTNoise must be NULL or numeric, not %s",
             Rf_type2char(TYPEOF(dfTNoise)));
  // A zero-length numeric vector counts as not given, like NULL, and *df is then 0.0. The caller
  // can therefore read *df whatever the result.
  const bool given = dfTNoise != R_NilValue && XLENGTH(dfTNoise) >= 1;
  *df = given ? elementAsDouble(dfTNoise, 0) : 0.0;
  // True means only that a value was supplied: dfTNoise = 0 or -1 also returns true, and
  // ReadImputationInputs applies the test for a positive value itself.
  return given;
}

// readDegrees stands on the left of the && so that its type check runs at every verbosity.
// Swapping the operands would let a wrongly typed dfTNoise pass this point at low verbosity.
void reportDegrees(SEXP dfTNoise, int Verbose) {
  double df;
  if (readDegrees(dfTNoise, &df) && Verbose > 2) {
    Rprintf("ImputeY:  Well dfTNoise = %f\n", df);
    R_FlushConsole();
  }
}

// The lists of observations and codes, the design and the response.
void checkListsAndDesign(SEXP sY, SEXP AllX, SEXP ListUnknownGender, SEXP ImputedGender,
                         int iter) {
  // NULL is tested before XLENGTH is applied, here and for ImputedGender below. The console line
  // is flushed before Rf_error because that call leaves the function at once.
  if (ListUnknownGender == R_NilValue || XLENGTH(ListUnknownGender) == 0) {
    Rprintf("ReplayGender: Error, ListUnknownGender is NULL \n");
    R_FlushConsole();
    Rf_error("ReplayGender: Give ListUnknownGender");
  }
  // The codes are parallel to the list: code k belongs to the observation at entry k. Three listed
  // observations with two codes are refused here, so later loops can use one index for both
  // vectors.
  if (ImputedGender == R_NilValue || XLENGTH(ImputedGender) == 0 ||
      XLENGTH(ImputedGender) != XLENGTH(ListUnknownGender)) {
    Rprintf("ReplayGender: Error, ImputedGender is wrong \n");
    R_FlushConsole();
    Rf_error("ReplayGender: Give ImputedGender");
  }
  if (!isIntOrReal(ListUnknownGender))
    Rf_error("ReplayGender: ListUnknownGender must be an integer or numeric vector, not %s",
             Rf_type2char(TYPEOF(ListUnknownGender)));
  if (!isIntOrReal(ImputedGender))
    Rf_error("ReplayGender: ImputedGender must be an integer or numeric vector, not %s",
             Rf_type2char(TYPEOF(ImputedGender)));

  // The consistency pass reads the sex column at every listed position: AllX must be a numeric
  // matrix with a sex column, and its rows must be the observations of sY.
  if (!hasMatrixDim(AllX)) Rf_error("ReplayGender: Error iter = %d, DimX is NULL! \n", iter);
  // The dimensions can be read now that hasMatrixDim has passed; the checks that follow in
  // checkStatisticsAndPrior rely on this and read them again without testing.
  const int n = rowsOf(AllX);
  const int p = colsOf(AllX);
  // The product is formed in R_xlen_t because two valid int dimensions can overflow an int: 50000
  // x 50000 is 2.5e9, above the limit of about 2.1e9.
  if (TYPEOF(AllX) != REALSXP || static_cast<R_xlen_t>(n) * p != XLENGTH(AllX))
    Rf_error("ReplayGender: AllX must be a numeric matrix whose dim matches its length");
  // Columns are counted from 0 here, so column 1 is the second one and a matrix with p = 1 does
  // not have it.
  if (p < 2) Rf_error("ReplayGender: AllX has %d column(s), it needs the sex column 1", p);
  if (TYPEOF(sY) != REALSXP || XLENGTH(sY) != n)
    Rf_error("ReplayGender: sY must be a numeric vector with one element per row of AllX (%d)",
             n);
}

// Dimensions and the remaining arguments, then the prior: a prior probability outside [0, 1]
// has no log-odds and is refused before anything changes.
void checkStatisticsAndPrior(SEXP AllX, SEXP GXX, SEXP ListUnknownGender, SEXP sGenderPrior,
                             SEXP OnSigma, SEXP OnBeta, SEXP sXtX, SEXP sXtY, int iter) {
  // AllX and ListUnknownGender have already passed checkListsAndDesign, which must run first; here
  // they only supply the sizes n, p and numUnknowns that the other arguments are measured against.
  const int n = rowsOf(AllX);
  const int p = colsOf(AllX);
  const int numUnknowns = lengthOf(ListUnknownGender);
  if (!hasMatrixDim(GXX)) Rf_error("ReplayGender: iter = %d, Supply Dimensions to GXX!", iter);
  // GXX holds one row per listed observation and p columns. The column count is compared here, the
  // row count further down, and the total length and type last, before any element of it may be
  // used.
  if (colsOf(GXX) != p)
    Rf_error("ReplayGender: Error, GXX does not have p=%d as wide dimension! instead %d", p,
             colsOf(GXX));
  if (!hasMatrixDim(sXtX) || TYPEOF(sXtX) != REALSXP)
    Rf_error("ReplayGender: sXtX must be a numeric matrix");
  // Only the shape is compared: the two dimensions must be equal, and the next test ties them to
  // p. The entries themselves are not examined for symmetry.
  if (rowsOf(sXtX) != colsOf(sXtX))
    Rf_error("Error, sXtX is not symmetric! %d,%d", rowsOf(sXtX), colsOf(sXtX));
  if (rowsOf(sXtX) != p)
    Rf_error("Error, AllX has a different p = %d, but sXtX is %d,%d", p, rowsOf(sXtX),
             rowsOf(sXtX));
  if (TYPEOF(OnBeta) != REALSXP || XLENGTH(OnBeta) != p)
    Rf_error("ReplayGender: iter = %d, Give Decent OnBeta", iter);
  if (rowsOf(GXX) != numUnknowns)
    Rf_error("ReplayGender: DimGXX[%d,%d] and NumUnknowns[%d] disagree!", rowsOf(GXX),
             colsOf(GXX), numUnknowns);
  if (TYPEOF(OnSigma) != REALSXP || XLENGTH(OnSigma) < 1)
    Rf_error("ReplayGender: Error, OnSigma Must be supplied!");
  if (TYPEOF(GXX) != REALSXP || static_cast<R_xlen_t>(numUnknowns) * p != XLENGTH(GXX))
    Rf_error("ReplayGender: GXX must be a numeric matrix whose dim matches its length");
  // A dim that says p x p is not enough; the storage must really hold p * p doubles, again
  // multiplied in R_xlen_t to avoid int overflow.
  if (static_cast<R_xlen_t>(p) * p != XLENGTH(sXtX))
    Rf_error("ReplayGender: sXtX has a dim that does not match its length");
  if (TYPEOF(sXtY) != REALSXP || XLENGTH(sXtY) != p)
    Rf_error("ReplayGender: sXtY must be a numeric vector of p = %d elements", p);
  // A NULL prior is allowed and skips the whole block, so no probability is examined in that case.
  if (sGenderPrior != R_NilValue) {
    if (!isIntOrReal(sGenderPrior))
      Rf_error("ReplayGender: sGenderPrior must be NULL or a numeric vector, not %s",
               Rf_type2char(TYPEOF(sGenderPrior)));
    for (int jj = 0; jj < numUnknowns; ++jj) {
      const int o = elementAsInt(ListUnknownGender, jj);
      // SexPriorIndex chooses which element of the prior serves entry jj, given the prior's layout
      // and the observation number o as stored in the list. A negative index means there is no
      // element to test, so the loop moves on.
      R_xlen_t at = SexPriorIndex(numbersOf(sGenderPrior), numUnknowns, n, jj, o);
      if (at < 0) continue;
      const double q = elementAsDouble(sGenderPrior, at);
      // The condition is written as a negation so that NaN and NA are refused: every comparison
      // with NaN is false, so the inner test fails and the error is raised. The end points 0 and 1
      // pass. The message adds 1 to the index to match R's counting.
      if (!(q >= 0.0 && q <= 1.0))
        Rf_error("ReplayGender: sGenderPrior[%lld] = %f is not a probability in [0, 1]",
                 static_cast<long long>(at) + 1, q);
    }
  }
}

// The design and the lists as views, once the first checks have passed.
SexReplayInputs viewsOf(SEXP sY, SEXP AllX, SEXP GXX, SEXP ListUnknownGender,
                        SEXP ImputedGender, SEXP sGenderPrior, SEXP OnSigma, SEXP sVecOWeights,
                        SEXP OnBeta, SEXP sXtX, SEXP sXtY, SEXP sXtXWeights) {
  // This runs between the two groups of checks, so only AllX, sY, the list and the codes are known
  // to be good at this point. The views point into the R vectors' own memory, so those objects
  // must stay protected while the result is in use.
  SexReplayInputs s;
  s.n = rowsOf(AllX);
  s.p = colsOf(AllX);
  s.numUnknowns = lengthOf(ListUnknownGender);
  s.list = numbersOf(ListUnknownGender);
  s.codes = numbersOf(ImputedGender);
  s.prior = numbersOf(sGenderPrior);
  // REAL needs no type test for these two, because checkListsAndDesign has already insisted on
  // doubles.
  s.X = REAL(AllX);
  s.y = REAL(sY);
  // The statistics have not been checked yet, and REAL on another type would raise R's own error.
  // A wrongly typed argument is passed over here, so that checkStatisticsAndPrior can name it in
  // its message.
  if (TYPEOF(GXX) == REALSXP) s.G = REAL(GXX);
  if (TYPEOF(OnBeta) == REALSXP) s.beta = REAL(OnBeta);
  if (TYPEOF(sXtX) == REALSXP) s.XtX = REAL(sXtX);
  if (TYPEOF(sXtY) == REALSXP) s.XtY = REAL(sXtY);
  if (TYPEOF(OnSigma) == REALSXP) s.sigma = REAL(OnSigma);
  // The length travels with the pointer because no length is enforced here; a vector that is not
  // double leaves both fields as they were initialised.
  if (TYPEOF(sVecOWeights) == REALSXP) {
    s.likelihoodWeights = REAL(sVecOWeights);
    s.numLikelihoodWeights = XLENGTH(sVecOWeights);
  }
  // Product weights are taken only with exactly one element per row of AllX. With n = 100, a
  // vector of 99 is ignored without an error, as is one that is not double.
  if (TYPEOF(sXtXWeights) == REALSXP && XLENGTH(sXtXWeights) == s.n)
    s.productWeights = REAL(sXtXWeights);
  return s;
}

}  // namespace

// Checks everything first and builds the views last, so an argument error leaves the caller's
// objects untouched. The views hold pointers into the R vectors, not copies, and are valid only
// while those vectors stay protected. The range of the positions is not tested here;
// CheckImputeMissingYArguments adds that step.
ImputationInputs ReadImputationInputs(SEXP MissingYIndices, SEXP sY, SEXP sXtY, SEXP sSumYSq,
                                      SEXP sX, SEXP sBeta, SEXP sOnsigma, SEXP dfTNoise,
                                      SEXP sVecOWeights, SEXP LowCensorBound,
                                      SEXP UpCensorBound, int iter, SEXP ImputedYChain) {
  // The column count of sX is read before anything else, so sX must carry a dim attribute.
  if (!hasMatrixDim(sX)) {
    // When dim is missing, a wrong type is reported in preference to it, since that is the more
    // basic fault.
    if (TYPEOF(sX) != REALSXP) Rf_error("Error, ImputeMissingY, X is Not Real!");
    Rf_error("Error, ImputeMissingY, sX has no dim attribute");
  }
  const int n = lengthOf(sY);
  const int p = colsOf(sX);
  double df = 0.0;
  const bool dfGiven = readDegrees(dfTNoise, &df);
  // The t form needs a positive value: NULL, an empty vector and dfTNoise = 0 all give false, and
  // then the weights are neither checked nor used, while dfTNoise = 4 gives true.
  const bool tForm = dfGiven && df > 0.0;

  // Argument checks; nothing has been written yet.
  if (TYPEOF(sSumYSq) != REALSXP)
    Rf_error("Error, ImputeMissingY, sSumYSq is NULL or not Real cannot use!");
  if (TYPEOF(sOnsigma) != REALSXP)
    Rf_error("Error: ImputeMissingY, sOnsigma is a not Real\n");
  // Weights matter only in the t form, where there must be one per element of sY. A NULL vector is
  // shown as length 0 in the message.
  if (tForm && (TYPEOF(sVecOWeights) != REALSXP || XLENGTH(sVecOWeights) != n)) {
    Rprintf("Error: ImputeMissingY, sVecOWeights not of right length!\n");
    Rf_error("length(sVecOWeights) == %d, length(sY) == %d\n",
             sVecOWeights == R_NilValue ? 0 : lengthOf(sVecOWeights), n);
  }
  if (TYPEOF(sY) != REALSXP) Rf_error("Error, ImputeMissingY, Y is not Real!");
  if (TYPEOF(sX) != REALSXP) Rf_error("Error, ImputeMissingY, X is Not Real!");
  if (TYPEOF(sXtY) != REALSXP) Rf_error("Error, ImputeMissingY, XtY is Not Real!");
  if (lengthOf(sXtY) != p)
    Rf_error("Error, ImputeMissingY, dim(X) == (%d,%d), but length sXtY = %d\n", rowsOf(sX), p,
             lengthOf(sXtY));
  if (TYPEOF(sBeta) != REALSXP) Rf_error("Error, sBeta is Not Real!");
  if (MissingYIndices == R_NilValue || !isIntOrReal(MissingYIndices))
    Rf_error("Error, there are no MissingYIndices to make use of!\n");
  // What the reads and writes below need, so that nothing is touched out of bounds.
  if (rowsOf(sX) != n || static_cast<R_xlen_t>(n) * p != XLENGTH(sX))
    Rf_error("Error, ImputeMissingY, sX is %d x %d but sY has %d elements", rowsOf(sX), p, n);
  if (lengthOf(sBeta) != p)
    Rf_error("Error, ImputeMissingY, sBeta has %d elements but sX has %d columns",
             lengthOf(sBeta), p);
  if (XLENGTH(sSumYSq) < 1) Rf_error("Error, ImputeMissingY, sSumYSq is empty");
  if (XLENGTH(sOnsigma) < 1) Rf_error("Error, ImputeMissingY, sOnsigma is empty");
  ImputationInputs in;
  // A chain that is NULL or not double is left out, and iter is then not checked either, as the
  // sign of iter is tested only inside this branch.
  if (TYPEOF(ImputedYChain) == REALSXP) {
    const int chainRows = rowsOf(ImputedYChain);
    const int chainCols = colsOf(ImputedYChain);
    // The row count is tested for being negative before it enters the product, and the product
    // must equal the length, so the view below cannot describe more cells than exist.
    if (chainRows < 0 || static_cast<R_xlen_t>(chainRows) * chainCols != XLENGTH(ImputedYChain))
      Rf_error("Error, ImputeMissingY, ImputedYChain must be a matrix (rows = iterations, "
               "one column per entry of MissingYIndices)");
    if (iter < 0) Rf_error("Error, ImputeMissingY, iter = %d is negative", iter);
    in.chain = {REAL(ImputedYChain), chainRows, chainCols};
  }

  // Just one of the two position views is filled, following the storage type, so the indices are
  // read in place without converting them. The earlier type check leaves only integer and double
  // here.
  if (TYPEOF(MissingYIndices) == INTSXP)
    in.intPositions = {INTEGER(MissingYIndices), XLENGTH(MissingYIndices)};
  else
    in.realPositions = {REAL(MissingYIndices), XLENGTH(MissingYIndices)};
  in.X = {REAL(sX), n, p};
  in.y = {REAL(sY), XLENGTH(sY)};
  in.XtY = {REAL(sXtY), XLENGTH(sXtY)};
  in.sumYSq = {REAL(sSumYSq), XLENGTH(sSumYSq)};
  in.beta = {REAL(sBeta), XLENGTH(sBeta)};
  in.sigma = {REAL(sOnsigma), XLENGTH(sOnsigma)};
  // Without the t form the weights view stays as initialised, even if the caller passed a vector.
  if (tForm) in.weights = {REAL(sVecOWeights), XLENGTH(sVecOWeights)};
  in.hasLow = boundPresent(LowCensorBound);
  in.hasUp = boundPresent(UpCensorBound);
  // Only the first element of a bound is used, so c(0, 5) gives 0. The 0.0 for an absent bound is
  // a filler: hasLow and hasUp must be consulted before lower and upper, because 0 is also a
  // possible bound.
  in.lower = in.hasLow ? REAL(LowCensorBound)[0] : 0.0;
  in.upper = in.hasUp ? REAL(UpCensorBound)[0] : 0.0;
  return in;
}

// For callers that have already run ReadImputationInputs: it reports and draws without checking
// again. The R objects serve the report alone, so they should be the ones that in was built from.
// At verbosity above 2 the report can still stop on a NULL MissingYIndices.
int RunMissingResponseStage(const ImputationInputs& in, SEXP MissingYIndices, SEXP dfTNoise,
                            SEXP LowCensorBound, SEXP UpCensorBound, int iter, int Verbose) {
  reportStart(MissingYIndices, dfTNoise, LowCensorBound, UpCensorBound, Verbose);
  reportDegrees(dfTNoise, Verbose);
  return DrawMissingResponses(in, iter, Verbose);
}


int ImputeMissingY(SEXP MissingYIndices, SEXP sY, SEXP sXtY, SEXP sSumYSq, SEXP sX, SEXP sBeta,
                   SEXP sOnsigma, SEXP dfTNoise, SEXP sVecOWeights, SEXP LowCensorBound,
                   SEXP UpCensorBound, int iter, SEXP ImputedYChain, int Verbose) {
  // The report comes first, as the stage always printed it, then the checks, then the draws.
  // (The checks below repeat the two that the report's reads need, with the same errors.)
  if (!hasMatrixDim(sX)) {
    if (TYPEOF(sX) != REALSXP) Rf_error("Error, ImputeMissingY, X is Not Real!");
    Rf_error("Error, ImputeMissingY, sX has no dim attribute");
  }
  reportStart(MissingYIndices, dfTNoise, LowCensorBound, UpCensorBound, Verbose);
  reportDegrees(dfTNoise, Verbose);
  // All errors of the reader are raised here, after the report and before DrawMissingResponses is
  // entered.
  const ImputationInputs in =
      ReadImputationInputs(MissingYIndices, sY, sXtY, sSumYSq, sX, sBeta, sOnsigma, dfTNoise,
                           sVecOWeights, LowCensorBound, UpCensorBound, iter, ImputedYChain);
  return DrawMissingResponses(in, iter, Verbose);
}

// Runs the same reader as the stage, so both refuse the same arguments, then tests the positions
// and discards the views. The bounds are passed as NULL because the reader raises no error about
// them.
void CheckImputeMissingYArguments(SEXP MissingYIndices, SEXP sY, SEXP sXtY, SEXP sSumYSq,
                                  SEXP sX, SEXP sBeta, SEXP sOnsigma, SEXP dfTNoise,
                                  SEXP sVecOWeights, int iter, SEXP ImputedYChain) {
  CheckImputationPositions(ReadImputationInputs(MissingYIndices, sY, sXtY, sSumYSq, sX, sBeta,
                                                sOnsigma, dfTNoise, sVecOWeights, R_NilValue,
                                                R_NilValue, iter, ImputedYChain));
}

// The order matters: the views need the dimensions confirmed by the first checks, and the
// agreement test needs the views of list, codes and design. The statistics and the prior come
// last, so a disagreement between codes and design is reported before a fault in those.
SexReplayInputs ReadSexReplayInputs(SEXP sY, SEXP AllX, SEXP GXX, SEXP ListUnknownGender,
                                    SEXP ImputedGender, SEXP sGenderPrior, SEXP OnSigma,
                                    SEXP sVecOWeights, SEXP OnBeta, SEXP sXtX, SEXP sXtY,
                                    SEXP sXtXWeights, int iter) {
  checkListsAndDesign(sY, AllX, ListUnknownGender, ImputedGender, iter);
  const SexReplayInputs s = viewsOf(sY, AllX, GXX, ListUnknownGender, ImputedGender,
                                    sGenderPrior, OnSigma, sVecOWeights, OnBeta, sXtX, sXtY,
                                    sXtXWeights);
  CheckSexCodesAgreeWithDesign(s, iter);
  checkStatisticsAndPrior(AllX, GXX, ListUnknownGender, sGenderPrior, OnSigma, OnBeta, sXtX,
                          sXtY, iter);
  return s;
}

// The reader is evaluated as an argument, so any R error leaves before ReplaySexCodes starts and
// nothing has been changed by then.
int ReplayGender(SEXP sY, SEXP AllX, SEXP GXX, SEXP ListUnknownGender, SEXP ImputedGender,
                 SEXP sGenderPrior, SEXP OnSigma, SEXP sVecOWeights, SEXP OnBeta, SEXP sXtX,
                 SEXP sXtY, SEXP sXtXWeights, int iter) {
  return ReplaySexCodes(ReadSexReplayInputs(sY, AllX, GXX, ListUnknownGender, ImputedGender,
                                            sGenderPrior, OnSigma, sVecOWeights, OnBeta, sXtX,
                                            sXtY, sXtXWeights, iter),
                        iter, false);
}

// Performs the reader's checks and drops the result. The two weight vectors are passed as NULL;
// neither has an error test of its own in viewsOf or in the two argument checks.
void CheckReplayGenderArguments(SEXP sY, SEXP AllX, SEXP GXX, SEXP ListUnknownGender,
                                SEXP ImputedGender, SEXP sGenderPrior, SEXP OnSigma,
                                SEXP OnBeta, SEXP sXtX, SEXP sXtY, int iter) {
  ReadSexReplayInputs(sY, AllX, GXX, ListUnknownGender, ImputedGender, sGenderPrior, OnSigma,
                      R_NilValue, OnBeta, sXtX, sXtY, R_NilValue, iter);
}

// Adapts the four R index vectors with numbersOf and calls the overload of the same name that
// takes those views; the argument types select it, so this is not recursion. The double pointers
// and scalars pass through unchanged, and no lengths are checked at this level.
int CrossImpute36(int NumTau, double* pSpare, double* pTau, int Mode, double* pBeta,
                  SEXP sIndexA1, SEXP sIndexA2, SEXP sIndexB1, SEXP sIndexB2, double PriorScale,
                  double PriorShape) {
  return CrossImpute36(NumTau, pSpare, pTau, Mode, pBeta, numbersOf(sIndexA1),
                       numbersOf(sIndexA2), numbersOf(sIndexB1), numbersOf(sIndexB2),
                       PriorScale, PriorShape);
}

// Same adaptation as CrossImpute36; the return value of the overload on views is handed back as it
// is.
int CrossImpute9(int NumTau, double* pSpare, double* pTau, int Mode, double* pBeta,
                 SEXP sIndexA1, SEXP sIndexA2, SEXP sIndexB1, SEXP sIndexB2, double PriorScale,
                 double PriorShape) {
  return CrossImpute9(NumTau, pSpare, pTau, Mode, pBeta, numbersOf(sIndexA1),
                      numbersOf(sIndexA2), numbersOf(sIndexB1), numbersOf(sIndexB2), PriorScale,
                      PriorShape);
}

// Keep the order A1, A2, B1, B2 when editing: the four index arguments share one type, so a swap
// would compile without complaint.
int CrossImpute47(int NumTau, double* pSpare, double* pTau, int Mode, double* pBeta,
                  SEXP sIndexA1, SEXP sIndexA2, SEXP sIndexB1, SEXP sIndexB2, double PriorScale,
                  double PriorShape) {
  return CrossImpute47(NumTau, pSpare, pTau, Mode, pBeta, numbersOf(sIndexA1),
                       numbersOf(sIndexA2), numbersOf(sIndexB1), numbersOf(sIndexB2),
                       PriorScale, PriorShape);
}

}  // namespace corvane
