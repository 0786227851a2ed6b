\name{variance_shares}
\alias{variance_shares}
\alias{print.diallel_shares}
\alias{as.data.frame.diallel_shares}
\alias{as.matrix.diallel_shares}
\alias{plot.diallel_shares}
\title{Shares of the Variance of a Cross by Effect Class}
\description{
  For each posterior draw of a fitted diallel, the contribution of each effect class to the
  variance of a cross's expected response, for F1 crosses and for selfs separately, the share
  of each class and of the noise in the variance of an observation, and the quantities
  breeders quote: the additive (GCA) share, Baker's ratio and the broad-sense share.
}
\usage{
variance_shares(fit, level = 0.95)
\method{print}{diallel_shares}(x, digits = 3, ...)
\method{as.data.frame}{diallel_shares}(x, row.names = NULL, optional = FALSE, ...)
\method{as.matrix}{diallel_shares}(x, ...)
\method{plot}{diallel_shares}(x, ...)
}
\arguments{
  \item{fit}{a \code{diallel_fit} from \code{\link{diallel}}.}
  \item{level}{probability of the central credible intervals.}
  \item{x}{a \code{diallel_shares} object.}
  \item{digits}{decimals shown.}
  \item{row.names, optional}{as in \code{\link{as.data.frame}}; \code{row.names} replaces the
    row names.}
  \item{...}{not used: any argument given here is an error.}
}
\details{
  Given its variance \eqn{\sigma^2_g}{s2_g}, each coefficient of class \eqn{g} is
  \eqn{N(0, \sigma^2_g)}{N(0, s2_g)} and independent of the others, so class \eqn{g} adds
  \deqn{c_{g,t} = m_{g,t}\,\sigma^2_g}{c[g,t] = m[g,t] * s2_g}
  to the variance of the expected response of a cross of type \eqn{t}, where the
  multiplier \eqn{m_{g,t}}{m[g,t]} is the sum of the squared design values of the class's
  columns in that cross's row, averaged over the crosses of the type (all \eqn{J(J-1)} ordered
  F1 crosses \eqn{j \ne k}{j != k}, or the \eqn{J} selfs \eqn{j \times j}{j x j}) and over the
  two sexes, with the covariates at their means. For the classes of the model:
  \tabular{lll}{
    class \tab F1 cross \tab self \cr
    additive (\eqn{a_j + a_k}, selfs \eqn{2 a_j}) \tab 2 \tab 4 \cr
    inbred (\eqn{b_j}, selfs only) \tab 0 \tab 1 \cr
    maternal (\eqn{(m_j - m_k)/2}) \tab 1/2 \tab 0 \cr
    symmetric (\eqn{v_{jk}}, crosses only) \tab 1 \tab 0 \cr
    asymmetric (\eqn{\pm w_{jk}/2}) \tab 1/4 \tab 0 \cr
    a sex term of a class (times \eqn{z = \pm 1/2}) \tab 1/4 of the class's \tab 1/4 of the class's
  }
  The contributions are the variance of the expected response over the strains and pairs the
  classes' distributions describe; the fixed effects (the intercept, sex, the overall
  inbreeding term and the covariates) shift the means and do not enter.

  With noise variance \eqn{\sigma^2_e}{s2_e} (for Student-t noise with \eqn{\nu}{nu} degrees
  of freedom and scale \eqn{s}: \eqn{s^2 \nu / (\nu - 2)}{s^2 nu / (nu - 2)}, infinite for
  \eqn{\nu \le 2}{nu <= 2}, when every share but Baker's ratio is \code{NA}), the variance
  of an observation of type \eqn{t} is \eqn{V_t = \sum_g c_{g,t} + \sigma^2_e}{V_t = sum_g
  c[g,t] + s2_e}, and per draw:
  \itemize{
    \item the share of class \eqn{g}: \eqn{c_{g,t} / V_t}{c[g,t] / V_t}; the noise share
      \eqn{\sigma^2_e / V_t}{s2_e / V_t};
    \item the additive (GCA) share: \eqn{c_{additive,t} / V_t}{c[additive,t] / V_t}, the share
      of the general combining ability (Griffing 1956);
    \item Baker's ratio (F1 crosses): \eqn{2\sigma^2_{GCA} / (2\sigma^2_{GCA} +
      \sigma^2_{SCA})}{2 s2_GCA / (2 s2_GCA + s2_SCA)} with \eqn{\sigma^2_{GCA}}{s2_GCA} the
      additive and \eqn{\sigma^2_{SCA}}{s2_SCA} the symmetric variance (zero when the model
      has no symmetric class) (Baker 1978);
    \item the broad-sense share: \eqn{\sum_g c_{g,t} / V_t}{sum_g c[g,t] / V_t}, the share of
      the variance of an observation due to the cross's expected response, the broad-sense
      heritability on the basis of single observations (Falconer and Mackay 1996, ch. 8).
  }
  The summaries are the posterior mean, median and equal-tailed interval of these per-draw
  values. For a fit by \code{method = "mode"} or \code{"joint"} they are evaluated at its
  point estimate (see \code{\link{diallel}}) and have no intervals.
}
\value{
  An object of class \code{diallel_shares}, a list with
  \item{table}{a data frame with one row per quantity and cross type: \code{class} (the class,
    \code{"noise"}, \code{"GCA share"}, \code{"Baker's ratio"} or \code{"broad-sense share"}),
    \code{type} (\code{"cross"} or \code{"self"}, the types present in the data),
    \code{kind} (\code{"class"}, \code{"noise"} or \code{"summary"}), \code{multiplier}
    (\eqn{m_{g,t}}{m[g,t]}; 1 for the noise), \code{mean}, \code{median}, \code{lower},
    \code{upper}.}
  \item{draws}{a matrix of the shares, one row per draw, columns \code{"type:quantity"} (for
    instance \code{"cross:additive"}, \code{"self:noise"}, \code{"cross:Baker's ratio"}).}
  \item{contributions}{a matrix of the variance contributions \eqn{c_{g,t}}{c[g,t]} and the
    noise variance per draw, columns \code{"type:class"}.}
  \item{multipliers}{the matrix of \eqn{m_{g,t}}{m[g,t]}, classes by cross types.}
  \item{level, method, noise, df, infinite_noise}{the interval probability and facts of the
    fit.}
  \code{as.data.frame} returns \code{table}, \code{as.matrix} \code{draws}; \code{plot} a
  \pkg{ggplot2} object of the class and noise shares with their intervals, one panel per
  cross type; \code{print} returns \code{x} invisibly.
}
\references{
  Baker, R. J. (1978). Issues in diallel analysis. \emph{Crop Science} 18, 533--536.

  Falconer, D. S. and Mackay, T. F. C. (1996). \emph{Introduction to Quantitative Genetics},
  4th edition. Longman, Harlow.

  Griffing, B. (1956). Concept of general and specific combining ability in relation to
  diallel crossing systems. \emph{Australian Journal of Biological Sciences} 9, 463--493.
}
\seealso{\code{\link{diallel}}, \code{\link{diallel_table}}, \code{\link{plot.diallel_fit}}}
\examples{
set.seed(7)
d <- simulate_diallel(n_strains = 6, n_per_cross = 3)
fit <- diallel(y ~ 1, d, chains = 2, iter = 600, seed = 1)
s <- variance_shares(fit)
s
head(as.data.frame(s))
plot(s)
}
