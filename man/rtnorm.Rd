\name{rtnorm}
\alias{rtnorm}
\title{Truncated Normal Random Variates}
\description{
  Draws from the normal distribution with mean \code{mean} and standard deviation \code{sd}
  restricted to the interval \code{[lower, upper]}; either bound may be infinite.
}
\usage{
rtnorm(n, mean = 0, sd = 1, lower = -Inf, upper = Inf)
}
\arguments{
  \item{n}{number of draws. If \code{length(n) > 1}, the length is taken to be the number
    required, as in \code{\link[stats]{rnorm}}; a single number is truncated toward zero.}
  \item{mean}{vector of means (finite).}
  \item{sd}{vector of standard deviations (finite, non-negative).}
  \item{lower}{vector of lower bounds; may hold \code{-Inf}.}
  \item{upper}{vector of upper bounds; may hold \code{Inf}.}
}
\details{
  Each parameter vector is recycled to length \code{n}, as in \code{\link[stats]{rnorm}}.

  Each value is drawn by an exact rejection sampler chosen by where the standardised interval
  lies: plain normal proposals for one-sided intervals that hold most of the mass, uniform
  proposals on short intervals near zero, half-normal proposals for wide intervals starting
  near zero, and shifted exponential proposals in the tails. An interval that contains zero is
  split there and each piece is taken with its share of the normal mass. Every rejection loop
  is bounded (100 proposals); with the schemes' acceptance rates the bound is not reached in
  practice. Far tails (such as \code{lower = 30} standard deviations above the mean) are drawn
  as cheaply as central intervals.

  Where \code{sd} is 0 the value is the limit of the truncated distribution as \code{sd}
  shrinks to 0: \code{mean} itself when it lies in \code{[lower, upper]}, otherwise the nearer
  bound; nothing is drawn for it. An interval with \code{lower == upper} gives that value.

  Every draw lies in \code{[lower, upper]} and is finite. Where \code{sd} is tiny against the
  distance from \code{mean} to the interval (\code{sd = 1e-300}, \code{lower = 1}) the draw
  lies within rounding of the nearer bound and is that bound. Where more than a share 1e-12 of
  the restricted distribution lies beyond the largest double (\code{sd = 1e308}) the call
  stops with an error saying so before anything is drawn.

  Bad arguments are errors, not \code{NaN} with a warning as in \code{rnorm}: a non-numeric
  or \code{NA} parameter, a negative or infinite \code{sd}, an infinite \code{mean},
  \code{lower > upper} (an empty interval) and \code{lower == upper == Inf} (or \code{-Inf})
  stop with a message that names the argument.

  All random numbers come from R's generator, so results repeat after \code{\link{set.seed}}.
}
\value{
  A numeric vector of length \code{n}.
}
\seealso{
  \code{\link{rtt}} for the truncated Student-t distribution, \code{\link[stats]{rnorm}}.
}
\examples{
set.seed(1)
x <- rtnorm(1000, mean = 10, sd = 2, lower = 12)  # normal restricted to [12, Inf)
range(x)

# Parameters are recycled: three different intervals.
rtnorm(6, lower = c(-Inf, 0, 5), upper = c(0, 1, Inf))

# A far tail is no harder than a central interval.
summary(rtnorm(1000, lower = 30))

# sd = 0 gives the mean moved into the interval.
rtnorm(3, mean = c(-5, 0.5, 5), sd = 0, lower = -1, upper = 1)
}
\keyword{distribution}
