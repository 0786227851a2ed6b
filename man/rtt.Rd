\name{rtt}
\alias{rtt}
\title{Truncated Student-t Random Variates}
\description{
  Draws from the Student-t distribution with \code{df} degrees of freedom, location
  \code{mean} and scale \code{sd}, restricted to the interval \code{[lower, upper]}; either
  bound may be infinite.
}
\usage{
rtt(n, df, mean = 0, sd = 1, lower = -Inf, upper = Inf)
}
\arguments{
  \item{n}{number of draws. If \code{length(n) > 1}, the length is taken to be the number
    required, as in \code{\link[stats]{rt}}; a single number is truncated toward zero.}
  \item{df}{vector of degrees of freedom (positive, finite; need not be integers).}
  \item{mean}{vector of locations (finite).}
  \item{sd}{vector of scales (finite, non-negative). This is the scale of the t
    distribution, not its standard deviation: a draw is \code{mean + sd * T} with \code{T}
    standard t restricted to \code{[(lower - mean) / sd, (upper - mean) / sd]}.}
  \item{lower}{vector of lower bounds; may hold \code{-Inf}.}
  \item{upper}{vector of upper bounds; may hold \code{Inf}.}
}
\details{
  Each parameter vector is recycled to length \code{n}, as in \code{\link[stats]{rt}}.

  The standard t value is drawn by a scheme chosen by where the standardised interval lies:
  t proposals (a normal over the square root of a scaled chi-square) for intervals that hold
  most of the mass, uniform proposals with rejection on short intervals near zero, and in the
  tails a Pareto proposal with rejection from the bound \code{max(1.5, df / 2)} on. An
  interval that contains zero is split there and each piece is taken with its share of the t
  mass. Between 0.4 and that bound (and on wide finite intervals starting below it) the tail
  is drawn by a fixed run of 16 slice-sampling steps started at the lower bound; this is not
  an exact draw. For moderate and large \code{df} it cannot be told from the exact
  distribution in samples of hundreds of thousands, but for \code{df} of about 1 and below
  its far tail is visibly too light; use inversion (\code{qt(runif(n, pt(a, df), pt(b, df)),
  df)}) where that matters.

  Where \code{sd} is 0 the value is \code{mean} moved into \code{[lower, upper]} (the limit as
  the scale shrinks); nothing is drawn for it. An interval with \code{lower == upper} gives that
  value. For \code{df = Inf} use \code{\link{rtnorm}}.

  Every draw lies in \code{[lower, upper]} and is finite. A t with few degrees of freedom has
  such heavy tails that much of its mass can lie beyond the largest double (at \code{df =
  1e-10} nearly all of it; at \code{df = 0.01} above 5, a share 8e-4): where more than a share
  1e-12 of the restricted distribution lies there, or where the bounds lie so far from
  \code{mean} that \code{(lower - mean) / sd} is not a finite double, the call stops with an
  error saying so before anything is drawn, since no finite draw would follow the requested
  distribution.

  Bad arguments are errors that name the argument: a non-numeric or \code{NA} parameter,
  \code{df <= 0} or infinite, a negative or infinite \code{sd} (or one whose square is not
  finite or is 0), an infinite \code{mean}, \code{lower > upper} and \code{lower == upper ==
  Inf} (or \code{-Inf}).

  All random numbers come from R's generator, so results repeat after \code{\link{set.seed}}.
}
\value{
  A numeric vector of length \code{n}.
}
\seealso{
  \code{\link{rtnorm}}, \code{\link[stats]{rt}}.
}
\examples{
set.seed(1)
y <- rtt(1000, df = 3, lower = -1, upper = 1)  # t(3) restricted to [-1, 1]
range(y)

# Location 10 and scale 2, above 12.
summary(rtt(1000, df = 5, mean = 10, sd = 2, lower = 12))

# Recycled degrees of freedom and bounds.
rtt(4, df = c(1, 30), lower = c(0, -Inf), upper = c(Inf, 0))
}
\keyword{distribution}
