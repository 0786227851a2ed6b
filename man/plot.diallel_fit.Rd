\name{plot.diallel_fit}
\alias{plot.diallel_fit}
\title{Plots of a Fitted Diallel}
\description{
  Effects per class, trace and density plots of chosen parameters, the variance shares and
  the heat map of the cross means of a \code{diallel_fit}, each a \pkg{ggplot2} object.
}
\usage{
\method{plot}{diallel_fit}(x, type = c("effects", "trace", "density", "shares", "table"),
  pars = NULL, level = 0.95, ...)
}
\arguments{
  \item{x}{a \code{diallel_fit} from \code{\link{diallel}}.}
  \item{type}{the plot:
    \describe{
      \item{\code{"effects"}}{posterior means of each class's effects with their 50\% (thick)
        and 95\% (thin) intervals, ordered by their means, zero marked, one panel per class
        and one for the variance components;}
      \item{\code{"trace"}, \code{"density"}}{the draws of every chain (one colour each) of
        the parameters \code{pars}, one panel per parameter on one page;}
      \item{\code{"shares"}}{the variance shares of \code{\link{variance_shares}};}
      \item{\code{"table"}}{the heat map of the cross means of \code{\link{diallel_table}}, a
        panel per sex when sex is modelled.}
    }}
  \item{pars}{for \code{"effects"}, the classes shown (names of the fit's classes and
    \code{"variance"} for the variance components; default all); for \code{"trace"} and
    \code{"density"}, parameter names as in \code{colnames(as.matrix(x))} (default the
    variance components). Not used by the other types.}
  \item{level}{probability of the intervals of \code{"shares"} and \code{"table"}.}
  \item{...}{not used: any argument given here is an error.}
}
\details{
  The plots are \pkg{ggplot2} objects: printing one draws it, and it can be changed with the
  usual \code{+ theme(...)}, \code{+ labs(...)} or saved with \code{ggplot2::ggsave}. A fit by
  \code{method = "mode"} or \code{"joint"} has no chains, so no trace or density plot, and its effects and
  shares have no intervals.
}
\value{A \pkg{ggplot2} object.}
\seealso{\code{\link{variance_shares}}, \code{\link{diallel_table}}, \code{\link{diallel}}}
\examples{
set.seed(7)
d <- simulate_diallel(n_strains = 5, n_per_cross = 3)
fit <- diallel(y ~ 1, d, chains = 2, iter = 600, seed = 1)
plot(fit)
plot(fit, "trace", pars = c("var(additive)", "var(residual)"))
plot(fit, "density", pars = c("additive[A]", "additive[B]"))
plot(fit, "shares")
plot(fit, "table")
}
