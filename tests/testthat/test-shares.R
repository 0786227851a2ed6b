# Variance shares: the design multipliers of every class, the shares drawn by hand from the
# draws, and a diallel whose signal is all additive.

# Every class's contribution to the variance of a cross's expected response, written out by
# hand from the model: an additive effect enters a cross as a_j + a_k and a self as 2 a_j, a
# +-1/2-coded coefficient (maternal, asymmetric, and every sex term through z = +-1/2) with 1/4.
hand_multipliers <- rbind(
  #                     cross   self
  additive          = c(2,      4),
  inbred            = c(0,      1),
  maternal          = c(1 / 2,  0),
  symmetric         = c(1,      0),
  asymmetric        = c(1 / 4,  0),
  `sex:additive`    = c(2 / 4,  4 / 4),
  `sex:inbred`      = c(0,      1 / 4),
  `sex:maternal`    = c(1 / 8,  0),
  `sex:symmetric`   = c(1 / 4,  0),
  `sex:asymmetric`  = c(1 / 16, 0))
colnames(hand_multipliers) <- c("cross", "self")

test_that("the multipliers are the classes' design weights, crosses and selfs apart", {
  d <- sim_diallel(21, 4, n_per_cross = 2, sex = TRUE)
  d$w <- rnorm(nrow(d))
  cases <- list(
    list(data = d, sex = "sex", sex_effects = TRUE, formula = y ~ w, types = c("cross", "self")),
    list(data = d, sex = NULL, sex_effects = FALSE, formula = y ~ 1, types = c("cross", "self")),
    list(data = d[d$mother != d$father, ], sex = "sex", sex_effects = "additive",
         formula = y ~ 1, types = "cross"))
  for (cs in cases) {
    fit <- suppressMessages(fake_diallel_fit(cs$data, cs$formula, sex = cs$sex,
                                             sex_effects = cs$sex_effects))$fit
    s <- variance_shares(fit)
    groups <- fit$layout$groups
    expect_identical(colnames(s$multipliers), cs$types)
    expect_equal(s$multipliers, hand_multipliers[groups, cs$types, drop = FALSE])
    cls <- s$table[s$table$kind == "class", ]
    expect_equal(cls$multiplier,
                 unlist(lapply(cs$types, function(t) {
                   m <- hand_multipliers[groups, t]
                   m[m > 0]
                 }), use.names = FALSE))
  }
})

test_that("the shares are the weighted variances over their total, draw by draw", {
  d <- sim_diallel(22, 5, n_per_cross = 2)
  fit <- fake_diallel_fit(d, chains = 3, draws = 40)$fit
  D <- as.matrix(fit)
  v <- function(g) D[, sprintf("var(%s)", g)]
  noise <- D[, "var(residual)"]
  cross_total <- 2 * v("additive") + v("maternal") / 2 + v("symmetric") + v("asymmetric") / 4 +
    noise
  self_total <- 4 * v("additive") + v("inbred") + noise
  s <- variance_shares(fit, level = 0.9)
  expect_equal(unname(s$draws[, "cross:additive"]), unname(2 * v("additive") / cross_total))
  expect_equal(unname(s$draws[, "cross:asymmetric"]), unname(v("asymmetric") / 4 / cross_total))
  expect_equal(unname(s$draws[, "cross:noise"]), unname(noise / cross_total))
  expect_equal(unname(s$draws[, "self:inbred"]), unname(v("inbred") / self_total))
  expect_equal(unname(s$draws[, "cross:Baker's ratio"]),
               unname(2 * v("additive") / (2 * v("additive") + v("symmetric"))))
  expect_equal(unname(s$draws[, "self:broad-sense share"]), unname(1 - noise / self_total))
  expect_equal(unname(s$draws[, "cross:GCA share"]), unname(s$draws[, "cross:additive"]))
  expect_equal(unname(s$contributions[, "self:additive"]), unname(4 * v("additive")))
  # the class shares and the noise share of one type add up to one
  expect_equal(unname(rowSums(s$draws[, c("cross:additive", "cross:maternal", "cross:symmetric",
                                           "cross:asymmetric", "cross:noise")])),
               rep(1, nrow(D)))
  # the summary rows are the draws' mean, median and 90% interval
  row <- s$table[s$table$class == "maternal" & s$table$type == "cross", ]
  x <- s$draws[, "cross:maternal"]
  expect_equal(c(row$mean, row$median, row$lower, row$upper),
               c(mean(x), unname(quantile(x, c(0.5, 0.05, 0.95)))))
  expect_identical(as.data.frame(s), s$table)
  expect_identical(as.matrix(s), s$draws)
  expect_true(all(c("class", "type", "median", "lower", "upper", "mean") %in% names(s$table)))
  out <- capture.output(res <- print(s))
  expect_identical(res, s)
  expect_true(any(grepl("^Baker's ratio", out)))
  expect_true(any(out == "Selfs (j x j):"))
  # without symmetric effects the specific variance is zero and Baker's ratio is one
  fit_a <- suppressMessages(fake_diallel_fit(d, effects = c("additive", "inbred")))$fit
  expect_equal(unname(variance_shares(fit_a)$draws[, "cross:Baker's ratio"]), rep(1, 100))
})

test_that("Student-t noise enters by its variance, and an infinite one leaves no shares", {
  d <- sim_diallel(23, 4, n_per_cross = 2)
  fit <- fake_diallel_fit(d)$fit
  fit$noise <- "student"
  fit$df <- 5
  D <- as.matrix(fit)
  s <- variance_shares(fit)
  expect_equal(unname(s$contributions[, "cross:noise"]), unname(D[, "var(residual)"] * 5 / 3))
  fit$df <- 2
  s2 <- variance_shares(fit)
  expect_true(s2$infinite_noise)
  baker <- s2$table$class == "Baker's ratio"
  expect_true(all(is.na(s2$draws[, colnames(s2$draws) != "cross:Baker's ratio"])))
  expect_true(all(is.na(s2$table$median[!baker])))
  expect_equal(s2$table$median[baker], s$table$median[s$table$class == "Baker's ratio"])
  expect_output(print(s2), "The Student-t noise with 2 df has infinite variance", fixed = TRUE)
  expect_error(plot(s2), "infinite variance")
})

test_that("variance_shares() checks its arguments", {
  d <- sim_diallel(24, 3, n_per_cross = 2)
  fit <- fake_diallel_fit(d)$fit
  expect_error(variance_shares(list()), "`fit` must be a fit made by diallel()", fixed = TRUE)
  for (bad in list(0, 1, c(0.5, 0.9), NA, "0.9"))
    expect_error(variance_shares(fit, level = bad), "`level` must be one number between 0 and 1",
                 fixed = TRUE)
  none <- suppressMessages(fake_diallel_fit(d, effects = "none"))$fit
  expect_error(variance_shares(none), "no effect classes", fixed = TRUE)
  expect_error(print(variance_shares(fit), foo = 2), "print() does not use `foo`", fixed = TRUE)
})

test_that("on a diallel whose signal is all additive the additive share is near one", {
  set.seed(31)
  d <- simulate_diallel(n_strains = 12, n_per_cross = 2, effects = "additive", effect_sd = 2,
                        noise_sd = 0.5)
  fit <- diallel(y ~ 1, d, chains = 2, iter = 1200, seed = 5, progress = FALSE)
  s <- variance_shares(fit)
  get <- function(cl, t) s$table[s$table$class == cl & s$table$type == t, ]
  # the direct answer: the variance of the simulated cross means over the F1 crosses and its
  # share of the variance of an observation
  truth <- attr(d, "truth")
  a <- truth[sprintf("additive[%s]", LETTERS[1:12])]
  cells <- expand.grid(j = 1:12, k = 1:12)
  cells <- cells[cells$j != cells$k, ]
  mu <- a[cells$j] + a[cells$k]
  direct <- mean((mu - mean(mu))^2)
  direct_share <- direct / (direct + 0.5^2)
  gca <- get("GCA share", "cross")
  expect_gt(gca$median, 0.9)
  expect_true(gca$lower < direct_share && direct_share < gca$upper)
  expect_gt(get("Baker's ratio", "cross")$median, 0.9)
  expect_gt(get("additive", "self")$median, 0.9)
  for (cl in c("maternal", "symmetric", "asymmetric")) expect_lt(get(cl, "cross")$median, 0.05)
  genetic <- rowSums(s$contributions[, c("cross:additive", "cross:maternal", "cross:symmetric",
                                         "cross:asymmetric")])
  expect_true(quantile(genetic, 0.025) < direct && direct < quantile(genetic, 0.975))
  # a point estimate has shares but no intervals
  mode <- diallel(y ~ 1, d, method = "mode")
  sm <- variance_shares(mode)
  expect_true(all(is.na(sm$table$lower)))
  expect_gt(sm$table$median[sm$table$class == "GCA share" & sm$table$type == "cross"], 0.9)
})
