// Variance components and noise: coefficient groups and the prior/posterior precision, the
// group-variance draw, the noise-variance draw and the Student-t observation weights.
#ifndef CORVANE_VARIANCE_H
#define CORVANE_VARIANCE_H

#include <cstdint>

#include "RDiallel/frame.h"

// The compiled coefficient-group membership of one sampler call.
struct StructDpBeta_t {
  int TotalLen;        // number of memberships, the length of OnList
  int NumRows;         // rows of sDpBeta (coefficients)
  int NumGroups;       // columns of sDpBeta (groups)
  uint16_t* StartX;    // position in OnList of each group's first member
  uint16_t* LenX;      // member count of each group
  uint16_t* OnList;    // 0-based coefficient indices, group after group
};

StructDpBeta_t* MakeStructDpBeta(SEXP sDpBeta);
void deleteStDpBeta(StructDpBeta_t* StDpBeta);
int GetLenX(const StructDpBeta_t* StDpBeta, int group);

int FillMyWantDiag(SEXP MyWantDiag, SEXP stau, SEXP sTauFixed, int CrossModel,
                   int BetaHybridLevel, SEXP stauCrosses, StructDpBeta_t* StDpBeta, SEXP sQ);
int FillsQ(SEXP sQ, SEXP sXtX, int TNoiseFlag, int ReplayFlag, SEXP MyWantDiag, SEXP sSigma);
int FillCrossWantDiag(int unused, int CrossModel, int BetaHybridLevel, SEXP MyWantDiag,
                      SEXP sCrossPos, SEXP sAsymFlag, SEXP sCrossTau, SEXP sJFirst,
                      SEXP sJSecond, SEXP sKFirst, SEXP sKSecond);

int SampleTau(SEXP sBeta, SEXP stau, SEXP sTauFixed, StructDpBeta_t* StDpBeta, SEXP mtau,
              SEXP dftau, SEXP OldBeta, SEXP sTolerance);

int UpdateSigma(SEXP sSigma, SEXP sY, SEXP sBeta, SEXP sXtX, SEXP sXtY, SEXP sfW, SEXP sSumYSq,
                SEXP smSigma, SEXP sdfSigma, SEXP sLikelihood, SEXP OldBeta, SEXP sTolerance);

int UpdateTNoise(SEXP sSigma, SEXP sBeta, SEXP sX, SEXP sY, SEXP sXtX, SEXP sXtY, SEXP sSumYSq,
                 SEXP sfW, SEXP VecOWeights, double dfTNoise, SEXP sLikelihood,
                 SEXP sVecOWeightsSum, SEXP OldBeta, SEXP sTolerance,
                 SEXP sScaledX = R_NilValue);  // work buffer of the fast cross products

#endif
