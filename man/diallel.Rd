\name{diallel}
\alias{diallel}
\title{Fit a Bayesian Diallel Model}
\description{
  Fits the hierarchical linear model of a diallel crossing experiment by Gibbs sampling (or
  gives a quick point estimate without sampling): a data frame of offspring with their mother, father and
  (optionally) sex in, a \code{diallel_fit} object out.
}
\usage{
diallel(formula, data, mother = "mother", father = "father", sex = NULL,
        effects = "full", sex_effects = FALSE, noise = c("gaussian", "student"),
        df = NULL, censor = NULL, censor_limits = NULL, environment = NULL,
        priors = diallel_priors(),
        chains = 4, iter = 2000, warmup = floor(iter / 2), thin = 1, seed = NULL,
        progress = interactive(), method = c("mcmc", "mode", "joint"), tolerance = 1e-8,
        draw = c("auto", "dense", "sparse"), scale_move = TRUE)
}
\arguments{
  \item{formula}{a two-sided formula: the response on the left, fixed covariates on the right
    (\code{y ~ 1} for none) and random intercept terms of factors, \code{(1 | block)} or
    \code{(1 | year:block)}: each random term is a group of coefficients (one per level seen)
    with its own sampled variance, named by the term (\code{"block"}, \code{"year:block"}).
    Random slopes \code{(x | g)}, correlated terms \code{(1 + x | g)} and \code{||} are
    refused. The intercept is always in the model. \code{offset()} terms are
    taken as known parts of the response: the model is fitted to the response less their sum,
    and \code{fitted}, \code{predict} and \code{dic} add them back (as in \code{lm}). In
    \code{y ~ .} the dot stands for the columns of \code{data} the model does not already use:
    the response, the \code{mother}, \code{father} and \code{sex} columns and a \code{censor}
    column named by its name are left out (a sex column not named by \code{sex} is a
    covariate like any other; drop it with \code{y ~ . - sex}).}
  \item{data}{a data frame holding the response, covariates and the parent (and sex) columns,
    each column named once.}
  \item{mother, father}{names of the columns of \code{data} holding the mother (dam) and the
    father (sire) of each observation. The strains are the union of their values. Numeric
    codes are matched as numbers and labelled as \code{as.character} prints them, with all 17
    significant digits where fewer would show two codes alike (\code{0.3} and
    \code{0.1 + 0.2}).}
  \item{sex}{\code{NULL}, or the name of a column with two distinct values (the first level,
    or the smaller value, is coded \eqn{-0.5}, the second \eqn{+0.5}). \code{NA} marks offspring
    of unknown sex, whose sex is imputed.}
  \item{effects}{effect classes: \code{"full"} (all five), \code{"none"}, the sets
    \code{"general"} (additive, inbred), \code{"epistatic"} (additive, symmetric,
    asymmetric) and \code{"reciprocal"} (additive, maternal, asymmetric), or class names
    \code{"additive"}, \code{"inbred"}, \code{"maternal"}, \code{"symmetric"},
    \code{"asymmetric"}, in any combination. The classical specific combining ability of
    Griffing's and Mohring's models, one variance for every pair with selfs included, is the
    class \code{"sca"} (in place of \code{"inbred"} and \code{"symmetric"}); the set
    \code{"griffing"} is additive (GCA), sca and asymmetric (reciprocal) effects.}
  \item{sex_effects}{\code{FALSE}, \code{TRUE} (every class also sex-specific) or the classes
    (as in \code{effects}) that get a sex-specific part. Needs \code{sex}.}
  \item{noise}{\code{"gaussian"} or \code{"student"} (Student-t noise, robust to outliers:
    the noise is \eqn{s t_\nu}{s t(df)}, the scale \eqn{s} times a t variate with \code{df}
    degrees of freedom; its variance is \eqn{s^2 \nu/(\nu-2)}{s^2 df/(df - 2)} for
    \eqn{\nu > 2}{df > 2} and infinite otherwise).}
  \item{df}{degrees of freedom of Student-t noise (fixed; default 4), between 0.001 and
    \eqn{10^{100}}{1e100}.}
  \item{censor}{\code{NULL}; a logical vector (or the name of a logical column) marking
    responses known only to lie within \code{censor_limits}, their values (\code{NA}, or a
    value within the limits) ignored and imputed, a value outside the limits an error; or
    limits per response: a two-column matrix \code{cbind(lower, upper)} (or the names of two
    columns), \code{-Inf}/\code{Inf} for an open side and \code{NA} for both where a response
    is not censored, or a \code{survival::Surv} object of right, left or interval censoring.
    With limits per response every censored response must be recorded within its own limits
    (the limit itself when right- or left-censored), and missing responses take no limits.}
  \item{censor_limits}{\code{c(lower, upper)}, the one interval shared by all censored
    responses of a logical \code{censor}; one limit may be infinite (\code{-Inf}, \code{Inf}),
    and a finite one lies within a million standard deviations of the observed responses from
    their mean (as do the finite limits per response).}
  \item{environment}{\code{NULL}, or the name of a column of \code{data} (years, locations):
    the environment's main effect is fixed (effects coding: the last level is minus the sum of
    the others, so the intercept is the average over environments) and every diallel class in
    the model also gets its interaction with the environment, a class of its own with its own
    variance (\code{"additive:year"}, \code{"symmetric:year"}, ...; with inbred effects the
    overall inbreeding term also varies by environment). An interaction the crosses present
    cannot inform is dropped with a message, as a class is.}
  \item{priors}{prior settings from \code{\link{diallel_priors}}.}
  \item{chains}{number of independent chains (at most 1000). The kept draws of all chains
    (chains x kept draws x parameters) are held in memory and may number at most
    \eqn{2^{30}}{2^30} (8 GiB).}
  \item{iter}{iterations per chain, warmup included (for \code{method = "mode"} and
    \code{"joint"}: the most iterations of the point estimate).}
  \item{warmup}{iterations discarded at the start of each chain.}
  \item{thin}{keep every \code{thin}-th iteration after the warmup.}
  \item{seed}{\code{NULL} or one integer. With a seed the draws repeat exactly, whatever
    \code{future} plan runs the chains; with \code{NULL} they follow R's current seed.}
  \item{progress}{show a progress bar that follows all chains while they run (also in
    parallel: the chains' progress reaches the calling session under the sequential and
    multisession plans, and under others as far as the plan relays it).}
  \item{method}{\code{"mcmc"} (posterior draws), \code{"mode"} (a quick point estimate:
    approximate posterior means by mean-field variational Bayes, see Details) or
    \code{"joint"} (the joint posterior mode of coefficients and variances by the
    deterministic fixed-point variant of the sampler; it understates small variances and
    warns when a class's variance sits at the floor of its prior).}
  \item{tolerance}{for \code{method = "mode"}: stop when the sum of the absolute changes of
    the coefficients and of the logarithms of the variances (on the standardised scale) from
    one iteration to the next falls below this; for \code{"joint"}: when the coefficients
    change by less than this (sum of absolute changes).}
  \item{draw}{how the coefficients are drawn each iteration. \code{"dense"} factorises the
    whole posterior precision. \code{"sparse"} uses the structure of the diallel: a pair
    effect shares observations only with the effects of its own pair and of its two strains,
    so those effects are drawn in small blocks given the strain and fixed effects, and only the
    precision of the latter is factorised densely. Both draw all coefficients jointly from
    the same conditional distribution, so the chains have the same distribution (not the same
    draws for a seed); for large diallels (16 strains and more) the sparse draw is many
    times faster. It covers every sampled fit: Gaussian or Student-t noise, missing and
    censored responses, offspring of unknown sex (whose sex is redrawn each iteration, as by
    the dense draw), random and environment terms. Censoring limits per response, or
    missing responses beside censored ones, are drawn by it (the dense draw redraws them
    within one shared interval), so such a fit uses it unless \code{draw = "dense"} is asked
    for, which is then an error. \code{"auto"} (the default) takes \code{"sparse"} wherever
    it applies, that is for every fit (offspring of unknown sex included), and \code{"dense"}
    otherwise; the draw used is recorded in the fit's \code{draw}. For
    \code{method = "mode"} and \code{"joint"} (which need every sex known), \code{"sparse"}
    runs the same iterations on a sparse design through a sparse Cholesky factorisation of
    the coefficients' precision (\pkg{Matrix}), with the variational traces computed exactly
    from that factor, so that nothing of the size of the whole design or precision is formed;
    it gives the dense iteration's estimates up to rounding.}
  \item{scale_move}{\code{TRUE} (the default) or \code{FALSE}: whether each iteration ends
    with a scale move of every variance class. The move multiplies a class's effects by a
    factor \eqn{c} and its variance by \eqn{c^2}, with \eqn{c} drawn from its exact
    conditional distribution under the model (by slice sampling on \eqn{\log c}), so the
    priors and the posterior are unchanged; it lets the chain cross quickly between a small
    variance with small effects and a larger one, where plain Gibbs steps move slowly. The
    smallest variance components then reach several times more effective draws per
    iteration, at some percent more time per iteration. With \code{FALSE} the draws are the
    plain Gibbs sampler's, as in versions without the move. Used by \code{method = "mcmc"}
    only.}
}
\details{
  Observation \eqn{i}, the offspring of mother \eqn{j} and father \eqn{k} with sex code
  \eqn{z_i = \pm 0.5}{z = -0.5 or +0.5}, has the response
  \deqn{y_i = \mu + \beta_{sex} z_i + x_i'\gamma + \sum_c d_c(j,k)'\theta_c +
    z_i \sum_{c'} d_{c'}(j,k)'\theta^{sex}_{c'} + \epsilon_i}{y = mu + b.sex z + x'g +
    sum over classes of d_c(j,k)'theta_c + z (sex-specific classes) + e}
  with these classes, each one group of coefficients sharing a variance that is sampled:
  \describe{
    \item{additive}{\eqn{a_s}, design value \eqn{[j=s]+[k=s]};}
    \item{inbred}{\eqn{b_s} on \eqn{[j=k=s]}, plus an overall inbreeding term on
      \eqn{[j=k]} with a fixed prior variance;}
    \item{maternal}{\eqn{m_s}, \eqn{([j=s]-[k=s])/2};}
    \item{symmetric}{\eqn{v_{st}}, \eqn{s<t}, on \eqn{[\{j,k\}=\{s,t\}]};}
    \item{asymmetric}{\eqn{w_{st}}, \eqn{s<t}, \eqn{([j=s,k=t]-[j=t,k=s])/2}.}
  }
  The classical \code{sca} class has \eqn{s_{st}}, \eqn{s \le t}, on
  \eqn{[\{j,k\}=\{s,t\}]} (no overall inbreeding term). Griffing's reciprocal effects
  \eqn{r_{st} = -r_{ts}} are coded \eqn{\pm 1}; the asymmetric class codes them
  \eqn{\pm 1/2}, so \eqn{w_{st} = 2 r_{st}} and \code{var(asymmetric)} is 4 times the
  variance of Griffing's reciprocal effects.

  The intercept, the sex effect, the overall inbreeding term and the covariates have fixed
  normal priors (see \code{\link{diallel_priors}}). Any subset of the crosses may be present;
  a class that the present crosses cannot inform (for instance inbred effects without selfs,
  maternal and asymmetric effects without reciprocal crosses) is dropped with a message.
  When maternal effects are fitted, every strain must appear both as mother and as father.

  The noise variance is sampled under Gaussian noise and reported as \code{"var(residual)"}.
  Under Student-t noise the sampled parameter is the squared scale \eqn{s^2} of the noise,
  reported as \code{"scale2(residual)"}; \code{print}, \code{summary}, \code{sigma} and
  \code{VarCorr} also report the noise variance \eqn{s^2 \nu/(\nu-2)}{s^2 df/(df - 2)}
  (\code{"var(residual)"}), infinite for \eqn{\nu \le 2}{df <= 2}.

  \code{method = "mode"} approximates the posterior by mean-field variational Bayes (Ormerod
  and Wand 2010): a normal distribution of the coefficients times independent inverse-gamma
  distributions of the class variances and the noise variance (and, under Student-t noise,
  gamma distributions of the observation weights), each updated in turn given the others'
  expectations until they settle. The estimates are the means of these factors: the
  coefficients' normal mean and each variance's inverse-gamma mean (its median, with a warning,
  where too few effects make that mean infinite). A variance's update takes
  the spread of its class's coefficients into account (the trace of their covariance beside
  their sum of squares), so small variances do not collapse as they do at the joint mode. On
  \code{agridat::hayman.tobacco} (1951; additive, inbred, symmetric and asymmetric effects)
  the estimates of the variances are 11.6, 32.7, 3.64, 2.69 and 4.29 (noise) against
  posterior means of 12.1, 33.4, 3.72, 2.53, 4.46 and REML (lme4) of 10.1, 29.9, 3.52, 2.70,
  4.13, where the joint mode gives 6.4, 12.0, 0.074, 0.068 and 6.28. The estimate has no
  intervals; the approximation is known to understate posterior spread.

  The model is fitted to the response standardised by the mean and standard deviation of its
  observed values, with centred covariates; all results are reported on the original scale.
  That standard deviation, and each covariate's, must lie between \eqn{10^{-100}}{1e-100} and
  \eqn{10^{100}}{1e100}, so that their squares are double-precision numbers: rescale a response
  or covariate outside that range. A response of \code{NaN} (the log of a negative value, 0/0)
  is an error; \code{NA} marks a missing one.

  A covariate that the intercept, the sex term, the overall inbreeding term and the
  covariates before it already span (a constant, a multiple or a copy of another column) is
  dropped with a message naming it, as \code{lm} gives it \code{NA}.

  In a diallel without replication (each cross, and sex, observed once) some class variances
  and the noise variance enter the likelihood only as sums, for instance var(symmetric) +
  var(residual) for the crosses of a half diallel and var(inbred) + var(residual) for its
  selfs, and with reciprocal crosses 2 var(symmetric) + var(residual) (from the sum of a
  pair's two crosses) and 0.5 var(asymmetric) + var(residual) (from their difference): how the
  sum is split comes from the priors. The fit says so with a message naming the
  classes (found from the linear dependence of their covariance matrices once the fixed
  effects are projected out), names them in its printed header and shows the sums the data do
  estimate in a section of its summary. A strain label that, joined to another by \code{":"},
  reads as a third pair (\code{"A"}, \code{"B:C"}, \code{"A:B"}) would give two effects one name,
  and is an error.

  Each chain runs as one future (\pkg{future.apply}, with parallel-safe random-number streams):
  chains run one after the other by default and in parallel after, for example,
  \code{future::plan("multisession")}. Within a chain the sampler is called in segments, so
  that the progress bar moves, memory stays bounded for thinned chains and an interrupt is
  honoured promptly.

  Any \pkg{future} plan runs the chains, and a seed gives the same draws under every plan: on
  the workers of a PSOCK cluster (\code{future::plan(future::cluster, workers =
  c("node1", "node2"))}), or as jobs of a Slurm or SGE scheduler through
  \pkg{future.batchtools}, one job per chain:
  \preformatted{library(future.batchtools)
plan(batchtools_slurm, template = "slurm.tmpl",   # or batchtools_sge, "sge.tmpl"
     resources = list(ncpus = 1, memory = "2G", walltime = 3600))
fit <- diallel(y ~ 1, d, sex = "sex", chains = 4, iter = 20000, seed = 42)}
  The template is the scheduler's job script (\pkg{batchtools} ships examples; its
  \code{resources} fill it in). Each job needs \pkg{Corvane} installed where the nodes can
  load it and holds one chain's data and draws; the progress bar moves only under plans that
  relay progress while a job runs.

  A numerical failure of the sampler (a variance that is no longer positive, a
  factorisation that fails) stops the fit with an error of class
  \code{"corvane_sampler_failure"} (also \code{"corvane_error"}): its message names the chain,
  the iteration and the stage that failed, and the condition carries \code{chain},
  \code{stage}, \code{iteration} and the draws that chain kept before the failure
  (\code{draws}, on the original scale, and \code{loglik}), for example through
  \code{tryCatch(diallel(...), corvane_sampler_failure = function(e) e$draws)}.

  Missing responses (\code{NA}) are imputed at every iteration; so are censored responses,
  each within its own interval, and both may be mixed in one fit. The sex of offspring of unknown
  sex is imputed with the prior probability \code{priors$sex_prob} (default: the observed
  share of the second level).
}
\value{
  An object of class \code{diallel_fit}: see \code{\link{diallel_fit}} for its methods. Its
  component \code{draws} is a list with one matrix of kept draws per chain (coefficients,
  then the variance of each class, then the noise variance \code{"var(residual)"}, or under
  Student-t noise the squared scale \code{"scale2(residual)"}), on the
  original scale; \code{imputed} holds the draws of imputed responses, \code{sex_prob} the
  posterior probability of the second sex level for offspring of unknown sex, and
  \code{weights} (Student-t noise) the posterior mean weight of each observation, and
  \code{draw} the coefficient draw used (\code{"dense"} or \code{"sparse"}).
}
\references{
  Ormerod, J. T. and Wand, M. P. (2010). Explaining variational approximations.
  \emph{The American Statistician} 64, 140--153.
}
\seealso{\code{\link{diallel_fit}}, \code{\link{diallel_accessors}},
  \code{\link{diallel_priors}}, \code{\link{simulate_diallel}}, \code{\link{dic}},
  \code{\link{compare_models}}}
\examples{
set.seed(1)
d <- simulate_diallel(n_strains = 4, n_per_cross = 4, sex = TRUE, sex_effect = 1)
fit <- diallel(y ~ 1, d, sex = "sex", chains = 2, iter = 400, seed = 11)
summary(fit)
predict(fit, data.frame(mother = c("A", "B"), father = c("B", "A"), sex = "M"))

# two sites with random blocks: GCA x site and the other classes by site
d2 <- rbind(transform(d, site = "north", block = rep(c("b1", "b2"), length.out = nrow(d))),
            transform(d, site = "south", y = y + rnorm(nrow(d)),
                      block = rep(c("b1", "b2"), length.out = nrow(d))))
fit2 <- diallel(y ~ (1 | site:block), d2, effects = c("additive", "symmetric"),
                environment = "site", chains = 1, iter = 300, seed = 2)
predict(fit2, data.frame(mother = "A", father = "B", site = c("north", "south", NA)))

# a quick point estimate
quick <- diallel(y ~ 1, d, sex = "sex", method = "mode")
coef(quick)[1:6]
VarCorr(quick)
}
