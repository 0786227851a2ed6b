\name{diallel_fit}
\alias{diallel_fit}
\alias{print.diallel_fit}
\alias{summary.diallel_fit}
\alias{print.summary.diallel_fit}
\alias{coef.diallel_fit}
\alias{fitted.diallel_fit}
\alias{residuals.diallel_fit}
\alias{predict.diallel_fit}
\alias{nobs.diallel_fit}
\alias{as.matrix.diallel_fit}
\alias{as.mcmc.list.diallel_fit}
\alias{as_draws.diallel_fit}
\alias{as_draws_array.diallel_fit}
\alias{as_draws_df.diallel_fit}
\title{Methods for Fitted Diallel Models}
\description{
  Summaries, estimates, predictions and posterior draws of a \code{diallel_fit} returned by
  \code{\link{diallel}}.
}
\usage{
\method{print}{diallel_fit}(x, digits = 3, ...)
\method{summary}{diallel_fit}(object, probs = c(0.025, 0.5, 0.975), class = NULL, ...)
\method{print}{summary.diallel_fit}(x, digits = 3, ...)
\method{coef}{diallel_fit}(object, class = NULL, ...)
\method{fitted}{diallel_fit}(object, ...)
\method{residuals}{diallel_fit}(object, ...)
\method{predict}{diallel_fit}(object, newdata, level = 0.95,
        interval = c("confidence", "prediction"), ...)
\method{nobs}{diallel_fit}(object, use.fallback = FALSE, ...)
\method{as.matrix}{diallel_fit}(x, ...)
\method{as.mcmc.list}{diallel_fit}(x, ...)
\method{as_draws}{diallel_fit}(x, ...)
\method{as_draws_array}{diallel_fit}(x, ...)
\method{as_draws_df}{diallel_fit}(x, ...)
}
\arguments{
  \item{x, object}{a \code{diallel_fit}.}
  \item{digits}{digits shown.}
  \item{probs}{posterior quantiles shown by \code{summary}.}
  \item{class}{\code{NULL} (all coefficients), or among \code{"fixed"} and the fitted classes
    (\code{"additive"}, \code{"sex:maternal"}, \dots): only those coefficients; for
    \code{summary} also \code{"variance"} (the variance components): only those sections.}
  \item{interval}{\code{"confidence"}: the credible interval of the expected response;
    \code{"prediction"}: of a new response (from posterior predictive draws, see
    \code{\link{diallel_accessors}}).}
  \item{use.fallback}{not used (for \code{stats::nobs}).}
  \item{newdata}{a data frame with the mother and father columns (named as in the fit), the
    sex column when sex is modelled (absent or \code{NA}: the midpoint between the sexes) and
    the covariates (and \code{offset()} variables) of the formula. Any cross of the fitted
    strains may be asked for, also one absent from the data. A row with a missing covariate or
    offset gets \code{NA} predictions. With an environment in the model: its column gives the
    environment of each row, and where it is absent or \code{NA} the prediction is the average
    over the fit's environments. With random terms: their columns give a level whose effect
    enters, and where they are absent or \code{NA} the term is left out (its population mean).
    Missing: the observed rows.}
  \item{level}{probability of the credible intervals.}
  \item{...}{not used: an argument a method does not use is an error.}
}
\details{
  \code{summary} gives, per parameter, the posterior mean, standard deviation and quantiles,
  the R-hat convergence diagnostic and the bulk and tail effective sample sizes (the
  rank-normalised estimators of the \pkg{posterior} package when it is installed, otherwise
  \pkg{coda}'s R-hat and effective size, without a tail ESS), with the effects grouped by
  class and labelled by strain (\code{"A"}) or cross (\code{"A:B"}). \code{print} and
  \code{summary} report the largest R-hat and the smallest bulk and tail ESS over all
  parameters, and warn, naming the parameters, when an R-hat exceeds 1.01 or an ESS falls
  below 400 (the thresholds of Vehtari et al. 2021): run longer chains then. Under Student-t
  noise the variance components show the squared scale \code{"scale2(residual)"} and the
  noise variance \code{"var(residual)"} derived from it (see \code{\link{diallel}}).
  For a diallel without replication, whose data cannot tell some class variances from the
  noise variance, a last section shows the sums they do estimate (see \code{\link{diallel}}).
  \code{coef} and \code{fitted} are posterior means (for offspring of unknown sex, at the
  posterior mean of the sex code); \code{residuals} are the observed responses minus the
  fitted values (\code{NA} for missing and censored responses). \code{predict} gives the
  posterior mean of the expected response with an equal-tailed credible interval
  (\code{lwr}, \code{upr}) of the expected response or, with
  \code{interval = "prediction"}, of a new response. For a fit by \code{method = "mode"} or
  \code{"joint"} every estimate is the point estimate and no intervals are given.

  The draws convert to \pkg{coda}'s \code{mcmc.list} (\code{coda::as.mcmc.list}) and, when the
  \pkg{posterior} package is installed, to its \code{draws_array} and \code{draws_df} formats;
  \code{as.matrix} stacks the chains.
}
\value{
  \code{print} returns \code{x} invisibly; \code{summary} an object of class
  \code{summary.diallel_fit} holding the tables in \code{sections}; \code{coef},
  \code{fitted} and \code{residuals} named or plain numeric vectors; \code{predict} a data
  frame with the cross, the sex and \code{fit}, \code{lwr}, \code{upr}.
}
\references{
  Vehtari, A., Gelman, A., Simpson, D., Carpenter, B. and Buerkner, P.-C. (2021).
  Rank-normalization, folding, and localization: an improved R-hat for assessing convergence
  of MCMC. \emph{Bayesian Analysis} 16, 667--718.
}
\seealso{\code{\link{diallel}}, \code{\link{diallel_accessors}}, \code{\link{dic}},
  \code{\link{compare_models}}, \code{\link{plot.diallel_fit}},
  \code{\link{variance_shares}}, \code{\link{diallel_table}}}
\examples{
set.seed(4)
d <- simulate_diallel(n_strains = 4, n_per_cross = 3)
fit <- diallel(y ~ 1, d, chains = 2, iter = 300, seed = 2)
fit
coef(fit, class = "additive")
head(residuals(fit))
predict(fit, data.frame(mother = "D", father = "A"), level = 0.9)
predict(fit, data.frame(mother = "D", father = "A"), interval = "prediction")
summary(fit, class = c("additive", "variance"))
draws <- coda::as.mcmc.list(fit)
if (requireNamespace("posterior", quietly = TRUE))
  posterior::summarise_draws(posterior::as_draws_df(fit))[1:5, ]
}
