\name{diallel_table}
\alias{diallel_table}
\alias{print.diallel_table}
\alias{as.data.frame.diallel_table}
\alias{as.matrix.diallel_table}
\alias{plot.diallel_table}
\title{The Diallel Table of Expected Cross Means}
\description{
  The \eqn{J \times J}{J x J} table of a fit's expected cross means, mothers in the rows,
  fathers in the columns and selfs on the diagonal, with credible intervals and the observed
  means beside them; one table per sex when sex is modelled.
}
\usage{
diallel_table(fit, level = 0.95)
\method{print}{diallel_table}(x, digits = 3, ...)
\method{as.data.frame}{diallel_table}(x, row.names = NULL, optional = FALSE, ...)
\method{as.matrix}{diallel_table}(x, what = c("mean", "median", "lower", "upper",
  "observed", "n"), sex = NULL, ...)
\method{plot}{diallel_table}(x, ...)
}
\arguments{
  \item{fit}{a \code{diallel_fit} from \code{\link{diallel}}.}
  \item{level}{probability of the central credible intervals.}
  \item{x}{a \code{diallel_table} object.}
  \item{digits}{decimals shown.}
  \item{row.names, optional}{as in \code{\link{as.data.frame}}; \code{row.names} replaces the
    row names.}
  \item{what}{the column of the table laid out as the matrix.}
  \item{sex}{when sex is modelled, the sex (a level of the fit's sex column) whose matrix is
    wanted.}
  \item{...}{not used: any argument given here is an error.}
}
\details{
  Every ordered cross of the fit's strains is predicted, also those absent from the data
  (their pair effects are drawn from their class's distribution), as \code{\link{predict}}
  does: the expected response of mother \eqn{j} and father \eqn{k} (and, when sex is
  modelled, of each sex) per posterior draw, with the covariates at their means over the
  data. The observed means are those of the observed responses of the cross (and sex);
  missing and censored responses, and offspring of unknown sex, are left out of them.
}
\value{
  An object of class \code{diallel_table}, a list with
  \item{table}{a data frame with one row per cross (and sex), mothers slowest: \code{mother},
    \code{father}, \code{sex} (when modelled), \code{type} (\code{"cross"} or \code{"self"}),
    \code{mean}, \code{median}, \code{lower}, \code{upper} (no intervals for a fit by
    \code{method = "mode"} or \code{"joint"}), \code{n} (observed responses) and \code{observed} (their mean,
    \code{NA} when none).}
  \item{means}{the matrix of posterior means (mother by father), or a list of them named by
    sex.}
  \item{level, sex_levels, strains, method, covariates}{facts of the table.}
  \code{as.data.frame} returns \code{table}; \code{as.matrix} one column of it as a mother by
  father matrix; \code{plot} a \pkg{ggplot2} heat map of the means (a panel per sex; the means
  of crosses without observations in italics); \code{print} shows the matrices and returns
  \code{x} invisibly.
}
\seealso{\code{\link{diallel}}, \code{\link{predict.diallel_fit}},
  \code{\link{variance_shares}}}
\examples{
set.seed(7)
d <- simulate_diallel(n_strains = 5, n_per_cross = 3, sex = TRUE, sex_effect = 1)
fit <- diallel(y ~ 1, d, sex = "sex", chains = 2, iter = 600, seed = 1)
tab <- diallel_table(fit)
tab
as.matrix(tab, "upper", sex = "M")
head(as.data.frame(tab))
plot(tab)

# Hayman's tobacco diallel (flowering time, 8 varieties, 1951), when agridat is installed
if (requireNamespace("agridat", quietly = TRUE)) {
  data("hayman.tobacco", package = "agridat")
  d51 <- subset(hayman.tobacco, year == 1951)
  tob <- diallel(day ~ block, d51, mother = "female", father = "male", chains = 2,
                 iter = 600, seed = 1)
  print(diallel_table(tob))
  print(variance_shares(tob))
  print(plot(tob, "table"))
}
}
