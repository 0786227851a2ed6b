\name{diallel_traits}
\alias{diallel_traits}
\alias{print.diallel_traits}
\alias{summary.diallel_traits}
\alias{print.summary.diallel_traits}
\alias{as.data.frame.diallel_traits}
\alias{as.matrix.diallel_traits}
\alias{plot.diallel_traits}
\alias{[[.diallel_traits}
\alias{$.diallel_traits}
\alias{length.diallel_traits}
\alias{names.diallel_traits}
\title{Fit Many Traits of One Diallel}
\description{
  Fits every response column named by \code{traits} with the same design, effect classes,
  priors, settings and seed, each trait with its own missing responses; collects the variance
  shares of all traits in one table, and can keep every finished fit in a folder so that an
  interrupted batch resumes where it stopped.
}
\usage{
diallel_traits(traits, data, formula = ~ 1, ..., missing = c("impute", "drop"),
               seed = NULL, dir = NULL, progress = interactive())
\method{print}{diallel_traits}(x, ...)
\method{summary}{diallel_traits}(object, ...)
\method{as.data.frame}{diallel_traits}(x, row.names = NULL, optional = FALSE, ...)
\method{as.matrix}{diallel_traits}(x, type = "cross", ...)
\method{plot}{diallel_traits}(x, type = "cross", order = c("cluster", "given"), ...)
}
\arguments{
  \item{traits}{names of numeric columns of \code{data}, one per trait.}
  \item{data}{a data frame with the traits and every column the model reads.}
  \item{formula}{the one-sided right-hand side every trait shares, e.g. \code{~ 1} or
    \code{~ weight + (1 | block)}; it may not use \code{.} nor any trait.}
  \item{...}{named arguments of \code{\link{diallel}} (\code{mother}, \code{father},
    \code{sex}, \code{effects}, \code{priors}, \code{chains}, \code{iter}, ...), the same for
    every trait. For \code{summary}, \code{print}, \code{as.matrix}, \code{plot}: not used.}
  \item{missing}{\code{"impute"}: the rows where a trait is \code{NA} are its missing
    responses, redrawn by the sampler; \code{"drop"}: those rows are left out of that trait's
    fit.}
  \item{seed}{one whole number: every trait is fitted with this seed. \code{NULL} draws one
    from R's stream (so \code{set.seed()} repeats the batch).}
  \item{dir}{\code{NULL} or a folder: each finished trait's fit is written there as it
    completes, and a rerun of the same call reads the fits found there instead of fitting
    them again.}
  \item{progress}{show a bar of the traits done.}
  \item{x, object}{a \code{diallel_traits} object.}
  \item{row.names, optional}{as in \code{\link{as.data.frame}}.}
  \item{type}{cross type of the shares: \code{"cross"} (F1 crosses) or \code{"self"}.}
  \item{order}{traits of the heat map clustered by their share profiles, or in the order of
    \code{traits}.}
}
\details{
  The fit of trait \code{t} is the fit of
  \code{diallel(t ~ <right-hand side of formula>, data, ..., seed = seed)} draw for draw (with
  \code{missing = "drop"}, on the rows where \code{t} is not \code{NA}). The traits are
  futures (\pkg{future.apply}), so they run on any \code{future} plan; each trait's chains run
  under the next level of the plan (e.g. \code{plan(list(multisession, sequential))}). The
  draws depend on \code{seed} only, not on the plan. A batch with its own seed leaves the
  caller's random-number stream where it was.

  With \code{dir}, a trait's file (\code{<trait>.rds}, the name URL-encoded) is written under a
  temporary name (\code{.partial-*}) in the same folder and renamed when whole, so a file with
  a trait's name is never partial; temporary files left by a killed batch are removed by the
  next call with that \code{dir} (one batch at a time per folder). Each file carries a
  fingerprint of its trait's data, model, settings and seed: a rerun reuses a file only when
  the fingerprint matches and otherwise stops with an error naming the trait.

  A trait column that is not numeric is an error. A trait whose fit fails (all \code{NA},
  constant, fewer than 2 observed values, a numerical failure) is reported in the result with
  the error's message, and the other traits go on; failed traits are not stored and are fitted
  again by a rerun.
}
\value{
  A \code{diallel_traits} object. \code{x[["t"]]}, \code{x$t} and \code{x[[i]]} give a
  trait's \code{diallel_fit} (an error giving the reason for a failed trait).
  \code{as.data.frame()} gives the tidy table of \code{\link{variance_shares}} for every fitted
  trait (columns \code{trait}, \code{class}, \code{type}, \code{kind}, \code{median},
  \code{lower}, \code{upper}, \code{mean}), the R-hat and bulk and tail ESS of each share's
  draws (\code{rhat}, \code{ess_bulk}, \code{ess_tail}) and each trait's convergence
  (\code{converged}: every share's R-hat at most 1.01 and bulk and tail ESS at least 400, with
  the largest R-hat \code{max_rhat} and smallest ESS \code{min_ess}; the shares are the
  batch's answer, and the variances they are made of are usually the slowest of a fit's
  parameters to mix; \code{print()} of a trait's fit checks every parameter, and a fit without effect
  classes is judged on every parameter); \code{as.matrix()} the median shares, classes (and
  the noise) by traits;
  \code{plot()} a ggplot heat map of that matrix; \code{summary()} lists the traits that did
  not converge and those that failed, with their reasons.
}
\seealso{\code{\link{diallel}}, \code{\link{variance_shares}}}
\examples{
set.seed(1)
d <- simulate_diallel(n_strains = 4, n_per_cross = 3)
d$y2 <- d$y + rnorm(nrow(d))
b <- diallel_traits(c("y", "y2"), d, chains = 2, iter = 200, seed = 1)
summary(b)
as.matrix(b)
}
