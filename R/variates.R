# placeholder, replaced by the truncated variates
rtnorm <- function(n, mean = 0, sd = 1, lower = -Inf, upper = Inf) stop("not yet available")
rtt <- function(n, df, mean = 0, sd = 1, lower = -Inf, upper = Inf) stop("not yet available")
