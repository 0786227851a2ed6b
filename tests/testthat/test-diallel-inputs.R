# Inputs that used to give a wrong answer without a word: each is now taken as the user meant
# it (offsets, numeric strain codes, aliased covariates, NA covariates in predict(), a diallel
# without replication) or stops, before anything is sampled or printed, with a message naming
# the input at fault.

input_diallel <- function(...) sim_diallel(81, 4, n_per_cross = 3, ...)

test_that("bad inputs stop with a message about the input, before anything is printed", {
  d <- input_diallel(sex = TRUE)
  nan_y <- d; nan_y$y[c(2, 7)] <- NaN
  neg <- d; neg$y[1:3] <- -abs(neg$y[1:3]) - 1; neg$y[-(1:3)] <- abs(neg$y[-(1:3)]) + 1
  dup <- cbind(d, y = 1)
  colons <- d
  lab <- c(A = "A", B = "B:C", C = "A:B", D = "C")
  colons$mother <- unname(lab[as.character(d$mother)])
  colons$father <- unname(lab[as.character(d$father)])
  tiny <- d; tiny$y <- tiny$y * 1e-300
  huge <- d; huge$y <- huge$y * 1e200
  wide <- d; wide$x <- rnorm(nrow(d)) * 1e200
  endless <- d; endless$x <- rnorm(nrow(d)); endless$x[c(4, 9)] <- c(Inf, -Inf)
  limit <- quantile(d$y, 0.7)
  cens <- d$y > limit
  blank <- d; blank$y[cens] <- NA
  off_na <- d; off_na$o <- 1; off_na$o[5] <- NA
  edited <- function(field, value) {
    p <- diallel_priors()
    p[field] <- list(value)
    p
  }
  extra <- diallel_priors(); extra$fixed_df <- 3
  lacking <- diallel_priors(); lacking$fixed_sd <- NULL
  cases <- list(
    list(quote(diallel(y ~ 1, nan_y)), paste0(
      "the response of `formula` is NaN (not a number) in rows 2, 7: a value the formula ",
      "could not compute, such as the log of a negative value; mark a missing response with NA")),
    list(quote(suppressWarnings(diallel(log(y) ~ 1, neg))),
         "the response of `formula` is NaN (not a number) in rows 1, 2, 3:"),
    list(quote(diallel(y ~ 1, dup)),
         "`data` has more than one column named \"y\"; name each column once"),
    list(quote(diallel(y ~ 1, colons)), paste0(
      "the strain labels of `mother` and `father` give two effects the name ",
      "\"symmetric[A:B:C]\", \"asymmetric[A:B:C]\"; rename the strains")),
    list(quote(diallel(y ~ 1, d, chains = 1e9)),
         "`chains` = 1000000000 is more than the 1000 chains a fit runs"),
    list(quote(diallel(y ~ 1, d, chains = 20, iter = 2e9, warmup = 1)), paste0(
      "`chains` x kept draws per chain x 32 parameters is 1.28e+12 values (1.02e+04 GB), more ",
      "than the 1.07e+09 values a fit holds; raise `thin` or lower `iter` or `chains`")),
    list(quote(diallel(y ~ 1, tiny)), paste0(
      "the observed responses vary on a scale (standard deviation ",
      format(sd(d$y) * 1e-300, digits = 3), ") too small for their variance")),
    list(quote(diallel(y ~ 1, huge)), paste0(
      "the observed responses vary on a scale (standard deviation ",
      format(sd(d$y) * 1e200, digits = 3), ") too large for their variance")),
    list(quote(diallel(y ~ x, endless)),
         "covariates of `formula` must be finite numbers; not in rows 4, 9"),
    list(quote(diallel(y ~ x, wide)),
         "covariate \"x\" of `formula` varies on a scale (standard deviation"),
    list(quote(diallel(y ~ 1, d, priors = diallel_priors(group_scale = 1e200))),
         "`group_scale` must lie between 1e-100 and 10000 (response standard deviations)"),
    list(quote(diallel(y ~ 1, d, priors = diallel_priors(fixed_sd = 1e-200))),
         "`fixed_sd` must lie between 1e-100 and 10000 (response standard deviations)"),
    list(quote(diallel(y ~ 1, d, priors = diallel_priors(sigma_df = 1e200))),
         "`sigma_df` must lie between 1e-100 and 1e+100"),
    list(quote(diallel(y ~ 1, d, noise = "student", df = 1e-20)),
         "`df` must lie between 0.001 and 1e+100 (the Student-t degrees of freedom)"),
    list(quote(diallel(y ~ 1, blank, censor = cens, censor_limits = c(limit, 1e308))),
         paste0("`censor_limits` has a finite limit (1e+308) more than 1e+06 standard ",
                "deviations of the observed responses from their mean; give -Inf or Inf")),
    list(quote(diallel(y ~ 1, d, censor = cens, censor_limits = c(-Inf, limit))), paste0(
      row_text <- paste0("rows ", paste(head(which(cens), 6), collapse = ", "), " and ",
                         sum(cens) - 6, " more marked in `censor` record a response outside ",
                         "`censor_limits` (-Inf, ", format(limit), ")"))),
    list(quote(diallel(y ~ offset(o), off_na)),
         "the `offset()` terms of `formula` must be finite numbers; not in row 5"),
    list(quote(diallel(y ~ offset(o), transform(blank, o = 1), censor = cens,
                       censor_limits = c(limit, Inf))),
         "an `offset()` term cannot be combined with censored responses"),
    list(quote(diallel(y ~ 1, d, priors = edited("fixed_sd", -5))),
         "`fixed_sd` must be one positive finite number"),
    list(quote(diallel(y ~ 1, d, priors = edited("sigma_df", NA))),
         "`sigma_df` must be one positive finite number"),
    list(quote(diallel(y ~ 1, d, priors = edited("group_scale", c(additive = 1, dom = 2)))),
         "`group_scale` must be one number or a vector named by classes"),
    list(quote(diallel(y ~ 1, d, priors = edited("sex_prob", 2))),
         "`sex_prob` must be NULL or one probability strictly between 0 and 1"),
    list(quote(diallel(y ~ 1, d, priors = lacking)),
         "`priors` must hold the settings \"fixed_sd\", \"group_df\""),
    list(quote(diallel(y ~ 1, d, priors = extra)),
         "`priors` must hold the settings \"fixed_sd\", \"group_df\""),
    list(quote(simulate_diallel(3, strains = c("A", NA, "C"))),
         "`strains` must not hold missing or empty labels"),
    list(quote(simulate_diallel(3, strains = c("A", "", "C"))),
         "`strains` must not hold missing or empty labels"),
    list(quote(simulate_diallel(2, strains = c(0.3, 0.1 + 0.2))),
         "`strains` must hold `n_strains` distinct labels"),
    list(quote(simulate_diallel(4, strains = c("A", "B:C", "A:B", "C"))),
         "the labels of `strains` give two effects the name \"symmetric[A:B:C]\""))
  before <- list(d, nan_y, blank, off_na)
  for (cs in cases) {
    out <- capture.output(err <- tryCatch(eval(cs[[1]]), error = identity))
    expect_s3_class(err, "error")
    expect_true(startsWith(conditionMessage(err), cs[[2]]),
                label = paste(deparse(cs[[1]]), "gives:", conditionMessage(err)))
    expect_identical(out, character(0))
  }
  expect_identical(list(d, nan_y, blank, off_na), before)
})

test_that("an offset() term is honoured in the fit, fitted() and predict(), as lm() does", {
  d <- input_diallel()
  set.seed(82)
  d$x <- rnorm(nrow(d))
  d$o <- 100 + 3 * rnorm(nrow(d))
  d$y <- d$y + d$o
  fit <- diallel(y ~ x + offset(o), d, effects = "none", chains = 2, iter = 3000, seed = 4,
                 progress = FALSE)
  ref <- lm(y ~ x + offset(o), d)
  B <- as.matrix(fit)[, names(coef(ref))]
  mcse <- apply(B, 2, sd) / sqrt(coda::effectiveSize(B))
  expect_true(all(abs(colMeans(B) - coef(ref)) < 5 * mcse))
  mu <- drop(model.matrix(ref) %*% coef(fit)[names(coef(ref))])
  expect_equal(unname(fitted(fit)), unname(mu + d$o), tolerance = 1e-12)
  expect_equal(unname(residuals(fit)), unname(d$y - mu - d$o), tolerance = 1e-12)
  shifted <- transform(d, o = o + 7)
  expect_equal(predict(fit, shifted)$fit, unname(mu + d$o + 7), tolerance = 1e-12)
  expect_equal(predict(fit)$fit, unname(fitted(fit)), tolerance = 1e-12)
  # the table of cross means takes the offset, like the covariates, at its mean
  tab <- diallel_table(fit)$table
  expect_equal(tab$mean, rep(sum(coef(fit)[names(coef(ref))] * c(1, mean(d$x))) + mean(d$o),
                             nrow(tab)), tolerance = 1e-12)
  # imputed responses carry their row's offset back; dic() sees the same likelihood as the
  # fit (an offset shifts response and mean alike)
  m <- d; m$y[c(3, 30)] <- NA
  a <- diallel(y ~ x + offset(o), m, effects = "none", chains = 1, iter = 400, seed = 2,
               progress = FALSE)
  b <- diallel(y ~ x, transform(m, y = y - o), effects = "none", chains = 1, iter = 400,
               seed = 2, progress = FALSE)
  expect_equal(a$draws, b$draws)
  expect_equal(a$imputed[[1]], sweep(b$imputed[[1]], 2, m$o[c(3, 30)], "+"))
  expect_equal(dic(a), dic(b))
})

test_that("numeric strain codes are matched as numbers: codes that print alike stay distinct", {
  d <- input_diallel()
  ref <- Corvane:::diallel_setup(y ~ 1, d, mother = "mother", father = "father",
                                 effects = "full", method = "mcmc")
  code_sets <- list(c(0.3, 0.1 + 0.2, 0.7, 0.9), 2e16 + c(0, 4, 8, 12), c(10, 2, 3, 1),
                    c(-1, 0, 1e-300, 1))
  for (codes in code_sets) {
    nd <- d
    nd$mother <- codes[as.integer(d$mother)]
    nd$father <- codes[as.integer(d$father)]
    s <- Corvane:::diallel_setup(y ~ 1, nd, mother = "mother", father = "father",
                                 effects = "full", method = "mcmc")
    ord <- order(codes)
    expect_length(unique(s$layout$strains), 4)
    expect_identical(s$layout$strain_codes, codes[ord])
    # the same diallel with the strains in the order of their codes
    expect_identical(s$j, match(as.integer(d$mother), ord))
    expect_identical(unname(s$ys), unname(ref$ys))
  }
  nd <- d
  codes <- c(0.3, 0.1 + 0.2, 0.7, 0.9)
  nd$mother <- codes[as.integer(d$mother)]
  nd$father <- codes[as.integer(d$father)]
  fit <- diallel(y ~ 1, nd, chains = 1, iter = 100, seed = 1, progress = FALSE)
  expect_identical(fit$strains, c("0.29999999999999999", "0.30000000000000004", "0.7", "0.9"))
  expect_equal(predict(fit, nd)$fit, unname(fitted(fit)), tolerance = 1e-12)
  expect_error(predict(fit, data.frame(mother = 0.5, father = 0.7)),
               "`mother` holds strains the fit does not know: \"0.5\"", fixed = TRUE)
})

test_that("covariates the fixed terms already span are dropped with a message, as lm() gives them NA", {
  d <- input_diallel(sex = TRUE)
  set.seed(83)
  d$x <- rnorm(nrow(d))
  d$three <- 3
  d$s2 <- d$sex
  d$selfed <- as.numeric(d$mother == d$father)
  d$w <- 2 * d$x + 1
  cases <- list(
    list(y ~ three, " \"three\" of `formula`: it is constant", character(0)),
    list(y ~ x + I(2 * x), " \"I(2 * x)\"", "x"),
    list(y ~ x + w, " \"w\"", "x"),
    list(y ~ s2 + x, " \"s2M\"", "x"),
    list(y ~ selfed, " \"selfed\"", character(0)),
    list(y ~ three + s2, "s \"three\", \"s2M\" of `formula`: they are", character(0)))
  plain <- diallel(y ~ 1, d, sex = "sex", chains = 1, iter = 200, seed = 6, progress = FALSE)
  for (cs in cases) {
    expect_message(fit <- diallel(cs[[1]], d, sex = "sex", chains = 1, iter = 200, seed = 6,
                                  progress = FALSE),
                   paste0("Dropping covariate", cs[[2]]), fixed = TRUE)
    expect_identical(as.character(fit$layout$cov_names), cs[[3]])
    # with every covariate dropped the fit is the one without them, draw for draw
    if (!length(cs[[3]])) expect_identical(fit$draws, plain$draws)
  }
  # the dot leaves out the columns the model already uses (sex here); a copy of sex is dropped
  expect_message(diallel(y ~ ., d[c("mother", "father", "sex", "y", "s2")], sex = "sex",
                         chains = 1, iter = 20, progress = FALSE),
                 "Dropping covariate \"s2M\"", fixed = TRUE)
  # the dropped covariate is not asked of new data beyond what the formula names
  fit <- suppressMessages(diallel(y ~ x + w, d, sex = "sex", chains = 1, iter = 100, seed = 1,
                                  progress = FALSE))
  expect_equal(predict(fit, d)$fit, unname(fitted(fit)), tolerance = 1e-12)
})

test_that("predict() gives NA for a row with a missing covariate and the same values for the others", {
  d <- input_diallel()
  set.seed(84)
  d$x <- rnorm(nrow(d))
  d$g <- factor(rep(c("u", "v", "w"), length.out = nrow(d)))
  fit <- diallel(y ~ x + g, d, chains = 1, iter = 200, seed = 1, progress = FALSE)
  nd <- d[1:5, ]
  full <- predict(fit, nd)
  nd$x[2] <- NA
  nd$g[4] <- NA
  part <- predict(fit, nd)
  for (col in c("fit", "lwr", "upr")) {
    expect_true(all(is.na(part[[col]][c(2, 4)])))
    expect_identical(part[[col]][c(1, 3, 5)], full[[col]][c(1, 3, 5)])
  }
})

test_that("a diallel without replication names the variances it cannot tell apart and reports their sums", {
  designs <- list(
    # one observation per cross of a half diallel with selfs: symmetric and inbred effects
    # each touch one cell
    list(args = list(4, n_per_cross = 1, reciprocals = FALSE), effects = "full",
         classes = c("inbred", "symmetric"), sums = c("inbred", "symmetric"), weights = c(1, 1)),
    # with reciprocals a symmetric effect spans two cells, yet with its asymmetric partner it
    # is still one value per cell: the pair's sum shows 2 var(symmetric) + var(residual) (per
    # response), its difference 0.5 var(asymmetric) + var(residual)
    list(args = list(4, n_per_cross = 1), effects = "full",
         classes = c("inbred", "symmetric", "asymmetric"),
         sums = c("inbred", "symmetric", "asymmetric"), weights = c(1, 2, 0.5)),
    # additive effects are shared by all crosses of a strain
    list(args = list(4, n_per_cross = 1, reciprocals = FALSE, selfs = FALSE),
         effects = "additive", classes = NULL),
    list(args = list(4, n_per_cross = 2, reciprocals = FALSE), effects = "full",
         classes = NULL))
  for (ds in designs) {
    d <- do.call(sim_diallel, c(list(85), ds$args))
    s <- suppressMessages(Corvane:::diallel_setup(y ~ 1, d, effects = ds$effects))
    expect_identical(s$confounded$classes, ds$classes)
    if (!is.null(ds$classes)) {
      expect_true(s$confounded$noise)
      expect_identical(s$confounded$sums, ds$sums)
      expect_identical(s$confounded$weights, ds$weights)
    }
  }
})

test_that("without replication the difference of reciprocal crosses estimates 0.5 var(asymmetric) + var(residual)", {
  # Without maternal effects, y[s, t] - y[t, s] = w_st + e - e': its mean square over the pairs,
  # halved, estimates var(asymmetric) / 2 + var(residual) without bias, apart from any prior.
  d <- sim_diallel(86, 7, n_per_cross = 1, selfs = FALSE, effects = "epistatic",
                   effect_sd = c(additive = 1, symmetric = 0.7, asymmetric = 1.2))
  fit <- suppressMessages(diallel(y ~ 1, d, effects = "epistatic", chains = 2, iter = 2000,
                                  seed = 3, progress = FALSE))
  expect_identical(fit$confounded$labels,
                   c("2 var(symmetric) + var(residual)", "0.5 var(asymmetric) + var(residual)"))
  j <- as.integer(d$mother); k <- as.integer(d$father)
  up <- which(j < k)
  down <- match(paste(j[up], k[up]), paste(k, j))
  estimate <- mean((d$y[up] - d$y[down])^2) / 2
  tab <- suppressWarnings(summary(fit))$sections[["Sums of variances the data estimate"]]
  row <- "0.5 var(asymmetric) + var(residual)"
  expect_true(estimate > tab[row, "2.5%"] && estimate < tab[row, "97.5%"],
              label = sprintf("%.3f within (%.3f, %.3f)", estimate, tab[row, "2.5%"],
                              tab[row, "97.5%"]))
  M <- as.matrix(fit)
  expect_equal(unname(tab[row, "mean"]),
               mean(0.5 * M[, "var(asymmetric)"] + M[, "var(residual)"]))
})

test_that("an unreplicated published diallel fits, with the sums the data estimate in print and summary", {
  skip_if_not_installed("agridat")
  maize <- agridat::lonnquist.maize
  expect_message(
    fit <- diallel(yield ~ 1, maize, mother = "p1", father = "p2", chains = 2, iter = 600,
                   seed = 2, progress = FALSE),
    paste0("The data cannot tell apart the variances of \"inbred\", \"symmetric\" and the ",
           "noise: each cross (and sex) is observed once. Their split comes from the priors; ",
           "the data estimate var(inbred) + var(residual), var(symmetric) + var(residual)."),
    fixed = TRUE)
  expect_output(suppressWarnings(print(fit)), paste0(
    "Not told apart by the data (split by the priors): var(inbred), var(symmetric), ",
    "var(residual); estimated: var(inbred) + var(residual), var(symmetric) + var(residual)"),
    fixed = TRUE)
  sm <- suppressWarnings(summary(fit))     # a short chain: its convergence warning aside
  tab <- sm$sections[["Sums of variances the data estimate"]]
  M <- as.matrix(fit)
  expect_equal(unname(tab[, "mean"]),
               unname(colMeans(M[, c("var(inbred)", "var(symmetric)")] + M[, "var(residual)"])))
  expect_output(print(sm), "Sums of variances the data estimate:", fixed = TRUE)
  # Among the crosses, var(symmetric) + var(residual) is the spread of the responses about the
  # strains' additive effects: the residual variance of lm() with those effects fixed lies
  # within its credible interval (var(symmetric) alone does not reach it).
  crosses <- maize[maize$p1 != maize$p2, ]
  lev <- levels(maize$p1)
  gca <- outer(as.character(crosses$p1), lev, "==") + outer(as.character(crosses$p2), lev, "==")
  s2 <- summary(lm(crosses$yield ~ gca))$sigma^2
  expect_true(s2 > tab["var(symmetric) + var(residual)", "2.5%"] &&
                s2 < tab["var(symmetric) + var(residual)", "97.5%"])
})
