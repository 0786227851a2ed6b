\name{compare_models}
\alias{compare_models}
\alias{print.diallel_comparison}
\title{Compare Diallel Models Fitted to the Same Data}
\description{
  Tabulates DIC and leave-one-out cross-validation (PSIS-LOO) for several fits of the same
  data, best first.
}
\usage{
compare_models(..., loo = requireNamespace("loo", quietly = TRUE))
\method{print}{diallel_comparison}(x, digits = 1, ...)
}
\arguments{
  \item{...}{fits by \code{\link{diallel}} with \code{method = "mcmc"}, of the same data;
    named arguments name the rows, others are named by their expression. For \code{print}: not
    used.}
  \item{loo}{\code{TRUE} (default when the \pkg{loo} package is installed) to add PSIS-LOO.}
  \item{x}{a table from \code{compare_models}.}
  \item{digits}{decimals shown.}
}
\details{
  The fits must share the responses, the crosses, the sexes and the censoring; otherwise
  \code{compare_models} stops. \code{DIC} and \code{pD} are those of \code{\link{dic}}.
  With \code{loo = TRUE} the table adds, from \code{loo::loo} on the pointwise observed-data
  log-likelihood (see \code{\link{diallel_accessors}}): \code{elpd_loo} (expected log
  predictive density) with its standard error \code{se_elpd_loo}, \code{p_loo}, \code{looic},
  \code{k_high} (responses whose Pareto \eqn{k} exceeds 0.7, where the LOO estimate is not
  reliable; a warning names the models that have any), \code{elpd_diff} (the difference to
  the best model) and \code{se_diff} (its standard error, from the pointwise differences, as
  \code{loo::loo_compare} computes it). The rows are ordered by \code{elpd_loo}, largest
  first, or by \code{DIC}, smallest first, without LOO.
}
\value{
  A data frame of class \code{diallel_comparison}, one row per fit.
}
\references{
  Vehtari, A., Gelman, A. and Gabry, J. (2017). Practical Bayesian model evaluation using
  leave-one-out cross-validation and WAIC. \emph{Statistics and Computing} 27, 1413--1432.

  Spiegelhalter, D. J., Best, N. G., Carlin, B. P. and van der Linde, A. (2002). Bayesian
  measures of model complexity and fit. \emph{Journal of the Royal Statistical Society B} 64,
  583--639.
}
\seealso{\code{\link{dic}}, \code{\link{diallel_accessors}}}
\examples{
set.seed(3)
d <- simulate_diallel(n_strains = 4, n_per_cross = 3)
full <- diallel(y ~ 1, d, chains = 2, iter = 400, seed = 1)
additive <- diallel(y ~ 1, d, effects = "additive", chains = 2, iter = 400, seed = 1)
compare_models(full, additive)
}
