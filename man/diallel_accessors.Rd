\name{diallel_accessors}
\alias{diallel_accessors}
\alias{vcov.diallel_fit}
\alias{confint.diallel_fit}
\alias{sigma.diallel_fit}
\alias{logLik.diallel_fit}
\alias{as.data.frame.diallel_fit}
\alias{as.mcmc.diallel_fit}
\alias{model.matrix.diallel_fit}
\alias{simulate.diallel_fit}
\alias{fixef.diallel_fit}
\alias{ranef.diallel_fit}
\alias{VarCorr.diallel_fit}
\alias{posterior_interval.diallel_fit}
\alias{posterior_predict.diallel_fit}
\alias{posterior_epred.diallel_fit}
\alias{log_lik.diallel_fit}
\alias{pp_check.diallel_fit}
\alias{loo.diallel_fit}
\alias{waic.diallel_fit}
\title{Standard Accessors of a Fitted Diallel Model}
\description{
  The accessors R's modelling packages share, for a \code{diallel_fit} from
  \code{\link{diallel}}: \pkg{stats}' generics, \pkg{nlme}'s \code{fixef}, \code{ranef} and
  \code{VarCorr} (re-exported, as \pkg{lme4} and \pkg{brms} do), \pkg{rstantools}'
  \code{posterior_interval}, \code{posterior_predict}, \code{posterior_epred} and
  \code{log_lik} (re-exported, as \pkg{rstanarm} and \pkg{brms} do), \pkg{coda}'s
  \code{as.mcmc}, and, when those packages are installed, \pkg{loo}'s \code{loo} and
  \code{waic} and \pkg{bayesplot}'s \code{pp_check}.
}
\usage{
\method{vcov}{diallel_fit}(object, ...)
\method{confint}{diallel_fit}(object, parm, level = 0.95, ...)
\method{sigma}{diallel_fit}(object, ...)
\method{logLik}{diallel_fit}(object, ...)
\method{as.data.frame}{diallel_fit}(x, row.names = NULL, optional = FALSE, ...)
\method{as.mcmc}{diallel_fit}(x, combine_chains = FALSE, ...)
\method{model.matrix}{diallel_fit}(object, ...)
\method{simulate}{diallel_fit}(object, nsim = 1, seed = NULL, ...)
\method{fixef}{diallel_fit}(object, ...)
\method{ranef}{diallel_fit}(object, ...)
\method{VarCorr}{diallel_fit}(x, sigma = 1, ...)
\method{posterior_interval}{diallel_fit}(object, prob = 0.9, pars = NULL, ...)
\method{posterior_predict}{diallel_fit}(object, newdata = NULL, draws = NULL, seed = NULL, ...)
\method{posterior_epred}{diallel_fit}(object, newdata = NULL, draws = NULL, ...)
\method{log_lik}{diallel_fit}(object, ...)
\method{pp_check}{diallel_fit}(object, type = "dens_overlay", ndraws = 50, ...)
\method{loo}{diallel_fit}(x, ..., r_eff = NULL)
\method{waic}{diallel_fit}(x, ...)
}
\arguments{
  \item{object, x}{a \code{diallel_fit}.}
  \item{parm}{names of parameters (columns of \code{as.matrix(fit)}); default the
    coefficients.}
  \item{level, prob}{probability of the equal-tailed posterior intervals.}
  \item{row.names, optional}{as for \code{as.data.frame}: row names of the result;
    \code{optional} is not used (the parameter names are kept as they are).}
  \item{combine_chains}{\code{FALSE}: one \code{mcmc} object per chain, in a
    \code{mcmc.list} (as \pkg{brms} does); \code{TRUE}: one \code{mcmc} object of the stacked
    draws.}
  \item{nsim}{number of simulated response vectors.}
  \item{seed}{\code{NULL} or one whole number: as for \code{stats::simulate}, the seed is set
    for the simulation and the caller's random-number stream is left where it was.
    \code{posterior_predict} sets it (and leaves the stream where the draws end).}
  \item{sigma}{not used (for \code{nlme::VarCorr}); giving it is an error.}
  \item{pars}{parameters (default all).}
  \item{newdata}{\code{NULL} (the observed rows) or a data frame of crosses as for
    \code{\link[=predict.diallel_fit]{predict}}.}
  \item{draws}{\code{NULL} (all posterior draws) or how many, taken at random.}
  \item{type}{the \pkg{bayesplot} \code{ppc_} plot to draw (\code{"dens_overlay"},
    \code{"hist"}, \code{"stat"}, \dots).}
  \item{ndraws}{posterior predictive draws shown by \code{pp_check}.}
  \item{r_eff}{relative efficiencies of the likelihood of each response; \code{NULL}:
    computed from the chains by \code{loo::relative_eff}.}
  \item{...}{for \code{loo}: passed to \code{loo::loo} (e.g. \code{cores},
    \code{save_psis}); for \code{pp_check}: passed to the \pkg{bayesplot} function. The other
    methods take no further arguments: one they do not use is an error.}
}
\details{
  Every summary is over all kept draws of all chains. \code{vcov} is the posterior covariance
  of the coefficients, \code{confint} and \code{posterior_interval} equal-tailed posterior
  quantile intervals (\code{confint} labels its columns as \code{stats::confint} does,
  \code{posterior_interval} as \pkg{rstanarm} does). \code{sigma} is the posterior mean of the
  noise standard deviation: \eqn{\sqrt{\sigma^2}}{sqrt(var)} under Gaussian noise and
  \eqn{s\sqrt{\nu/(\nu-2)}}{s sqrt(df/(df - 2))} under Student-t noise of scale \eqn{s}; for
  \eqn{\nu \le 2}{df <= 2} the noise has no finite variance, and \code{sigma} returns
  \code{Inf} with a warning. \code{VarCorr} gives the posterior mean of each class variance
  and of the noise variance (\code{"residual"}) with the posterior mean of their square roots.
  \code{fixef} gives the posterior means of the fixed effects and \code{ranef} those of each
  class's effects, labelled by strain or cross, as lists by class.

  \code{log_lik} is the pointwise observed-data log-likelihood, a draws x responses matrix
  (chains stacked) whose columns are named by the row of the response in the data. Each
  response enters as in \code{\link{dic}}: an observed one by its density, a censored one by
  the probability of its interval, one of unknown sex by the mixture over the two sexes with
  their prior probability; missing responses are left out. Each draw's row sums to the
  log-likelihood \code{dic} uses. \code{loo} and \code{waic} apply \pkg{loo}'s PSIS-LOO and
  WAIC to it, \code{loo} with the relative efficiencies from the chains.
  \code{logLik} is the observed-data log-likelihood at the posterior mean of the parameters
  (at the estimate for \code{method = "mode"} or \code{"joint"}), with the number of
  parameters as \code{df} and the number of non-missing responses as \code{nobs}.

  \code{posterior_epred} gives draws of the expected response (draws x rows) and
  \code{posterior_predict} draws of a new response: the expected response of the draw plus
  noise from the fit's noise model. A row of unknown sex takes its sex at random for each
  draw: with its posterior probability for an observed row, with the prior probability
  \code{priors$sex_prob} for a row of \code{newdata} without sex. \code{simulate} returns
  \code{nsim} such vectors for the observed rows, each from one posterior draw taken at
  random, as a data frame \code{sim_1}, \code{sim_2}, \dots with the \code{"seed"} attribute
  of \code{stats::simulate}. \code{pp_check} compares the observed, uncensored responses
  with posterior predictive draws.

  \code{model.matrix} is the design on the original scale (raw covariates; the sex code of
  offspring of unknown sex at its posterior mean), \code{as.data.frame} the draws of
  \code{as.matrix}. The summaries of draws need \code{method = "mcmc"}.
}
\value{
  \code{vcov} a matrix; \code{confint} and \code{posterior_interval} a matrix with one row per
  parameter; \code{sigma} a number; \code{logLik} a \code{logLik} object;
  \code{as.data.frame} a data frame; \code{as.mcmc} an \code{mcmc.list} or \code{mcmc};
  \code{model.matrix} a matrix; \code{simulate} a data frame; \code{fixef} a named vector;
  \code{ranef} a list of named vectors; \code{VarCorr} a data frame; \code{posterior_predict},
  \code{posterior_epred} and \code{log_lik} matrices; \code{loo} and \code{waic} the
  \pkg{loo} objects; \code{pp_check} a ggplot.
}
\seealso{\code{\link{diallel_fit}}, \code{\link{compare_models}}, \code{\link{dic}}}
\examples{
set.seed(4)
d <- simulate_diallel(n_strains = 4, n_per_cross = 3)
fit <- diallel(y ~ 1, d, effects = "general", chains = 2, iter = 400, seed = 2)
sigma(fit)
VarCorr(fit)
fixef(fit)
ranef(fit)$additive
confint(fit, c("inbred", "var(additive)"))
posterior_interval(fit, prob = 0.8, pars = "var(residual)")
dim(posterior_predict(fit, draws = 20))
head(simulate(fit, nsim = 2, seed = 1))
dim(log_lik(fit))
logLik(fit)
if (requireNamespace("loo", quietly = TRUE)) print(loo::loo(fit))
}
