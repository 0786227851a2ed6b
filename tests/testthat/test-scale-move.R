# The scale move of the variance classes: the draw of its factor against the exact conditional,
# the two ways the samplers gather its terms against a computation from the data, the
# joint-distribution test of both samplers with the move on (and with a planted fault), and
# diallel() with the move on and off.

# The conditional of s = log c along the orbit of (beta_g, tau_g), written from the model's own
# densities at (c beta_g, c^2 tau_g) with the explicit design, responses and weights.
orbit_log_density <- function(case) {
  function(s) {
    c <- exp(s)
    lik <- if (length(case$u)) sum(dnorm(case$e, c * case$u, sqrt(case$sigma2 / case$w),
                                         log = TRUE)) else 0
    coef <- sum(dnorm(c * case$beta, 0, sqrt(c^2 * case$tau), log = TRUE))
    v <- c^2 * case$tau
    prior <- case$shape * log(case$scale) - lgamma(case$shape) - (case$shape + 1) * log(v) -
      case$scale / v
    lik + coef + prior + (length(case$beta) + 1) * s + s
  }
}

orbit_case <- function(n, ng, signal, tau, shape, scale, sigma2 = 1.3, seed = 1) {
  set.seed(seed)
  Xg <- matrix(rnorm(n * ng), n, ng)
  beta <- rnorm(ng, 0, 0.3)
  u <- drop(Xg %*% beta)
  w <- rgamma(n, 2, 2)
  e <- signal * u + rnorm(n, 0, sqrt(sigma2 / w))
  list(u = u, e = e, w = w, beta = beta, tau = tau, shape = shape, scale = scale,
       sigma2 = sigma2, terms = c(sum(w * u^2), sum(w * e * u), ng, tau, shape, scale, sigma2))
}

# The exact distribution function of s on the range of the draws (beyond which the conditional
# holds no appreciable mass), by Simpson's rule on a fine grid.
orbit_cdf <- function(case, draws) {
  ld <- orbit_log_density(case)
  grid <- seq(min(draws) - 1, max(draws) + 1, length.out = 20001)
  l <- vapply(grid, ld, 1)
  f <- exp(l - max(l))
  h <- grid[2] - grid[1]
  odd <- seq(2, length(grid) - 1, by = 2)
  piece <- h / 3 * (f[odd - 1] + 4 * f[odd] + f[odd + 1])
  cum <- c(0, cumsum(piece))
  stats::approxfun(grid[c(1, odd + 1)], cum / cum[length(cum)], yleft = 0, yright = 1)
}

test_that("successive scale moves along an orbit sample the exact conditional of log c", {
  skip_without_test_shims()
  cases <- list(
    "likelihood-led" = orbit_case(60, 4, 1, tau = 0.2, shape = 2, scale = 0.5),
    "prior-led" = orbit_case(5, 3, 0, tau = 3, shape = 0.5, scale = 0.125),
    "opposed signal" = orbit_case(30, 2, -0.5, tau = 0.05, shape = 1, scale = 0.1),
    "large class, tight data" = orbit_case(200, 12, 1, tau = 1, shape = 3, scale = 2, seed = 4),
    "empty class" = list(u = numeric(0), beta = numeric(0), tau = 0.7, shape = 1.5,
                         scale = 0.4, sigma2 = 1, terms = c(0, 0, 0, 0.7, 1.5, 0.4, 1)))
  for (name in names(cases)) {
    case <- cases[[name]]
    set.seed(2)
    s <- .Call("test_scale_orbit", case$terms, 20000L, 0L, PACKAGE = "Corvane")
    kept <- s[seq(10, length(s), by = 10)]
    expect_gt(suppressWarnings(ks.test(kept, orbit_cdf(case, s)))$p.value, 1e-3, label = name)
    # The exponent of c one too large: the draws are off the conditional (where the
    # conditional is wide enough for one power of c to matter).
    if (sd(s) > 0.1) {
      set.seed(2)
      wrong <- .Call("test_scale_orbit", case$terms, 20000L, 1L, PACKAGE = "Corvane")
      expect_lt(suppressWarnings(ks.test(wrong[seq(10, 20000, by = 10)],
                                         orbit_cdf(case, c(s, wrong))))$p.value, 1e-6,
                label = paste(name, "with the planted fault"))
    }
  }
  # Improper conditionals (no prior scale; no prior shape and a class outside the fit) and
  # a state that is not finite keep c = 1, drawing nothing.
  for (terms in list(c(2, 1, 3, 0.5, 1, 0, 1), c(0, 0, 0, 0.5, 0, 1, 1),
                     c(2, 1, 3, Inf, 1, 1, 1))) {
    set.seed(3)
    seed <- .Random.seed
    expect_identical(.Call("test_scale_orbit", terms, 5L, 0L, PACKAGE = "Corvane"),
                     numeric(5))
    expect_identical(.Random.seed, seed)
  }
})

test_that("the move's terms from the statistics and from the rows agree with the data", {
  skip_without_test_shims()
  set.seed(5)
  n <- 25
  X <- cbind(1, matrix(rnorm(n * 5), n, 5), rbinom(n, 1, 0.5))
  X[sample(length(X), 30)] <- 0
  X[, 1] <- 1
  classOf <- c(0L, 1L, 1L, 2L, 2L, 2L, 0L)
  beta <- rnorm(7)
  y <- drop(X %*% beta) + rnorm(n)
  prior <- cbind(c(2, 0.5), c(1, 0.2))
  tau <- c(0.8, 0.3)
  for (weighted in c(FALSE, TRUE)) {
    w <- if (weighted) rgamma(n, 3, 3) else rep(1, n)
    XtX <- crossprod(X, w * X)
    XtX[upper.tri(XtX)] <- NA       # only the lower triangle may be read
    XtY <- drop(crossprod(X, w * y))
    moves <- lapply(1:2, function(form) {
      set.seed(6)
      .Call("test_scale_move", form, XtX, XtY, X, y, w, classOf, beta, tau, prior, 0.9,
            PACKAGE = "Corvane")
    })
    expect_equal(moves[[1]], moves[[2]], tolerance = 1e-10)
    m <- moves[[1]]
    # Every class scaled by one factor, its variance by the square.
    f <- m[[1]] / beta
    expect_equal(f[classOf == 0], c(1, 1))
    for (g in 1:2) {
      expect_equal(f[classOf == g], rep(f[classOf == g][1], sum(classOf == g)))
      expect_equal(m[[2]][g], tau[g] * f[classOf == g][1]^2)
    }
    expect_true(all(f[classOf > 0] != 1))
    rss <- function(b) sum(w * (y - X %*% b)^2)
    expect_equal(m[[3]], rss(m[[1]]) - rss(beta), tolerance = 1e-10)
  }
})

test_that("both samplers sample the joint distribution with the scale move (and without it)", {
  cases <- list(
    list(sampler = "dense", tnoise = NULL, unknown = NULL),
    list(sampler = "dense", tnoise = 5, unknown = NULL),
    list(sampler = "dense", tnoise = NULL, unknown = c(0L, 5L, 9L, 13L)),
    list(sampler = "dense", tnoise = 5, unknown = c(0L, 5L, 9L, 13L)),
    list(sampler = "sparse", tnoise = NULL, unknown = NULL),
    list(sampler = "sparse", tnoise = 5, unknown = NULL),
    # the structured sampler's sex replay, with the move and (its rows kept apart) without it
    list(sampler = "sparse", tnoise = NULL, unknown = c(0L, 5L, 9L, 13L)),
    list(sampler = "sparse", tnoise = 5, unknown = c(0L, 5L, 9L, 13L)),
    list(sampler = "sparse", tnoise = 5, unknown = c(0L, 5L, 9L, 13L), move = 0L))
  for (k in seq_along(cases)) {
    case <- cases[[k]]
    move <- if (is.null(case$move)) 1L else case$move
    label <- sprintf("%s, %s noise%s%s", case$sampler,
                     if (is.null(case$tnoise)) "Gaussian" else "t(5)",
                     if (is.null(case$unknown)) "" else ", unknown sex",
                     if (move == 1L) "" else ", no move")
    model <- scale_geweke_model(tnoise = case$tnoise, unknown = case$unknown, seed = k)
    set.seed(200 + k)
    r <- scale_geweke_z(model, 20000, case$sampler, move)
    expect_lt(max(abs(r$z)), 4, label = label)
    # Enough sweeps that a 5% error in a variance's mean moves its z by 4 or more (with the
    # move, which mixes the variances).
    if (move == 1L) expect_true(all(r$tau_se < 0.05 / 4), label = paste(label, "power"))
  }
  # The exponent of c changed by one, either way: the variances' means move far off.
  for (case in list(list(sampler = "dense", shift = 1L, tnoise = NULL),
                    list(sampler = "sparse", shift = -1L, tnoise = 5))) {
    set.seed(300)
    r <- scale_geweke_z(scale_geweke_model(tnoise = case$tnoise), 6000, case$sampler,
                        move = c(1L, case$shift), prior_draws = 20000)
    expect_gt(max(abs(r$z)), 4, label = paste(case$sampler, "with the planted fault"))
  }
})

test_that("diallel() runs the move by default, repeats it from a seed and keeps its likelihood", {
  d <- sim_diallel(61, 4, n_per_cross = 3, sex = TRUE)
  d$y[c(4, 17)] <- NA
  for (draw in c("dense", "sparse")) for (noise in c("gaussian", "student")) {
    fit <- function(...) diallel(y ~ 1, d, sex = "sex", sex_effects = "additive", noise = noise,
                                 chains = 1, iter = 80, seed = 7, progress = FALSE,
                                 draw = draw, ...)
    on <- fit()
    expect_identical(fit(scale_move = TRUE)$draws, on$draws)
    off <- fit(scale_move = FALSE)
    expect_false(isTRUE(all.equal(on$draws, off$draws)))
  }
  # Without missing responses the recorded likelihood is that of the recorded (moved) draws.
  d2 <- sim_diallel(62, 4, n_per_cross = 3)
  for (draw in c("dense", "sparse")) for (noise in c("gaussian", "student")) {
    f <- diallel(y ~ 1, d2, noise = noise, chains = 1, iter = 100, seed = 3, progress = FALSE,
                 draw = draw)
    ll <- Corvane:::observed_loglik(f, f$draws[[1]])
    const <- if (noise == "gaussian") nrow(d2) / 2 * log(2 * pi) else
      -nrow(d2) * (lgamma((f$df + 1) / 2) - lgamma(f$df / 2) - 0.5 * log(f$df * pi))
    expect_equal(ll, f$loglik[[1]] - const, tolerance = 1e-8, label = paste(draw, noise))
  }
  expect_error(diallel(y ~ 1, d2, scale_move = NA), "`scale_move` must be TRUE or FALSE",
               fixed = TRUE)
})

test_that("with the move switched off diallel() draws exactly what the sampler entry draws", {
  d <- sim_diallel(63, 4, n_per_cross = 2, sex = TRUE)
  d$sex[c(2, 9)] <- NA
  d$y[5] <- NA
  setup <- Corvane:::diallel_setup(y ~ 1, d, sex = "sex", sex_effects = "additive",
                                   noise = "student", df = 5)
  setup <- Corvane:::chain_setup(setup)
  run <- function(move) {
    s <- setup
    s$scale_move <- move
    set.seed(4)
    Corvane:::run_chain(1, s, iter = 40, warmup = 10, thin = 1, segment = 15)
  }
  # The project's dense entry with the move off is the sampler entry exactly.
  dense <- function(entry) {
    set.seed(9)
    ch <- Corvane:::new_chain(setup, rows = 30)
    ch$sStartIter <- 0L
    if (entry == "RunDiallelDense") {
      ch$sScaleMove <- 0L
      eval(Corvane:::dense_moved_call, ch)
    } else {
      eval(Corvane:::dense_sampler_call, ch)
    }
    ch$sCodaChain
  }
  expect_identical(dense("RunDiallelDense"), dense("RunDiallelAlgorithmNoNet"))
  expect_identical(run(FALSE)$draws, run(NULL)$draws)
  expect_false(identical(run(TRUE)$draws, run(FALSE)$draws))
})

test_that("the entries refuse a scale move they cannot run", {
  d <- sim_diallel(64, 3, n_per_cross = 2)
  setup <- Corvane:::chain_setup(Corvane:::diallel_setup(y ~ 1, d))
  ch <- Corvane:::new_chain(setup, rows = 5)
  ch$sStartIter <- 0L
  args <- unname(mget(Corvane:::dense_sampler_arguments, envir = ch))
  cases <- list(
    list(move = "on", msg = "sScaleMove must be NULL or a number (0 off, 1 on)"),
    list(move = 2L, msg = "sScaleMove must be NULL or a number (0 off, 1 on)"),
    list(move = c(1, NA), msg = "sScaleMove[2] must be a whole number"),
    list(move = 1L, edit = function(a) { a[[52]] <- numeric(length(a[[7]])); a },
         msg = "cannot run in fixed-point mode"),
    list(move = 1L, edit = function(a) { a[[23]] <- 1L; a },
         msg = "the scale move needs sCrossModel 0"),
    list(move = 1L, edit = function(a) { a[[16]][setup$L + 1, 1] <- 1L; a },
         msg = "belongs to 2 groups"))
  for (case in cases) {
    a <- if (is.null(case$edit)) args else case$edit(args)
    before <- a[[7]] + 0
    expect_error(.Call("RunDiallelDense", a, case$move, PACKAGE = "Corvane"), case$msg,
                 fixed = TRUE)
    expect_identical(a[[7]], before)
  }
  expect_error(.Call("RunDiallelDense", args[-1], 1L, PACKAGE = "Corvane"),
               "sArguments must be the list of the sampler's 57 arguments", fixed = TRUE)
})

test_that("90% intervals cover variances drawn from their prior at the nominal rate", {
  # Data drawn from the model's own prior on the sampler's scale: the posterior intervals of
  # a correct sampler cover the planted values at exactly their level, pooled over replicates.
  d <- sim_diallel(65, 4, n_per_cross = 2)
  priors <- diallel_priors(group_df = 6, group_scale = 0.5, sigma_df = 8, sigma_scale = 0.8)
  base <- Corvane:::diallel_setup(y ~ 1, d, priors = priors)
  X <- as.matrix(base$Xfit)
  L <- base$L; ntau <- base$ntau
  group <- c(rep(0L, L), match(base$layout$group_of[-seq_len(L)], base$layout$groups))
  covered <- NULL
  set.seed(66)
  for (rep in 1:80) {
    tau <- base$mtau / rgamma(ntau, base$dftau)
    beta <- c(rnorm(L, 0, sqrt(base$sTauFixed)), rnorm(ncol(X) - L, 0, sqrt(tau[group])))
    sigma2 <- (base$smSigma / 2) / rgamma(1, base$sdfSigma / 2)
    setup <- base
    setup$ysfit <- drop(X %*% beta) + rnorm(nrow(X), 0, sqrt(sigma2))
    if (rep %% 2 == 0) setup <- Corvane:::sparse_setup(setup)
    setup$scale_move <- TRUE
    run <- Corvane:::run_chain(1, Corvane:::chain_setup(setup), iter = 1200, warmup = 200,
                               thin = 1)
    v <- run$draws[, ncol(X) + seq_len(ntau + 1), drop = FALSE]
    q <- apply(v, 2, quantile, c(0.05, 0.95))
    truth <- c(tau, sigma2)
    covered <- c(covered, truth >= q[1, ] & truth <= q[2, ])
  }
  bounds <- qbinom(c(0.0005, 0.9995), length(covered), 0.9) / length(covered)
  expect_gte(mean(covered), bounds[1])
  expect_lte(mean(covered), bounds[2])
})
