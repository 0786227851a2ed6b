# Model terms beside the diallel classes: random terms of the formula, the environment and its
# interactions with the classes, and the classical SCA class.

test_that("random terms are split off the formula; what the sampler cannot express is refused", {
  cases <- list(
    list(y ~ x + (1 | block), y ~ x, list(block = "block")),
    list(y ~ (1 | block) + (1 | year:block), y ~ 1,
         list(block = "block", `year:block` = c("year", "block"))),
    list(y ~ 1 + (1 | g) + w + log(v), y ~ 1 + w + log(v), list(g = "g")),
    list(y ~ x, y ~ x, list()),
    list(y ~ (1 | g) + x - 1, y ~ x - 1, list(g = "g")))
  for (cs in cases) {
    out <- Corvane:::split_random_terms(cs[[1]])
    expect_equal(out$fixed, cs[[2]], ignore_attr = TRUE, label = deparse(cs[[1]]))
    expect_identical(environment(out$fixed), environment(cs[[1]]))
    expect_identical(out$random, cs[[3]], label = deparse(cs[[1]]))
  }
  refused <- list(
    list(y ~ (x | g), "random slopes and correlated terms are not supported"),
    list(y ~ (1 + x | g), "random slopes and correlated terms are not supported"),
    list(y ~ (0 + x | g), "random slopes and correlated terms are not supported"),
    list(y ~ (1 || g), "uncorrelated terms `||` are not supported"),
    list(y ~ (1 | g/h), "named by columns joined with \":\""),
    list(y ~ (1 | g) + (1 | g), "has the random term `(1 | g)` twice"),
    list(y ~ x * (1 | g), "has a random term inside"),
    list(y ~ x + 1 | g, "random slopes and correlated terms are not supported"))
  for (cs in refused) {
    expect_error(Corvane:::split_random_terms(cs[[1]]), cs[[2]], fixed = TRUE,
                 label = deparse(cs[[1]]))
    if (!grepl("twice", cs[[2]]))
      expect_error(Corvane:::split_random_terms(cs[[1]]),
                   "random terms must be intercepts of factors, such as `(1 | block)`",
                   fixed = TRUE)
  }
})

# A two-site diallel with blocks within sites, drawn with known effects: additive and symmetric
# classes, each also by site, the site's main effect and a random block.
env_diallel <- function(J = 5, reps = 2, blocks = 2, sd = c(additive = 1, symmetric = 0.7,
                        `additive:site` = 0.6, `symmetric:site` = 0.5, `site:block` = 0.8),
                        noise = 1) {
  strains <- LETTERS[seq_len(J)]
  d <- expand.grid(mother = strains, father = strains, rep = seq_len(reps),
                   block = paste0("b", seq_len(blocks)), site = c("north", "south"),
                   stringsAsFactors = FALSE)
  j <- match(d$mother, strains); k <- match(d$father, strains)
  s <- match(d$site, c("north", "south"))
  pr <- utils::combn(J, 2)
  pair <- rep(NA_integer_, nrow(d))
  off <- j != k
  pair[off] <- match(paste(pmin(j, k), pmax(j, k))[off], paste(pr[1, ], pr[2, ]))
  a <- rnorm(J, 0, sd[["additive"]]); v <- rnorm(ncol(pr), 0, sd[["symmetric"]])
  ae <- matrix(rnorm(2 * J, 0, sd[["additive:site"]]), J)
  ve <- matrix(rnorm(2 * ncol(pr), 0, sd[["symmetric:site"]]), ncol(pr))
  blk <- interaction(d$site, d$block, sep = ":", lex.order = TRUE, drop = TRUE)
  b <- rnorm(nlevels(blk), 0, sd[["site:block"]])
  vv <- ifelse(off, v[pmax(pair, 1)] + ve[cbind(pmax(pair, 1), s)], 0)
  d$y <- 10 + ifelse(s == 1, 0.5, -0.5) + a[j] + a[k] + ae[cbind(j, s)] + ae[cbind(k, s)] + vv +
    b[as.integer(blk)] + rnorm(nrow(d), 0, noise)
  truth <- c(setNames(a, sprintf("additive[%s]", strains)),
             setNames(v, sprintf("symmetric[%s:%s]", strains[pr[1, ]], strains[pr[2, ]])),
             setNames(as.vector(ae), sprintf("additive:site[%s:%s]", strains,
                                             rep(c("north", "south"), each = J))),
             setNames(as.vector(ve), sprintf("symmetric:site[%s:%s:%s]", strains[pr[1, ]],
                                             strains[pr[2, ]],
                                             rep(c("north", "south"), each = ncol(pr)))),
             setNames(b, sprintf("site:block[%s]", levels(blk))),
             `site[north]` = 0.5)
  attr(d, "truth") <- truth
  attr(d, "variances") <- c(setNames(sd^2, sprintf("var(%s)", names(sd))),
                            `var(residual)` = noise^2)
  d
}

test_that("an environment and a random term: layout, names, summary and priors by name", {
  set.seed(1)
  d <- env_diallel()
  before <- d
  s <- Corvane:::diallel_setup(y ~ (1 | site:block), d, effects = c("additive", "symmetric"),
                               priors = diallel_priors(group_scale = c(`site:block` = 0.5,
                                                                       `additive:site` = 0.1)),
                               environment = "site")
  lay <- s$layout
  expect_identical(lay$groups, c("additive", "symmetric", "additive:site", "symmetric:site",
                                 "site:block"))
  expect_identical(lay$fixed, c("(Intercept)", "site[north]"))
  expect_setequal(setdiff(lay$coef_names, "(Intercept)"), names(attr(d, "truth")))
  # per-group prior scales by the groups' names, the default for the others
  expect_equal(s$mtau, c(0.25, 0.25, 0.1, 0.25, 0.5)^2 / 2)
  # the design: the class columns within each site, the site in effects coding, the block
  X <- s$X
  north <- d$site == "north"
  expect_equal(unname(X[, "site[north]"]), ifelse(north, 1, -1))
  expect_equal(unname(X[, "additive:site[B:south]"]),
               ((d$mother == "B") + (d$father == "B")) * !north)
  expect_equal(unname(X[, "symmetric:site[A:C:north]"]),
               as.numeric(north & ((d$mother == "A" & d$father == "C") |
                                     (d$mother == "C" & d$father == "A"))))
  expect_equal(unname(X[, "site:block[south:b2]"]), as.numeric(d$site == "south" &
                                                                  d$block == "b2"))
  expect_identical(d, before)

  fit <- diallel(y ~ (1 | site:block), d, effects = c("additive", "symmetric"),
                 environment = "site", chains = 1, iter = 60, seed = 2, progress = FALSE)
  sm <- suppressWarnings(summary(fit))  # a short chain: posterior caps its ESS estimates
  expect_true(all(c("Additive effects by site", "Symmetric epistatic effects by site",
                    "Random term (1 | site:block)") %in% names(sm$sections)))
  expect_identical(rownames(sm$sections[["Random term (1 | site:block)"]]),
                   c("north:b1", "north:b2", "south:b1", "south:b2"))
  expect_true("var(site:block)" %in% rownames(sm$sections[["Variance components"]]))
  expect_identical(fit$layout$group_kind[["additive:site"]], "environment")
  expect_identical(fit$layout$group_kind[["site:block"]], "random")
})

test_that("predictions per environment, averaged over them, and with or without the block", {
  set.seed(3)
  d <- env_diallel(J = 4, reps = 1)
  fit <- diallel(y ~ (1 | site:block), d, effects = c("additive", "symmetric"),
                 environment = "site", chains = 1, iter = 80, seed = 4, progress = FALSE)
  # with every column given, the prediction of the data is the fitted value
  expect_equal(predict(fit, d)$fit, unname(fitted(fit)))
  # the average over the sites is the mean of the sites' predictions, draw by draw
  nd <- data.frame(mother = c("A", "B", "C"), father = c("B", "B", "D"))
  north <- predict(fit, transform(nd, site = "north"))
  south <- predict(fit, transform(nd, site = "south"))
  avg <- predict(fit, nd)
  expect_equal(avg$fit, (north$fit + south$fit) / 2)
  expect_identical(north$site, rep("north", 3))
  expect_true(all(is.na(avg$site)))
  expect_equal(predict(fit, transform(nd, site = NA))$fit, avg$fit)
  # a block's effect enters only when its columns are given
  B <- Corvane:::coef_draws(fit)
  blk <- predict(fit, transform(nd, site = "north", block = "b2"))
  expect_equal(blk$fit - north$fit, rep(mean(B[, "site:block[north:b2]"]), 3))
  # variance shares: a block's variance enters the total of an observation, not its genetic part
  sh <- variance_shares(fit)
  D <- as.matrix(fit)
  v <- function(g) D[, sprintf("var(%s)", g)]
  genetic <- 2 * v("additive") + v("symmetric") + 2 * v("additive:site") + v("symmetric:site")
  total <- genetic + v("site:block") + v("residual")
  expect_equal(unname(sh$draws[, "cross:broad-sense share"]), unname(genetic / total))
  expect_equal(unname(sh$draws[, "cross:site:block"]), unname(v("site:block") / total))
  expect_error(predict(fit, transform(nd, site = "east")),
               "`newdata` holds levels of the environment \"site\" the fit does not know: \"east\"",
               fixed = TRUE)
})

test_that("shuffled rows give the same model; unknown sex works beside the new terms", {
  set.seed(8)
  d <- env_diallel(J = 4, reps = 1)
  perm <- sample(nrow(d))
  setup <- function(d) Corvane:::diallel_setup(y ~ (1 | site:block), d, environment = "site")
  a <- setup(d); b <- setup(d[perm, ])
  expect_identical(b$layout$coef_names, a$layout$coef_names)
  expect_equal(unname(b$X), unname(a$X[perm, ]))
  # offspring of unknown sex: the sex directions of their rows carry the new terms' columns too
  d$sex <- rep(c("F", "M"), length.out = nrow(d))
  d$sex[c(2, 9, 30)] <- NA
  fit <- diallel(y ~ (1 | site:block), d, sex = "sex", sex_effects = "additive",
                 effects = c("additive", "symmetric"), environment = "site", chains = 1,
                 iter = 40, seed = 3, progress = FALSE)
  expect_length(fit$sex_prob, 3)
  D <- Corvane:::sex_half_difference(fit$layout, fit$j[2], fit$k[2], NULL,
                                     Corvane:::weight_rows(fit$term_weights, 2))
  parents <- sort(unique(c(d$mother[2], d$father[2])))
  expect_identical(names(which(D[1, ] != 0)), c("sex", sprintf("sex:additive[%s]", parents)))
  expect_true(all(is.finite(dic(fit))))
})

test_that("interactions with an environment the crosses cannot inform are dropped", {
  set.seed(5)
  d <- env_diallel(J = 4, reps = 1)
  # the south site grows one cross only: no class can vary by site
  d <- d[d$site == "north" | (d$mother == "A" & d$father == "B"), ]
  expect_message(
    s <- Corvane:::diallel_setup(y ~ 1, d, effects = c("additive", "symmetric"),
                                 environment = "site"),
    "Dropping effect classes \"additive:site\", \"symmetric:site\": the crosses present cannot inform them.",
    fixed = TRUE)
  expect_identical(s$layout$groups, c("additive", "symmetric"))
  expect_identical(s$layout$fixed, c("(Intercept)", "site[north]"))
})

test_that("bad terms, environments and censoring limits stop with a message naming the argument", {
  set.seed(6)
  d <- env_diallel(J = 3, reps = 1)
  one <- d; one$block <- "b1"
  na_site <- d; na_site$site[4] <- NA
  na_block <- d; na_block$block[2] <- NA
  lim <- cbind(d$y - 1, d$y + 1); lim[-(1:5), ] <- NA
  swapped <- lim; swapped[3, ] <- swapped[3, 2:1]
  outside <- lim; outside[2, ] <- d$y[2] + c(0.5, 2)
  half <- lim; half[4, 2] <- NA
  gone <- d; gone$y[5] <- NA
  cases <- list(
    list(quote(diallel(y ~ (1 | block), one)),
         "`formula`: the random term `(1 | block)` needs at least 2 levels in `data`, but \"block\" has 1"),
    list(quote(diallel(y ~ (1 | plot), d)), "`data` has no column \"plot\""),
    list(quote(diallel(y ~ (1 | block), na_block)),
         "`formula`: the column \"block\" (the random term `(1 | block)`) must not hold missing values"),
    list(quote(diallel(y ~ (rep | block), d)), "random slopes and correlated terms are not supported"),
    list(quote(diallel(y ~ 1, na_site, environment = "site")),
         "`environment`: the column \"site\" (the environment \"site\") must not hold missing values"),
    list(quote(diallel(y ~ 1, d, environment = "year")),
         "`data` has no column \"year\" (named by `environment`)"),
    list(quote(diallel(y ~ site, d, environment = "site")),
         "`environment` column \"site\" is also a term of `formula`"),
    list(quote(diallel(y ~ 1, d[d$site == "north", ], environment = "site")),
         "`environment`: the environment \"site\" needs at least 2 levels in `data`, but \"site\" has 1"),
    list(quote(diallel(y ~ (1 | block), d, priors = diallel_priors(group_df = c(blok = 2)))),
         "`group_df` must be one number or a vector named by classes or groups of this model"),
    list(quote(diallel(y ~ 1, d, censor = swapped)),
         "`censor` limits must have lower < upper, but row 3 has"),
    list(quote(diallel(y ~ 1, d, censor = outside)),
         "`censor`: the response of row 2"),
    list(quote(diallel(y ~ 1, gone, censor = lim)),
         "`censor` gives limits for row 5, whose response is missing"),
    list(quote(diallel(y ~ 1, d, censor = half)), "`censor` row 4 has one limit missing"),
    list(quote(diallel(y ~ 1, d, censor = lim, censor_limits = c(0, 1))),
         "`censor_limits` is for a logical `censor`"),
    list(quote(diallel(y ~ 1, d, censor = lim[-1, ])),
         "`censor` limits must be a two-column matrix cbind(lower, upper) with one row per row"),
    list(quote(diallel(y ~ 1, d, censor = lim, draw = "dense")),
         "`draw = \"dense\"` redraws censored responses within one shared interval"),
    list(quote(diallel(y ~ 1, d, effects = c("sca", "inbred"))),
         "`effects` holds \"sca\" (one variance for every pair, selfs included) with \"inbred\""))
  saved <- list(d, one, na_site, na_block, lim, swapped, outside, gone)
  for (cs in cases)
    expect_error(eval(cs[[1]]), cs[[2]], fixed = TRUE, label = deparse(cs[[1]]))
  expect_identical(list(d, one, na_site, na_block, lim, swapped, outside, gone), saved)
})

test_that("the classical SCA class: one coefficient per pair, selfs included", {
  j <- c(1, 2, 3, 1, 3, 2); k <- c(1, 3, 2, 2, 3, 1)
  X <- Corvane:::class_entry("sca")$columns(list(j = j, k = k), list(strains = c("A", "B", "C")))
  expect_identical(Corvane:::class_labels("sca", c("A", "B", "C")),
                   c("sca[A:A]", "sca[A:B]", "sca[A:C]", "sca[B:B]", "sca[B:C]", "sca[C:C]"))
  # by hand: the column of the unordered pair of each row
  pair <- c(1, 5, 5, 2, 6, 2)
  expect_identical(X, outer(pair, 1:6, `==`) + 0)
  set.seed(7)
  d <- simulate_diallel(4, n_per_cross = 2)
  s <- Corvane:::diallel_setup(y ~ 1, d, effects = "griffing")
  expect_identical(s$layout$groups, c("additive", "asymmetric", "sca"))
  expect_identical(s$layout$fixed, "(Intercept)")
})

# The variance components of a model with lme4's REML estimates of the same model (the designs
# built here independently of the package): hayman.tobacco, both years.
hayman_designs <- function(d) {
  Zm <- stats::model.matrix(~ 0 + female, d); Zf <- stats::model.matrix(~ 0 + male, d)
  fm <- as.character(d$female); ml <- as.character(d$male)
  off <- fm != ml
  key <- ifelse(fm < ml, paste(fm, ml), paste(ml, fm))
  P <- stats::model.matrix(~ 0 + k, data.frame(k = factor(key[off])))
  S <- matrix(0, nrow(d), ncol(P)); S[off, ] <- P
  list(additive = Zm + Zf, inbred = Zm * Zf, maternal = (Zm - Zf) / 2, symmetric = S,
       asymmetric = S * ifelse(fm < ml, 0.5, -0.5),
       sca = stats::model.matrix(~ 0 + k, data.frame(k = factor(ifelse(fm <= ml, paste(fm, ml),
                                                                         paste(ml, fm))))))
}

test_that("class and class x year variances on hayman.tobacco agree with an lme4 REML fit", {
  skip_if_not_installed("lme4")
  skip_if_not_installed("agridat")
  d <- agridat::hayman.tobacco
  Z <- hayman_designs(d)[c("additive", "inbred", "maternal", "symmetric", "asymmetric")]
  yr <- stats::model.matrix(~ 0 + factor(year), d)
  Zy <- lapply(Z, function(M) cbind(M * yr[, 1], M * yr[, 2]))
  names(Zy) <- paste0(names(Z), ":year")
  self <- as.numeric(d$female == d$male)
  ye <- ifelse(d$year == 1951, 1, -1)
  reml <- reml_peer(d$day, cbind(1, ye, self, self * ye),
                    c(Z, Zy, list(`year:block` = stats::model.matrix(~ 0 + factor(year):block, d))))
  # A weakly informative prior on the variances (a tenth of a response sd), so that components
  # REML puts at zero can come near it.
  fit <- diallel(day ~ (1 | year:block), d, mother = "female", father = "male",
                 environment = "year", priors = diallel_priors(group_scale = 0.1),
                 chains = 2, iter = 5000, seed = 11, progress = FALSE, draw = "sparse")
  expect_identical(fit$layout$fixed, c("(Intercept)", "inbred", "year[1951]", "inbred:year[1951]"))
  M <- as.matrix(fit)
  q <- apply(M[, sprintf("var(%s)", names(reml))], 2, stats::quantile, c(0.025, 0.5, 0.975))
  colnames(q) <- names(reml)
  resid <- reml[["residual"]]
  inner <- reml > 1e-3 * resid
  # an estimate inside the parameter space lies in the 95% interval; one on its boundary (zero)
  # cannot, and there the interval reaches down to a small share of the noise variance
  expect_true(all(q[1, inner] <= reml[inner] & reml[inner] <= q[3, inner]),
              label = paste(names(reml)[inner], collapse = ", "))
  expect_true(all(q[1, !inner] < 0.05 * resid))
  expect_lt(abs(q[2, "residual"] / resid - 1), 0.2)
})

test_that("the classical SCA model on hayman 1951 agrees with its REML fit within a standard error", {
  skip_if_not_installed("lme4")
  skip_if_not_installed("agridat")
  d <- agridat::hayman.tobacco
  d <- d[d$year == 1951, ]
  Z <- hayman_designs(d)
  # Griffing's reciprocal effects r_st = -r_ts coded +-1; ours w_st are coded +-1/2, so that
  # var(w) = 4 var(r)
  reml <- reml_peer(d$day, stats::model.matrix(~ block, d),
                    list(gca = Z$additive, sca = Z$sca, rec = 2 * Z$asymmetric), se = TRUE)
  fit <- diallel(day ~ block, d, mother = "female", father = "male", effects = "griffing",
                 chains = 2, iter = 2500, seed = 12, progress = FALSE)
  M <- as.matrix(fit)
  med <- apply(M[, c("var(additive)", "var(sca)", "var(asymmetric)", "var(residual)")], 2,
               stats::median)
  med[3] <- med[3] / 4
  expect_true(all(abs(med - reml$estimate) < reml$se),
              label = paste(format(med), format(reml$estimate), format(reml$se)))
})

# Pooled coverage of 90% intervals against binomial bounds: each interval covers its planted
# value with probability about 0.9.
expect_coverage <- function(hit, level = 0.9) {
  n <- length(hit)
  lo <- stats::qbinom(0.0005, n, level); hi <- stats::qbinom(0.9995, n, level)
  expect_true(sum(hit) >= lo && sum(hit) <= hi,
              label = sprintf("%d of %d intervals cover (bounds %d-%d)", sum(hit), n, lo, hi))
}

covers <- function(M, truth) {
  q <- apply(M[, names(truth), drop = FALSE], 2, stats::quantile, c(0.05, 0.95))
  q[1, ] <= truth & truth <= q[2, ]
}

test_that("90% intervals cover planted effects and variances with an environment", {
  hits_eff <- hits_var <- logical(0)
  for (r in 1:10) {
    set.seed(100 + r)
    d <- env_diallel(J = 5, reps = 2)
    fit <- diallel(y ~ (1 | site:block), d, effects = c("additive", "symmetric"),
                   environment = "site", chains = 1, iter = 700, warmup = 200, seed = r,
                   progress = FALSE)
    M <- as.matrix(fit)
    hits_eff <- c(hits_eff, covers(M, attr(d, "truth")))
    hits_var <- c(hits_var, covers(M, attr(d, "variances")))
  }
  expect_coverage(hits_eff)
  expect_coverage(hits_var)
})

test_that("90% intervals cover planted effects with censoring limits per response", {
  hits <- logical(0)
  for (r in 1:10) {
    set.seed(200 + r)
    d <- simulate_diallel(5, n_per_cross = 4, effects = c("additive", "symmetric"))
    truth <- attr(d, "truth")
    n <- nrow(d)
    lim <- matrix(NA_real_, n, 2)
    # right censoring at limits of each response's own, interval censoring to unit bins,
    # missing responses beside them
    cut <- stats::rnorm(n, 0.5, 1)
    right <- d$y > cut
    lim[right, ] <- cbind(cut[right], Inf)
    d$y[right] <- cut[right]
    bin <- !right & stats::runif(n) < 0.3
    lim[bin, ] <- cbind(floor(d$y[bin]), floor(d$y[bin]) + 1)
    d$y[sample(which(!right & !bin), 5)] <- NA
    fit <- diallel(y ~ 1, d, effects = c("additive", "symmetric"), censor = lim, chains = 1,
                   iter = 700, warmup = 200, seed = r, progress = FALSE)
    expect_identical(fit$draw, "sparse")
    M <- as.matrix(fit)
    hits <- c(hits, covers(M, truth[-1]),
              covers(M, c(`var(residual)` = 1, `var(additive)` = 1, `var(symmetric)` = 1)))
  }
  expect_coverage(hits)
})

test_that("limits per response: Surv intervals, the log-likelihood of each interval, dic()", {
  skip_if_not_installed("survival")
  set.seed(9)
  d <- simulate_diallel(3, n_per_cross = 4, effects = "additive")
  n <- nrow(d)
  lo <- rep(NA_real_, n); hi <- rep(NA_real_, n)
  lo[1:4] <- d$y[1:4] - 0.5                                  # right censored at y - 0.5
  hi[5:7] <- d$y[5:7] + 0.3                                  # left censored
  lo[8:9] <- d$y[8:9] - 1; hi[8:9] <- d$y[8:9] + 1             # intervals
  d$y[1:4] <- lo[1:4]; d$y[5:7] <- hi[5:7]
  status <- ifelse(is.na(lo) & is.na(hi), 1, ifelse(is.na(hi), 0, ifelse(is.na(lo), 2, 3)))
  sv <- survival::Surv(ifelse(is.na(lo), ifelse(is.na(hi), d$y, hi), lo),
                       ifelse(status == 3, hi, NA), event = status, type = "interval")
  lim <- cbind(ifelse(is.na(lo) & !is.na(hi), -Inf, lo), ifelse(is.na(hi) & !is.na(lo), Inf, hi))
  d$y[12] <- NA
  a <- diallel(y ~ 1, d, effects = "additive", censor = sv, chains = 1, iter = 40, seed = 5,
               progress = FALSE)
  b <- diallel(y ~ 1, d, effects = "additive", censor = lim, chains = 1, iter = 40, seed = 5,
               progress = FALSE)
  expect_identical(a$draws, b$draws)
  # the limits as two columns of `data`
  d2 <- transform(d, lo = lim[, 1], hi = lim[, 2])
  c2 <- diallel(y ~ 1, d2, effects = "additive", censor = c("lo", "hi"), chains = 1, iter = 40,
                seed = 5, progress = FALSE)
  expect_identical(c2$draws, a$draws)
  # right and left censoring as Surv(time, event) give the limits they stand for
  r <- 1:4
  sr <- survival::Surv(d$y, event = as.numeric(!seq_len(n) %in% r))
  expect_equal(Corvane:::surv_limits(sr)[r, ], cbind(lo[r], Inf), ignore_attr = TRUE)
  expect_true(all(is.na(Corvane:::surv_limits(sr)[-r, ])))
  sl <- survival::Surv(d$y, event = as.numeric(!seq_len(n) %in% 5:7), type = "left")
  expect_equal(Corvane:::surv_limits(sl)[5:7, ], cbind(-Inf, hi[5:7]), ignore_attr = TRUE)
  expect_identical(a$censored, 1:9)
  expect_identical(a$missing, 12L)
  expect_true(all(a$imputed[[1]][, as.character(1:4)] >= rep(lo[1:4], each = 20)))
  # the observed-data log-likelihood by hand for one draw
  M <- a$draws[[1]][7, , drop = FALSE]
  mu <- drop(Corvane:::original_design(a) %*% M[1, a$layout$coef_names])
  s <- sqrt(M[1, "var(residual)"])
  L <- ifelse(is.na(lim[, 1]), 0, pnorm((lim[, 2] - mu) / s) - pnorm((lim[, 1] - mu) / s))
  by_hand <- sum(dnorm(d$y[-c(1:9, 12)], mu[-c(1:9, 12)], s, log = TRUE)) + sum(log(L[1:9]))
  expect_equal(Corvane:::observed_loglik(a, M), by_hand)
  expect_true(all(is.finite(dic(a))))
})
