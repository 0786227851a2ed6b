\name{Corvane-package}
\alias{Corvane-package}
\alias{Corvane}
\docType{package}
\title{Corvane: Bayesian Analysis of Diallel Crossing Experiments}
\description{
  Corvane fits hierarchical linear models of diallel crosses, in which parental strains are
  crossed in pairs and a trait is measured on the offspring. The expected response of the
  offspring of mother \eqn{j} and father \eqn{k} is an intercept plus effect classes, each
  class a group of coefficients with its own variance: additive effects of the two parents
  (general combining ability), inbred effects of selfs, maternal effects, symmetric and
  asymmetric epistatic effects of the pair (specific combining ability and reciprocal
  differences), and optionally sex-specific parts of each. The model is fitted by a Gibbs
  sampler written in C++, with Student-t noise, missing and censored responses and offspring
  of unknown sex handled inside the sampler.
}
\details{
  The main functions:
  \describe{
    \item{\code{\link{diallel}}}{fits the model to a data frame (formula in, a
      \code{diallel_fit} out); \code{\link{diallel_priors}} sets the priors;
      \code{\link{simulate_diallel}} draws a diallel with known effects.}
    \item{Methods of a fit}{\code{print}, \code{summary}, \code{coef}, \code{fitted},
      \code{residuals}, \code{predict}, conversion of the draws to \pkg{coda} and
      \pkg{posterior} formats (\code{\link{diallel_fit}}), and \code{\link{dic}}.}
    \item{\code{\link{variance_shares}}}{each class's share of the variance of a cross, with
      the additive (GCA) share, Baker's ratio and the broad-sense share.}
    \item{\code{\link{diallel_table}}}{the \eqn{J \times J}{J x J} table of expected cross
      means with intervals and the observed means.}
    \item{\code{\link{plot.diallel_fit}}}{\pkg{ggplot2} plots of the effects, the chains,
      the variance shares and the cross means.}
    \item{\code{\link{rtnorm}}, \code{\link{rtt}}}{truncated normal and truncated Student-t
      variates.}
  }
  The vignette, \code{vignette("corvane", package = "Corvane")}, walks through a simulated
  diallel and a real one. \code{citation("Corvane")} gives the reference to cite.
}
\author{The Corvane developers \email{dev@corvane.example}}
\seealso{\code{\link{diallel}}, \code{\link{corvane_example}}}
\examples{
set.seed(1)
d <- simulate_diallel(n_strains = 5, n_per_cross = 4)
fit <- diallel(y ~ 1, d, chains = 2, iter = 600, seed = 3)
summary(fit)
variance_shares(fit)
diallel_table(fit)
}
\keyword{package}
