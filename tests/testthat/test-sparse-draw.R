# The structured coefficient draw and the sampler built on it.
skip_without_test_shims()  # the file calls internal routines through the test shims


sparse_draw <- function(X, d, b, v, z) .Call("test_sparse_draw", X, d, b, v, z, PACKAGE = "Corvane")

# Design of a diallel fit as diallel() builds it.
sparse_fixture <- function(J = 5, per_cross = 2, sex = TRUE, seed = 11) {
  set.seed(seed)
  d <- simulate_diallel(J, per_cross, sex = sex, sex_effects = sex)
  # Small diallels drop classes their crosses cannot inform, and say so.
  s <- suppressMessages(
    Corvane:::diallel_setup(y ~ 1, d, sex = if (sex) "sex", sex_effects = sex))
  list(X = as.matrix(s$Xfit), y = s$ysfit, setup = Corvane:::sparse_setup(s))
}

sparse_designs <- function() {
  f <- sparse_fixture()
  set.seed(5)
  n <- nrow(f$X)
  blocks <- kronecker(diag(6), matrix(c(1, 1, 0, 1, 2, 1), 3, 2))  # orthogonal 2-column blocks
  list(
    diallel = f$X,
    `diallel and a covariate on every row` = cbind(f$X, rnorm(n)),
    `dense design` = matrix(rnorm(60 * 8), 60, 8),
    `blocks only` = blocks,
    `an empty column` = cbind(f$X[, 1:20], 0, f$X[, 21:30])
  )
}

test_that("the structured draw has the mean and covariance of the dense conditional", {
  for (case in names(sparse_designs())) {
    X <- sparse_designs()[[case]]
    p <- ncol(X)
    set.seed(1)
    d <- runif(p, 0.2, 3)
    b <- rnorm(p)
    v <- 0.8
    base <- sparse_draw(X, d, b, v, numeric(p))
    Q <- crossprod(X) + diag(d, p)
    mu <- solve(Q, b)
    expect_equal(base$beta, mu, tolerance = 1e-10, label = paste(case, "mean"))
    # beta - mean is linear in z: its columns give the factor of the draw's covariance.
    A <- vapply(seq_len(p), function(i) {
      z <- numeric(p); z[i] <- 1
      sparse_draw(X, d, b, v, z)$beta - base$beta
    }, numeric(p))
    expect_equal(A %*% t(A), v * solve(Q), tolerance = 1e-10, label = paste(case, "covariance"))
    # The order of the variates: z[i] enters through the coefficient at position i only
    # through the factor, so a variate moves the coefficient placed at its position.
    expect_setequal(base$position, 0:(p - 1))
  }
})

test_that("the split keeps blocks small and unconnected, and uses the diallel's structure", {
  for (case in names(sparse_designs())) {
    X <- sparse_designs()[[case]]
    p <- ncol(X)
    s <- sparse_draw(X, rep(1, p), numeric(p), 1, numeric(p))
    blk <- s$block
    G <- crossprod(X) != 0
    elim <- which(blk >= 0)
    between <- outer(blk[elim], blk[elim], `!=`) & G[elim, elim, drop = FALSE]
    expect_false(any(between), label = paste(case, ": X'X between blocks"))
    if (length(elim)) expect_lte(max(table(blk[elim])), 16)
    # Blocks first, in block order, then the dense set in column order.
    expect_equal(order(s$position), c(elim[order(blk[elim], elim)], which(blk < 0)),
                 label = paste(case, "order"))
  }
  f <- sparse_fixture(J = 8, per_cross = 2)
  s <- sparse_draw(f$X, rep(1, ncol(f$X)), numeric(ncol(f$X)), 1, numeric(ncol(f$X)))
  nm <- colnames(f$setup$X)
  pair <- grepl("symmetric\\[", nm)
  expect_true(all(s$block[pair] >= 0))
  # One block per pair of strains: its symmetric and asymmetric effects and their sex terms.
  expect_true(all(table(s$block[pair]) == 4))
  expect_true(all(s$block[grepl("^(sex:)?(additive|maternal)\\[|^\\(Intercept\\)$|^sex$", nm)] < 0))
  # A covariate on every row shares rows with everything and stays in the dense set.
  X <- sparse_designs()[["diallel and a covariate on every row"]]
  expect_lt(sparse_draw(X, rep(1, ncol(X)), numeric(ncol(X)), 1, numeric(ncol(X)))$block[ncol(X)], 0)
  # A small dense design is one block (no dense set); a wider one fills a block and keeps the
  # rest dense.
  expect_true(all(sparse_draw(sparse_designs()[["dense design"]], rep(1, 8), numeric(8), 1,
                              numeric(8))$block == 0))
  set.seed(2)
  wide <- sparse_draw(matrix(rnorm(40 * 20), 40, 20), rep(1, 20), numeric(20), 1, numeric(20))
  expect_identical(wide$block, c(rep(0L, 16), rep(-1L, 4)))
})

test_that("a precision that is not positive definite draws nothing", {
  # An empty column without prior precision, a block and the dense set made indefinite.
  expect_null(sparse_draw(cbind(1, c(0, 0)), c(1, 0), c(1, 2), 1, numeric(2))$beta)
  blocks <- sparse_designs()[["blocks only"]]
  expect_null(sparse_draw(blocks, c(-10, rep(1, 11)), numeric(12), 1, numeric(12))$beta)
  X <- sparse_designs()[["diallel"]]
  expect_null(sparse_draw(X, c(-1e4, rep(1, ncol(X) - 1)), numeric(ncol(X)), 1,
                          numeric(ncol(X)))$beta)
})

# ------------------------------------------------------------------------------------------
# The sampler.

sparse_args <- function(f = sparse_fixture(), N = 4, start = 0L, missing = NULL,
                        lower = NULL, upper = NULL, df = NULL, move = NULL) {
  s <- f$setup
  p <- ncol(f$X); ntau <- s$ntau
  list(sX = f$X, sY = f$y + 0, sGroup = s$sGroup, sPriorVar = s$sPriorVar + 0,
       dftau = s$dftau + 0, mtau = s$mtau + 0, smSigma = s$smSigma + 0, sdfSigma = s$sdfSigma + 0,
       sBeta = seq(-0.5, 0.5, length.out = p) + 0, stau = rep(1, ntau) + 0, sSigma = 0.9 + 0,
       sLikelihood = numeric(1), sCodaChain = matrix(0, N, p + ntau + 1),
       sChainLikelihood = numeric(N), sStartIter = as.integer(start), sMissing = missing,
       sLower = lower, sUpper = upper,
       sImputedChain = if (length(missing)) matrix(0, N, length(missing)),
       sWeights = if (!is.null(df)) seq(0.5, 1.5, length.out = nrow(f$X)) + 0,
       sDf = if (!is.null(df)) df + 0, sWeightSum = if (!is.null(df)) numeric(nrow(f$X)),
       sScaleMove = move, sSexReplay = NULL)
}

# The sex replay's argument for observations `unknown` (0-based) of the fixture taken as of
# unknown sex, at the codes their rows of sX hold, with a chain of N rows.
sparse_sex_replay <- function(f = sparse_fixture(), N = 4, unknown = c(2L, 7L, 12L)) {
  s <- f$setup
  o <- unknown + 1L
  G <- Corvane:::sex_half_difference(s$layout, s$j[o], s$k[o], matrix(0, length(o), 0))
  dimnames(G) <- NULL
  list(unknown, Corvane:::design_columns(G), as.numeric(s$code[o]), 0.4,
       matrix(0, N, length(o)))
}

run_sparse <- function(a) do.call(.Call, c(list("RunDiallelSparse"), unname(a),
                                            list(PACKAGE = "Corvane")))
# The same run with its set-up kept in a chain state.
run_sparse_chain <- function(a, state) .Call("RunDiallelSparseChain", unname(a), state,
                                             PACKAGE = "Corvane")

# The same iterations written out in R from the model's conditionals, with the coefficient
# draw taken from the shim on the variates R draws.
sparse_reference <- function(a, iters) {
  X <- a$sX; y <- a$sY; beta <- a$sBeta; sigma2 <- a$sSigma[1]
  p <- ncol(X); n <- nrow(X); g <- a$sGroup; ntau <- length(a$dftau)
  nu <- a$sDf
  w <- if (is.null(nu)) rep(1, n) else a$sWeights
  wsum <- numeric(n)
  rows <- list(); ymiss <- list()
  for (it in seq_len(iters)) {
    tau <- vapply(seq_len(ntau), function(k)
      (0.5 * sum(beta[g == k]^2) + a$mtau[k]) / rgamma(1, 0.5 * sum(g == k) + a$dftau[k]),
      numeric(1))
    d <- sigma2 / ifelse(g > 0, tau[pmax(g, 1)], a$sPriorVar)
    z <- rnorm(p)
    # The weighted problem is the unweighted one of sqrt(w) X and sqrt(w) y.
    beta <- sparse_draw(sqrt(w) * X, d, drop(crossprod(X, w * y)), sigma2, z)$beta
    r <- drop(y - X %*% beta)
    rss <- sum(w * r^2)
    sigma2 <- 0.5 * (a$smSigma + rss) / rgamma(1, 0.5 * (a$sdfSigma + n))
    lik <- -0.5 * n * log(sigma2) - 0.5 * rss / sigma2
    if (!is.null(nu)) {
      e <- r^2 / sigma2
      w <- vapply(seq_len(n), function(i) rgamma(1, (nu + 1) / 2) / ((e[i] + nu) / 2), 1)
      lik <- -0.5 * n * log(sigma2) - sum((nu + 1) / 2 * log(e / nu + 1))
      wsum <- wsum + w
    }
    for (i in a$sMissing + 1) y[i] <- sum(X[i, ] * beta) + sqrt(sigma2 / w[i]) * rnorm(1)
    rows[[it]] <- c(beta, tau, sigma2, lik)
    ymiss[[it]] <- y[a$sMissing + 1]
  }
  list(rows = do.call(rbind, rows), ymiss = do.call(rbind, ymiss), y = y, w = w, wsum = wsum)
}

test_that("the sampler's iterations follow the model's conditionals draw for draw", {
  runs <- list(list(), list(missing = c(0L, 7L, 30L)), list(df = 4),
               list(missing = c(3L, 40L), df = 2.5))
  for (run in runs) {
    missing <- run$missing
    a <- do.call(sparse_args, run)
    ref_args <- do.call(sparse_args, run)
    set.seed(21)
    res <- run_sparse(a)
    after <- .Random.seed
    set.seed(21)
    ref <- sparse_reference(ref_args, 4)
    expect_identical(res, list(status = 0L, stage = "", iteration = -1L))
    expect_equal(cbind(a$sCodaChain, a$sChainLikelihood), ref$rows, tolerance = 1e-10)
    expect_identical(.Random.seed, after)
    expect_equal(a$sBeta, ref$rows[4, seq_along(a$sBeta)], tolerance = 1e-10)
    if (length(missing)) {
      expect_equal(a$sImputedChain, ref$ymiss, tolerance = 1e-10)
      expect_equal(a$sY, ref$y, tolerance = 1e-10)
    }
    if (!is.null(run$df)) {
      expect_equal(a$sWeights, ref$w, tolerance = 1e-10)
      expect_equal(a$sWeightSum, ref$wsum, tolerance = 1e-10)
    }
  }
})

test_that("censored responses are redrawn within their interval", {
  a <- sparse_args(N = 200, missing = 0:9, lower = -0.5, upper = 0.25)
  set.seed(4)
  run_sparse(a)
  expect_true(all(a$sImputedChain >= -0.5 & a$sImputedChain <= 0.25))
  expect_gt(stats::sd(as.vector(a$sImputedChain)), 0)
})

test_that("a run from a later row fills only the rows from there, and a failure keeps them", {
  a <- sparse_args(N = 5, start = 2L)
  a$sCodaChain[] <- 7
  set.seed(2)
  run_sparse(a)
  expect_true(all(a$sCodaChain[1:2, ] == 7))
  expect_true(all(a$sCodaChain[3:5, ] != 7))
  expect_identical(a$sChainLikelihood[1:2], c(0, 0))

  # A numerical failure ends the run at once with -1 in sSigma and no row written from the
  # failing one on, and says which stage failed in which chain row (the first one filled,
  # sStartIter). Each case breaks one stage: a group without members and a shape-0 prior (no
  # group-variance conditional), an infinite prior precision (no coefficient draw), responses
  # whose squares overflow (no noise variance), under Gaussian and Student-t noise.
  failures <- list(
    SampleTau = list(stage = "SampleTau", df = NULL, change = function(b) {
      b$sGroup[b$sGroup == 1L] <- 2L; b$dftau[1] <- 0; b }),
    SparseDraw = list(stage = "SparseDraw", df = NULL, change = function(b) {
      b$sPriorVar[1] <- 1e-320; b }),
    UpdateSigma = list(stage = "UpdateSigma", df = NULL, change = function(b) {
      b$sY <- b$sY * 1e200; b }),
    `UpdateSigma, t noise` = list(stage = "UpdateSigma", df = 3, change = function(b) {
      b$sY <- b$sY * 1e200; b }))
  for (name in names(failures)) for (start in c(0L, 2L)) {
    case <- failures[[name]]
    b <- case$change(sparse_args(N = 4, start = start, df = case$df))
    b$sCodaChain[] <- 7
    beta0 <- b$sBeta + 0
    expect_output(res <- run_sparse(b),
                  sprintf("RunDiallelSparse: %s failed at iteration %d", case$stage, start),
                  fixed = TRUE)
    label <- paste(name, "from row", start)
    expect_identical(res, list(status = -1L, stage = case$stage, iteration = start),
                     label = label)
    expect_identical(b$sSigma[1], -1, label = label)
    expect_true(all(b$sCodaChain == 7), label = label)
    expect_identical(b$sChainLikelihood, numeric(4), label = label)
    if (case$stage != "UpdateSigma") expect_identical(b$sBeta, beta0, label = label)
  }
})

test_that("bad arguments stop the sampler with an error naming them, before anything changes", {
  cases <- list(
    sX = list(function(a) { a$sX <- 1:3; a }, "sX must be a numeric"),
    `sX with NaN` = list(function(a) { a$sX[1, 1] <- NaN; a }, "sX must hold finite"),
    sY = list(function(a) { a$sY <- a$sY[-1]; a }, "sY must have"),
    sGroup = list(function(a) { a$sGroup <- as.numeric(a$sGroup); a }, "sGroup must be an integer"),
    `sGroup range` = list(function(a) { a$sGroup[5] <- 99L; a }, "sGroup\\[5\\] must be 0"),
    sPriorVar = list(function(a) { a$sPriorVar[1] <- 0; a }, "sPriorVar\\[1\\] must be positive"),
    dftau = list(function(a) { a$dftau[2] <- -1; a }, "dftau and mtau must be non-negative"),
    mtau = list(function(a) { a$mtau <- a$mtau[-1]; a }, "mtau must have"),
    smSigma = list(function(a) { a$smSigma <- -1; a }, "smSigma must be one finite"),
    sdfSigma = list(function(a) { a$sdfSigma <- NA_real_; a }, "sdfSigma must be one finite"),
    sBeta = list(function(a) { a$sBeta <- a$sBeta[-1]; a }, "sBeta must have"),
    stau = list(function(a) { a["stau"] <- list(NULL); a }, "stau must be a numeric"),
    sSigma = list(function(a) { a$sSigma <- 0; a }, "sSigma must be a numeric vector whose first"),
    sLikelihood = list(function(a) { a$sLikelihood <- numeric(0); a }, "sLikelihood must be"),
    sCodaChain = list(function(a) { a$sCodaChain <- a$sCodaChain[, -1]; a }, "sCodaChain must be a 4 x"),
    sChainLikelihood = list(function(a) { a$sChainLikelihood <- 1; a }, "sChainLikelihood must be"),
    sStartIter = list(function(a) { a$sStartIter <- 9L; a }, "sStartIter must lie in 0 .. 4"),
    sMissing = list(function(a) { a$sMissing <- 100000L; a }, "sMissing\\[1\\] must be a 0-based"),
    `sMissing twice` = list(function(a) { a$sMissing <- c(1L, 1L); a }, "lists position 1 twice"),
    sLower = list(function(a) { a$sLower <- 1; a$sUpper <- 0; a }, "sLower must be smaller"),
    sUpper = list(function(a) { a$sUpper <- "1"; a }, "sUpper must be NULL or one number"),
    sImputedChain = list(function(a) { a$sMissing <- 0:2; a$sImputedChain <- matrix(0, 4, 2); a },
                         "sImputedChain must be a 4 x 3"),
    sWeights = list(function(a) { a$sWeights <- rep(1, nrow(a$sX)); a },
                    "sWeights and sDf must both be given"),
    `sWeights zero` = list(function(a) { a$sWeights <- rep(0, nrow(a$sX)); a$sDf <- 4; a },
                           "sWeights must be positive"),
    sDf = list(function(a) { a$sWeights <- rep(1, nrow(a$sX)); a$sDf <- -2; a },
               "sDf must be one positive finite"),
    sWeightSum = list(function(a) { a$sWeightSum <- numeric(2); a }, "sWeightSum must be NULL or"),
    sSexReplay = list(function(a) { a$sSexReplay <- list(0L); a },
                      "sSexReplay must be NULL or list\\(unknown, directions, codes, prior, chain\\)"),
    `sSexReplay unknown` = list(function(a) { a$sSexReplay <- sex(1, 2.5); a },
                                "sSexReplay\\$unknown must be NULL or an integer vector"),
    `sSexReplay range` = list(function(a) { a$sSexReplay <- sex(1, c(2L, 7L, 99999L)); a },
                              "sSexReplay\\$unknown\\[3\\] must be a 0-based position"),
    `sSexReplay twice` = list(function(a) { a$sSexReplay <- sex(1, c(2L, 7L, 7L)); a },
                              "sSexReplay\\$unknown lists position 7 twice"),
    `sSexReplay directions` = list(function(a) { a$sSexReplay <- sex(2, list(0L)); a },
                                   "sSexReplay\\$directions must be the list"),
    `sSexReplay directions dim` = list(function(a) { a$sSexReplay <- sex(1, c(2L, 7L)); a },
                                       "sSexReplay\\$directions must be 2 x"),
    `sSexReplay codes` = list(function(a) { a$sSexReplay <- sex(3, c(0, 1, 2)); a },
                              "sSexReplay\\$codes\\[3\\] must be 0 or 1"),
    `sSexReplay prior` = list(function(a) { a$sSexReplay <- sex(4, 1.5); a },
                              "sSexReplay\\$prior must hold probabilities"),
    `sSexReplay chain` = list(function(a) { a$sSexReplay <- sex(5, matrix(0, 3, 3)); a },
                              "sSexReplay\\$chain must be a 4 x 3"),
    `sSexReplay rows` = list(
      function(a) { r <- sex(); r[[2]]$values <- 2 * r[[2]]$values; a$sSexReplay <- r; a },
      "sX row 3 \\(observation 1 of unknown sex\\) is the design row of neither code")
  )
  # the sex replay's argument with element k replaced by `value`
  sex <- function(k = 0, value = NULL) {
    r <- sparse_sex_replay()
    if (k > 0) r[k] <- list(value)
    r
  }
  for (name in names(cases)) {
    a <- cases[[name]][[1]](sparse_args())
    before <- list(sBeta = a$sBeta + 0, sCodaChain = a$sCodaChain + 0)
    set.seed(8)
    seed <- .Random.seed
    expect_error(run_sparse(a), cases[[name]][[2]], label = name)
    expect_identical(.Random.seed, seed, label = paste(name, "generator state"))
    expect_identical(a$sBeta, before$sBeta, label = paste(name, "sBeta"))
    expect_identical(a$sCodaChain, before$sCodaChain, label = paste(name, "chain"))
  }
  expect_error(.Call("RunDiallelSparse", 1, PACKAGE = "Corvane"), "24")
})

test_that("the sex replay records the codes and starts from the rows of its codes", {
  f <- sparse_fixture()
  a <- sparse_args(f, N = 30)
  a$sSexReplay <- sparse_sex_replay(f, N = 30)
  # sX with the rows of the other codes, as its nonzero values: the run moves them first
  b <- sparse_args(f, N = 30)
  b$sSexReplay <- sparse_sex_replay(f, N = 30)
  o <- b$sSexReplay[[1]] + 1L
  G <- Corvane:::sex_half_difference(f$setup$layout, f$setup$j[o], f$setup$k[o],
                                     matrix(0, length(o), 0))
  b$sX[o, ] <- b$sX[o, ] - 2 * (2 * b$sSexReplay[[3]] - 1) * G
  b$sX <- Corvane:::design_columns(b$sX)
  set.seed(4); run_sparse(a)
  set.seed(4); run_sparse(b)
  codes <- a$sSexReplay[[5]]
  expect_true(all(codes %in% c(0, 1)))
  expect_true(any(codes == 0) && any(codes == 1))
  expect_identical(codes[30, ], a$sSexReplay[[3]])
  expect_identical(b$sSexReplay[[5]], codes)
  expect_equal(b$sCodaChain, a$sCodaChain, tolerance = 1e-10)
})

test_that("a chain state keeps the rows of the sexes its segments drew", {
  # Segments on one state (whose design keeps the rows of the last codes) against calls that
  # start from sX each time (moving its rows to the codes): the same codes, the same chain up
  # to rounding (X'X is updated where the other forms it anew).
  f <- sparse_fixture()
  for (run in list(list(move = 1L), list(df = 4, missing = 3L))) {
    a <- do.call(sparse_args, c(list(f = f, N = 8), run))
    b <- do.call(sparse_args, c(list(f = f, N = 8), run))
    a$sSexReplay <- sparse_sex_replay(f, N = 8)
    b$sSexReplay <- sparse_sex_replay(f, N = 8)
    state <- .Call("SparseChainState", PACKAGE = "Corvane")
    for (k in 1:3) {
      set.seed(k); run_sparse(a)
      set.seed(k); run_sparse_chain(b, state)
      label <- paste(deparse(run), "segment", k)
      expect_identical(b$sSexReplay[[5]], a$sSexReplay[[5]], label = label)
      expect_equal(b$sCodaChain, a$sCodaChain, tolerance = 1e-10, label = label)
    }
    # some code changed within the last segment
    expect_true(any(apply(a$sSexReplay[[5]], 2, function(v) length(unique(v)) > 1)))
  }
})

test_that("the design given by its nonzero values gives the matrix's chain", {
  for (run in list(list(missing = c(0L, 7L)), list(df = 4, missing = 3L))) {
    dense <- do.call(sparse_args, run)
    given <- do.call(sparse_args, run)
    cols <- Corvane:::design_columns(given$sX)
    expect_identical(cols$start[length(cols$start)], sum(given$sX != 0))
    # an explicit zero among the values (row 0 of the last column) is dropped, as the
    # matrix's zeros are
    p <- cols$dim[2]
    expect_identical(given$sX[1, p], 0)
    at <- cols$start[p]
    cols$rows <- append(cols$rows, 0L, after = at)
    cols$values <- append(cols$values, 0, after = at)
    cols$start[p + 1] <- cols$start[p + 1] + 1L
    given$sX <- cols
    set.seed(3)
    run_sparse(dense)
    set.seed(3)
    run_sparse(given)
    given$sX <- dense$sX
    expect_identical(given, dense)
  }
})

test_that("a malformed list of nonzero values stops the sampler before anything changes", {
  cols <- Corvane:::design_columns(sparse_args()$sX)
  n <- cols$dim[1]; last <- length(cols$start)
  cases <- list(
    `three parts` = list(cols[1:3], "sX must be a numeric matrix or the list"),
    dim = list(within(cols, dim <- c(n, 0L)), "sX\\$dim must be two positive"),
    `dim double` = list(within(cols, dim <- as.double(dim)), "sX\\$dim must be an integer"),
    start = list(within(cols, start <- start[-1]), "sX\\$start must hold"),
    `start first` = list(within(cols, start[1] <- 1L), "sX\\$start must hold"),
    `start decreasing` = list(within(cols, start[2] <- start[3] + 1L), "must not decrease"),
    `start NA` = list(within(cols, start[3] <- NA), "must not decrease"),
    rows = list(within(cols, rows <- rows[-1]), "must have the .* elements that sX\\$start counts"),
    `row outside` = list(within(cols, rows[1] <- n), "sX\\$rows must hold 0-based rows"),
    `row negative` = list(within(cols, rows[2] <- -1L), "sX\\$rows must hold 0-based rows"),
    `row NA` = list(within(cols, rows[2] <- NA), "sX\\$rows must hold 0-based rows"),
    `row repeated` = list(within(cols, rows[2] <- rows[1]), "increasing within each column"),
    values = list(within(cols, values <- as.integer(values)), "sX\\$values must be a numeric"),
    `value NaN` = list(within(cols, values[5] <- NaN), "sX must hold finite"))
  for (name in names(cases)) {
    a <- sparse_args()
    a$sX <- cases[[name]][[1]]
    before <- list(sBeta = a$sBeta + 0, sCodaChain = a$sCodaChain + 0)
    set.seed(8)
    seed <- .Random.seed
    expect_error(run_sparse(a), cases[[name]][[2]], label = name)
    expect_identical(.Random.seed, seed, label = paste(name, "generator state"))
    expect_identical(a$sBeta, before$sBeta, label = paste(name, "sBeta"))
    expect_identical(a$sCodaChain, before$sCodaChain, label = paste(name, "chain"))
  }
})

test_that("the sampler and the draw survive gctorture", {
  f <- sparse_fixture(J = 3, per_cross = 1)
  expect_same_under_gctorture(
    list(sampler = function(a) run_sparse(a),
         chain = function(a) run_sparse_chain(a, .Call("SparseChainState", PACKAGE = "Corvane")),
         draw = function(a) sparse_draw(a$sX, rep(1, ncol(a$sX)), numeric(ncol(a$sX)), 1,
                                        numeric(ncol(a$sX)))),
    function() sparse_args(f, N = 2, missing = 0L, df = 3))
})

test_that("bounds of their own keep each redrawn response in its interval, shared ones as before", {
  lower <- c(-0.5, -Inf, 1, -2, 0.2)
  upper <- c(0.25, Inf, Inf, -1.5, 0.3)
  a <- sparse_args(N = 200, missing = c(0L, 5L, 9L, 20L, 41L), lower = lower, upper = upper)
  set.seed(4)
  run_sparse(a)
  for (q in seq_along(lower)) {
    expect_true(all(a$sImputedChain[, q] >= lower[q] & a$sImputedChain[, q] <= upper[q]))
    expect_gt(stats::sd(a$sImputedChain[, q]), 0)
  }
  # One interval given per response reproduces the shared form and the open one draw for draw.
  forms <- list(list(c(-0.5, 0.25), rep(-0.5, 3), rep(0.25, 3)),
                list(NULL, rep(-Inf, 3), rep(Inf, 3)),
                list(c(-1, NULL), rep(-1, 3), NULL))
  for (f in forms) {
    shared <- sparse_args(N = 6, missing = c(2L, 7L, 30L), lower = f[[1]][1],
                          upper = if (length(f[[1]]) > 1) f[[1]][2])
    each <- sparse_args(N = 6, missing = c(2L, 7L, 30L), lower = f[[2]], upper = f[[3]])
    set.seed(8); run_sparse(shared)
    set.seed(8); run_sparse(each)
    expect_identical(each$sCodaChain, shared$sCodaChain)
    expect_identical(each$sImputedChain, shared$sImputedChain)
  }
  bad <- list(list(lower = c(0, 1), "sLower must be NULL or one number, or one number per entry"),
              list(lower = c(0, NA, 1), "sLower must not hold NA"),
              list(lower = c(0, 2, 1), upper = c(1, 1, 2),
                   "sLower must be smaller than sUpper \\(entry 2"))
  for (b in bad) {
    a <- sparse_args(N = 2, missing = c(2L, 7L, 30L), lower = b$lower, upper = b$upper)
    expect_error(run_sparse(a), b[[length(b)]])
  }
})

test_that("a chain state kept between segments gives the chain of the set-up made per call", {
  # Each case runs three segments on one state; the state then meets other fixed inputs (a
  # design without the sex columns, Student-t noise switched on or off), is saved and read back
  # (its memory does not travel) and is made anew each time: every segment's results are those
  # of RunDiallelSparse on the same arguments and seed.
  other <- sparse_fixture(sex = FALSE)
  runs <- list(list(), list(missing = c(0L, 7L), move = 1L),
               list(df = 4, missing = 3L, move = 1L), list(df = 4),
               list(missing = 2L, lower = -1, upper = 1, move = 1L))
  state <- .Call("SparseChainState", PACKAGE = "Corvane")
  for (run in runs) {
    segments <- list(run, run, run, c(run, list(f = other)),
                     utils::modifyList(run, list(df = if (is.null(run$df)) 3)), run, "saved", run)
    a <- do.call(sparse_args, c(run, list(N = 6)))
    b <- do.call(sparse_args, c(run, list(N = 6)))
    for (k in seq_along(segments)) {
      seg <- segments[[k]]
      if (identical(seg, "saved")) {
        state <- unserialize(serialize(state, NULL))
        next
      }
      if (!identical(seg, run)) {
        a <- do.call(sparse_args, c(seg, list(N = 6)))
        b <- do.call(sparse_args, c(seg, list(N = 6)))
      }
      a$sStartIter <- b$sStartIter <- if (k %% 2) 0L else 2L
      set.seed(k); ra <- run_sparse(a)
      set.seed(k); rb <- run_sparse_chain(b, state)
      label <- paste(deparse(run), "segment", k)
      expect_identical(rb, c(ra, list(console = character(0))), label = label)
      expect_identical(b, a, label = label)
    }
    expect_true(all(a$sCodaChain[, 1] != 0))
  }
  # a numerical failure: the same rows kept and the same line printed, which the result holds
  a <- sparse_args(N = 6); b <- sparse_args(N = 6)
  a$sY[1] <- b$sY[1] <- 1e300
  set.seed(2); out_a <- capture.output(ra <- run_sparse(a))
  set.seed(2); out_b <- capture.output(rb <- run_sparse_chain(b, state))
  expect_identical(ra$status, -1L)
  expect_identical(out_b, out_a)
  expect_identical(rb, c(ra, list(console = out_a)))
  expect_identical(b, a)
  # what is not a chain state, or not the sampler's list of arguments, is refused
  a <- sparse_args()
  for (bad in list(NULL, list(), new("externalptr")))
    expect_error(run_sparse_chain(a, bad), "sState must be a chain state of the structured sampler",
                 fixed = TRUE)
  expect_error(.Call("RunDiallelSparseChain", unname(a)[-1], state, PACKAGE = "Corvane"),
               "sArguments must be the list of the structured sampler's 24 arguments", fixed = TRUE)
  # the arguments are checked as RunDiallelSparse checks them, before the state is touched
  a$sGroup <- a$sGroup[-1]
  expect_error(run_sparse_chain(a, state), "sGroup must be an integer vector")
})
