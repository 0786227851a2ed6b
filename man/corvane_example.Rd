\name{corvane_example}
\alias{corvane_example}
\title{Run Corvane's built-in example}
\description{
Simulates a small diallel crossing experiment, fits its hierarchical linear model with
Corvane's Gibbs sampler and prints the posterior means of the coefficients, the group
variances and the noise variance next to the values the data were simulated from.
}
\usage{
corvane_example(iters = 3000, burnin = 500, seed = 1)
}
\arguments{
  \item{iters}{number of sampler iterations.}
  \item{burnin}{number of leading iterations left out of the posterior summaries.}
  \item{seed}{seed of R's random-number generator, set before the data are simulated; the
    whole run repeats exactly from it.}
}
\details{
The simulated diallel has 5 parental strains crossed in every ordered pair, the inbreds
included, with 12 offspring per cross (300 observations). The model has an intercept with a
fixed, wide prior variance, one additive effect per strain and one symmetric epistatic effect
per pair of distinct strains; the additive and the epistatic effects form two groups whose
variances are sampled, each with an inverse-gamma prior. The noise is Gaussian with a sampled
variance.
}
\value{
Invisibly, a list with the simulated \code{data}, the sampler's \code{chain} (one row per
iteration: the coefficients, the two group variances and the noise variance), the
log-likelihood chain \code{loglik} and the printed \code{summary} table.
}
\examples{
res <- corvane_example(iters = 1000, burnin = 200)
head(res$chain[, "sigma2"])
}
