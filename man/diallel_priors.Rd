\name{diallel_priors}
\alias{diallel_priors}
\alias{print.diallel_priors}
\title{Prior Settings of a Diallel Fit}
\description{
  Weakly informative default priors for \code{\link{diallel}}, and a way to change them. All
  scales are in units of the response's standard deviation: the fit works on the standardised
  response and reports on the original scale.
}
\usage{
diallel_priors(fixed_sd = 10, group_df = 1, group_scale = 0.25, sigma_df = 1,
               sigma_scale = 0.5, sex_prob = NULL)
}
\arguments{
  \item{fixed_sd}{prior standard deviation of the intercept, the sex effect and the overall
    inbreeding term (normal, mean 0); for a covariate, of its effect per covariate standard
    deviation.}
  \item{group_df, group_scale}{degrees of freedom \eqn{\nu} and scale \eqn{s} of the scaled
    inverse chi-squared prior of each class variance (the inverse gamma with shape
    \eqn{\nu/2} and scale \eqn{\nu s^2/2}). One number for every class, or a vector named by
    class (\code{"additive"}, \code{"maternal"}, \dots, \code{"sex:additive"}, \dots) or by
    any other group of the model: a random term (\code{"block"}, \code{"year:block"}) or a
    class by environment (\code{"additive:year"}); a sex-specific class falls back to its
    class's entry, unnamed groups to the default. The names are checked against the model's
    groups when \code{\link{diallel}} fits it.}
  \item{sigma_df, sigma_scale}{degrees of freedom and scale of the scaled inverse chi-squared
    prior of the noise variance.}
  \item{sex_prob}{prior probability that an offspring of unknown sex has the second sex level;
    \code{NULL} uses the share of that level among offspring of known sex.}
}
\details{
  Scales (\code{fixed_sd}, \code{group_scale}, \code{sigma_scale}) lie between
  \eqn{10^{-100}}{1e-100} and \eqn{10^4}{1e4} response standard deviations (beyond that, a
  class variance leaves nothing of its prior precision beside the collinear design and the
  coefficient draw fails), degrees of freedom between \eqn{10^{-100}}{1e-100} and
  \eqn{10^{100}}{1e100}. \code{\link{diallel}} checks the object it is handed as
  \code{diallel_priors} checks its arguments, so an object edited by hand is held to the same
  rules.

  The defaults put the class standard deviations around a quarter of the response standard
  deviation with a heavy right tail (with \eqn{\nu = 1} the prior has no mean), so the data
  decide whether a class matters; fixed effects are nearly flat over ten response standard
  deviations.
}
\value{An object of class \code{diallel_priors}.}
\seealso{\code{\link{diallel}}}
\examples{
diallel_priors()
diallel_priors(group_scale = c(additive = 0.5, maternal = 0.1), sigma_df = 3)
}
