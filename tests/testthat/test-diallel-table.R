# The J x J table of expected cross means against predict(), with observed means beside it.

test_that("the table holds predict()'s means and intervals on the J x J grid of crosses", {
  d <- sim_diallel(41, 4, n_per_cross = 2, sex = TRUE)
  d$w <- rnorm(nrow(d), 10, 2)
  d$o <- runif(nrow(d), 0, 4)
  cases <- list(list(formula = y ~ 1, sex = NULL, sex_effects = FALSE),
                list(formula = y ~ w + offset(o), sex = NULL, sex_effects = FALSE),
                list(formula = y ~ w, sex = "sex", sex_effects = TRUE))
  for (cs in cases) {
    fit <- fake_diallel_fit(d, cs$formula, sex = cs$sex, sex_effects = cs$sex_effects)$fit
    tb <- diallel_table(fit, level = 0.8)
    grid <- expand.grid(father = LETTERS[1:4], mother = LETTERS[1:4],
                        stringsAsFactors = FALSE)[, 2:1]
    if (!is.null(cs$sex))
      grid <- rbind(cbind(grid, sex = "F"), cbind(grid, sex = "M"))
    grid$w <- mean(d$w)
    grid$o <- mean(d$o)
    pr <- predict(fit, grid, level = 0.8)
    tab <- as.data.frame(tb)
    expect_identical(as.character(tab$mother), grid$mother)
    expect_identical(as.character(tab$father), grid$father)
    expect_equal(tab$mean, pr$fit)
    expect_equal(tab$lower, pr$lwr)
    expect_equal(tab$upper, pr$upr)
    expect_identical(tab$type, ifelse(grid$mother == grid$father, "self", "cross"))
    if (is.null(cs$sex)) {
      m <- as.matrix(tb)
      expect_equal(m["C", "A"], tab$mean[tab$mother == "C" & tab$father == "A"])
      expect_identical(dimnames(m), list(mother = LETTERS[1:4], father = LETTERS[1:4]))
      expect_identical(tb$means, m)
      expect_error(as.matrix(tb, sex = "F"), "`sex` is used only when the fit models sex",
                   fixed = TRUE)
    } else {
      expect_identical(as.character(tab$sex), grid$sex)
      m <- as.matrix(tb, "upper", sex = "M")
      expect_equal(m["B", "D"], tab$upper[tab$mother == "B" & tab$father == "D" & tab$sex == "M"])
      expect_identical(tb$means$F, as.matrix(tb, sex = "F"))
      expect_error(as.matrix(tb), "`sex` must be one of \"F\", \"M\"", fixed = TRUE)
      expect_output(print(tb), "Sex M:", fixed = TRUE)
    }
  }
})

test_that("observed means and counts leave out missing responses and unknown sex", {
  d <- sim_diallel(42, 3, n_per_cross = 3, sex = TRUE, reciprocals = FALSE)
  d$y[c(2, 7)] <- NA
  d$sex[5] <- NA
  fit <- fake_diallel_fit(d, sex = "sex")$fit
  tab <- as.data.frame(diallel_table(fit))
  seen <- d[!is.na(d$y) & !is.na(d$sex), ]
  hand <- aggregate(y ~ mother + father + sex, seen, function(v) c(mean(v), length(v)))
  key_t <- paste(tab$mother, tab$father, tab$sex)
  key_h <- paste(hand$mother, hand$father, hand$sex)
  expect_equal(tab$observed[match(key_h, key_t)], hand$y[, 1])
  expect_identical(tab$n[match(key_h, key_t)], as.integer(hand$y[, 2]))
  absent <- !key_t %in% key_h
  expect_true(any(absent))                                    # no reciprocals in the data
  expect_true(all(tab$n[absent] == 0L & is.na(tab$observed[absent])))
  # rows of the data in another order give the same table
  fit2 <- fake_diallel_fit(d[rev(seq_len(nrow(d))), ], sex = "sex")$fit
  expect_equal(diallel_table(fit2), diallel_table(fit))
  expect_error(diallel_table(fit, level = 2), "`level` must be one number between 0 and 1",
               fixed = TRUE)
  expect_error(diallel_table(d), "`fit` must be a fit made by diallel()", fixed = TRUE)
})

test_that("on Hayman's tobacco diallel the shares, the 8 x 8 table and the plots take a few calls", {
  skip_if_not_installed("agridat")
  data("hayman.tobacco", package = "agridat", envir = environment())
  d51 <- hayman.tobacco[hayman.tobacco$year == 1951, ]
  fit <- diallel(day ~ block, d51, mother = "female", father = "male", chains = 2, iter = 400,
                 seed = 3, progress = FALSE)
  tab <- diallel_table(fit)
  m <- as.matrix(tab, "observed")
  expect_identical(dim(m), c(8L, 8L))
  # the observed means are the means of the two blocks' plots of each cross
  hand <- tapply(d51$day, list(d51$female, d51$male), mean)
  expect_equal(m, hand, ignore_attr = TRUE)
  expect_identical(dimnames(m)$mother, rownames(hand))
  expect_true(all(as.matrix(tab, "n") == 2L))
  s <- variance_shares(fit)
  expect_identical(unique(s$table$type), c("cross", "self"))
  expect_true(all(s$table$lower <= s$table$median & s$table$median <= s$table$upper))
  for (type in c("effects", "shares", "table", "trace"))
    expect_s3_class(plot(fit, type), "ggplot")
})
