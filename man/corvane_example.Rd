\name{corvane_example}
\alias{corvane_example}
\title{Run Corvane's built-in example}
\description{
Simulates a diallel crossing experiment with known effects, fits it with \code{\link{diallel}}
and prints the posterior means and 95\% intervals next to the values the data were simulated
from. With \code{core = TRUE} it instead calls the Gibbs sampler's native entry directly on a
smaller model, building every buffer the entry needs by hand.
}
\usage{
corvane_example(n_strains = 5, n_per_cross = 8, chains = 2, iter = 2000, seed = 1,
                core = FALSE)
}
\arguments{
  \item{n_strains}{number of parental strains of the simulated diallel.}
  \item{n_per_cross}{offspring per cross (every ordered cross, the inbreds included).}
  \item{chains}{number of Markov chains.}
  \item{iter}{iterations per chain, the first half of them warm-up.}
  \item{seed}{seed of R's random-number generator, set before the data are simulated; the
    whole run repeats exactly from it.}
  \item{core}{\code{TRUE} to run the sampler entry directly instead of \code{diallel()}.}
}
\details{
The simulated diallel (\code{\link{simulate_diallel}}) crosses every strain with every other
in both directions and with itself, records the offspring's sex and has a sex effect of 1,
additive, inbred, maternal, symmetric and asymmetric epistatic effects, and Gaussian noise.
The fit uses \code{diallel()}'s default priors.

With \code{core = TRUE} the model has an intercept with a fixed, wide prior variance, one
additive effect per strain and one symmetric epistatic effect per pair of distinct strains
(two groups with sampled variances), 5 strains and 12 offspring per cross; \code{n_strains},
\code{n_per_cross} and \code{chains} are not used, and the chain's first half is discarded as
warm-up.
}
\value{
Invisibly, a list with the simulated \code{data}, the fitted model \code{fit} (or, with
\code{core = TRUE}, the sampler's \code{chain} and \code{loglik}) and the printed
\code{summary} table.
}
\seealso{\code{\link{diallel}}, \code{\link{simulate_diallel}}}
\examples{
res <- corvane_example(n_strains = 4, n_per_cross = 4, iter = 400)
head(res$summary)
core <- corvane_example(iter = 500, core = TRUE)
}
