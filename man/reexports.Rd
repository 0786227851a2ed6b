\docType{import}
\name{reexports}
\alias{reexports}
\alias{fixef}
\alias{ranef}
\alias{VarCorr}
\alias{posterior_interval}
\alias{posterior_predict}
\alias{posterior_epred}
\alias{log_lik}
\title{Objects exported from other packages}
\description{
These objects are imported from other packages. Follow the links below to see their
documentation; their methods for a fitted diallel are in \code{\link{diallel_accessors}}.

\describe{
  \item{nlme}{\code{\link[nlme]{fixef}}, \code{\link[nlme]{ranef}},
    \code{\link[nlme]{VarCorr}}}
  \item{rstantools}{\code{\link[rstantools]{posterior_interval}},
    \code{\link[rstantools]{posterior_predict}}, \code{\link[rstantools]{posterior_epred}},
    \code{\link[rstantools]{log_lik}}}
}}
\keyword{internal}
