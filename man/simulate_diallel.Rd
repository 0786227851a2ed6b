\name{simulate_diallel}
\alias{simulate_diallel}
\title{Simulate a Diallel with Known Effects}
\description{
  Draws a diallel crossing experiment from the model that \code{\link{diallel}} fits, with
  every effect drawn from its class's normal distribution and kept as the truth.
}
\usage{
simulate_diallel(n_strains = 4, n_per_cross = 10, selfs = TRUE, reciprocals = TRUE,
                 effects = "full", effect_sd = 1, noise_sd = 1, mean = 0, inbred = 0,
                 sex = FALSE, sex_effect = 0, sex_effects = FALSE, strains = NULL)
}
\arguments{
  \item{n_strains}{number of parental strains (at least 2).}
  \item{n_per_cross}{offspring per cross.}
  \item{selfs}{include the crosses of a strain with itself.}
  \item{reciprocals}{include both \eqn{j \times k}{j x k} and \eqn{k \times j}{k x j};
    \code{FALSE} keeps only mothers numbered below (or equal to) their fathers.}
  \item{effects}{effect classes, as in \code{\link{diallel}}.}
  \item{effect_sd}{standard deviation of the effects: one number, or a vector named by class
    (\code{"additive"}, \dots, optionally \code{"sex:additive"}, \dots).}
  \item{noise_sd}{standard deviation of the Gaussian noise.}
  \item{mean}{the intercept.}
  \item{inbred}{the overall inbreeding effect (on selfs).}
  \item{sex}{draw a sex for every offspring (\code{"F"} or \code{"M"}, equally likely).}
  \item{sex_effect}{the effect of sex: \code{"M"} offspring lie \code{sex_effect} above
    \code{"F"} offspring.}
  \item{sex_effects}{\code{FALSE}, \code{TRUE} or classes that also get sex-specific effects.}
  \item{strains}{strain labels, distinct and none missing or empty; default \code{"A"},
    \code{"B"}, \dots}
}
\details{
  The random numbers are drawn in this order: the sexes (one uniform per offspring), the
  effects class by class (normal), then the noise (normal), so a fit can be checked against
  the truth after \code{\link{set.seed}}. Every strain-specific and cross-specific effect is
  drawn, also for crosses that are not in the design.
}
\value{
  A data frame with columns \code{mother}, \code{father} (factors), \code{sex} (when
  \code{sex = TRUE}) and \code{y}. Its attribute \code{"truth"} holds the true coefficients,
  named as in the coefficients of a fit of the full model (for instance \code{"additive[A]"},
  \code{"symmetric[A:B]"}); attribute \code{"noise_sd"} the noise standard deviation.
}
\seealso{\code{\link{diallel}}}
\examples{
set.seed(3)
d <- simulate_diallel(n_strains = 5, n_per_cross = 3, reciprocals = FALSE)
head(d)
attr(d, "truth")[1:8]
}
