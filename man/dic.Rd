\name{dic}
\alias{dic}
\alias{dic.diallel_fit}
\title{Deviance Information Criterion of a Diallel Fit}
\description{
  The deviance information criterion (DIC) of a fitted diallel, for comparing models fitted
  to the same responses (smaller is better).
}
\usage{
dic(object, ...)
\method{dic}{diallel_fit}(object, ...)
}
\arguments{
  \item{object}{a \code{diallel_fit} from \code{\link{diallel}} with \code{method = "mcmc"}.}
  \item{...}{not used.}
}
\details{
  With the deviance \eqn{D(\theta) = -2 \log p(y \mid \theta)}{D = -2 log p(y | theta)} of the
  observed responses, \eqn{\bar D} is its posterior mean, \eqn{\hat D} its value at the
  posterior means of the coefficients and of the noise variance,
  \eqn{p_D = \bar D - \hat D} the effective number of parameters and
  \eqn{DIC = \bar D + p_D}. The posterior means are averaged over all chains by the package's
  compiled chain averager. Missing responses do not enter the deviance; a censored response
  enters by the probability of its interval, an offspring of unknown sex by the mixture over
  the two sexes with the prior probability. The deviance includes all constants, on the
  original scale of the response.
}
\value{A named numeric vector: \code{DIC}, \code{pD}, \code{Dbar}, \code{Dhat}.}
\seealso{\code{\link{diallel}}}
\examples{
set.seed(2)
d <- simulate_diallel(n_strains = 4, n_per_cross = 3)
full <- diallel(y ~ 1, d, chains = 2, iter = 300, seed = 1)
additive <- diallel(y ~ 1, d, effects = "additive", chains = 2, iter = 300, seed = 1)
rbind(full = dic(full), additive = dic(additive))
}
